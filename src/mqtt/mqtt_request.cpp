// What broker clients and REST callers ask of the node: status documents
// on "quarnel/get/<call>/<name>", data handed to a module on
// "quarnel/put/<call>/<kind>"; every other PUBLISH is an ordinary message.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/command.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/reader.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/util.h"
#include "ip/ip_monitor.h"
#include "ip/udp.h"
#include "link/ax25_tx.h"
#include "link/heard.h"
#include "link/iface.h"
#include "link/port.h"
#include "mqtt/mqtt.h"
#include "net/acl.h"
#include "net/net.h"
#include "netrom/nr.h"
#include "netrom/nr_l4.h"
#include "session/session.h"
#include "web/http.h"

namespace {
// Status documents are the REST resources' own answers: one path per
// name, the topic's further levels appended. A resource its module has not
// registered answers with an empty root.
struct Getter {
    const char* name;
    bool array;
    const char* path;
    MqttGetter fill; // a module's own filler, else the resource
};
Getter s_getters[] = {
    {"links", true, "/api/v1/ax25/links", nullptr},
    {"routes", true, "/api/v1/netrom/routes", nullptr},
    {"nodes", true, "/api/v1/netrom/nodes", nullptr},
    {"circuits", true, "/api/v1/netrom/circuits", nullptr},
    {"users", true, "/api/v1/sessions", nullptr},
    {"jlist", true, "/api/v1/sessions/recent", nullptr},
    {"mheard", true, "/api/v1/ax25/mheard", nullptr},
    {"channels", true, nullptr, nullptr},
    {"recent", true, nullptr, nullptr},
    {"allwx", true, "/api/v1/weather/stations", nullptr},
    {"node", false, "/api/v1/netrom/nodes", nullptr},
    {"wall", false, "/api/v1/wall/", nullptr},
    {"blog", false, "/api/v1/blog/", nullptr},
    {"mail", false, "/api/v1/mail", nullptr},
    {"wx", false, "/api/v1/weather/stations", nullptr},
    {"stats", false, "/api/v1/stats", nullptr},
};

// Kinds that take a flat JSON object (a module's put command).
struct PutRow {
    const char* kind;
    MqttPutHandler handler;
};
PutRow s_puts[] = {
    {"chat", nullptr}, {"wall", nullptr}, {"mail", nullptr}, {"blog", nullptr}, {"wx", nullptr}};

Getter* getter_find(const char* name) {
    for (Getter& g : s_getters)
        if (!std::strcmp(g.name, name)) return &g;
    return nullptr;
}

// The resource's answer for the levels (name first): a tree, or null.
JsonNode* resource_tree(Session* caller, const Getter* g, int count, char** levels) {
    char path[512];
    int n = std::snprintf(path, sizeof path, "%s", g->path);
    for (int i = 1; i < count && n > 0 && n < static_cast<int>(sizeof path); i++)
        n += std::snprintf(path + n, sizeof path - static_cast<size_t>(n), "%s%s",
                           path[n - 1] == '/' ? "" : "/", levels[i]);
    if (n <= 0 || n >= static_cast<int>(sizeof path)) return nullptr;
    const ApiRoute* route = http_route_find(path);
    if (!route || !route->api || !route->api->get) return nullptr;
    char copy[512];
    util_strncpy(copy, path, sizeof copy - 1);
    char* segments[API_ARGS_MAX];
    int nseg = api_split_path(copy, segments, API_ARGS_MAX);
    JsonNode* out = nullptr;
    if (route->api->get(caller, &out, "", nseg > 0 ? nseg - 1 : 0, segments + 1) < 0) {
        json_free(out);
        return nullptr;
    }
    return out;
}

// A list resource answers an object that wraps the list ({"sessions": [...],
// "recordsFound": n}); the status document of a list name is the list
// itself. Its elements move to a new root and the wrapper is freed.
JsonNode* list_of(JsonNode* tree) {
    if (!tree || tree->type != JSON_OBJECT) return tree;
    for (JsonNode* m = tree->children; m; m = list_next(m)) {
        if (m->type != JSON_ARRAY) continue;
        JsonNode* list = json_new_array();
        if (list) {
            list->children = m->children;
            m->children = nullptr;
        }
        json_free(tree);
        return list;
    }
    return tree;
}

int put_pairs(Session* caller, const char* kind, char* text) {
    for (PutRow& p : s_puts) {
        if (std::strcmp(p.kind, kind) != 0) continue;
        if (!p.handler) return -1;
        char* names[20];
        char* values[20];
        int n = 0;
        char* cursor = text;
        char* key;
        char* value;
        while (n < 20 && (cursor = json_next_pair(cursor, &key, &value)) != nullptr) {
            names[n] = key;
            values[n] = value;
            n++;
        }
        return p.handler(caller, n, names, values);
    }
    return -1;
}

// A NUL-terminated copy of a payload, or null.
char* payload_text(const uint8_t* payload, int length) {
    char* text = static_cast<char*>(mem_alloc(static_cast<size_t>(length) + 1));
    if (!text) return nullptr;
    if (length > 0) std::memcpy(text, payload, static_cast<size_t>(length));
    text[length] = 0;
    return text;
}

void put_request(Session* caller, int count, char** levels, const uint8_t* payload, int length) {
    const char* kind = levels[3];
    log_printf(LOG_MQTT, LVL_DEBUG, "put %s", kind);
    for (const PutRow& p : s_puts)
        if (!std::strcmp(p.kind, kind)) {
            char* text = payload_text(payload, length);
            if (!text) return;
            log_printf(LOG_MQTT, LVL_DEBUG, "Data: %s", text);
            put_pairs(caller, kind, text);
            mem_free(text);
            return;
        }
    int unit = count >= 5 ? std::atoi(levels[4]) : -1;
    if (!std::strcmp(kind, "kiss")) {
        Interface* iface = unit >= 0 ? iface_find(unit) : nullptr;
        if (iface && length > 0) kiss_send_raw(iface, payload, length);
        return;
    }
    if (!std::strcmp(kind, "ax25")) {
        Port* port = unit >= 0 ? port_find(unit) : nullptr;
        if (port && length > 0) ax25_send_encoded(port, payload, length);
        return;
    }
    if (!std::strcmp(kind, "ipv4")) {
        if (length > 0) ip_inject(payload, length);
        return;
    }
    if (!std::strcmp(kind, "nr3b")) {
        if (length > 0) l3_mqtt_put_raw(payload, length);
        return;
    }
    if (!std::strstr(kind, "mon")) return;
    char* text = payload_text(payload, length);
    if (!text) return;
    if (!std::strcmp(kind, "kissmon")) {
        Interface* iface = unit >= 0 ? iface_find(unit) : nullptr;
        if (iface) kiss_json_send(iface, text);
    } else if (!std::strcmp(kind, "axmon")) {
        ax25_json_send_frame(text);
    } else if (!std::strcmp(kind, "ip4mon")) {
        ip_inject_json(text);
    } else if (!std::strcmp(kind, "nr3bmon")) {
        l3_mqtt_put_json(text);
    } else if (!std::strcmp(kind, "nr4mon")) {
        l4_mqtt_put_json(text);
    } else if (!std::strcmp(kind, "udpmon")) {
        udp_inject_json(text);
    }
    mem_free(text);
}
} // namespace

