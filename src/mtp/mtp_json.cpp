// MTP for programs that speak JSON: the one-line JSON commands of the
// server, the WebSocket "/ws/mtp" (the same commands), the REST resource
// "/api/v1/mtp" and the statistics object. Messages are shown to their
// owners only, below sysop level.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <strings.h>

#include "base/command.h"
#include "base/json.h"
#include "base/list.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/util.h"
#include "mtp/mtp.h"
#include "platform/platform.h"
#include "session/session.h"
#include "web/http.h"
#include "web/web.h"
#include "web/web_api.h"
#include "web/ws.h"

namespace {

void iso_time(uint32_t t, char* out, int size) {
    struct tm tm {};
    plat_gmtime(static_cast<time_t>(t), &tm);
    std::snprintf(out, static_cast<size_t>(size), "%d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool add_time(JsonNode* o, const char* name, uint32_t t) {
    char text[80];
    iso_time(t, text, sizeof text);
    return json_add_string(o, name, text) != nullptr;
}

// The JSON text of a tree on one line: the serialiser's CR LF pairs fall
// between members only, never inside a string, where they are escaped.
char* one_line(const JsonNode* tree, int* length) {
    int n = json_length(tree, 1);
    auto* text = static_cast<char*>(mem_alloc(static_cast<size_t>(n) + 2));
    if (!text) return nullptr;
    json_print(tree, text);
    int k = 0;
    for (int i = 0; i < n; i++)
        if (!(text[i] == '\r' && text[i + 1] == '\n') &&
            !(text[i] == '\n' && i && text[i - 1] == '\r'))
            text[k++] = text[i];
    text[k] = 0;
    *length = k;
    return text;
}

} // namespace

void mtp_client_send_json(MtpClient* c, const JsonNode* tree) {
    int n = 0;
    char* text = one_line(tree, &n);
    if (!text) return;
    if (!c->ws) text[n++] = '\r';
    mtp_client_send(c, text, n);
    mem_free(text);
}

namespace {

void send_text(MtpClient* c, const char* text) {
    char line[600];
    int n = std::snprintf(line, sizeof line, "%s%s", text, c->ws ? "" : "\r");
    if (n >= static_cast<int>(sizeof line)) n = static_cast<int>(sizeof line) - 1;
    mtp_client_send(c, line, n);
}

void send_error(MtpClient* c, int rc) {
    char text[96];
    int n = -rc;
    const char* why = n >= 1 && n <= 28 ? txt_reason_text(n) : nullptr;
    if (why)
        std::snprintf(text, sizeof text, "{\"error\": \"%d (%s)\"}", n, why);
    else
        std::snprintf(text, sizeof text, "{\"error\": \"%d\"}", n);
    send_text(c, text);
}

void send_notice(MtpClient* c, const char* resource, const char* id, const char* action) {
    char text[400];
    int n = json_fmt_string(text, sizeof text - 4, "resource", resource);
    if (n < 0) return;
    if (id) json_cat_string(text, sizeof text - 4, "id", id);
    json_cat_string(text, sizeof text - 4, "action", action);
    char line[420];
    std::snprintf(line, sizeof line, "{%s}", text);
    send_text(c, line);
}

// A copy of a posting whose sender is the caller, whatever it said: below
// sysop level nobody posts in another's name.
JsonNode* as_caller(const JsonNode* tree, const char* call) {
    JsonNode* copy = json_new_object();
    for (const JsonNode* n = tree->children; copy && n;
         n = reinterpret_cast<const JsonNode*>(n->links.next))
        if (n->name && std::strcmp(n->name, "from") != 0 && n->value &&
            !json_add(copy, n->type, n->name, n->value)) {
            json_free(copy);
            return nullptr;
        }
    char from[40];
    std::snprintf(from, sizeof from, "%s@%s", call, g_nodecall);
    if (copy && !json_add_string(copy, "from", from)) {
        json_free(copy);
        return nullptr;
    }
    return copy;
}

// A message by its number for a caller: 0 with it in *out, or -10 unknown,
// -6 not the caller's.
int message_for(uint32_t number, int level, const char* call, MtpMessage** out) {
    MtpMessage* m = number ? mtp_msg_find(number) : nullptr;
    if (!m) return -10;
    if (!mtp_visible(m, level, call)) return -6;
    *out = m;
    return 0;
}

// A client asking what waits for it: one poll, whether it asks by line,
// JSON or REST.
JsonNode* summaries(int level, const char* call) {
    g_mtp.cnt.polls++;
    JsonNode* list = json_new_array();
    if (!list) return nullptr;
    for (const MtpMessage* m = g_mtp.queue; m; m = list_next(m)) {
        if (!mtp_visible(m, level, call)) continue;
        JsonNode* o = json_add_item(list);
        if (!o || mtp_msg_json(o, m) < 0) {
            json_free(list);
            return nullptr;
        }
    }
    return list;
}

uint32_t number_of(const char* text) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    return end && !*end && v > 0 ? static_cast<uint32_t>(v) : 0;
}

// ---- JSON commands ----
int cmd_get(MtpClient* c, const JsonNode* tree, bool del) {
    const char* id = json_get_value(tree, "id");
    if (!id) return -12;
    MtpMessage* m = nullptr;
    int rc = message_for(number_of(id), c->session->level, c->call, &m);
    if (rc < 0) return rc;
    if (del) {
        char number[16];
        std::snprintf(number, sizeof number, "%u", m->number);
        mtp_msg_delete(m);
        send_notice(c, "Message", number, "deleted");
        return 0;
    }
    JsonNode* o = json_new_object();
    if (!o || mtp_msg_json_full(o, m) < 0) {
        json_free(o);
        return -2;
    }
    mtp_client_send_json(c, o);
    json_free(o);
    return 0;
}

int cmd_list(MtpClient* c) {
    JsonNode* list = summaries(c->session->level, c->call);
    if (!list) return -2;
    mtp_client_send_json(c, list);
    json_free(list);
    return 0;
}

int cmd_post(MtpClient* c, const JsonNode* tree) {
    JsonNode* copy = c->session->level < LEVEL_SYSOP ? as_caller(tree, c->call) : nullptr;
    if (c->session->level < LEVEL_SYSOP && !copy) return -2;
    char reason[64] = "";
    int rc = mtp_post(copy ? copy : tree, c->session->number, reason, sizeof reason);
    json_free(copy);
    if (rc < 0) return rc;
    char number[16];
    std::snprintf(number, sizeof number, "%d", rc);
    send_notice(c, "message", number, "queued");
    return 0;
}

int cmd_topic(MtpClient* c, const JsonNode* tree, bool add) {
    const char* topic = json_get_value(tree, "topic");
    if (!topic || !*topic) return -12;
    int rc = add ? mtp_topic_add(c, topic) : mtp_topic_del(c, topic);
    if (rc < 0) return rc;
    send_notice(c, "topic", topic, add ? "subscribed" : "unsubscribed");
    return 0;
}

int cmd_recv(MtpClient* c, const JsonNode* tree) {
    const char* enable = json_get_value(tree, "enable");
    c->recv = enable && !strcasecmp(enable, "true");
    send_notice(c, "reception", nullptr, c->recv ? "enabled" : "disabled");
    return 0;
}

} // namespace

