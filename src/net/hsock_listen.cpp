// Host TCP listeners: the table of listening sockets, the accept poll that
// turns each accepted connection into a session, and the refusal of banned
// peers.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/hsock.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "net/acl.h"
#include "net/net.h"
#include "platform/platform.h"
#include "base/stats.h"
#include "base/text_numbers.h"
#include "base/transport.h"

namespace {
struct ServiceName {
    int service;
    const char* name;
};
constexpr ServiceName k_service_names[] = {
    {12, "Echo"},         {13, "Discard"},      {4, "Telnet"},       {14, "Finger"},
    {15, "TTYLink"},      {10, "Chat"},         {16, "RLogin"},      {17, "FTP Server"},
    {19, "APRS Server"},  {20, "Telnet Proxy"}, {21, "HTTP Server"}, {22, "SOCKS"},
    {23, "AGWHOST"},      {25, "RHP"},          {45, "SMTP Server"}, {46, "POP3 Server"},
    {90, "AXTCP Server"}, {44, "MQTT Broker"},
};

void count_banned(int service) {
    stats_count_banned_connect(service);
    g_stats.refused_connections++;
}
} // namespace

const char* hsock_service_name(int service) {
    for (const ServiceName& s : k_service_names)
        if (s.service == service) return s.name;
    return "";
}

const char* hsock_server_name(int service, char* buffer, size_t size) {
    const char* name = hsock_service_name(service);
    size_t n = std::strlen(name);
    bool named = (n >= 6 && strcasecmp(name + n - 6, "Server") == 0) ||
                 (n >= 6 && strcasecmp(name + n - 6, "Broker") == 0);
    std::snprintf(buffer, size, named ? "%s" : "%s server", name);
    return buffer;
}

int hsock_listen_socket(uint16_t port, uint32_t addr) {
    int s = hsock_socket(SOCK_STREAM, 0);
    if (s < 0) return s;
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc = hsock_bind(s, addr, port);
    // The longest queue of waiting connections the system allows (it cuts
    // a larger number to its own maximum): a burst of clients connecting
    // at once all get through while the node is busy.
    if (rc == 0) rc = hsock_listen(s, HSOCK_BACKLOG_MAX);
    if (rc < 0) {
        hsock_close(s);
        return rc;
    }
    return s;
}

HostListener* hsock_find_listener(uint16_t port) {
    for (HostListener* l = g_host_listeners; l; l = list_next(l))
        if (l->port == port) return l;
    return nullptr;
}

int hsock_listen_service(uint16_t port, int service, uint32_t addr) {
    if (hsock_find_listener(port)) return HSOCK_PORT_IN_USE;
    int s = hsock_listen_socket(port, addr);
    if (s < 0) return s;
    HostListener* l = mem_new<HostListener>();
    if (!l) {
        hsock_close(s);
        return -2;
    }
    l->port = port;
    l->service = static_cast<uint16_t>(service);
    l->socket = s;
    list_append(&g_host_listeners, l);
    // A connection arriving ends the main loop's idle wait at once.
    plat_watch_fd(s);
    return s;
}

int hsock_unlisten(uint16_t port) {
    HostListener* l = hsock_find_listener(port);
    if (!l) return -1;
    list_remove(&g_host_listeners, l);
    hsock_close(l->socket);
    mem_free(l);
    return 0;
}

int hsock_accept_socket(int listen_sock, HostPeer* peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // Non-blocking and not inherited by the programs the node starts, in
    // the one call that takes the connection.
    int s =
        accept4(listen_sock, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) return -1;
    hsock_set_nodelay(s);
    if (peer) {
        peer->addr = ntohl(sa.sin_addr.s_addr);
        peer->port = ntohs(sa.sin_port);
    }
    if (s > g_stats.highest_socket) g_stats.highest_socket = s;
    return s;
}

int hsock_listen_ephemeral(uint32_t addr) {
    int s = hsock_socket(SOCK_STREAM, 0);
    if (s < 0) return s;
    int rc = hsock_bind(s, addr, 0);
    if (rc == 0) rc = hsock_listen(s, 1);
    if (rc < 0) {
        hsock_close(s);
        return rc;
    }
    return s;
}

int hsock_accept(HostListener* listener, HostPeer* peer, int service) {
    if (!listener) return -1;
    HostPeer from{};
    int s = hsock_accept_socket(listener->socket, &from);
    if (s < 0) return -1;
    if (peer) *peer = from;
    if (ip_ban_hit(from.addr)) {
        close(s);
        char text[16];
        ip_ntoa(text, from.addr);
        ids_event(IDS_REFUSED, "Rejected TCP conn from banned IP: %s to port %u", text,
                  static_cast<unsigned>(listener->port));
        count_banned(service);
        return -1;
    }
    return s;
}

