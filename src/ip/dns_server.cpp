// The DNS server on UDP port 53 of the node's own stack, and the receive
// path of the resolver's replies. Queries are answered from the cache and
// DOMAIN.SYS; what is not known is asked of the first name server and the
// client answered when the reply comes. A reply is taken only when it
// answers a question this node asked of that server, with that identifier.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/netutil.h"
#include "base/stats.h"
#include "base/timer.h"
#include "ip/dns.h"
#include "ip/ip.h"
#include "net/net.h"

uint32_t g_dns_replies_refused;

namespace {
constexpr uint16_t k_dns_port = 53;
int s_own_ep = -1;  // port 53 on the own stack: queries, and the resolver with an Ethernet port
int s_host_ep = -1; // the resolver's host socket otherwise, while servers are listed
void* const k_host_user = reinterpret_cast<void*>(1);
bool s_active; // between dns_init and dns_deinit

// ---- pending forwards ----
struct Forward {
    bool used;
    uint32_t client;
    uint16_t client_port;
    DnsHeader header;     // the client's
    DnsQuestion question; // as the client asked it
    uint16_t tick;
};
constexpr int k_forwards_max = 32, k_forwards_per_client = 4;
Forward s_forwards[k_forwards_max];

void expire_forwards() {
    for (Forward& f : s_forwards)
        if (f.used && timer_ticks_since(f.tick) > DNS_QUERY_LIFE) f.used = false;
}

bool record_forward(uint32_t client, uint16_t port, const DnsHeader& h, const DnsQuestion& q) {
    expire_forwards();
    Forward* slot = nullptr;
    int of_client = 0;
    for (Forward& f : s_forwards) {
        if (!f.used) {
            if (!slot) slot = &f;
            continue;
        }
        if (f.client != client) continue;
        if (f.client_port == port && f.header.id == h.id &&
            strcasecmp(f.question.name, q.name) == 0)
            return true; // the same query again: one forward
        of_client++;
    }
    if (!slot || of_client >= k_forwards_per_client) return false;
    *slot = Forward{true, client, port, h, q, g_ticks};
    return true;
}

int send_message(int ep, uint32_t to, uint16_t port, const uint8_t* msg, int len) {
    if (ep < 0) return UDP_ERR_NO_ENDPOINT;
    g_proto_activity[PROTO_DNS] |= 0x02;
    return udp_send_from(ep, msg, len, to, port);
}

// The flags of a reply to a query with these flags.
uint16_t reply_flags(uint16_t query_flags, int rcode, bool authoritative) {
    return static_cast<uint16_t>(DNS_F_REPLY | (query_flags & (0x7800 | DNS_F_RD)) |
                                 (authoritative ? DNS_F_AA : 0) |
                                 (dns_server_count() ? DNS_F_RA : 0) | (rcode & 0x0F));
}

// A reply to a client: its question as asked, and one A answer when addr is set.
void send_reply(uint32_t client, uint16_t port, const DnsHeader& q_header, const DnsQuestion& q,
                int rcode, bool authoritative, uint32_t addr, uint32_t ttl) {
    DnsHeader h = q_header;
    h.flags = reply_flags(q_header.flags, rcode, authoritative);
    uint8_t msg[DNS_MSG_MAX];
    int n = dns_build_message(msg, sizeof msg, &h, &q, addr, ttl < 500 ? 500 : ttl);
    if (n > 0) send_message(s_own_ep, client, port, msg, n);
}

// The answer for a name the node knows now: 1 sent, 0 not known yet. What
// the cache holds was learned from others (or read from DOMAIN.SYS, where
// learned records are kept too): never an authoritative answer.
int answer_known(uint32_t client, uint16_t port, const DnsHeader& h, const DnsQuestion& q) {
    uint32_t addr = 0, ttl = 0;
    if (dns_lookup(q.name, &addr, &ttl) < 0) return 0;
    if (addr)
        send_reply(client, port, h, q, 0, false, addr, ttl);
    else
        send_reply(client, port, h, q, DNS_RCODE_NXDOMAIN, false, 0, 0);
    return 1;
}

void serve_query(uint32_t client, uint16_t port, const DnsHeader& h, const DnsQuestion& q) {
    int opcode = (h.flags >> 11) & 0x0F;
    if (opcode != 0 || (q.cls != DNS_C_IN && q.cls != 255)) {
        send_reply(client, port, h, q, DNS_RCODE_NOTIMP, true, 0, 0);
        return;
    }
    uint32_t addr = 0, ttl = 0;
    bool known = dns_lookup(q.name, &addr, &ttl) == 0;
    if (q.type != DNS_T_A) {
        // A name the node holds has no records of other types: say so at once
        // (no data, or no such name), so that a client asking for A and AAAA
        // together does not wait nor take the server for a broken one.
        if (known)
            send_reply(client, port, h, q, addr ? 0 : DNS_RCODE_NXDOMAIN, false, 0, 0);
        else
            send_reply(client, port, h, q, DNS_RCODE_NOTIMP, true, 0, 0);
        return;
    }
    if (known && addr) {
        send_reply(client, port, h, q, 0, false, addr, ttl);
        return;
    }
    DnsServer* s = dns_server_at(0);
    if (!s) {
        send_reply(client, port, h, q, DNS_RCODE_NXDOMAIN, true, 0, 0);
        return;
    }
    if (record_forward(client, port, h, q)) dns_send_query(s, q.name);
}

// A query whose name is longer than the node can hold: it can be neither
// known nor forwarded (the answer would have no place in the cache), so it
// is answered at once, its question copied as asked. Without servers the
// node's word is final, as for a shorter unknown name; with them it says it
// could not find out.
void serve_long_query(uint32_t client, uint16_t port, const DnsHeader& h, const uint8_t* msg,
                      int len) {
    uint16_t type = 0, cls = 0;
    int end = dns_question_end(msg, len, 12, &type, &cls);
    if (end < 0) return;
    int opcode = (h.flags >> 11) & 0x0F;
    int rcode = DNS_RCODE_NXDOMAIN;
    bool authoritative = true;
    if (opcode != 0 || (cls != DNS_C_IN && cls != 255) || type != DNS_T_A) {
        rcode = DNS_RCODE_NOTIMP;
    } else if (dns_server_count() > 0) {
        rcode = DNS_RCODE_SERVFAIL;
        authoritative = false;
    }
    uint8_t out[DNS_MSG_MAX];
    if (end > static_cast<int>(sizeof out)) return;
    net_put16(out, h.id);
    net_put16(out + 2, reply_flags(h.flags, rcode, authoritative));
    net_put16(out + 4, 1);
    net_put16(out + 6, 0);
    net_put16(out + 8, 0);
    net_put16(out + 10, 0);
    std::memcpy(out + 12, msg + 12, static_cast<size_t>(end - 12));
    send_message(s_own_ep, client, port, out, end);
}

void answer_forwards(const char* name) {
    for (Forward& f : s_forwards) {
        if (!f.used || strcasecmp(f.question.name, name) != 0) continue;
        if (answer_known(f.client, f.client_port, f.header, f.question)) f.used = false;
    }
}

void handle_reply(uint32_t server, const DnsHeader& h, const uint8_t* msg, int len, int pos,
                  const DnsQuestion& q) {
    int rcode = h.flags & 0x0F;
    log_printf(LOG_DNS, LVL_DEBUG, "Dns reply from %s: rcode=%d, flags=%d, qdcount=%d, ancount=%d",
               net_ntoa(server), rcode, h.flags, h.qdcount, h.ancount);
    DnsServer* s = dns_server_find(server);
    uint16_t sent_tick = 0;
    if (!s || !dns_reply_expected(server, h.id, &q, &sent_tick)) {
        g_dns_replies_refused++;
        return;
    }
    dns_server_answered(s, sent_tick);
    if (h.qdcount != 1) return;
    if (rcode == DNS_RCODE_NXDOMAIN || (rcode == 0 && h.ancount == 0)) {
        dns_cache_add_negative(q.name, q.cls, q.type, DNS_NEGATIVE_TTL);
    } else if (rcode != 0) {
        // The server could not answer: a failure, kept as long as a time-out's.
        dns_cache_add_negative(q.name, q.cls, q.type, DNS_FAIL_TTL);
    } else {
        // Only records about the question's name, or a name it is an alias of,
        // are believed: nothing else a server adds lands in the cache.
        char chain[DNS_CHAIN_MAX + 1][DNS_NAME_MAX + 1];
        int links = 1;
        std::snprintf(chain[0], sizeof chain[0], "%s", q.name);
        for (int i = 0; i < h.ancount; i++) {
            DnsRecord r;
            int rc = dns_parse_record(&r, msg, len, &pos);
            if (rc < 0) break;
            if (rc == 0) continue;
            bool about = false;
            for (int k = 0; k < links && !about; k++)
                about = strcasecmp(r.name, chain[k]) == 0;
            if (!about) continue;
            if (r.ttl == 0) r.ttl = DNS_FAIL_TTL;
            if (r.type == DNS_T_CNAME && links <= DNS_CHAIN_MAX)
                std::snprintf(chain[links++], sizeof chain[0], "%s", r.data);
            dns_cache_add(&r);
        }
        uint32_t addr, ttl;
        if (dns_cache_lookup(q.name, &addr, &ttl) < 0)
            dns_cache_add_negative(q.name, q.cls, q.type, DNS_NEGATIVE_TTL);
    }
    dns_save_domain(false);
    answer_forwards(q.name);
}
} // namespace

