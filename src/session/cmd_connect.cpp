// CONNECT and CX: connect the current session onward to an APPL, a
// GlobalNet peer, a NET/ROM node or an AX.25 station. The command only
// opens the downlink; the session machine reports the outcome and relays.
#include <cctype>
#include "base/command.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/util.h"
#include "link/ax25_link.h"
#include "link/iface.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "session/appl.h"
#include "session/command.h"
#include "session/proxy.h"
#include "session/session.h"
#include "base/sockaddr.h"
#include "base/text_numbers.h"
#include "link/ax25.h"

namespace {

// Longest target kept: a dotted IPv4 address; longer texts are no target.
constexpr int TARGET_MAX = 16;
constexpr int CALL_MAX = 9;
constexpr int SOURCE_TRIES = 16;

void upper(char* s) {
    for (; *s; s++)
        *s = static_cast<char>(toupper(static_cast<unsigned char>(*s)));
}

// Four dot-separated decimal numbers below 256.
bool dotted_quad(const char* s, uint32_t* addr) {
    uint32_t a = 0;
    for (int part = 0; part < 4; part++) {
        if (!isdigit(static_cast<unsigned char>(*s))) return false;
        unsigned v = 0;
        int digits = 0;
        while (isdigit(static_cast<unsigned char>(*s)) && digits < 4) {
            v = v * 10 + static_cast<unsigned>(*s++ - '0');
            digits++;
        }
        if (v > 255 || isdigit(static_cast<unsigned char>(*s))) return false;
        a = a << 8 | v;
        if (part < 3 && *s++ != '.') return false;
    }
    *addr = a;
    return *s == 0;
}

// Appends the digipeaters of one word (split at commas) to the list.
int add_digis(ConnectRequest* rq, const char* word) {
    char piece[64];
    const char* p = word;
    while (*p) {
        size_t n = strcspn(p, ", ");
        if (n > 0) {
            if (rq->digi_count >= AX25_MAX_DIGIS) return TXT_TOO_MANY_DIGIS;
            if (n >= sizeof piece || n > CALL_MAX) return TXT_BAD_CALL;
            std::memcpy(piece, p, n);
            piece[n] = 0;
            upper(piece);
            size_t used = std::strlen(rq->digis);
            snprintf(rq->digis + used, sizeof rq->digis - used, "%s%s", used ? "," : "", piece);
            rq->digi_count++;
        }
        p += n;
        while (*p == ',' || *p == ' ')
            p++;
    }
    return 0;
}

// Words after the target: a NET/ROM service number, or V/VIA and digipeaters.
int parse_tail(ConnectRequest* rq, int argc, char** argv, int i) {
    if (i >= argc) return 0;
    if (util_is_number(argv[i])) {
        if (std::strlen(argv[i]) > 5 || std::atol(argv[i]) > 65535) return TXT_SYNTAX_ERROR;
        rq->service = static_cast<int>(std::atol(argv[i]));
        return 0;
    }
    if (strcasecmp(argv[i], "V") != 0 && strcasecmp(argv[i], "VIA") != 0) return TXT_SYNTAX_ERROR;
    if (++i >= argc) return TXT_SYNTAX_ERROR;
    for (; i < argc; i++)
        if (int rc = add_digis(rq, argv[i])) return rc;
    return rq->digi_count ? 0 : TXT_SYNTAX_ERROR;
}

} // namespace

int connect_parse(int argc, char** argv, ConnectRequest* rq) {
    std::memset(rq, 0, sizeof *rq);
    rq->service = -1;
    if (argc < 1) return TXT_SYNTAX_ERROR;
    // "S" (or "STAY", as the syntax line offers) as the last word: stay.
    if (argc > 1 &&
        (strcasecmp(argv[argc - 1], "S") == 0 || strcasecmp(argv[argc - 1], "STAY") == 0)) {
        rq->stay = true;
        argc--;
    }
    if (argc < 2) return TXT_SYNTAX_ERROR;
    rq->cx = argv[0][0] && (argv[0][1] == 'x' || argv[0][1] == 'X');
    int t = 1;
    if (util_is_number(argv[1])) {
        rq->port = std::strlen(argv[1]) > 5 ? -1 : static_cast<int>(std::atol(argv[1]));
        if (rq->port <= 0 || !port_find(rq->port)) return TXT_BAD_PORT;
        if (argc < 3) return TXT_SYNTAX_ERROR;
        t = 2;
    }
    if (std::strlen(argv[t]) >= TARGET_MAX) return TXT_BAD_CALL;
    snprintf(rq->target, sizeof rq->target, "%s", argv[t]);
    upper(rq->target);
    if (std::strcmp(rq->target, "V") == 0) return TXT_SYNTAX_ERROR;
    return parse_tail(rq, argc, argv, t + 1);
}

