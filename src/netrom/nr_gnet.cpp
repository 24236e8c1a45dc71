// GlobalNet: datagrams between 32-bit node addresses carried in NET/ROM
// layer 3 packets from gateway to gateway, the route list that names the
// gateways, and GCMP, its echo and error messages.
#include <cctype>
#include "base/command.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/list.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/timer.h"
#include "net/net.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "netrom/nr_cmd.h"

namespace {
constexpr int GNET_DEFAULT_TTL = 25;

GnetRoute* s_routes;
uint32_t s_address;
int s_ttl = GNET_DEFAULT_TTL;
int s_learned; // routes learned from datagrams, bounded by GNET_LEARNED_MAX

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// All ones in the first `bits` bits; none for 0 (a shift by 32 is undefined).
uint32_t prefix_mask(int bits) {
    return bits <= 0 ? 0 : (bits >= 32 ? 0xFFFFFFFFu : 0xFFFFFFFFu << (32 - bits));
}

void route_free(GnetRoute* r) {
    if (r->learned) s_learned--;
    list_remove(&s_routes, r);
    mem_free(r);
}

// The learned route refreshed longest ago: the one to give up for a new one.
GnetRoute* oldest_learned() {
    GnetRoute* best = nullptr;
    for (GnetRoute* r = s_routes; r; r = list_next(r))
        if (r->learned && (!best || static_cast<int32_t>(r->refreshed - best->refreshed) < 0))
            best = r;
    return best;
}

// A host route to the sender through the node the packet came from. Every
// new address of a datagram would otherwise add a route: learned routes are
// bounded and the least recently refreshed one makes room.
void learn_source(uint32_t source, const uint8_t* via) {
    GnetRoute* r = gnet_route_find(source);
    if (!r || r->bits != 32) {
        if (s_learned >= GNET_LEARNED_MAX) {
            if (GnetRoute* old = oldest_learned()) route_free(old);
        }
        r = mem_new<GnetRoute>();
        if (!r) return;
        r->learned = 1;
        s_learned++;
        list_append(&s_routes, r);
    }
    r->prefix = source;
    r->bits = 32;
    std::memcpy(r->gateway, via, AX25_ADDR_LEN);
    r->refreshed = nr_uptime();
}

void gcmp_receive(uint32_t source, int ttl, uint8_t* msg, int len) {
    if (len < GCMP_HEAD) return;
    if (msg[0] == GCMP_ECHO_REQUEST) {
        msg[0] = GCMP_ECHO_REPLY;
        gnet_send(source, s_address, 0, GNET_PROTO_GCMP, msg, len);
    } else if (msg[0] == GCMP_ECHO_REPLY && g_nr_hooks.gping_reply) {
        g_nr_hooks.gping_reply(source, ttl, static_cast<uint16_t>(msg[4] << 8 | msg[5]),
                               static_cast<uint16_t>(msg[6] << 8 | msg[7]));
    } else if ((msg[0] == GCMP_UNREACHABLE || msg[0] == GCMP_TTL_EXCEEDED) &&
               len >= GCMP_HEAD + GNET_HEAD + GCMP_HEAD && g_nr_hooks.gping_error) {
        // The quoted datagram: ours only when it was an echo request.
        const uint8_t* q = msg + GCMP_HEAD;
        const uint8_t* echo = q + GNET_HEAD;
        if ((q[14] << 8 | q[15]) == GNET_PROTO_GCMP && echo[0] == GCMP_ECHO_REQUEST)
            g_nr_hooks.gping_error(get32(q + 5), source,
                                   static_cast<uint16_t>(echo[4] << 8 | echo[5]),
                                   static_cast<uint16_t>(echo[6] << 8 | echo[7]), msg[0]);
    }
}

// An error about a datagram that failed here, to its source: never about a
// GCMP message other than an echo request.
void gcmp_send_error(uint32_t source, int type, const uint8_t* frame, int len) {
    uint16_t proto = static_cast<uint16_t>(frame[14] << 8 | frame[15]);
    if (proto == GNET_PROTO_GCMP && len > GNET_HEAD && frame[GNET_HEAD] != GCMP_ECHO_REQUEST)
        return;
    uint8_t msg[GCMP_HEAD + GCMP_QUOTE_MAX] = {static_cast<uint8_t>(type)};
    int quote = len < GCMP_QUOTE_MAX ? len : GCMP_QUOTE_MAX;
    std::memcpy(msg + GCMP_HEAD, frame, static_cast<size_t>(quote));
    gnet_send(source, s_address, 0, GNET_PROTO_GCMP, msg, GCMP_HEAD + quote);
}

int parse_address(const char* text, uint32_t* out, int* bits) {
    if (!text) return -1;
    int dots = 0;
    const char* p = text;
    for (; *p && *p != '/'; p++) {
        if (*p == '.')
            dots++;
        else if (!std::isdigit(static_cast<unsigned char>(*p)))
            return -1;
    }
    if (dots != 3) return -1;
    *out = ip_aton(text);
    if (bits) {
        *bits = 32;
        if (*p == '/') {
            char* end = nullptr;
            long b = std::strtol(p + 1, &end, 10);
            if (end == p + 1 || *end || b < 0 || b > 32) return -1;
            *bits = static_cast<int>(b);
        }
    } else if (*p) {
        return -1;
    }
    return 0;
}

bool word_is(const char* arg, const char* word, size_t min) {
    size_t n = std::strlen(arg);
    return n >= min && n <= std::strlen(word) && strncasecmp(arg, word, n) == 0;
}

int route_command(Out* os, int argc, char** argv) {
    if (argc >= 3 && word_is(argv[2], "list", 1)) {
        out_printf(os, "GlobalNet Routes:\r\rDestination     Len  Gateway\r");
        char a[16];
        for (const GnetRoute* r = s_routes; r; r = list_next(r)) {
            ip_ntoa(a, r->prefix);
            out_printf(os, "%-15s  %2d  %s\r", a, r->bits, ax25_addr_text(r->gateway));
        }
        txt_printf(os, TXT_END_OF_LIST);
        return 0;
    }
    if (argc >= 3 && word_is(argv[2], "add", 1)) {
        uint32_t addr = 0;
        int bits = 32;
        uint8_t gw[AX25_ADDR_LEN];
        int rc = -2;
        if (argc >= 5 && parse_address(argv[3], &addr, &bits) == 0 &&
            ax25_addr_from_text(gw, argv[4]) == 1)
            rc = gnet_route_add(addr, bits, gw);
        if (rc < 0)
            txt_printf(os, TXT_ERROR_CODE, rc);
        else
            txt_printf(os, TXT_OK);
        return 0;
    }
    if (argc >= 3 && word_is(argv[2], "drop", 1)) {
        uint32_t addr = 0;
        int bits = -1;
        if (argc >= 5 && parse_address(argv[3], &addr, nullptr) == 0) {
            char* end = nullptr;
            long b = std::strtol(argv[4], &end, 10);
            if (end != argv[4] && !*end) bits = static_cast<int>(b);
        }
        txt_printf(os, gnet_route_drop(addr, bits) == 0 ? TXT_OK : TXT_ERROR);
        return 0;
    }
    out_printf(os, "Subcmds: add drop list\r");
    return 0;
}
} // namespace