int dns_send_query_id(DnsServer* server, const char* name, uint16_t id) {
    uint8_t msg[DNS_MSG_MAX] = {};
    DnsHeader h{id, DNS_F_RD, 1, 0, 0, 0};
    DnsQuestion q{};
    std::snprintf(q.name, sizeof q.name, "%s", name);
    q.type = DNS_T_A;
    q.cls = DNS_C_IN;
    if (dns_build_message(msg, sizeof msg, &h, &q, 0, 0) < 0) return UDP_ERR_BAD;
    int ep = eth_port_present() ? s_own_ep : s_host_ep;
    // The whole 512 bytes, zero-padded: every server answers that.
    return send_message(ep, server->addr, k_dns_port, msg, sizeof msg);
}

void dns_udp_input(uint32_t from, uint16_t from_port, const uint8_t* msg, int len, uint16_t,
                   void* user) {
    g_proto_activity[PROTO_DNS] |= 0x01;
    DnsHeader h;
    if (dns_parse_header(&h, msg, len) < 0 || h.qdcount == 0) return;
    DnsQuestion q;
    int pos = 12;
    if (dns_parse_question(&q, msg, len, &pos) < 0) {
        if (!(h.flags & DNS_F_REPLY) && user != k_host_user)
            serve_long_query(from, from_port, h, msg, len);
        return;
    }
    if (h.flags & DNS_F_REPLY)
        handle_reply(from, h, msg, len, pos, q);
    else if (user != k_host_user)
        serve_query(from, from_port, h, q);
}

