// Messages as JSON: the mailbox events on MQTT and the objects the REST,
// JSON-command and MQTT readers of later modules build on.
#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/publish.h"
#include "base/settings.h"
#include "base/util.h"
#include "pms/pms_store.h"
#include "web/web.h"

int pms_msg_json(JsonNode* object, const PmsMessage* msg, const char* action, int with_links) {
    char to[PMS_CALL_MAX + PMS_AT_MAX + 3];
    std::snprintf(to, sizeof to, "%s%s%s", msg->to, msg->at[0] ? "@" : "", msg->at);
    char letter[2][2] = {{msg->type, 0}, {msg->status, 0}};
    bool ok = json_add_int(object, "id", msg->number) && json_add_string(object, "mid", msg->mid) &&
              json_add_ulong(object, "rcvd", msg->received) &&
              json_add_string(object, "dated", util_fmt_iso8601(msg->received)) &&
              json_add_int(object, "size", msg->size) &&
              json_add_string(object, "type", letter[0]) &&
              json_add_string(object, "status", letter[1]) && json_add_string(object, "to", to) &&
              json_add_string(object, "from", msg->from) &&
              json_add_string(object, "subject", msg->subject);
    if (ok && with_links) {
        char href[40];
        std::snprintf(href, sizeof href, "/api/v1/mail/msgs/%d", msg->number);
        JsonNode* links = json_add_array(object, "links");
        ok = links && json_add_link(links, "view", href, nullptr) &&
             json_add_link(links, "delete", href, "DELETE");
    }
    if (ok && action) ok = json_add_string(object, "event", action) != nullptr;
    return ok ? 0 : -2;
}

int pms_msg_json_text(JsonNode* object, PmsMessage* msg, int start, int with_links) {
    if (pms_msg_json(object, msg, nullptr, with_links) < 0) return -2;
    if (!pms_msg_load_body(msg)) return -2;
    const Mbuf* from = msg->body;
    if (start == 0) {
        from = pms_body_skip_rlines(msg->body);
    } else if (start == 1) {
        for (const Mbuf* b = msg->body; b && pms_line_is_rline(b); b = list_next(b))
            from = b;
    }
    Mbuf* text = mbuf_concat_text(from);
    bool ok = text && json_add_string(object, "text", reinterpret_cast<const char*>(text->data));
    if (text) mbuf_free(text);
    pms_msg_release_body(msg);
    return ok ? 0 : -2;
}

void pms_event(const PmsMessage* msg, const char* action) {
    if (!g_mqtt_client_enabled || !msg) return;
    JsonNode* object = json_new_object();
    if (!object) return;
    if (pms_msg_json(object, msg, action, 0) < 0) {
        json_free(object);
        return;
    }
    char topic[64];
    std::snprintf(topic, sizeof topic, "quarnel/event/%s/pmsg", g_nodecall);
    mqtt_publish_json(topic, object, 0);
}

int pms_header_index(const char* line) {
    // In the order of the PMS_HDR_ numbers.
    static constexpr const char* NAMES[PMS_HDR_COUNT] = {"To: ", "From: ", "Date: ", "Subject: "};
    for (int i = 0; i < PMS_HDR_COUNT; i++)
        if (std::strncmp(line, NAMES[i], std::strlen(NAMES[i])) == 0) return i;
    return -1;
}
