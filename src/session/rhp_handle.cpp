// RHP handles: numbers, lookups, release with its registrations, and the
// address texts of the four families.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/json.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/runtime.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/transport.h"
#include "base/util.h"
#include "net/net.h"
#include "netrom/nr.h"
#include "session/listeners.h"
#include "session/rhp.h"

namespace {
int s_last_number; // one counter for the whole node
int s_total;       // handles held by all connections

struct NamedCode {
    const char* name;
    int code;
};
constexpr NamedCode k_modes[] = {
    {"stream", RHPM_STREAM}, {"dgram", RHPM_DGRAM},   {"raw", RHPM_RAW},
    {"seqpkt", RHPM_SEQPKT}, {"custom", RHPM_CUSTOM}, {"semiraw", RHPM_SEMIRAW},
    {"trace", RHPM_TRACE},
};

uintptr_t user_of(const RhpHandle* h) {
    return static_cast<uintptr_t>(h->number);
}

// Taking away the registration of a handle that took connections to an
// AX.25 call may take the one it shared with others of the call: theirs
// is made again.
void renew_call_listeners(const RhpHandle* gone) {
    for (RhpConn* c = g_rhp_conns; c; c = list_next(c))
        for (RhpHandle* o = c->handles; o; o = list_next(o))
            if (o != gone && o->listening && rhp_ax25_call_listener(o) && o->mode == gone->mode &&
                ax25_addr_compare(o->local.b + 1, gone->local.b + 1) != AX25_ADDR_DIFFERENT)
                sock_listen(&o->local, o->port, o->mode,
                            rhp_listen_value(o->family, o->mode, o->protocol), rhp_dgram_rx,
                            reinterpret_cast<void*>(user_of(o)), o->sock_flags);
}

// Cuts ":n" off the text: 0 with n (0 when there is none), -1 when n is
// not a number of 0..65535.
int cut_number(char* text, long* value) {
    *value = 0;
    char* colon = std::strchr(text, ':');
    if (!colon) return 0;
    *colon = 0;
    char* end = nullptr;
    *value = std::strtol(colon + 1, &end, 10);
    return !colon[1] || *end || *value < 0 || *value > 65535 ? -1 : 0;
}

int parse_inet(const char* text, SockAddr* out) {
    if (std::strlen(text) > 25) return -1;
    char addr[26];
    util_strncpy(addr, text, sizeof addr - 1);
    long port;
    if (cut_number(addr, &port) < 0 || !net_is_dotted_quad(addr)) return -1;
    sock_addr_set_ipv4(out, ip_aton(addr), static_cast<uint32_t>(port));
    return 0;
}

int parse_ax25(const char* text, SockAddr* out, bool local) {
    int names = 1;
    for (const char* p = text; *p; p++)
        names += *p == ',';
    // The reader stops quietly at eight digipeaters: a longer path is refused.
    if (names > 1 + AX25_MAX_DIGIS) return -1;
    Ax25SockAddr a;
    if (ax25_sockaddr_from_line(&a, text) < 0) return -1;
    if (local && a.count > RHP_LOCAL_DIGIS) return -1;
    static_assert(sizeof a <= sizeof(SockAddr));
    std::memcpy(out->b, &a, sizeof a);
    return 0;
}

// "user@node[:n]"; without "@" the node is this node (local) or the user.
int parse_netrom(const char* text, SockAddr* out, bool local) {
    if (std::strlen(text) > 79) return -1;
    char copy[80];
    util_strncpy(copy, text, sizeof copy - 1);
    long value;
    if (cut_number(copy, &value) < 0) return -1;
    char* user = copy;
    const char* node = local ? g_nodecall : copy;
    if (char* at = std::strchr(copy, '@')) {
        *at = 0;
        node = at + 1;
    }
    NrSockAddr a;
    if (nr_addr_make(&a, user, node, static_cast<int>(value)) < 0) return -1;
    static_assert(sizeof a <= sizeof(SockAddr));
    std::memcpy(out->b, &a, sizeof a);
    return 0;
}
} // namespace

int rhp_family_code(const char* text) {
    if (!text) return -1;
    if (std::strcmp(text, "unix") == 0) return SA_NAME;
    if (std::strcmp(text, "ax25") == 0) return SA_AX25;
    if (std::strcmp(text, "inet") == 0) return (g_mode & MODE_IPROUTER) ? SA_IPV4 : -1;
    if (std::strcmp(text, "netrom") == 0) return (g_mode & MODE_NETROM) ? SA_NETROM : -1;
    return -1;
}