int mtp_msg_json(JsonNode* o, const MtpMessage* m) {
    bool ok = json_add_ulong(o, "number", m->number) && add_time(o, "sent", m->ts) &&
              json_add_string(o, "from", m->from) && json_add_string(o, "to", m->to) &&
              json_add_string(o, "mid", m->id) &&
              json_add_int(o, "qos", static_cast<int32_t>(m->qos));
    if (ok && m->seq) ok = json_add_ulong(o, "seq", m->seq) != nullptr;
    if (ok && m->ack) ok = json_add_ulong(o, "ack", m->ack) != nullptr;
    if (ok && m->rcvd) ok = add_time(o, "rcvd", m->rcvd);
    if (ok && m->fails) ok = json_add_ulong(o, "fails", m->fails) != nullptr;
    if (ok) ok = json_add_ulong(o, "size", m->size) != nullptr;
    return ok ? 0 : -2;
}

int mtp_msg_json_full(JsonNode* o, const MtpMessage* m) {
    if (mtp_msg_json(o, m) < 0) return -2;
    if (m->trace) {
        JsonNode* a = json_add_array(o, "trace");
        if (!a) return -2;
        for (const Mbuf* t = m->trace; t; t = t->next) {
            const char* line = reinterpret_cast<const char*>(t->data);
            if (!strncasecmp(line, "trace=", 6)) line += 6;
            if (!json_add_string(a, nullptr, line)) return -2;
        }
    }
    if (m->size) {
        // Text stays text; a body with NUL bytes goes byte for byte.
        bool binary = std::memchr(m->body, 0, m->size) != nullptr;
        JsonNode* p = binary
                          ? json_add_blob(o, "payload", m->body, static_cast<int>(m->size))
                          : json_add_string(o, "payload", reinterpret_cast<const char*>(m->body));
        if (!p) return -2;
    }
    return 0;
}