namespace {
// Connections one address may open: a burst of them, then so many a
// second: more than a browser or a script asking page after page needs, far
// fewer than a flood of connections opened and reset at once. The rest are
// closed at once, without a session, and counted; the log gets a line per
// address and interval instead of a session's lines for each. The node's
// own ground is not held to it.
//
// The addresses of one /24 together, and all strangers together, are held
// to a rate of their own: a flood that takes its addresses in turn from a
// subnet (more of them than the table follows, so that each would come
// back as a newcomer with a fresh burst) is held as one client, and one
// from many subnets as one crowd, which still leaves room for others.
constexpr int32_t k_accept_burst = 400;
constexpr int32_t k_accept_per_s = 100;
constexpr int32_t k_net_burst = 400;
constexpr int32_t k_net_per_s = 100;
constexpr int32_t k_all_burst = 1000;
constexpr int32_t k_all_per_s = 250;
constexpr int k_rate_slots = 64;
constexpr int k_net_slots = 32;
constexpr uint32_t k_report_ms = 10000;
// Lines of one report: addresses named one by one in a /24, and lines in
// all; the refusals of the rest are summed up for their /24, or for the
// other addresses.
constexpr int k_report_per_net = 4;
constexpr int k_report_lines = 16;
// Refused connections closed in one pass, besides the one accepted.
constexpr int k_refused_per_pass = 256;

struct AcceptRate {
    uint32_t key; // the address, or the /24
    bool used;
    uint32_t at_ms;
    int32_t credit;   // thousandths of a connection
    uint32_t refused; // since the last report: of the address; of a /24 or
                      // all, those of addresses the table gave up
};
AcceptRate s_rates[k_rate_slots];
AcceptRate s_nets[k_net_slots];
AcceptRate s_all;

void refill(AcceptRate& r, uint32_t now, int32_t burst, int32_t per_s) {
    uint32_t elapsed = now - r.at_ms;
    if (elapsed > 100000) elapsed = 100000;
    int32_t credit = r.credit + static_cast<int32_t>(elapsed) * per_s;
    r.credit = credit > burst * 1000 ? burst * 1000 : credit;
    r.at_ms = now;
}

// The slot of key in the table, a free one, or the one used longest ago
// (whose refusals are handed to *heir first).
AcceptRate* rate_slot(AcceptRate* table, int n, uint32_t key, uint32_t now, int32_t burst,
                      AcceptRate* (*heir)(uint32_t key, uint32_t now)) {
    AcceptRate* free_slot = nullptr;
    AcceptRate* stalest = nullptr;
    for (int i = 0; i < n; i++) {
        AcceptRate& r = table[i];
        if (r.used && r.key == key) return &r;
        if (!r.used) {
            if (!free_slot) free_slot = &r;
        } else if (!stalest || now - r.at_ms > now - stalest->at_ms) {
            stalest = &r;
        }
    }
    AcceptRate* slot = free_slot;
    if (!slot) {
        slot = stalest;
        if (slot->refused) heir(slot->key, now)->refused += slot->refused;
    }
    *slot = AcceptRate{key, true, now, burst * 1000, 0};
    return slot;
}

AcceptRate* all_slot(uint32_t, uint32_t) {
    return &s_all;
}

AcceptRate* net_slot(uint32_t addr, uint32_t now) {
    return rate_slot(s_nets, k_net_slots, addr & 0xFFFFFF00u, now, k_net_burst, all_slot);
}

// True when the address may open one more connection now.
bool accept_rate_allows(uint32_t addr, uint32_t now) {
    if (acl_addr_trusted(addr)) return true;
    AcceptRate* own = rate_slot(s_rates, k_rate_slots, addr, now, k_accept_burst, net_slot);
    AcceptRate* net = net_slot(addr, now);
    if (!s_all.used) s_all = AcceptRate{0, true, now, k_all_burst * 1000, s_all.refused};
    refill(*own, now, k_accept_burst, k_accept_per_s);
    refill(*net, now, k_net_burst, k_net_per_s);
    refill(s_all, now, k_all_burst, k_all_per_s);
    if (own->credit >= 1000 && net->credit >= 1000 && s_all.credit >= 1000) {
        own->credit -= 1000;
        net->credit -= 1000;
        s_all.credit -= 1000;
        return true;
    }
    own->refused++;
    return false;
}

void report_line(uint32_t count, const char* from) {
    log_printf(LOG_TCPH, LVL_WARNING, "%u connections from %s refused",
               static_cast<unsigned>(count), from);
}

// Every interval: how many were refused, by address, by /24 for what the
// lines for single addresses leave out, and for the other addresses.
void accept_rate_report(uint32_t now) {
    static uint32_t last;
    if (now - last < k_report_ms) return;
    last = now;
    int lines = 0;
    int named[k_net_slots] = {};
    for (AcceptRate& r : s_rates) {
        if (!r.used || !r.refused) continue;
        AcceptRate* net = nullptr;
        for (AcceptRate& n : s_nets)
            if (n.used && n.key == (r.key & 0xFFFFFF00u)) net = &n;
        int* in_net = net ? &named[net - s_nets] : nullptr;
        if (in_net && *in_net < k_report_per_net && lines < k_report_lines) {
            char text[16];
            ip_ntoa(text, r.key);
            report_line(r.refused, text);
            (*in_net)++;
            lines++;
        } else {
            (net ? net : &s_all)->refused += r.refused;
        }
        r.refused = 0;
    }
    for (AcceptRate& n : s_nets) {
        if (!n.used || !n.refused) continue;
        if (lines < k_report_lines) {
            char text[24];
            ip_ntoa(text, n.key);
            std::snprintf(text + strlen(text), sizeof text - strlen(text), "/24");
            report_line(n.refused, text);
            lines++;
        } else {
            s_all.refused += n.refused;
        }
        n.refused = 0;
    }
    if (s_all.refused) report_line(s_all.refused, "other addresses");
    s_all.refused = 0;
}

// One accepted connection of a listener becomes a session of its service;
// connections beyond their address's rate are closed on the way.
void accept_one(HostListener* l) {
    HostPeer peer{};
    int s = -1;
    for (int refused = 0; refused <= k_refused_per_pass; refused++) {
        s = hsock_accept(l, &peer, l->service);
        if (s < 0) return;
        if (accept_rate_allows(peer.addr, plat_tick_ms())) break;
        close(s);
        s = -1;
        g_stats.refused_connections++;
    }
    if (s < 0) return;
    char text[16];
    ip_ntoa(text, peer.addr);
    log_printf(LOG_TCPH, LVL_DEBUG, "Accepted %s:%u -> %u", text, static_cast<unsigned>(peer.port),
               static_cast<unsigned>(l->port));
    int handle = tsock_host_adopt(s, 2);
    if (handle < 0) {
        close(s);
        g_stats.failed_connections++;
        return;
    }
    tsock_host_note_peer(handle, peer.addr, peer.port);
    tsock_host_count_conn();
    if (l->service < 128) g_stats.connections[l->service]++;
    if (transport_session_start(l->service, SK_TCP, handle) < 0) {
        // The handle owns the socket now: closing it releases both.
        tsock_host_close(handle);
        g_stats.failed_connections++;
    }
}
} // namespace

