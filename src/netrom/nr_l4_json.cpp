// Layer 4 for programs: the JSON of circuits (events, status, the REST
// list), the header members the layer 3 JSON carries, the nr4mon MQTT feed
// and the frames programs put into it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/event.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/publish.h"
#include "base/settings.h"
#include "base/util.h"
#include "link/ax25_trace.h"
#include "netrom/nr.h"
#include "netrom/nr_l4.h"

namespace {

// Remaining time of a running timer in seconds (ticks of 55 ms).
int timer_secs(const Timer* t) {
    return t->state == TIMER_RUNNING && t->remaining > 0 ? static_cast<int>(t->remaining / 18) : 0;
}

const char* type_name(int op, const uint8_t* p, const L4Header& h) {
    if (op == L4_PROT_EXT) {
        if (p[0] == 0xC3 && p[1] == 0x0C) return "IP";
        if (p[0] == 0x0F && p[1] == 0x00) return "NCMP";
        if (p[0] == 0x0F && p[1] == 0x03) return "GNET";
        if (p[0] == 0x0F && p[1] == 0x13) return "NDP";
    }
    if (op == L4_CONN_ACK && (h.op & L4F_CHOKE)) return "CONN NAK";
    return l4_opcode_name(op);
}

// The header members; the header's length with the request tail it read.
int header_members(JsonNode* o, const uint8_t* p, int n) {
    L4Header h;
    int hl = l4_header_parse(&h, p, n);
    if (hl < 0) return json_add_string(o, "l4err", "bad header") ? 0 : -2;
    const int op = l4_opcode(&h);
    bool ok = json_add_string(o, "l4type", type_name(op, p, h)) != nullptr;
    if (ok && op == L4_PROT_EXT && p[0] != 0xC3 && p[0] != 0x0F)
        ok = json_add_int(o, "l4Fam", p[0]) && json_add_int(o, "l4Proto", p[1]);
    if (ok && (op == L4_CONN_REQ || op == L4_CONN_REQX)) ok = json_add_int(o, "fromCct", h.cct);
    if (ok && op >= L4_CONN_ACK && op <= L4_INFO_ACK) ok = json_add_int(o, "toCct", h.cct);
    switch (op) {
    case L4_CONN_REQX:
        ok = ok && json_add_int(o, "service", l4_word23(&h));
        [[fallthrough]];
    case L4_CONN_REQ:
        ok = ok && nr_json_add_call(o, "srcUser", h.user) &&
             nr_json_add_call(o, "srcNode", h.node) && json_add_int(o, "window", h.window);
        if (op == L4_CONN_REQ) {
            // Some nodes send their timeout and two more bytes behind it.
            hl = L4_CONN_HEADER;
            if (ok && n >= hl + 2) {
                ok = json_add_int(o, "l4t1", p[hl] | p[hl + 1] << 8);
                hl += 2;
            }
            if (ok && n >= hl + 1) ok = json_add_int(o, "bpqSpy", p[hl++]);
            if (ok && n >= hl + 1) ok = json_add_int(o, "bpqExt", p[hl++]);
        }
        break;
    case L4_CONN_ACK:
        if (!(h.op & L4F_CHOKE))
            ok = ok && json_add_int(o, "fromCct", l4_word23(&h)) &&
                 json_add_int(o, "accWin", h.window);
        break;
    case L4_INFO:
        ok = ok && json_add_int(o, "txSeq", h.b2) && json_add_int(o, "rxSeq", h.b3);
        break;
    case L4_INFO_ACK:
        ok = ok && json_add_int(o, "rxSeq", h.b3);
        break;
    case L4_RSET:
        ok = ok && json_add_int(o, "fromCct", l4_word23(&h));
        break;
    default:
        break;
    }
    if (ok && op != L4_PROT_EXT) {
        if ((h.op & L4F_CHOKE) && !json_add_bool(o, "chokeFlag", 1)) ok = false;
        if ((h.op & L4F_NAK) && !json_add_bool(o, "nakFlag", 1)) ok = false;
        if ((h.op & L4F_MORE) && !json_add_bool(o, "moreFlag", 1)) ok = false;
    }
    if (ok && (op == L4_INFO || op == L4_PROT_EXT)) ok = json_add_int(o, "paylen", n - hl);
    return ok ? hl : -2;
}

bool parse_number(const char* text, long low, long high, long* out) {
    if (!text || !util_is_number(text)) return false;
    long v = std::strtol(text, nullptr, 10);
    if (v < low || v > high) return false;
    *out = v;
    return true;
}

bool is_true(const char* text) {
    return text && std::strcmp(text, "true") == 0;
}

// Builds the layer 4 frame a JSON put describes into out (2048 bytes):
// its length, or a result code.
int build_put_frame(int type, int count, const JsonPair* pairs, uint8_t* out) {
    auto get = [&](const char* name) { return json_pair_lookup(name, count, pairs); };
    L4Header h{};
    h.op = static_cast<uint8_t>(type);
    if (is_true(get("chokeFlag"))) h.op |= L4F_CHOKE;
    if (is_true(get("nakFlag"))) h.op |= L4F_NAK;
    if (is_true(get("moreFlag"))) h.op |= L4F_MORE;
    long from = 0, to = 0, tx = 0, rx = 0, v = 0;
    const bool needs_from = type == 1 || type == 2 || type == 7 || type == 8;
    if (needs_from && !parse_number(get("fromCct"), 0, 0xFFFF, &from)) return -12;
    if (type >= 2 && type <= 6 && !parse_number(get("toCct"), 0, 0xFFFF, &to)) return -12;
    if (type == 5 && !parse_number(get("txSeq"), 0, 255, &tx)) return -12;
    if ((type == 5 || type == 6) && !parse_number(get("rxSeq"), 0, 255, &rx)) return -12;
    h.cct = static_cast<uint16_t>(to);
    switch (type) {
    case 2:
        if (!(h.op & L4F_CHOKE)) {
            l4_set_word23(&h, static_cast<uint16_t>(from));
            if (!parse_number(get("accWin"), 1, 255, &v)) return -12;
            h.window = static_cast<uint8_t>(v);
        }
        break;
    case 5:
        h.b2 = static_cast<uint8_t>(tx);
        h.b3 = static_cast<uint8_t>(rx);
        break;
    case 6:
        h.b3 = static_cast<uint8_t>(rx);
        break;
    case 7:
        l4_set_word23(&h, static_cast<uint16_t>(from));
        break;
    case 8:
    case 1:
        if (type == 8) {
            if (!parse_number(get("service"), 0, 0xFFFF, &v)) return -12;
            l4_set_word23(&h, static_cast<uint16_t>(v));
        }
        h.cct = static_cast<uint16_t>(from);
        if (!get("srcUser") || !ax25_addr_from_text(h.user, get("srcUser")) ||
            ax25_addr_valid(h.user) < 0 || !get("srcNode") ||
            !ax25_addr_from_text(h.node, get("srcNode")) || ax25_addr_valid(h.node) < 0)
            return -1;
        if (!parse_number(get("window"), 1, 255, &v)) return -12;
        h.window = static_cast<uint8_t>(v);
        break;
    default:
        break;
    }
    int hl = l4_header_build(&h, out);
    if (hl < 0) return L4_ERR_PARAM;
    if (type != L4_INFO) return hl;
    const char* data = get("data");
    if (!data) return -12;
    int n = json_unescape_bytes(data, reinterpret_cast<char*>(out + hl), L4_JSON_DATA_MAX + 1);
    return n > L4_NR_PAYLOAD_MAX ? L4_ERR_SIZE : hl + n;
}
} // namespace

