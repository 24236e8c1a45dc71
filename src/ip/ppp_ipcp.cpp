// IPCP: the addresses of both ends of a PPP link and the name servers the
// peer names; what the port and the route table get when IPCP opens.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/settings.h"
#include "ip/ddns.h"
#include "ip/dns.h"
#include "ip/ip.h"
#include "ip/ip_route.h"
#include "ip/ppp.h"
#include "link/port.h"
#include "net/net.h"

namespace {
constexpr int IPCP_ADDRS = 1, IPCP_COMP = 2, IPCP_ADDR = 3, IPCP_DNS1 = 129, IPCP_DNS2 = 131;

// Option index (bit) of a type, its length on the wire; -1 unknown.
int index_of(int type) {
    switch (type) {
    case IPCP_ADDRS:
        return 0;
    case IPCP_COMP:
        return 1;
    case IPCP_ADDR:
        return 2;
    case IPCP_DNS1:
        return 3;
    case IPCP_DNS2:
        return 4;
    default:
        return -1;
    }
}
constexpr int k_types[5] = {IPCP_ADDRS, IPCP_COMP, IPCP_ADDR, IPCP_DNS1, IPCP_DNS2};
constexpr int k_len[5] = {10, 0, 6, 6, 6};

uint32_t get32(const uint8_t* v) {
    return static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 |
           static_cast<uint32_t>(v[2]) << 8 | v[3];
}
void put32(uint8_t* o, uint32_t x) {
    o[0] = static_cast<uint8_t>(x >> 24);
    o[1] = static_cast<uint8_t>(x >> 16);
    o[2] = static_cast<uint8_t>(x >> 8);
    o[3] = static_cast<uint8_t>(x);
}

IpcpBlock* block(PppFsm* f) {
    return static_cast<IpcpBlock*>(f->options);
}

int put_option(uint8_t* out, int index, const IpcpOptions& o) {
    if (index == 1) return 0; // compression is never asked for
    out[0] = static_cast<uint8_t>(k_types[index]);
    out[1] = static_cast<uint8_t>(k_len[index]);
    switch (index) {
    case 0:
        put32(out + 2, o.address);
        put32(out + 6, o.second);
        break;
    case 2:
        put32(out + 2, o.address);
        break;
    case 3:
        put32(out + 2, o.dns1);
        break;
    default:
        put32(out + 2, o.dns2);
        break;
    }
    return k_len[index];
}

// The peer proposes its own address x: Nak with the address we want it to
// have when that is set and differs; Reject 0.0.0.0 when we have none to
// give; else Ack and learn it (the host route to the peer follows it).
int peer_address(IpcpBlock* b, uint32_t x) {
    b->rk.address = x;
    if (b->rw.address && x != b->rw.address) {
        b->rk.address = b->rw.address;
        return PPP_NAK;
    }
    if (x == 0) return PPP_REJ;
    b->lk.second = x;
    return PPP_ACK;
}

// The peer's view of our address y (old two-address option).
int our_address(IpcpBlock* b, uint32_t y) {
    b->rk.second = y;
    if (b->lw.address) {
        if (y == b->lw.address) return PPP_ACK;
        b->rk.second = b->lw.address;
        return PPP_NAK;
    }
    if (y == 0) return PPP_REJ;
    b->lk.address = y;
    return PPP_ACK;
}

int check(IpcpBlock* b, int type, const uint8_t* v, int vlen, bool request) {
    int idx = index_of(type);
    uint16_t mask = request ? b->remote_mask : b->local_mask;
    if (idx < 0 || !(mask & (1u << idx)) || vlen != k_len[idx] - 2) return PPP_REJ;
    if (request) {
        switch (type) {
        case IPCP_ADDRS: {
            int a = peer_address(b, get32(v)), c = our_address(b, get32(v + 4));
            return a > c ? a : c;
        }
        case IPCP_ADDR:
            return peer_address(b, get32(v));
        default: {
            // A peer asking us for name servers: we give none.
            uint32_t d = get32(v);
            if (!d) return PPP_REJ;
            (type == IPCP_DNS1 ? b->rk.dns1 : b->rk.dns2) = d;
            return PPP_ACK;
        }
        }
    }
    switch (type) {
    case IPCP_ADDRS:
        b->lk.address = b->lw.address ? b->lw.address : get32(v);
        b->lk.second = b->rw.address ? b->rw.address : get32(v + 4);
        return PPP_ACK;
    case IPCP_ADDR:
        b->lk.address = b->lw.address ? b->lw.address : get32(v);
        return PPP_ACK;
    default:
        (type == IPCP_DNS1 ? b->lk.dns1 : b->lk.dns2) = get32(v);
        return PPP_ACK;
    }
}

int ipcp_request(PppFsm* f, uint8_t id, const uint8_t* data, int n) {
    IpcpBlock* b = block(f);
    b->rk.flags = 0;
    uint8_t reply[PPP_MRU_MAX];
    int rlen = 0, cls = PPP_ACK;
    int rc = ppp_walk_options(data, n, [&](int type, int len, const uint8_t* v) {
        int r = check(b, type, v, len - 2, true);
        if (r > cls) {
            cls = r;
            rlen = 0;
        }
        if (r != cls || rlen + len > static_cast<int>(sizeof reply)) return 0;
        if (r == PPP_REJ) {
            std::memcpy(reply + rlen, v - 2, static_cast<size_t>(len));
            rlen += len;
            return 0;
        }
        int idx = index_of(type);
        b->rk.flags |= static_cast<uint16_t>(1u << idx);
        // Our view of the peer's record: its address first.
        IpcpOptions o = b->rk;
        rlen += put_option(reply + rlen, idx, o);
        return 0;
    });
    if (rc < 0) return -1;
    ppp_send_ctl(f, static_cast<uint8_t>(cls), id, reply, rlen);
    return cls == PPP_ACK ? 0 : 1;
}

int ipcp_nak(PppFsm* f, const uint8_t* data, int n) {
    IpcpBlock copy = *block(f);
    int last = 0;
    bool unrequested_seen = false;
    int rc = ppp_walk_options(data, n, [&](int type, int len, const uint8_t* v) {
        int idx = index_of(type);
        if (idx < 0) return 0;
        uint16_t bit = static_cast<uint16_t>(1u << idx);
        if (copy.lk.flags & bit) {
            if (unrequested_seen || type <= last) return -1;
            last = type;
        } else {
            unrequested_seen = true;
            copy.lk.flags |= bit;
        }
        if (check(&copy, type, v, len - 2, false) == PPP_REJ)
            copy.lk.flags &= static_cast<uint16_t>(~bit);
        return 0;
    });
    if (rc < 0) return -1;
    *block(f) = copy;
    return 0;
}

int ipcp_reject(PppFsm* f, const uint8_t* data, int n) {
    IpcpBlock* b = block(f);
    uint16_t flags = b->lk.flags;
    int last = 0;
    int rc = ppp_walk_options(data, n, [&](int type, int, const uint8_t*) {
        int idx = index_of(type);
        if (idx < 0) return 0;
        uint16_t bit = static_cast<uint16_t>(1u << idx);
        if (!(flags & bit) || type <= last) return -1;
        last = type;
        flags &= static_cast<uint16_t>(~bit);
        return 0;
    });
    if (rc < 0) return -1;
    b->lk.flags = flags;
    return 0;
}

void ipcp_build(PppFsm* f) {
    IpcpBlock* b = block(f);
    uint8_t out[48];
    int n = 0;
    for (int idx = 0; idx < 5; idx++)
        if (b->lk.flags & (1u << idx)) n += put_option(out + n, idx, b->lk);
    ppp_send_ctl(f, PPPC_CONF_REQ, 0, out, n);
}

void ipcp_started(PppFsm* f) {
    IpcpBlock* b = block(f);
    b->lw.flags |= IPCP_B_ADDR;
    if (ip_name_server_count() == 0) b->lw.flags |= IPCP_B_DNS1 | IPCP_B_DNS2;
    b->lk = b->lw;
    b->rk = b->rw;
}

void ipcp_up(PppFsm* f) {
    PppLink* l = f->link;
    IpcpBlock* b = block(f);
    Port* p = l->port;
    if (b->lk.address && b->lk.address != p->ipaddress) {
        if (!g_cfg.ip_address) g_cfg.ip_address = b->lk.address;
        p->ipaddress = b->lk.address;
        if (p->flags & PORT_DYNDNS) ddns_update(p->ipaddress);
    }
    if (b->lk.second) ip_route_add(b->lk.second, 32, nullptr, p->number, 'd', 1, 0, false);
    // A name server of 0.0.0.0 is the peer having none.
    uint32_t dns[2] = {(b->lk.flags & IPCP_B_DNS1) ? b->lk.dns1 : 0,
                       (b->lk.flags & IPCP_B_DNS2) ? b->lk.dns2 : 0};
    for (int k = 0; k < 2; k++) {
        b->dns_added[k] = 0;
        if (dns[k] && dns_server_add(dns[k], nullptr, p->number) == 0) b->dns_added[k] = dns[k];
    }
    if (l->log_level >= 1) {
        char a[16], g[16], text[80];
        ip_ntoa(a, p->ipaddress);
        ip_ntoa(g, b->lk.second);
        std::snprintf(text, sizeof text, "Local address %s, remote %s", a, g);
        ppp_log(f, text);
    }
}

void ipcp_down(PppFsm* f) {
    IpcpBlock* b = block(f);
    if (b->lk.second) ip_route_delete(b->lk.second, 32);
    for (uint32_t& d : b->dns_added) {
        if (d) dns_server_drop(d, f->link->port->number);
        d = 0;
    }
}

void ipcp_free(PppFsm* f) {
    IpcpBlock* b = block(f);
    if (f->link && f->link->port) f->link->port->ipaddress = b->port_address;
    mem_free(b);
    f->options = nullptr;
}
} // namespace