int mqtt_getter_set(const char* name, MqttGetter getter) {
    Getter* g = getter_find(name);
    if (!g) return -1;
    g->fill = getter;
    return 0;
}

int mqtt_put_set(const char* kind, MqttPutHandler handler) {
    for (PutRow& p : s_puts)
        if (!std::strcmp(p.kind, kind)) {
            p.handler = handler;
            return 0;
        }
    return -1;
}

void mqtt_status_publish(MqttSession* m, Out* os, int count, char** levels) {
    if (count < 1) return;
    Getter* g = getter_find(levels[0]);
    if (!g) return;
    Session* caller = m ? m->session : out_sess(os);
    JsonNode* tree = nullptr;
    if (g->fill) {
        tree = g->array ? json_new_array() : json_new_object();
        if (tree && g->fill(caller, tree, count, levels) < 0) {
            json_free(tree);
            return;
        }
    } else if (g->path) {
        tree = resource_tree(caller, g, count, levels);
        if (g->array) tree = list_of(tree);
    }
    if (!tree) tree = g->array ? json_new_array() : json_new_object();
    if (!tree) return;
    int size = json_length(tree, 1) + 1;
    char* text = size > 0 ? static_cast<char*>(mem_alloc(static_cast<size_t>(size))) : nullptr;
    if (text) {
        int n = json_print(tree, text);
        char topic[MQTT_TOPIC_MAX + 1];
        int tn = std::snprintf(topic, sizeof topic, "quarnel/status/%s/%s", g_nodecall, g->name);
        if (tn > 0 && tn < static_cast<int>(sizeof topic))
            mqtt_publish_session(m, os, topic, text, n, 0);
        mem_free(text);
    }
    json_free(tree);
}

