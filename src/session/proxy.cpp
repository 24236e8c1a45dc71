// Callsign proxies: PROXY lines, their node-table entries and listeners,
// and the downlinks of the NTPX and PRXY services.
#include "session/proxy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/config.h"
#include "base/errtext.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/util.h"
#include "link/iface.h"
#include "link/listener.h"
#include "link/port.h"
#include "netrom/nr.h"
#include "session/session.h"

ProxyEntry* g_proxies;

namespace {
constexpr int WORDS_MAX = 8;

// Word 5: a number 1..limit.
bool parse_number(const char* word, long limit, int32_t* out) {
    if (!util_is_number(word) || std::strlen(word) > 5) return false;
    long n = std::atol(word);
    if (n < 1 || n > limit) return false;
    *out = static_cast<int32_t>(n);
    return true;
}

// Word 4 and 5: the target and its number.
bool parse_target(ProxyEntry* e, const char* target, const char* number) {
    if (std::strcmp(target, "0") == 0) {
        if (!parse_number(number, 255, &e->number)) return false;
        const Interface* i = iface_find(e->number);
        if (!i || i->type != IF_ASYNC || i->protocol != PR_ASCII) return false;
        sock_addr_set_name(&e->target, "");
        return true;
    }
    uint32_t ip = 0;
    if (cfg_parse_ipv4(target, &ip) == 0) {
        if (ip == 0 || !parse_number(number, 65535, &e->number)) return false;
        sock_addr_set_ipv4(&e->target, ip, static_cast<uint32_t>(e->number));
        return true;
    }
    uint8_t call[7];
    if (ax25_addr_from_text(call, target) != 1 || !parse_number(number, 65535, &e->number))
        return false;
    sock_addr_set_ax25(&e->target, call, nullptr, 0);
    return true;
}

void listeners(ProxyEntry* e, bool on) {
    uint8_t alias[7];
    bool has_alias = ax25_addr_from_text(alias, e->alias) == 1;
    uintptr_t user = reinterpret_cast<uintptr_t>(e);
    if (on) {
        ax25_listen(0, e->call, LISTEN_CONNECT, SV_NTPX, nullptr, user, 0);
        if (has_alias)
            ax25_listen(0, alias, LISTEN_CONNECT, SV_NTPX, nullptr, user, LISTEN_ANY_SSID);
        nr_listen(e->call, LISTEN_CONNECT, SV_NTPX, nullptr, user, 0);
    } else {
        ax25_unlisten(0, e->call, LISTEN_CONNECT, SV_NTPX);
        if (has_alias) ax25_unlisten(0, alias, LISTEN_CONNECT, SV_NTPX);
        nr_unlisten(e->call, LISTEN_CONNECT, SV_NTPX);
    }
}

int transport_of(const ProxyEntry* e) {
    switch (e->target.b[0]) {
    case SA_NAME:
        return SK_TTY;
    case SA_IPV4:
        return SK_TCP;
    default:
        return SK_L2;
    }
}
} // namespace

