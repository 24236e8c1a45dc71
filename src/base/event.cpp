#include "base/event.h"

#include <cstdio>

#include "base/json.h"
#include "base/mem.h"
#include "base/publish.h"
#include "base/settings.h"

EventSender g_evt_netmon_sender;
EventSender g_evt_live_sender;

namespace {
EventBuilder s_builders[EVT_KINDS];
EventBuilder s_sysop_builders[EVT_KINDS];
constexpr const char* k_topics[EVT_KINDS] = {"link", "route", "circuit", "session"};

// The text one builder makes (a mem_alloc block), null when it cannot.
char* build(EventBuilder builder, void* object, int direction, int* length) {
    JsonNode* tree = json_new_object();
    if (!tree) return nullptr;
    if (builder(tree, object, direction) < 0) {
        json_free(tree);
        return nullptr;
    }
    return evt_serialise(tree, length);
}
} // namespace

void evt_builder_set(int kind, EventBuilder builder) {
    if (kind >= 0 && kind < EVT_KINDS) s_builders[kind] = builder;
}

void evt_sysop_builder_set(int kind, EventBuilder builder) {
    if (kind >= 0 && kind < EVT_KINDS) s_sysop_builders[kind] = builder;
}

char* evt_serialise(JsonNode* tree, int* length) {
    if (!tree) return nullptr;
    int n = json_length(tree, 1);
    char* text = n >= 0 && n <= EVENT_TEXT_MAX
                     ? static_cast<char*>(mem_alloc(static_cast<size_t>(n) + 1))
                     : nullptr;
    if (text) n = json_print(tree, text);
    json_free(tree);
    if (text && length) *length = n;
    return text;
}

void evt_publish(int kind, void* object, int direction) {
    if (kind < 0 || kind >= EVT_KINDS || direction < 0 || direction > 1) return;
    if (!s_builders[kind]) return;
    // Built only for someone: MQTT listeners, the collector (links and
    // circuits), the dashboard's clients.
    bool to_netmon = (kind == EVT_LINK || kind == EVT_CIRCUIT) && g_evt_netmon_sender;
    bool to_mqtt = mqtt_heard();
    if (!to_netmon && !g_evt_live_sender && !to_mqtt) return;
    EventText text{};
    char* open = build(s_builders[kind], object, direction, &text.open_length);
    if (!open) return;
    char* sysop = nullptr;
    if (s_sysop_builders[kind] && (to_mqtt || g_evt_live_sender))
        sysop = build(s_sysop_builders[kind], object, direction, &text.sysop_length);
    text.open = open;
    text.sysop = sysop ? sysop : open;
    if (!sysop) text.sysop_length = text.open_length;
    char topic[96];
    std::snprintf(topic, sizeof topic, "quarnel/event/%s/%s", g_nodecall, k_topics[kind]);
    if (to_mqtt)
        mqtt_publish_by_level(topic, text.open, text.open_length, text.sysop, text.sysop_length);
    if (to_netmon) g_evt_netmon_sender(text);
    if (g_evt_live_sender) g_evt_live_sender(text);
    mem_free(sysop);
    mem_free(open);
}