namespace {
// Whose share a retained message counts against: the client's address,
// unless it is trusted (the sysop's own programs) or there is none.
uint32_t retained_source(const MqttSession* m) {
    return m && m->addr && !acl_addr_trusted(m->addr) ? m->addr : 0;
}

bool has_heard(Port* p) {
    int count = 0;
    const MhPortEntry* e = mh_port_slots(p, &count);
    for (int i = 0; e && i < count; i++)
        if (e[i].frames) return true;
    return false;
}
} // namespace

int mqtt_node_info_json(JsonNode* o) {
    bool ok = json_add_string(o, "nodeAlias", g_nodealias) != nullptr;
    bool chat_differs = g_chatcall[0] && std::strcmp(g_chatcall, g_nodecall) != 0;
    ok = ok && json_add_string(o, "chatCall", chat_differs ? g_chatcall : "");
    ok = ok && json_add_string(o, "chatAlias", chat_differs ? g_chatalias : "");
    ok = ok && json_add_string(o, "qth", g_cfg.qth) && json_add_string(o, "locator", g_locator);
    char number[32];
    std::snprintf(number, sizeof number, "%f", g_node_pos_known ? g_node_pos.lat / 6000.0 : 0.0);
    ok = ok && json_add(o, JSON_NUMBER, "lat", number);
    std::snprintf(number, sizeof number, "%f", g_node_pos_known ? g_node_pos.lon / 6000.0 : 0.0);
    ok = ok && json_add(o, JSON_NUMBER, "lon", number);
    ok = ok && json_add_int(o, "altitude", g_cfg.altitude);
    JsonNode* sw = ok ? json_add_object(o, "software") : nullptr;
    ok = sw && json_add_string(sw, "name", "QnWin") &&
         json_add_string(sw, "version", PROGRAM_VERSION);
    ok = ok && json_add_string(o, "contact", g_cfg.contact) &&
         json_add_string(o, "comment", g_cfg.map_comment);
    char ampr[20] = "";
    if ((g_cfg.ip_address >> 24) == 44) ip_ntoa(ampr, g_cfg.ip_address);
    ok = ok && json_add_string(o, "amprIP", ampr);
    JsonNode* ports = ok ? json_add_array(o, "ports") : nullptr;
    if (!ports) return -1;
    for (Port* p = g_ports; p; p = list_next(p)) {
        Interface* iface = p->iface;
        if (iface && (iface->type == IF_LOOPBACK || iface->type == IF_EXTERNAL)) continue;
        JsonNode* e = json_add_item(ports);
        char name[8];
        std::snprintf(name, sizeof name, "%d", p->number);
        ok = e && json_add_string(e, "name", name) &&
             json_add_string(e, "type", iface ? iface_type_name(iface->type) : "") &&
             json_add_string(e, "descr", p->id ? p->id : "");
        std::snprintf(number, sizeof number, "%u", p->frequency);
        ok = ok && json_add(e, JSON_NUMBER, "freq", number);
        if (ok && p->speed) ok = json_add_int(e, "baud", p->speed * 100);
        ok = ok && json_add_string(e, "MHeard", has_heard(p) ? "Y" : "N");
        if (!ok) return -1;
    }
    return 0;
}