uint32_t gnet_node_address() {
    return s_address;
}

int gnet_default_ttl() {
    return s_ttl;
}

GnetRoute* gnet_routes() {
    return s_routes;
}

GnetRoute* gnet_route_find(uint32_t addr) {
    GnetRoute* best = nullptr;
    for (GnetRoute* r = s_routes; r; r = list_next(r)) {
        uint32_t m = prefix_mask(r->bits);
        if ((addr & m) == (r->prefix & m) && (!best || r->bits >= best->bits)) best = r;
    }
    return best;
}

int gnet_route_add(uint32_t prefix, int bits, const uint8_t* gateway) {
    if (bits < 0 || bits > 32 || !gateway || ax25_addr_valid(gateway) < 0) return -2;
    GnetRoute* r = mem_new<GnetRoute>();
    if (!r) return -2;
    r->prefix = prefix & prefix_mask(bits);
    r->bits = static_cast<uint8_t>(bits);
    std::memcpy(r->gateway, gateway, AX25_ADDR_LEN);
    list_append(&s_routes, r);
    return 0;
}

int gnet_route_drop(uint32_t prefix, int bits) {
    for (GnetRoute* r = s_routes; r; r = list_next(r))
        if (r->prefix == prefix && r->bits == bits) {
            route_free(r);
            return 0;
        }
    return -1;
}

void gnet_age() {
    uint32_t now = nr_uptime();
    for (GnetRoute *r = s_routes, *next; r; r = next) {
        next = list_next(r);
        if (r->learned && now - r->refreshed > GNET_LEARNED_SECS) route_free(r);
    }
}

int gnet_send(uint32_t dest, uint32_t source, int ttl, int protocol, const uint8_t* data,
              int length) {
    if (source == 0) return -5;
    if (length < 0 || length > L3_PAYLOAD_MAX - GNET_HEAD) return -2;
    const GnetRoute* r = dest ? gnet_route_find(dest) : nullptr;
    if (!r) return -4;
    uint8_t frame[L3_PAYLOAD_MAX] = {0x0F, 0x03, 0, 0, 0};
    put32(frame + 5, dest);
    put32(frame + 9, source);
    frame[13] = static_cast<uint8_t>(ttl ? ttl : s_ttl);
    put16(frame + 14, static_cast<uint16_t>(protocol));
    if (length) std::memcpy(frame + GNET_HEAD, data, static_cast<size_t>(length));
    return l3_send(g_nodecall_addr, r->gateway, 0, frame, GNET_HEAD + length);
}