int rhp_listen_value(int family, int mode, int protocol) {
    if (family == SA_NAME) return SK_RHP;
    if (mode == RHPM_STREAM) return SV_RHPS;
    if (mode == RHPM_SEQPKT) return SV_RHPP;
    return protocol;
}

bool rhp_ax25_call_listener(const RhpHandle* h) {
    return h->local.b[0] == SA_AX25 && (h->mode == RHPM_STREAM || h->mode == RHPM_SEQPKT) &&
           !(h->sock_flags & RHP_ACTIVE);
}

int rhp_mode_code(const char* text) {
    if (!text) return -1;
    for (const NamedCode& m : k_modes)
        if (std::strcmp(m.name, text) == 0) return m.code;
    return -1;
}

RhpHandle* rhp_handle_find(int number) {
    for (RhpConn* c = g_rhp_conns; c; c = list_next(c))
        if (RhpHandle* h = rhp_handle_own(c, number)) return h;
    return nullptr;
}

RhpHandle* rhp_handle_own(const RhpConn* c, int number) {
    if (!c || number <= 0) return nullptr;
    for (RhpHandle* h = c->handles; h; h = list_next(h))
        if (h->number == number) return h;
    return nullptr;
}

int rhp_handle_total() {
    return s_total;
}

RhpHandle* rhp_handle_new(RhpConn* c) {
    if (c->handle_count >= RHP_HANDLES_PER_CONN || s_total >= RHP_HANDLES_MAX) return nullptr;
    // One address or one user holds at most as many as are left: others still get theirs.
    if (!rhp_share_ok(c)) return nullptr;
    int number = 0;
    for (int tries = 0; tries < 32767 && !number; tries++) {
        s_last_number = s_last_number >= 32767 ? 1 : s_last_number + 1;
        if (!rhp_handle_find(s_last_number)) number = s_last_number;
    }
    if (!number) return nullptr;
    RhpHandle* h = mem_new<RhpHandle>();
    if (!h) return nullptr;
    h->number = static_cast<int16_t>(number);
    h->conn = c;
    list_append(&c->handles, h);
    c->handle_count++;
    s_total++;
    return h;
}

void rhp_handle_release(RhpHandle* h) {
    if (h->tapped) {
        sock_listener_remove(h->family, h->port, rhp_tap_rx, reinterpret_cast<void*>(user_of(h)));
    } else if (rhp_inet_listener(h)) {
        rhp_inet_unlisten(h);
    } else if (h->listening && !(h->sock_flags & RHP_ACTIVE)) {
        bool name = h->local.b[0] == SA_NAME;
        int value = rhp_listen_value(name ? SA_NAME : h->family, h->mode, h->protocol);
        sock_unlisten(&h->local, name ? h->number : h->port, h->mode, value);
        if (rhp_ax25_call_listener(h)) renew_call_listeners(h);
    }
    mbuf_free_chain(&h->rxq);
    RhpConn* c = h->conn;
    list_remove(&c->handles, h);
    c->handle_count--;
    s_total--;
    mem_free(h);
}

int rhp_addr_parse(int family, const char* escaped, SockAddr* out, bool local) {
    if (!escaped || !*escaped) return -1;
    // The address as the JSON string stands for it: "PMS\t" is a name
    // with a tab, read as the node reads any other.
    char text[RHP_ADDR_TEXT_MAX + 1];
    if (std::strlen(escaped) > RHP_ADDR_TEXT_MAX) return -1;
    json_unescape(escaped, text, sizeof text);
    *out = SockAddr{};
    switch (family) {
    case SA_NAME:
        if (std::strlen(text) > 10) return -1;
        sock_addr_set_name(out, text);
        return 0;
    case SA_IPV4:
        return parse_inet(text, out);
    case SA_AX25:
        return parse_ax25(text, out, local);
    case SA_NETROM:
        return parse_netrom(text, out, local);
    default:
        return -1;
    }
}

char* rhp_addr_text(const void* addr, char* buffer, int size) {
    const uint8_t* a = static_cast<const uint8_t*>(addr);
    if (a[0] == SA_NETROM) return nr_addr_text(static_cast<const NrSockAddr*>(addr), buffer, size);
    char text[64];
    sock_addr_text(addr, text);
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
    return buffer;
}