int mtp_stats_json(JsonNode* root) {
    const MtpCounters& k = g_mtp.cnt;
    struct Member {
        const char* name;
        uint32_t value;
    };
    auto add_all = [](JsonNode* o, std::initializer_list<Member> members) {
        if (!o) return false;
        for (const Member& m : members)
            if (!json_add_ulong(o, m.name, m.value)) return false;
        return true;
    };
    JsonNode* proposals = json_add_object(root, "proposals");
    JsonNode* we = proposals ? json_add_object(proposals, "we") : nullptr;
    JsonNode* they = proposals ? json_add_object(proposals, "they") : nullptr;
    bool ok =
        add_all(json_add_object(root, "server"), {{"bytesRcvd", k.bytes_rcvd},
                                                  {"bytesSent", k.bytes_sent},
                                                  {"cmdsRcvd", k.commands},
                                                  {"cmdsRejected", k.rejected},
                                                  {"cmdsIgnored", k.ignored},
                                                  {"pollsRcvd", k.polls}}) &&
        add_all(json_add_object(root, "daemon"), {{"bytesRcvd", k.d_bytes_rcvd},
                                                  {"bytesSent", k.d_bytes_sent},
                                                  {"connTimeouts", k.conn_timeouts},
                                                  {"connFailures", k.conn_failures},
                                                  {"badResponses", k.bad_responses}}) &&
        add_all(we, {{"accepted", k.accepted}}) &&
        add_all(json_add_object(we, "refused"), {{"malformed", k.refused_cmdlen + k.refused_args},
                                                 {"noRoute", k.refused_route},
                                                 {"noMemory", k.refused_memory},
                                                 {"haveMid", k.refused_mid},
                                                 {"tooBig", k.refused_size},
                                                 {"timestamp", k.refused_time},
                                                 {"crc", k.refused_crc + k.fcs_failures}}) &&
        add_all(they, {{"accepted", k.they_accepted}}) &&
        add_all(json_add_object(they, "refused"), {{"malformed", k.they_malformed},
                                                   {"noRoute", k.they_route},
                                                   {"noMemory", k.they_memory},
                                                   {"haveMid", k.they_mid},
                                                   {"tooBig", k.they_size},
                                                   {"timestamp", k.they_time}}) &&
        add_all(json_add_object(root, "messages"),
                {{"received", k.msgs_rcvd},
                 {"forwarded", k.forwarded},
                 {"noMtp", k.no_mtp},
                 {"undeliverable", k.undeliverable},
                 {"delivered", k.delivered},
                 {"queued", static_cast<uint32_t>(list_count(g_mtp.queue))}});
    return ok ? 0 : -2;
}