const PppFsmOps g_ipcp_ops = {"IPcp",      PPP_IPCP,   3000,         ipcp_started,        ipcp_up,
                              ipcp_down,   nullptr,    ipcp_request, ppp_fsm_ack_matches, ipcp_nak,
                              ipcp_reject, ipcp_build, ipcp_free};

IpcpBlock* ipcp_block(const PppLink* link) {
    return static_cast<IpcpBlock*>(link->fsm[PPP_M_IPCP].options);
}

int ipcp_init(PppLink* link) {
    auto* b = static_cast<IpcpBlock*>(mem_alloc(sizeof(IpcpBlock)));
    if (!b) return -12;
    std::memset(b, 0, sizeof *b);
    b->port_address = link->port ? link->port->ipaddress : 0;
    b->lw.address = b->port_address;
    b->local_mask = b->remote_mask = IPCP_NEGOTIABLE;
    PppFsm* f = &link->fsm[PPP_M_IPCP];
    f->link = link;
    f->ops = &g_ipcp_ops;
    f->options = b;
    ppp_fsm_init(f);
    return 0;
}

namespace {
// ALLOW: "on" sets the option bits, anything else clears them; the
// setting is shown after.
int allow_cmd(Out* os, uint16_t* flags, uint16_t bits, int argc, char** argv, int print) {
    if (argc > 3 && strcasecmp(argv[3], "on") == 0)
        *flags |= bits;
    else
        *flags &= static_cast<uint16_t>(~bits);
    if (print) out_printf(os, "allow is %s\r", (*flags & bits) ? "ON" : "OFF");
    return 0;
}
} // namespace

