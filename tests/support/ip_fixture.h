// Two ports of raw-IP interfaces whose send operation records every
// datagram, a datagram builder, and the IP stack's tables and counters
// cleared around each test.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/timer.h"
#include "ip/acl_rules.h"
#include "ip/arp.h"
#include "ip/ip.h"
#include "ip/ip_reasm.h"
#include "ip/ip_route.h"
#include "ip/ip_tunnel.h"
#include "ip/nat.h"
#include "ip/udp.h"
#include "link/iface.h"
#include "link/port.h"
#include "net/net.h"
#include "support/rt_capture.h"
#include "support/words.h"

namespace iptest {

using Bytes = std::vector<uint8_t>;

struct Sent {
    int iface;
    Bytes data;
};
inline std::vector<Sent> g_out;

inline int record(Interface* i, const uint8_t* data, int length) {
    g_out.push_back({i->number, Bytes(data, data + length)});
    return 0;
}

constexpr uint32_t addr(int a, int b, int c, int d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(d);
}

// Tests name only the fields of a datagram that matter to them
// ({.dst = B, .ttl = 1}); the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
struct Dgram {
    uint32_t src = addr(10, 44, 0, 1);
    uint32_t dst = addr(10, 44, 0, 2);
    uint8_t proto = IP_PROTO_ICMP;
    uint8_t ttl = 64;
    uint16_t id = 1;
    uint16_t frag = 0;
    Bytes options;
};

// An encoded datagram with a correct header checksum.
inline Bytes datagram(const Dgram& d, const Bytes& payload) {
    IpHeader h{};
    h.version = 4;
    h.ttl = d.ttl;
    h.protocol = d.proto;
    h.id = d.id;
    h.frag = d.frag;
    h.source = d.src;
    h.dest = d.dst;
    h.option_length = static_cast<uint8_t>(d.options.size());
    if (!d.options.empty()) std::memcpy(h.options, d.options.data(), d.options.size());
    Mbuf* b = ip_build_header(&h, payload.data(), static_cast<int>(payload.size()));
    Bytes out(b->data, b->data + b->count);
    mbuf_free(b);
    return out;
}

// An echo request (or any ICMP message) with its checksum.
inline Bytes icmp(uint8_t type, uint8_t code, const Bytes& data = {'h', 'i'}) {
    Bytes m{type, code, 0, 0, 0, 7, 0, 1};
    m.insert(m.end(), data.begin(), data.end());
    uint16_t sum = net_cksum(m.data(), static_cast<int>(m.size()));
    m[2] = static_cast<uint8_t>(sum >> 8);
    m[3] = static_cast<uint8_t>(sum);
    return m;
}

// A UDP datagram with its checksum for the pseudo-header.
inline Bytes udp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const Bytes& data) {
    Bytes u{static_cast<uint8_t>(sport >> 8),
            static_cast<uint8_t>(sport),
            static_cast<uint8_t>(dport >> 8),
            static_cast<uint8_t>(dport),
            static_cast<uint8_t>((8 + data.size()) >> 8),
            static_cast<uint8_t>(8 + data.size()),
            0,
            0};
    u.insert(u.end(), data.begin(), data.end());
    IpPseudoHeader ph{src, dst, IP_PROTO_UDP, static_cast<uint16_t>(u.size())};
    uint16_t sum = net_pseudo_cksum(&ph, u.data(), static_cast<int>(u.size()));
    if (!sum) sum = 0xFFFF;
    u[6] = static_cast<uint8_t>(sum >> 8);
    u[7] = static_cast<uint8_t>(sum);
    return u;
}

// The decoded header of a datagram the node sent.
inline IpHeader header_of(const Bytes& b) {
    IpHeader h{};
    EXPECT_GE(ip_parse_header(&h, b.data(), static_cast<int>(b.size())), 0);
    return h;
}

class IpStack : public ::testing::Test {
  protected:
    Interface iface[2]{};
    Port* port[2]{};
    int32_t live = g_mem.live;
    uint32_t saved_ip = g_cfg.ip_address;
    uint32_t saved_log = g_log_flags;

    void SetUp() override {
        g_out.clear();
        static_cast<StatsCounters&>(g_stats) = StatsCounters{};
        g_log_flags = 0;
        g_cfg.ip_address = addr(10, 44, 0, 2);
        for (int k = 0; k < 2; k++) {
            iface[k].number = static_cast<uint8_t>(k + 1);
            iface[k].type = IF_TUN;
            iface[k].protocol = PR_IP;
            iface[k].mtu = 1500;
            iface[k].ops.send = record;
            iface[k].up = 1;
            iface[k].chan_port[0] = static_cast<uint8_t>(k + 1);
            port[k] = port_alloc(k + 1);
            port[k]->iface = &iface[k];
            port[k]->iface_number = k + 1;
            port[k]->ipaddress = addr(10, 44 + k, 0, 2);
            port[k]->netmask = addr(255, 255, 255, 0);
        }
        // Tests count ticks from 0 and find nobody banned: another test
        // may have left the clock running far ahead, or bans made by its
        // requests (the ban table is the node's, whichever stack was asked).
        timer_reset();
        ip_ban_clear();
        timer_init_clock_at(0);
        ASSERT_EQ(arp_init(), 0);
        ip_install();
        g_ip = IpSettings{IP_DEFAULT_TTL, 0, 1};
        ASSERT_EQ(ip_route_add(addr(10, 44, 0, 0), 24, nullptr, 1, 'd', 1, 0, false), 0);
        ASSERT_EQ(ip_route_add(addr(10, 45, 0, 0), 24, nullptr, 2, 'd', 1, 0, false), 0);
    }
    void TearDown() override {
        ip_route_clear();
        nat_clear();
        acl_rules_clear();
        arp_deinit();
        ip_reasm_clear();
        ip_ban_clear();
        ip_heard_clear();
        ip_local_clear();
        ip_raw_clear();
        ids_track_clear();
        for (Port*& p : port) {
            port_free(p);
            p = nullptr;
        }
        g_cfg.ip_address = saved_ip;
        g_log_flags = saved_log;
        timer_reset();
        g_out.clear();
        EXPECT_EQ(g_mem.live, live);
    }
    // A datagram received on port k (0 or 1), addressed to the node.
    void receive(int k, const Bytes& b, int link = IP_LINK_UNICAST) {
        ip_input(port[k], b.data(), static_cast<int>(b.size()), link);
    }
    // What a command line prints for a session of the level.
    std::string run(CommandHandler handler, const std::string& line, int level = LEVEL_CONSOLE) {
        testsupport::Words words(line);
        std::vector<char*>& argv = words.argv;
        rt::CaptureSession cs(level);
        handler(cs.ctx(), static_cast<int>(argv.size()), argv.data());
        std::string t = cs.text();
        for (char& c : t)
            if (c == '\r') c = '\n';
        return t;
    }
};

} // namespace iptest