int gcmp_send_echo(uint32_t target, int payload_len, uint16_t id, int ttl) {
    if (payload_len < 0) return -2;
    if (payload_len > L3_PAYLOAD_MAX - GNET_HEAD - GCMP_HEAD)
        payload_len = L3_PAYLOAD_MAX - GNET_HEAD - GCMP_HEAD;
    if (ttl <= 0) ttl = s_ttl;
    uint8_t msg[L3_PAYLOAD_MAX] = {GCMP_ECHO_REQUEST, static_cast<uint8_t>(ttl)};
    put16(msg + 4, id);
    put16(msg + 6, g_ticks);
    std::memset(msg + GCMP_HEAD, '*', static_cast<size_t>(payload_len));
    int rc = gnet_send(target, s_address, ttl, GNET_PROTO_GCMP, msg, GCMP_HEAD + payload_len);
    return rc < 0 ? rc : 0;
}

int gnet_receive(const L3Header* hdr, const uint8_t* payload, int length) {
    if (length < GNET_HEAD || !s_address || length > L3_PAYLOAD_MAX) return 1;
    uint32_t dest = get32(payload + 5), source = get32(payload + 9);
    int ttl = payload[13];
    int proto = payload[14] << 8 | payload[15];
    learn_source(source, hdr->origin);
    uint8_t data[L3_PAYLOAD_MAX];
    int dlen = length - GNET_HEAD;
    std::memcpy(data, payload + GNET_HEAD, static_cast<size_t>(dlen));
    if (dest == s_address) {
        if (proto == GNET_PROTO_GCMP)
            gcmp_receive(source, ttl, data, dlen);
        else if (proto == GNET_PROTO_L4)
            l4_input_gnet(hdr, source, dest, data, dlen, SV_NTRM);
        return 1;
    }
    // A TTL of 0 is spent as much as 1: lowered it would wrap to 255.
    if (ttl > 1) {
        int rc = gnet_send(dest, source, ttl - 1, proto, data, dlen);
        if (rc != -4) return 1;
        gcmp_send_error(source, GCMP_UNREACHABLE, payload, length);
        return 1;
    }
    gcmp_send_error(source, GCMP_TTL_EXCEEDED, payload, length);
    return 1;
}

void gnet_cleanup() {
    while (s_routes)
        route_free(s_routes);
    s_learned = 0;
    s_address = 0;
    s_ttl = GNET_DEFAULT_TTL;
}

int gnet_command(CmdCtx& ctx, int argc, char** argv) {
    if (argc >= 2 && word_is(argv[1], "address", 1)) {
        uint32_t a = 0;
        if (argc >= 3) {
            if (parse_address(argv[2], &a, nullptr) < 0) {
                txt_printf(ctx.out, TXT_BAD_ARGUMENT, "address");
                return 0;
            }
            s_address = a;
        }
        char t[16];
        ip_ntoa(t, s_address);
        out_printf(ctx.out, "GlobalNet Address = %s\r", t);
        return 0;
    }
    if (argc >= 2 && word_is(argv[1], "ttl", 1)) {
        if (argc >= 3) {
            char* end = nullptr;
            long v = std::strtol(argv[2], &end, 10);
            if (end == argv[2] || *end || v < 1 || v > 255) {
                txt_printf(ctx.out, TXT_OUT_OF_RANGE, static_cast<int>(v));
                return 0;
            }
            s_ttl = static_cast<int>(v);
        }
        out_printf(ctx.out, "GlobalNet TTL = %d\r", s_ttl);
        return 0;
    }
    if (argc >= 2 && word_is(argv[1], "route", 1)) return route_command(ctx.out, argc, argv);
    txt_printf(ctx.out, TXT_SYNTAX, "G[net] [ A[ddress] | R[oute] | T[tl] ]");
    return 0;
}

int gnet_monitor_text(Out* os, const uint8_t* frame, int len) {
    if (len < GNET_HEAD) {
        out_printf_text(os, "GNET: len=%d (too short)\r", len);
        return -1;
    }
    char s[16], d[16];
    ip_ntoa(s, get32(frame + 9));
    ip_ntoa(d, get32(frame + 5));
    int proto = frame[14] << 8 | frame[15];
    out_printf_text(os, "GNET: src=%s dst=%s len=%u ttl=%u frg=%u fid=%u pid=%u\r", s, d,
                    static_cast<unsigned>(len - GNET_HEAD), frame[13], frame[2], frame[3],
                    static_cast<unsigned>(proto));
    const uint8_t* m = frame + GNET_HEAD;
    if (proto == GNET_PROTO_GCMP && len - GNET_HEAD >= GCMP_HEAD)
        out_printf_text(os, "GCMP: len=%u, type=%u, code=%u, id=%u, seq=%u\r",
                        static_cast<unsigned>(len - GNET_HEAD), m[0], m[1],
                        static_cast<unsigned>(m[4] << 8 | m[5]),
                        static_cast<unsigned>(m[6] << 8 | m[7]));
    return GNET_HEAD;
}
