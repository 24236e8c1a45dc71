// JSON trees: node builders, lookups and freeing. Every name and value is a
// copy the node owns; children print in the order they were added.
#include <cstdio>
#include <cstring>
#include <new>

#include "base/json.h"
#include "base/mem.h"
#include "base/util.h"

JsonNode* json_node_new(int type, const char* name) {
    JsonNode* n = mem_new<JsonNode>();
    if (!n) return nullptr;
    n->type = type;
    if (name && *name) {
        n->name = mem_strdup(name);
        if (!n->name) {
            mem_free(n);
            return nullptr;
        }
    }
    return n;
}

JsonNode* json_new_object() { return json_node_new(JSON_OBJECT, nullptr); }
JsonNode* json_new_array() { return json_node_new(JSON_ARRAY, nullptr); }
JsonNode* json_new_named_array(const char* name) { return json_node_new(JSON_ARRAY, name); }

// One block holds the node, its name and its value: a reply of many small
// members costs one allocation per member, not three.
JsonNode* json_add(JsonNode* parent, int type, const char* name, const char* value) {
    if (!parent) return nullptr;
    size_t name_size = name && *name ? std::strlen(name) + 1 : 0;
    size_t value_size = value ? std::strlen(value) + 1 : 0;
    char* block = static_cast<char*>(mem_alloc(sizeof(JsonNode) + name_size + value_size));
    if (!block) return nullptr;
    JsonNode* n = new (block) JsonNode{};
    n->type = type;
    n->text_inside = true;
    char* text = block + sizeof(JsonNode);
    if (name_size) {
        n->name = text;
        std::memcpy(text, name, name_size);
        text += name_size;
    }
    if (value_size) {
        n->value = text;
        std::memcpy(text, value, value_size);
    }
    list_append(&parent->children, n);
    return n;
}

JsonNode* json_add_string(JsonNode* parent, const char* name, const char* text) {
    return json_add(parent, JSON_STRING, name, text);
}

JsonNode* json_add_raw(JsonNode* parent, const char* name, const char* text) {
    return json_add(parent, JSON_NUMBER, name, text);
}

namespace {
// Decimal digits of n, ending at end (which gets the NUL); returns the first.
char* digits(uint32_t n, char* end) {
    *end = 0;
    do {
        *--end = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    return end;
}
} // namespace

JsonNode* json_add_int(JsonNode* parent, const char* name, int32_t n) {
    char buf[16];
    uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    char* text = digits(magnitude, buf + sizeof buf - 1);
    if (n < 0) *--text = '-';
    return json_add(parent, JSON_NUMBER, name, text);
}

JsonNode* json_add_ulong(JsonNode* parent, const char* name, uint32_t n) {
    char buf[16];
    return json_add(parent, JSON_NUMBER, name, digits(n, buf + sizeof buf - 1));
}

JsonNode* json_add_counter(JsonNode* parent, const char* name, const ByteCounter& counter) {
    return json_add(parent, JSON_NUMBER, name, util_counter_text(&counter));
}

JsonNode* json_add_bool(JsonNode* parent, const char* name, int flag) {
    return json_add(parent, JSON_BOOL, name, flag ? "true" : "false");
}

JsonNode* json_add_blob(JsonNode* parent, const char* name, const void* bytes, int length) {
    if (!parent) return nullptr;
    JsonNode* n = json_node_new(JSON_BINARY, name);
    if (!n) return nullptr;
    if (bytes && length > 0) {
        n->value = static_cast<char*>(mem_alloc(static_cast<size_t>(length) + 1));
        if (!n->value) {
            json_free(n);
            return nullptr;
        }
        std::memcpy(n->value, bytes, static_cast<size_t>(length));
        n->value_len = length;
    }
    list_append(&parent->children, n);
    return n;
}

JsonNode* json_add_object(JsonNode* parent, const char* name) {
    return json_add(parent, JSON_OBJECT, name, nullptr);
}

JsonNode* json_add_array(JsonNode* parent, const char* name) {
    return json_add(parent, JSON_ARRAY, name, nullptr);
}

JsonNode* json_add_item(JsonNode* parent) { return json_add(parent, JSON_OBJECT, nullptr, nullptr); }

JsonNode* json_add_link(JsonNode* parent, const char* rel, const char* href, const char* method) {
    JsonNode* item = json_add_item(parent);
    if (!item) return nullptr;
    if (!json_add_string(item, "rel", rel) || !json_add_string(item, "href", href) ||
        (method && !json_add_string(item, "method", method))) {
        // Leave no half-built link behind in the parent.
        list_remove(&parent->children, item);
        json_free(item);
        return nullptr;
    }
    return item;
}

void json_free(JsonNode* node) {
    if (!node) return;
    JsonNode* child = node->children;
    while (child) {
        JsonNode* next = list_next(child);
        json_free(child);
        child = next;
    }
    if (!node->text_inside) {
        mem_free(node->name);
        mem_free(node->value);
    }
    mem_free(node);
}

JsonNode* json_find(const JsonNode* object, const char* name) {
    if (!object || !name) return nullptr;
    for (JsonNode* c = object->children; c; c = list_next(c)) {
        if (c->name && std::strcmp(c->name, name) == 0) return c;
    }
    return nullptr;
}

const char* json_get_value(const JsonNode* object, const char* name) {
    const JsonNode* n = json_find(object, name);
    return n ? n->value : nullptr;
}