int mtp_post(const JsonNode* tree, int session, char* reason, int reason_size) {
    const char* to = json_get_value(tree, "to");
    const char* from = json_get_value(tree, "from");
    const char* data = json_get_value(tree, "data");
    int number = session;
    if (!to || !from || !data || !*to || !*from) {
        log_printf(LOG_MTPS, LVL_INFO, "%d Missing Field", number);
        return -12;
    }
    if (!mtp_word_ok(to) || !mtp_word_ok(from)) {
        log_printf(LOG_MTPS, LVL_INFO, "%d Bad address", number);
        return -12;
    }
    bool local = mtp_is_local(to);
    if (!local && !mtp_is_routable(to)) {
        char shown[64];
        util_strncpy(shown, to, sizeof shown - 1);
        mtp_log_clean(shown);
        log_printf(LOG_MTPS, LVL_INFO, "%d Destination '%s' unreachable", number, shown);
        if (reason)
            std::snprintf(reason, static_cast<size_t>(reason_size), "Destination Unreachable");
        return -12;
    }
    // The parser has turned the value's escapes into bytes already.
    uint32_t size = static_cast<uint32_t>(std::strlen(data));
    MtpMessage* m =
        list_count(g_mtp.queue) < MTP_QUEUE_MAX ? mtp_msg_alloc(size, to, from) : nullptr;
    if (!m) {
        log_printf(LOG_MTPS, LVL_NOTICE, "%d No memory", number);
        return -2;
    }
    std::memcpy(m->body, data, size);
    mtp_mid_new(m);
    m->rcvd = m->ts;
    if (local) m->flags |= MTP_F_LOCAL;
    auto value = [&](const char* key) {
        const char* v = json_get_value(tree, key);
        return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 0u;
    };
    m->qos = value("qos");
    m->tos = value("tos");
    m->seq = value("seq");
    m->ack = value("ack");
    const char* crc = json_get_value(tree, "crc");
    if (crc && !strcasecmp(crc, "true")) m->flags |= MTP_F_CRC;
    int n = static_cast<int>(m->number);
    mtp_spool_write(m);
    return n;
}

void mtp_ws_command(MtpClient* c, const JsonNode* tree) {
    const char* cmd = json_get_value(tree, "cmd");
    if (!cmd) return send_text(c, "{\"error\": \"Missing cmd\"}");
    int rc = 0;
    if (!std::strcmp(cmd, "bye") || !std::strcmp(cmd, "noop"))
        return;
    else if (!std::strcmp(cmd, "list"))
        rc = cmd_list(c);
    else if (!std::strcmp(cmd, "get"))
        rc = cmd_get(c, tree, false);
    else if (!std::strcmp(cmd, "del"))
        rc = cmd_get(c, tree, true);
    else if (!std::strcmp(cmd, "post"))
        rc = cmd_post(c, tree);
    else if (!std::strcmp(cmd, "sub"))
        rc = cmd_topic(c, tree, true);
    else if (!std::strcmp(cmd, "unsub"))
        rc = cmd_topic(c, tree, false);
    else if (!std::strcmp(cmd, "recv"))
        rc = cmd_recv(c, tree);
    else
        return send_text(c, "{\"error\": \"Unknown cmd\"}");
    if (rc < 0) send_error(c, rc);
}

void mtp_json_command(MtpClient* c, char* text) {
    if (c->session->level == LEVEL_GUEST) return send_error(c, -6);
    JsonNode* tree = json_parse(text);
    if (!tree) return send_text(c, "{\"error\": \"Invalid JSON\"}");
    c->json = true;
    mtp_ws_command(c, tree);
    json_free(tree);
}