int l4_part_json(JsonNode* o, const uint8_t* frame, int length) {
    if (!o || !frame) return -2;
    return header_members(o, frame, length);
}

int l4_header_json_text(char* text, size_t size, const uint8_t* frame, int length) {
    if (!text || !frame) return -2;
    JsonNode* o = json_new_object();
    if (!o) return -2;
    const int hl = header_members(o, frame, length);
    const char* type = json_get_value(o, "l4type");
    const bool info = type && std::strcmp(type, "INFO") == 0;
    for (const JsonNode* m = hl >= 0 ? o->children : nullptr; m;
         m = list_next(const_cast<JsonNode*>(m))) {
        const char* name = info && std::strcmp(m->name, "paylen") == 0 ? "infoLen" : m->name;
        if (m->type == JSON_STRING)
            json_cat_string(text, size, name, m->value);
        else if (m->type == JSON_BOOL)
            json_cat_bool(text, size, name, std::strcmp(m->value, "true") == 0);
        else
            json_cat_int(text, size, name, std::atoi(m->value));
    }
    json_free(o);
    return hl;
}

int l4_circuit_json(JsonNode* o, const L4Circuit* c, int kind) {
    static constexpr const char* k_types[] = {"CircuitDownEvent", "CircuitUpEvent", "CircuitStatus",
                                              "CircuitStatus"};
    static constexpr const char* k_reasons[] = {"DACK Received", "CNAK Received", "RSET Received",
                                                "DREQ Received", "Timeout"};
    if (!o || !c || kind < 0 || kind > 3) return -1;
    char local[AX25_CALL_TEXT_MAX + 8], remote[2 * AX25_CALL_TEXT_MAX + 8];
    char user[AX25_CALL_TEXT_MAX], node[AX25_CALL_TEXT_MAX];
    std::snprintf(local, sizeof local, "%s:%04X", nr_call_text(c->local.user, user), c->our_cct);
    std::snprintf(remote, sizeof remote, "%s@%s:%04x", nr_call_text(c->remote.user, user),
                  nr_call_text(c->remote.node, node), c->their_cct);
    const uint32_t now = nr_now();
    bool ok = json_add_string(o, "@type", k_types[kind]) && json_add_ulong(o, "time", now) &&
              json_add_string(o, "node", g_nodecall) &&
              json_add_string(o, "direction", c->incoming ? "incoming" : "outgoing") &&
              json_add_int(o, "id", c->our_cct) && json_add_int(o, "service", c->service) &&
              json_add_string(o, "remote", remote) && json_add_string(o, "local", local);
    if (ok && kind == 0) {
        char number[12];
        std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(c->reason));
        ok = json_add_string(o, "reason", c->reason < 5 ? k_reasons[c->reason] : number);
    }
    if (ok && (kind == 0 || kind == 3)) {
        int queued = 0;
        for (const Mbuf* m = c->txq; m; m = m->next)
            queued++;
        ok = json_add_ulong(o, "upForSecs", now - c->created) &&
             json_add_int(o, "segsRcvd", c->info_delivered) &&
             json_add_int(o, "segsSent", c->info_sent) &&
             json_add_int(o, "segsResent", c->info_resent) &&
             json_add_int(o, "segsQueued", queued) &&
             json_add_int(o, "bytesRcvd", c->bytes_delivered) &&
             json_add_int(o, "bytesSent", c->bytes_acked);
    }
    if (ok && kind == 2)
        ok = json_add_int(o, "state", c->state) && json_add_int(o, "service", c->service) &&
             json_add_int(o, "txq", static_cast<int32_t>(l4_txq_bytes(c))) &&
             json_add_int(o, "rxq", c->rxq_bytes) &&
             json_add_int(o, "rtt", c->srtt_valid ? c->srtt : 0) &&
             json_add_int(o, "tries", c->conn_retries) &&
             json_add_int(o, "timeout", static_cast<int32_t>(c->t1.duration * 55 / 1000)) &&
             json_add_int(o, "conTmr", timer_secs(&c->t1)) &&
             json_add_int(o, "chkTmr", timer_secs(&c->choke_timer)) &&
             json_add_int(o, "ackTmr", timer_secs(&c->ack_timer)) &&
             json_add_bool(o, "remBusy", c->remote_busy);
    return ok ? 0 : -1;
}