int cmd_ssid_prev(char* callsign, size_t size) {
    char* dash = std::strrchr(callsign, '-');
    bool has_ssid = dash && util_is_number(dash + 1) && std::strlen(dash + 1) <= 2;
    int ssid = has_ssid ? std::atoi(dash + 1) : 0;
    if (ssid > 15) return -1;
    size_t base = has_ssid ? static_cast<size_t>(dash - callsign) : std::strlen(callsign);
    int prev = ssid == 0 ? 15 : ssid - 1;
    if (prev > 0 && base + 4 > size) return -1;
    callsign[base] = 0;
    if (prev > 0) snprintf(callsign + base, size - base, "-%d", prev);
    return 0;
}

namespace {

void open_appl(Session* s, int number, const char* target) {
    char call[16];
    SockAddr user{}, far{};
    sock_addr_set_name(&user, out_user_call(sess_out(s), call));
    sock_addr_set_name(&far, target);
    sess_downlink_open(s, SK_HST, 0, number, &user, &far, target);
}

// The user's callsign at this node, service 0: the local end of an L4
// downlink.
void local_netrom(Out* os, SockAddr* local, uint8_t* user) {
    char call[16];
    ax25_addr_from_text(user, out_user_call(os, call));
    sock_addr_set_netrom(local, g_nodecall_addr, user, 0);
}

void open_globalnet(Session* s, uint32_t ip) {
    uint32_t own = gnet_node_address();
    if (!own) {
        txt_printf(sess_out(s), TXT_FACILITY_DISABLED);
        return;
    }
    // The far end is the peer's IPv4 address together with this node's
    // GlobalNet address.
    uint8_t user[AX25_ADDR_LEN] = {};
    SockAddr far{}, local{};
    sock_addr_set_ipv4(&far, ip, own);
    local_netrom(sess_out(s), &local, user);
    if (sess_downlink_open(s, SK_L4, 0, -1, &far, &local, nullptr) < 0)
        txt_printf(sess_out(s), TXT_BUSY);
}

// A NET/ROM node by callsign or alias: true when the target was one (the
// command is then done, whatever the outcome). A node NET/ROM cannot reach
// is left to AX.25 when the user named a port: that port is then the way
// to it, where a circuit could only fail.
bool try_netrom(Session* s, const ConnectRequest* rq) {
    uint8_t node[AX25_ADDR_LEN] = {};
    int found = g_sess_node_lookup ? g_sess_node_lookup(rq->target, node) : -1;
    if (found < 0) return false;
    if (found == 0) {
        if (rq->port) return false;
        txt_printf(sess_out(s), TXT_NO_ROUTE, rq->target);
        return true;
    }
    int service = rq->service < 0 ? 0 : rq->service;
    uint8_t user[AX25_ADDR_LEN] = {};
    SockAddr far{}, local{};
    sock_addr_set_netrom(&far, node, node, static_cast<uint16_t>(service));
    local_netrom(sess_out(s), &local, user);
    if (sess_downlink_open(s, SK_L4, 0, service, &far, &local, nullptr) < 0)
        txt_printf(sess_out(s), TXT_BUSY);
    return true;
}

// The first source callsign not yet linked with the destination on the
// port: the user's callsign with SSID 15 - n, then one lower each time.
bool pick_source(Out* os, const Port* p, const Ax25SockAddr* dest, Ax25SockAddr* src) {
    char source[16];
    out_user_call(os, source);
    if (util_ssid_complement(source, sizeof source) < 0) return false;
    for (int i = 0; i < SOURCE_TRIES; i++) {
        if (ax25_sockaddr_from_text(src, source, nullptr) < 0) return false;
        if (!l2_find_link_sockaddr(p->number, dest, src)) return true;
        if (cmd_ssid_prev(source, sizeof source) < 0) return false;
    }
    return false;
}

void ax25_connect(Session* s, const ConnectRequest* rq) {
    Port* p = rq->port ? port_find(rq->port) : nullptr;
    if (!rq->port) {
        if (port_count() > 1) {
            txt_printf(sess_out(s), TXT_PORT_REQUIRED);
            return;
        }
        p = g_ports;
    }
    if (!p || (p->iface && p->iface->protocol == PR_NRL3)) {
        txt_printf(sess_out(s), TXT_BAD_PORT);
        return;
    }
    if (!cmd_may_downlink(s, p)) {
        txt_printf(sess_out(s), TXT_NO_DOWNLINK, p->number);
        return;
    }
    const char* target = rq->target[0] == '!' ? rq->target + 1 : rq->target;
    if (p->iface && p->iface->type == IF_VARA) {
        char source[16];
        out_user_call(sess_out(s), source);
        util_ssid_complement(source, sizeof source);
        if (sess_downlink_open(s, SK_TNC, 0, p->number, target, source, nullptr) < 0)
            txt_printf(sess_out(s), TXT_BUSY);
        return;
    }
    Ax25SockAddr dest, src;
    if (ax25_sockaddr_from_text(&dest, target, rq->digi_count ? rq->digis : nullptr) < 0) {
        txt_printf(sess_out(s), TXT_BAD_CALL);
        return;
    }
    if (!pick_source(sess_out(s), p, &dest, &src)) {
        txt_printf(sess_out(s), TXT_BUSY);
        return;
    }
    g_l2_force_mod128 = rq->cx ? 1 : 0;
    int rc = sess_downlink_open(s, SK_L2, 0, p->number, &dest, &src, nullptr);
    // The modulo-128 request is for this connect only, made or not.
    g_l2_force_mod128 = 0;
    if (rc < 0) txt_printf(sess_out(s), TXT_BUSY);
}

// A callsign proxy for the target takes the connection (when it can).
bool open_proxy(Session* s, const ConnectRequest* rq) {
    uint8_t call[AX25_ADDR_LEN];
    if (ax25_addr_from_text(call, rq->target) != 1 || !proxy_find(call)) return false;
    char user[16];
    return sess_netrom_proxy_open(s, out_user_call(sess_out(s), user), call) == 0;
}

bool is_own(const char* target, const char* own) {
    return own[0] && strcasecmp(target, own) == 0;
}

} // namespace