void hsock_poll() {
    udp_host_poll();
    accept_rate_report(plat_tick_ms());
    // Raw sockets of IP protocols 94 and 4 belong to the node's IP stack and
    // are read by it once it opens them.
    HostListener* next = nullptr;
    for (HostListener* l = g_host_listeners; l; l = next) {
        next = list_next(l); // a session start may close listeners
        // Only a listener the wait found ready has a connection waiting.
        if (l->service == SV_AXTCP || !plat_fd_ready(l->socket)) continue;
        accept_one(l);
    }
}

void hsock_list_listeners(Out* os) {
    txt_printf(os, TXT_TCP_LISTENERS, "Windows");
    txt_printf(os, TXT_LISTENERS_HEAD);
    for (HostListener* l = g_host_listeners; l; l = list_next(l)) {
        char where[40] = "";
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        if (getsockname(l->socket, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
            char addr[16];
            ip_ntoa(addr, ntohl(sa.sin_addr.s_addr));
            std::snprintf(where, sizeof where, "%-15s  %-5u", addr,
                          static_cast<unsigned>(ntohs(sa.sin_port)));
        }
        out_printf(os, "  %-22s  %s\r", where, hsock_service_name(l->service));
    }
    txt_printf(os, TXT_END_OF_LIST);
}

const char* hsock_strerror(int error) {
    return plat_error_text(plat_errno_of_wsa(error < 0 ? -error : error));
}
