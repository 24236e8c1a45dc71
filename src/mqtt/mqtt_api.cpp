// The REST resource "/api/v1/mqtt": the counters, and messages a program
// publishes through the node. Start-up of the MQTT layer.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/command.h"
#include "base/errtext.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/service.h"
#include "mqtt/mqtt.h"
#include "session/session.h"
#include "web/http.h"
#include "web/web.h"
#include "web/web_api.h"

int mqtt_stats_json(JsonNode* parent);

namespace {
void reply_status(const char* text) {
    char quoted[API_REPLY_SIZE - 8];
    if (json_fmt_string(quoted, sizeof quoted, "status", text) < 0) quoted[0] = 0;
    std::snprintf(g_api_reply, sizeof g_api_reply, "{%s}", quoted);
}

int api_get(Session*, JsonNode** out, const char*, int argc, char** argv) {
    *out = nullptr;
    if (argc < 3 || strcasecmp(argv[2], "stats") != 0) return -10;
    JsonNode* root = json_new_object();
    if (!root) return -2;
    if (mqtt_stats_json(root) < 0) {
        json_free(root);
        return -2;
    }
    *out = root;
    return 0;
}

int post_msgs(Out* os, const char* body, int level) {
    char* text = mem_strdup(body ? body : "");
    if (!text) return -2;
    JsonNode* tree = json_parse(text);
    if (!tree) {
        char why[300];
        std::snprintf(why, sizeof why, "JSON Parse error: %s", g_error_text);
        reply_status(why);
        log_printf(LOG_MQTT, LVL_NOTICE, "%s", g_api_reply);
        mem_free(text);
        return -12;
    }
    const char* topic = json_get_value(tree, "topic");
    const char* message = json_get_value(tree, "message");
    const char* qos = json_get_value(tree, "qos");
    int rc = 0;
    if (!topic || !*topic || !message) {
        reply_status("Malformed request");
        rc = -12;
    } else if (qos && (std::strlen(qos) != 1 || qos[0] < '0' || qos[0] > '2')) {
        rc = -12;
    } else if (std::strlen(topic) > MQTT_TOPIC_MAX) {
        reply_status("Topic too long");
        rc = -12;
    } else {
        // The parser has already turned the value's escapes into bytes.
        int len = static_cast<int>(std::strlen(message));
        const auto* bytes = reinterpret_cast<const uint8_t*>(message);
        if (mqtt_get_put(nullptr, os, topic, bytes, len, level) ||
            mqtt_publish_qos(topic, message, len, 0, 0) == 0) {
            reply_status("message sent");
        } else {
            reply_status("message not sent");
            rc = -2;
        }
    }
    json_free(tree);
    mem_free(text);
    return rc;
}

int api_post(Session* caller, const char*, int argc, char** argv, const char* body) {
    // A status document the caller asks for is written to it.
    int level = sess_level(caller);
    if (level == LEVEL_GUEST) return -6;
    if (argc < 3) return -12;
    if (strcasecmp(argv[2], "msgs") != 0) return -10;
    return post_msgs(sess_out(caller), body, level);
}

constexpr ApiOps k_api = {api_get, api_post, nullptr, nullptr};
constexpr SessServiceEntry k_service = {SV_MQTT, mqtt_session_start, mqtt_session_poll,
                                        mqtt_session_close};
} // namespace

void mqtt_install() {
    sess_service_register(&k_service);
    sess_service_awaits_login(SV_MQTT);
    mqtt_publish_install();
    http_api_register("/api/v1/mqtt", &k_api);
}