int l4_circuits_json(JsonNode* array, int kind) {
    for (const L4Circuit* c = g_l4_circuits; c; c = list_next(const_cast<L4Circuit*>(c))) {
        JsonNode* item = json_add_item(array);
        if (!item || l4_circuit_json(item, c, kind) < 0) return -1;
    }
    return 0;
}

int l4_circuit_event_json(JsonNode* tree, void* object, int direction) {
    return l4_circuit_json(tree, static_cast<const L4Circuit*>(object), direction ? 1 : 0);
}

void l4_status_send(const L4Circuit* c) {
    if (!l2_trace_enabled()) return;
    log_printf(LOG_NRL3, LVL_DEBUG, "%d Sending PNMP status", c->our_cct);
    JsonNode* o = json_new_object();
    if (!o) return;
    if (l4_circuit_json(o, c, 3) < 0) {
        json_free(o);
        return;
    }
    char topic[64];
    std::snprintf(topic, sizeof topic, "quarnel/CircuitStatus/%s", g_nodecall);
    l2_trace_send_json(o, topic);
}

void l4_mqtt_monitor(int sent, const L3Header* l3, const uint8_t* frame, int length) {
    if (!(g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_NR4MON, sent)) || !l3 || !frame) return;
    JsonNode* o = json_new_object();
    if (!o) return;
    char from[AX25_CALL_TEXT_MAX], to[AX25_CALL_TEXT_MAX];
    bool ok = json_add_string(o, "time", util_fmt_iso8601(static_cast<time_t>(nr_now()))) &&
              json_add_string(o, "fromNode", nr_call_text(l3->origin, from)) &&
              json_add_string(o, "toNode", nr_call_text(l3->dest, to)) &&
              json_add_int(o, "ttl", l3->ttl);
    int hl = ok ? header_members(o, frame, length) : -2;
    ok = hl >= 0;
    const int op = frame[4] & L4_OPMASK;
    if (ok && hl > 0 && length > hl && (op == L4_INFO || op == L4_PROT_EXT))
        ok = json_add_blob(o, "payload", frame + hl, length - hl) != nullptr;
    if (!ok) {
        json_free(o);
        return;
    }
    char topic[64];
    std::snprintf(topic, sizeof topic, "quarnel/nr4mon/%s/%s", g_nodecall, sent ? "sent" : "rcvd");
    mqtt_publish_json(topic, o, 0);
}

int l4_mqtt_put_json(const char* text) {
    if (!text) return -12;
    char* copy = static_cast<char*>(mem_alloc(std::strlen(text) + 1));
    if (!copy) return -2;
    std::strcpy(copy, text);
    JsonPair pairs[L3_JSON_PAIRS_MAX];
    int count = json_pairs_read(copy, pairs, L3_JSON_PAIRS_MAX);
    long type = 0;
    int rc = parse_number(json_pair_lookup("frameType", count, pairs), 0, 15, &type) ? 0 : -12;
    if (rc == 0 && type == 0) {
        mem_free(copy);
        return l3_mqtt_put_json(text);
    }
    L3Header h{};
    if (rc == 0) rc = l3_json_frame_header(&h, count, pairs);
    uint8_t* frame = nullptr;
    if (rc == 0 && !(frame = static_cast<uint8_t*>(mem_alloc(L3_JSON_PAYLOAD_MAX)))) rc = -2;
    if (rc == 0) rc = build_put_frame(static_cast<int>(type), count, pairs, frame);
    if (rc > 0) rc = l3_inject_json_frame(&h, frame, rc, 1);
    mem_free(frame);
    mem_free(copy);
    return rc;
}