namespace {

// ---- REST ----
// The level of the session whose request runs; without one, a sysop's.
int caller_level(const Session* s) {
    return s ? static_cast<int>(s->level) : static_cast<int>(LEVEL_SYSOP);
}

int api_get(Session* caller, JsonNode** out, const char* user, int argc, char** argv) {
    *out = nullptr;
    if (argc < 3) {
        JsonNode* root = json_new_object();
        JsonNode* links = root ? json_add_array(root, "_links") : nullptr;
        bool ok = links && json_add_link(links, "self", "/api/v1/mtp", nullptr) &&
                  json_add_link(links, "messages", "/api/v1/mtp/msgs", nullptr) &&
                  json_add_link(links, "statistics", "/api/v1/mtp/stats", nullptr);
        if (!ok) {
            json_free(root);
            return -2;
        }
        *out = root;
        return 0;
    }
    if (!strcasecmp(argv[2], "stats")) {
        JsonNode* root = json_new_object();
        if (!root || mtp_stats_json(root) < 0) {
            json_free(root);
            return -2;
        }
        *out = root;
        return 0;
    }
    if (strcasecmp(argv[2], "msgs") != 0) return -10;
    int level = caller_level(caller);
    if (level == LEVEL_GUEST) return -6;
    if (argc < 4) {
        *out = summaries(level, user ? user : "");
        return *out ? 0 : -2;
    }
    MtpMessage* m = nullptr;
    int rc = message_for(number_of(argv[3]), level, user ? user : "", &m);
    if (rc < 0) return rc;
    JsonNode* o = json_new_object();
    if (!o || mtp_msg_json_full(o, m) < 0) {
        json_free(o);
        return -2;
    }
    *out = o;
    return 0;
}

int api_post(Session* caller, const char* user, int argc, char** argv, const char* body) {
    int level = caller_level(caller);
    if (level == LEVEL_GUEST) return -6;
    if (argc < 3) return -12;
    if (strcasecmp(argv[2], "msgs") != 0) return -10;
    char* text = mem_strdup(body ? body : "");
    if (!text) return -2;
    JsonNode* tree = json_parse(text);
    int number = caller ? caller->number : 0;
    int rc;
    if (!tree) {
        log_printf(LOG_MTPS, LVL_INFO, "%d JSON Parse Error", number);
        rc = -1;
    } else {
        JsonNode* own = level < LEVEL_SYSOP ? as_caller(tree, user ? user : "") : nullptr;
        const JsonNode* use = level < LEVEL_SYSOP ? own : tree;
        char reason[64] = "";
        rc = use ? mtp_post(use, number, reason, sizeof reason) : -2;
        if (rc >= 0) {
            char number[16];
            std::snprintf(number, sizeof number, "%d", rc);
            api_notice("message", number, "queued");
            rc = 0;
        } else if (reason[0]) {
            std::snprintf(g_api_reply, sizeof g_api_reply, "%s", reason);
        }
        json_free(own);
        json_free(tree);
    }
    mem_free(text);
    return rc;
}

int api_delete(Session* caller, const char* user, int argc, char** argv) {
    if (argc < 4 || strcasecmp(argv[2], "msgs") != 0) return -10;
    int level = caller_level(caller);
    if (level == LEVEL_GUEST) return -6;
    MtpMessage* m = nullptr;
    int rc = message_for(number_of(argv[3]), level, user ? user : "", &m);
    if (rc < 0) return rc;
    char number[16];
    std::snprintf(number, sizeof number, "%u", m->number);
    mtp_msg_delete(m);
    api_notice("Message", number, "deleted");
    return 0;
}

// ---- WebSocket ----
MtpClient* ws_client(const Session* s) {
    for (MtpClient* c = g_mtp.clients; c; c = list_next(c))
        if (c->ws && c->session == s) return c;
    return nullptr;
}

int ws_open(WsConnection* w) {
    if (!w->session || ws_client(w->session)) return -1;
    MtpClient* c = mtp_client_new(w->session);
    if (!c) return -2;
    c->ws = w;
    c->json = true;
    return 0;
}

int ws_close(WsConnection* w) {
    MtpClient* c = w->session ? ws_client(w->session) : nullptr;
    if (!c) return -10;
    mtp_client_free(c);
    return 0;
}

int ws_message(WsConnection* w, JsonNode* tree) {
    MtpClient* c = w->session ? ws_client(w->session) : nullptr;
    if (!c) return -10;
    mtp_ws_command(c, tree);
    return 0;
}

constexpr ApiOps k_api = {api_get, api_post, nullptr, api_delete};
constexpr WsOps k_ws = {ws_open, ws_close, ws_message};

} // namespace

void mtp_api_install() {
    http_api_register("/api/v1/mtp", &k_api);
    http_ws_register("/ws/mtp", &k_ws);
}