// IPCP <local | remote> <address [allow on|off | a.b.c.d] | dns [allow on|off | a [b]]>
int ipcp_cmd(Out* os, PppLink* link, int print, int argc, char** argv) {
    IpcpBlock* b = ipcp_block(link);
    if (!b) return -1;
    int side = ppp_subcmd_side(os, "IPCP ", print, argc, argv);
    if (side < 0) return -1;
    bool local = side == 1;
    if (print) out_puts(os, local ? "local " : "remote ");
    IpcpOptions& w = local ? b->lw : b->rw;
    if (argc < 2 || (strcasecmp(argv[1], "address") != 0 && strcasecmp(argv[1], "dns") != 0)) {
        if (print) out_puts(os, "subcmds: address dns\r");
        return -1;
    }
    char t1[16], t2[16];
    if (strcasecmp(argv[1], "address") == 0) {
        if (print) out_puts(os, "address ");
        if (argc > 2 && strcasecmp(argv[2], "allow") == 0)
            return allow_cmd(os, &w.flags, IPCP_B_ADDR, argc, argv, print);
        uint32_t a;
        if (argc > 2 && cfg_parse_ipv4(argv[2], &a) >= 0) w.address = a;
        ip_ntoa(t1, w.address);
        if (print) out_printf(os, "is %s\r", t1);
        return 0;
    }
    if (print) out_puts(os, "DNS ");
    if (argc > 2 && strcasecmp(argv[2], "allow") == 0)
        return allow_cmd(os, &w.flags, IPCP_B_DNS1 | IPCP_B_DNS2, argc, argv, print);
    uint32_t a;
    if (argc > 2 && cfg_parse_ipv4(argv[2], &a) >= 0) w.dns1 = a;
    if (argc > 3 && cfg_parse_ipv4(argv[3], &a) >= 0) w.dns2 = a;
    ip_ntoa(t1, w.dns1);
    ip_ntoa(t2, w.dns2);
    if (print) out_printf(os, "is %s  Backup is %s\r", t1, t2);
    return 0;
}