int cmd_connect(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    if (s->level == LEVEL_GUEST) {
        txt_printf(ctx.out, TXT_DENIED);
        return 0;
    }
    ConnectRequest rq;
    if (int text = connect_parse(argc, argv, &rq)) {
        txt_printf(ctx.out, text);
        return 0;
    }
    if (rq.stay || s->service == SV_RLOG) s->flags |= SF_RETURN_TO_NODE;
    if (int number = appl_find_by(rq.target); number >= 0) {
        open_appl(s, number, rq.target);
        return 0;
    }
    uint32_t ip;
    if (!rq.cx && dotted_quad(rq.target, &ip)) {
        open_globalnet(s, ip);
        return 0;
    }
    if (std::strlen(rq.target) > CALL_MAX) {
        txt_printf(ctx.out, TXT_BAD_CALL);
        return 0;
    }
    if (!rq.cx && open_proxy(s, &rq)) return 0;
    if (rq.port || !is_own(rq.target, g_nodecall)) {
        if (!rq.cx && try_netrom(s, &rq)) return 0;
        if (!is_own(rq.target, g_nodealias)) {
            ax25_connect(s, &rq);
            return 0;
        }
    }
    char name[24];
    snprintf(name, sizeof name, "%s:%s", g_nodealias, g_nodecall);
    txt_printf(ctx.out, TXT_CONNECTED, name);
    return 0;
}