int proxy_config_line(const char* text) {
    char line[CMD_LINE_MAX];
    std::snprintf(line, sizeof line, "%s", text ? text : "");
    ArgWords<WORDS_MAX> w;
    int n = util_parse_args(line, w);
    if (n < 5) return -1;
    ProxyEntry e{};
    if (ax25_addr_from_text(e.call, w[0]) != 1) return -1;
    uint8_t alias[7];
    if (ax25_addr_from_text(alias, w[1]) != 1) return -1;
    std::snprintf(e.alias, sizeof e.alias, "%.6s", w[1]);
    for (char* p = e.alias; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    e.quality = static_cast<uint8_t>(std::atoi(w[2]));
    if (!parse_target(&e, w[3], w[4])) return -1;
    if (n > 5 && w[5][0] != '-') std::snprintf(e.login, sizeof e.login, "%.8s", w[5]);
    if (strcasecmp(w[n - 1], "-a") == 0) e.ascii = 1;
    ProxyEntry* made = mem_new<ProxyEntry>();
    if (!made) return -1;
    *made = e;
    made->links = ListNode{};
    list_append(&g_proxies, made);
    return 0;
}

int proxy_check_line(const char* text) {
    char line[CMD_LINE_MAX];
    std::snprintf(line, sizeof line, "%s", text ? text : "");
    ArgWords<WORDS_MAX> w;
    if (util_parse_args(line, w) < 3) return 0;
    int rc = cfg_check_number(w[2], 0, 255);
    return rc ? cfg_error_text(rc) : 0;
}

int proxy_register(ProxyEntry* e) {
    if (e->target.b[0] == SA_AX25 && !port_find(e->number)) return -1;
    NetromNode* n = node_add_local(e->call, e->alias, e->quality);
    if (!n) return -1;
    n->flags |= NF_LOCAL | NF_PROXY | NF_TZ;
    std::snprintf(n->locator, sizeof n->locator, "%s", g_locator);
    std::snprintf(n->qth, sizeof n->qth, "%s", g_cfg.qth);
    std::snprintf(n->version, sizeof n->version, "%s", PROGRAM_VERSION);
    n->tz_offset = util_tz_bias();
    if (g_node_pos_known) node_set_position(n, g_node_pos);
    listeners(e, true);
    return 0;
}

void proxy_unregister(ProxyEntry* e) {
    listeners(e, false);
}

int proxy_register_all() {
    proxy_free_all();
    for (const Mbuf* b = g_proxy_lines; b; b = list_next(b))
        proxy_config_line(reinterpret_cast<const char*>(b->data));
    for (ProxyEntry* e = g_proxies; e; e = list_next(e))
        if (proxy_register(e) < 0) return util_fail("Proxy configuration error");
    return 0;
}

ProxyEntry* proxy_find(const uint8_t* call) {
    for (ProxyEntry* e = g_proxies; e; e = list_next(e)) {
        if (ax25_addr_compare(e->call, call) == AX25_ADDR_SAME) return e;
        uint8_t alias[7];
        if (ax25_addr_from_text(alias, e->alias) == 1 &&
            ax25_addr_compare(alias, call) != AX25_ADDR_DIFFERENT)
            return e;
    }
    return nullptr;
}

void proxy_delete(const uint8_t* call) {
    ProxyEntry* e = proxy_find(call);
    if (!e) return;
    proxy_unregister(e);
    list_remove(&g_proxies, e);
    mem_free(e);
}

void proxy_free_all() {
    list_free_all(&g_proxies);
}

int proxy_count() {
    return list_count(g_proxies);
}

void proxy_print_list(Out* os) {
    char call[AX25_CALL_TEXT_MAX];
    for (const ProxyEntry* e = g_proxies; e; e = list_next(e))
        out_printf(os, "%s{%s:%s}", e == g_proxies ? "" : "  ", e->alias,
                   ax25_addr_to_text(e->call, call));
}

int sess_netrom_proxy_open(Session* s, const char* user, const uint8_t* called) {
    const ProxyEntry* e = called ? proxy_find(called) : nullptr;
    if (!s || !e || !user) return -1;
    char name[AX25_CALL_TEXT_MAX];
    ax25_addr_to_text(called, name);
    int kind = transport_of(e);
    Ax25SockAddr source{};
    const void* second = nullptr;
    if (kind == SK_L2) {
        if (ax25_sockaddr_from_text(&source, user, nullptr) < 0) return -1;
        second = &source;
    }
    if (sess_downlink_open(s, kind, e->ascii ? 2 : 0, e->number, &e->target, second, name) < 0)
        return -1;
    snprintf(s->downlink.name, sizeof s->downlink.name, "%s", name);
    if (kind == SK_L2) return 0;
    // The target learns who is calling from the first line.
    char login[64];
    std::snprintf(login, sizeof login, "%s%s%s\r%s", user, e->login[0] ? " " : "", e->login,
                  e->ascii ? "" : "\n");
    stream_puts(login, &s->downlink);
    stream_flush(&s->downlink);
    return 0;
}

int sess_proxy_open(Session* s, const void* remote, const void* local) {
    const uint8_t* called = static_cast<const uint8_t*>(local);
    const uint8_t* caller = static_cast<const uint8_t*>(remote);
    if (!s || !called || !caller) return -1;
    NetromNode* node = node_find_call(called + 1);
    if (!node) return -1;
    SockAddr far{}, near{};
    sock_addr_set_netrom(&far, node->call, caller + 1, 0);
    sock_addr_set_netrom(&near, g_nodecall_addr, caller + 1, 0);
    return sess_downlink_open(s, SK_L4, 0, 0, &far, &near, nullptr);
}

int proxy_session_start(Session* s, int service) {
    StreamStatus st{};
    if (stream_status(&s->uplink, STATUS_GET, &st) < 0) return -1;
    if (service == SV_PRXY) return sess_proxy_open(s, st.remote_addr, st.local_addr);
    char user[16];
    std::snprintf(user, sizeof user, "%.9s", s->uplink.name);
    if (char* at = std::strchr(user, '@')) *at = 0;
    return sess_netrom_proxy_open(s, user, st.local_addr + 1);
}