void mqtt_config_publish() {
    JsonNode* o = json_new_object();
    if (!o) {
        log_printf(LOG_MQTT, LVL_ERROR, "Failed to create JSON object");
        return;
    }
    if (mqtt_node_info_json(o) < 0) {
        log_printf(LOG_MQTT, LVL_WARNING, "Failed to build Node Info");
        json_free(o);
        return;
    }
    char topic[64];
    std::snprintf(topic, sizeof topic, "quarnel/config/%s", g_nodecall);
    mqtt_publish_json(topic, o, 0);
}

int mqtt_get_put(MqttSession* m, Out* os, const char* topic, const uint8_t* payload, int length,
                 int level) {
    char copy[MQTT_TOPIC_MAX + 1];
    util_strncpy(copy, topic, sizeof copy - 1);
    char* levels[8];
    int n = mqtt_topic_split(copy, levels, 8);
    if (n == 0) {
        log_printf(LOG_MQTT, LVL_DEBUG, "%d: too few args", n);
        return 0;
    }
    if (n < 4 || std::strcmp(levels[0], "quarnel") != 0 || std::strcmp(levels[2], g_nodecall) != 0)
        return 0;
    if (!std::strcmp(levels[1], "get")) {
        log_printf(LOG_MQTT, LVL_DEBUG, "get %s", levels[3]);
        if (!std::strcmp(levels[3], "config"))
            mqtt_config_publish();
        else
            mqtt_status_publish(m, os, n - 3, levels + 3);
        return 1;
    }
    if (std::strcmp(levels[1], "put") != 0) return 0;
    // A put transmits, injects packets or posts in someone's name: only a
    // sysop's client may. Others' puts are consumed and go nowhere.
    if (level < LEVEL_SYSOP) {
        log_printf(LOG_MQTT, LVL_NOTICE, "put %s refused: no sysop credentials", levels[3]);
        return 1;
    }
    put_request(m ? m->session : out_sess(os), n, levels, payload, length);
    return 1;
}

int mqtt_publish_rcvd(MqttSession* m, const uint8_t* body, int length, int flags) {
    if (length <= 2) return READ_SHORT;
    int qos = (flags >> 1) & 3;
    if (qos == 3) return READ_BAD_VALUE;
    MqttPublishParts parts;
    if (ReadResult got = mqtt_publish_parse(body, length, qos, &parts); got != READ_OK) return got;
    int tlen = parts.topic_len;
    char topic[MQTT_TOPIC_MAX + 1];
    std::memcpy(topic, parts.topic, static_cast<size_t>(tlen));
    topic[tlen] = 0;
    // A topic name holds no wildcard and no NUL.
    if (std::strlen(topic) != static_cast<size_t>(tlen) || std::strpbrk(topic, "+#"))
        return READ_BAD_VALUE;
    uint16_t id = parts.id;
    if (qos > 0 && id == 0) return READ_BAD_VALUE;
    const uint8_t* payload = parts.payload;
    int plen = parts.payload_len;
    log_printf(LOG_MQTT, LVL_DEBUG, "Rcvd topic %s, payload length %d", topic, plen);
    int level = m ? static_cast<int>(m->session->level) : static_cast<int>(LEVEL_GUEST);
    if (!mqtt_get_put(m, nullptr, topic, payload, plen, level)) {
        mqtt_distribute(topic, body, length, flags & ~1);
        if (flags & 1) {
            if (plen == 0)
                mqtt_retained_remove(topic);
            else
                mqtt_retained_store(topic, body, length, flags, retained_source(m));
        }
    }
    if (qos > 0 && m) {
        uint8_t ack[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
        Mbuf* f = mqtt_frame_build(qos == 1 ? MQ_PUBACK : MQ_PUBREC, 0, ack, 2, nullptr, 0);
        if (f && mqtt_session_queue(m, f) == 0) {
            g_mqtt_counters.pkts_sent++;
            g_mqtt_counters.bytes_sent += 4;
        }
    }
    return 0;
}
