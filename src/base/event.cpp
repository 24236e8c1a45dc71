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
constexpr const char* k_topics[EVT_KINDS] = {"link", "route", "circuit", "session"};
} // namespace

void evt_builder_set(int kind, EventBuilder builder) {
    if (kind >= 0 && kind < EVT_KINDS) s_builders[kind] = builder;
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
    if (!to_netmon && !g_evt_live_sender && !mqtt_heard()) return;
    JsonNode* tree = json_new_object();
    if (!tree) return;
    if (s_builders[kind](tree, object, direction) < 0) {
        json_free(tree);
        return;
    }
    int n = 0;
    char* text = evt_serialise(tree, &n);
    if (!text) return;
    char topic[96];
    std::snprintf(topic, sizeof topic, "quarnel/event/%s/%s", g_nodecall, k_topics[kind]);
    mqtt_publish(topic, text, n, 0);
    if (to_netmon) g_evt_netmon_sender(text, n);
    if (g_evt_live_sender) g_evt_live_sender(text, n);
    mem_free(text);
}