void dns_endpoints_update() {
    if (!s_active) return;
    if (s_own_ep < 0) {
        int ep = udp_open(1, k_dns_port, dns_udp_input, nullptr);
        if (ep >= 0) s_own_ep = ep;
    }
    bool want_host = !eth_port_present() && dns_server_count() > 0;
    if (want_host && s_host_ep < 0) {
        int ep = udp_open(0, 0, dns_udp_input, k_host_user);
        if (ep >= 0) s_host_ep = ep;
    } else if (!want_host && s_host_ep >= 0) {
        udp_close(s_host_ep);
        s_host_ep = -1;
    }
}

int dns_endpoints_open() {
    s_active = true;
    dns_endpoints_update();
    return s_own_ep >= 0 ? 0 : -1;
}

void dns_endpoints_close() {
    if (s_own_ep >= 0) udp_close(s_own_ep);
    if (s_host_ep >= 0) udp_close(s_host_ep);
    s_own_ep = s_host_ep = -1;
    s_active = false;
    for (Forward& f : s_forwards)
        f = Forward{};
}

bool dns_running() {
    return s_active;
}

int dns_forward_count() {
    expire_forwards();
    int n = 0;
    for (const Forward& f : s_forwards)
        n += f.used ? 1 : 0;
    return n;
}
