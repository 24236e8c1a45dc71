// Publishing a JSON tree on MQTT: serialised once, then freed.
#include "core/json.h"
#include "core/mem.h"
#include "web/web.h"

void mqtt_publish_json(const char* topic, JsonNode* tree, int retain) {
    if (!tree) return;
    int size = json_length(tree, 1) + 1;
    char* text = size > 0 ? static_cast<char*>(mem_alloc(static_cast<size_t>(size))) : nullptr;
    if (text) {
        int n = json_print(tree, text);
        mqtt_publish(topic, text, n, retain);
        mem_free(text);
    }
    json_free(tree);
}
