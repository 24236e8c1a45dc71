// The layer 3 frame, aliases, the NET/ROM socket address and the registry
// of the node's own layer 3 callsigns.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/mem.h"
#include "base/reader.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "netrom/nr.h"

ListenerCall* g_nr_local_calls;

int l3_header_parse(L3Header* out, const uint8_t* frame, int length) {
    Reader rd;
    reader_init(&rd, frame, length);
    L3Header h;
    reader_callsign(&rd, h.origin);
    reader_callsign(&rd, h.dest);
    reader_u8(&rd, &h.ttl);
    if (rd.error != READ_OK) return rd.error;
    *out = h;
    return reader_pos(&rd);
}

uint8_t* l3_header_build(const L3Header* hdr, uint8_t* out) {
    std::memcpy(out, hdr, L3_HEADER_LEN);
    return out + L3_HEADER_LEN;
}

// A station that is no NET/ROM router sends text: five letters, digits or
// blanks where the layer 4 header should be.
int l3_frame_is_netrom(const uint8_t* frame, int length) {
    if (!frame || length < 20) return 1;
    for (int i = 15; i <= 19; i++) {
        int c = frame[i];
        if (!(std::isalnum(c) || c == ' ')) return 1;
    }
    return 0;
}

int nr_alias_parse(const uint8_t* field, char* out) {
    int n = 0;
    while (n < 6 && field[n] && !std::isspace(field[n])) {
        out[n] = static_cast<char>(field[n]);
        n++;
    }
    out[n] = 0;
    return n > 0;
}

void nr_alias_pad(uint8_t* out, const char* alias) {
    int n = 0;
    for (; n < 6 && alias && alias[n]; n++)
        out[n] = static_cast<uint8_t>(alias[n]);
    for (; n < 6; n++)
        out[n] = ' ';
}

int nr_alias_check(const char* alias) {
    size_t n = alias ? std::strlen(alias) : 0;
    if (n < 1 || n > 6) return -1;
    for (size_t i = 0; i < n; i++)
        if (alias[i] < '!' || alias[i] > '~') return -1;
    return 0;
}

int nr_addr_make(NrSockAddr* out, const char* user, const char* node, int value) {
    if (!out) return -1;
    std::memset(out, 0, sizeof *out);
    if (!ax25_addr_from_text(out->user, user) || !ax25_addr_from_text(out->node, node)) return -1;
    out->family = NR_SOCKADDR_FAMILY;
    out->value = static_cast<uint16_t>(value);
    return 0;
}

int nr_addr_resolve(NrSockAddr* out, const char* name, int value) {
    if (!out || !(g_mode & MODE_NETROM)) return -1;
    NetromNode* n = node_find_name(name);
    if (!n) return -1;
    std::memset(out, 0, sizeof *out);
    out->family = NR_SOCKADDR_FAMILY;
    std::memcpy(out->node, n->call, AX25_ADDR_LEN);
    std::memcpy(out->user, n->call, AX25_ADDR_LEN);
    out->value = static_cast<uint16_t>(value);
    return 0;
}

char* nr_addr_text(const NrSockAddr* a, char* buf, int size) {
    char u[AX25_CALL_TEXT_MAX], n[AX25_CALL_TEXT_MAX];
    std::snprintf(buf, static_cast<size_t>(size), "%s@%s", ax25_addr_to_text(a->user, u),
                  ax25_addr_to_text(a->node, n));
    return buf;
}

// ---- local calls ----

int nr_listen(const uint8_t* call, int kind, int number, ListenerCallback handler, uintptr_t user,
              int flags) {
    return ax25_listen_add(&g_nr_local_calls, call, kind, number, handler, user, flags);
}

int nr_register_call(const uint8_t* call, int number, int flags) {
    return nr_listen(call, LISTEN_CONNECT, number, nullptr, 0, flags);
}

void nr_unlisten(const uint8_t* call, int kind, int number) {
    ax25_listen_remove(&g_nr_local_calls, call, kind, number);
}

ListenerCall* nr_local_call_find(const uint8_t* call) {
    return call ? ax25_listen_find(g_nr_local_calls, call) : nullptr;
}

int nr_add_local_node(const NrLocalNode* rec, int kind, int number, ListenerCallback handler,
                      uintptr_t user, int flags, int quality) {
    if (nr_listen(rec->call, kind, number, handler, user, flags) < 0) return -1;
    char alias[AX25_CALL_TEXT_MAX];
    ax25_addr_to_text(rec->alias, alias);
    alias[6] = 0;
    node_add_local(rec->call, alias, quality > 0 ? quality : g_cfg.appl_qual);
    return 0;
}

void nr_remove_local_node(const NrLocalNode* rec, int kind, int number) {
    nr_unlisten(rec->call, kind, number);
    if (nr_local_call_find(rec->call)) return;
    if (NetromNode* n = node_find_call(rec->call)) node_free(n);
}

int l3_send(const uint8_t* origin, const uint8_t* dest, int ttl, const uint8_t* payload,
            int length) {
    L3Header h;
    std::memcpy(h.origin, origin, AX25_ADDR_LEN);
    std::memcpy(h.dest, dest, AX25_ADDR_LEN);
    h.ttl = static_cast<uint8_t>(ttl ? ttl : g_cfg.l3_ttl);
    return l3_route_frame(&h, payload, length);
}

int l3_send_protext(const uint8_t* origin, const uint8_t* dest, int ttl, uint16_t family_id,
                    const uint8_t* data, int length) {
    if (length < 0 || length > L3_PAYLOAD_MAX - 5) return NRL3_SIZE;
    uint8_t* buf = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(length) + 5));
    if (!buf) return NRL3_NOMEM;
    buf[0] = static_cast<uint8_t>(family_id >> 8);
    buf[1] = static_cast<uint8_t>(family_id);
    if (length > 0) std::memcpy(buf + 5, data, static_cast<size_t>(length));
    int rc = l3_send(origin, dest, ttl, buf, length + 5);
    mem_free(buf);
    return rc;
}
