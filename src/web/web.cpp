// Start-up of the web server.
#include "web/web.h"
#include "web/web_sources.h"

#include <initializer_list>
#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "base/runtime.h"
#include "base/log.h"
#include "base/not_built.h"
#include "base/output.h"
#include "base/util.h"
#include "ip/tcp.h"
#include "session/command.h"
#include "session/session.h"
#include "base/event.h"
#include "web/capture.h"
#include "web/html.h"
#include "web/http.h"
#include "web/stats.h"
#include "web/term.h"
#include "web/web_api.h"

int g_mqtt_client_enabled;
WebHooks g_web_hooks;


int mqtt_stats_json(JsonNode* parent) {
    const MqttBrokerCounters& c = g_mqtt_counters;
    JsonNode* o = json_add_object(parent, "mqtt");
    JsonNode* b = o ? json_add_object(o, "broker") : nullptr;
    if (!b) return -2;
    for (const MqttCounterRow& r : k_mqtt_broker_rows)
        if (!json_add_ulong(b, r.name, c.*r.field)) return -2;
    JsonNode* p = json_add_object(o, "publisher");
    if (!p || !json_add_bool(p, "isConnected", c.pub_connected != 0)) return -2;
    for (const MqttCounterRow& r : k_mqtt_publisher_rows)
        if (!json_add_ulong(p, r.name, c.*r.field)) return -2;
    return 0;
}

namespace {
// The link layer's AX.25 resource in the REST table's shape.
int ax25_get(Session*, JsonNode** out, const char*, int argc, char** argv) {
    return ax25_api_get(out, argc, argv, static_cast<int>(form_var_long("port", 0)));
}
int ax25_post(Session* caller, const char*, int argc, char** argv, const char* body) {
    return ax25_api_post(sess_out(caller), argc, argv, body);
}

// Live log lines to the HTTP sessions that follow the system log, as
// server-sent events; other listeners get them from the previous sink.
LogSink s_previous_sink;
bool s_in_sink;

void log_sink(int system, int level, const char* text) {
    if (s_previous_sink) s_previous_sink(system, level, text);
    if (s_in_sink) return;
    s_in_sink = true;
    char line[LOG_TEXT_MAX + 16];
    std::snprintf(line, sizeof line, "%s %s", util_fmt_hhmmss(g_node_time), text);
    // One event per line: a line break inside would end the event early.
    for (char* p = line; *p; p++)
        if (*p == '\r' || *p == '\n') *p = ' ';
    for (Session* s = g_sessions; s; s = list_next(s)) {
        if (s->kind != KD_HTTP || !s->app_data || (s->flags & SF_WEBSOCKET)) continue;
        const HttpRequest* rq = static_cast<const HttpRequest*>(s->app_data);
        if (rq->state != HS_EVENT_STREAM || rq->event_stream != 2) continue;
        sess_puts_to("data: ", s);
        sess_puts_to(line, s);
        sess_puts_to("\n\n", s);
        stream_flush(&s->uplink);
    }
    s_in_sink = false;
}
} // namespace

const ApiOps g_ax25_api = {ax25_get, ax25_post, nullptr, nullptr};

void web_install() {
    static constexpr SessServiceEntry k_http = {SV_HTTP, http_session_start, http_session_poll,
                                                http_session_close};
    sess_service_register(&k_http);
    // A request's credentials decide whether its connection is a login.
    sess_service_admits_itself(SV_HTTP);
    tcp_stats_report_set(stats_report_tcp);
}

void web_init() {
    static bool done;
    if (done) return;
    done = true;
    http_term_init();
    s_previous_sink = g_log_session_sink;
    g_log_session_sink = log_sink;
}

void http_robots_check() {
    char path[200];
    std::snprintf(path, sizeof path, "%s/robots.txt", http_root());
    log_printf(LOG_HTTP, LVL_DEBUG, "Reading %s", path);
    FILE* f = util_fopen_read(path);
    if (f) {
        char line[256];
        int number = 0, agent_line = -10;
        bool found = false;
        while (!found && util_read_line(line, sizeof line, f)) {
            number++;
            if (std::strstr(line, "User-agent: *")) agent_line = number;
            if (std::strstr(line, "Disallow: /node/") && number == agent_line + 1) found = true;
        }
        std::fclose(f);
        if (found) return;
    }
    log_printf(LOG_HTTP, LVL_DEBUG, "Writing %s", path);
    FILE* w = util_fopen_ramdisk(path, "a");
    if (!w) return;
    std::fputs("User-agent: *\nDisallow: /node/\n", w);
    std::fclose(w);
}
