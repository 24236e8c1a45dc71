// NET/ROM layer 3 on the fake ports of ax25_fixture.h: the pools made as
// start-up makes them, neighbours and nodes entered by the tests, frames the
// ports send recorded, and the layer cleaned up afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "session/command.h"
#include "support/ax25_fixture.h"
#include "support/rt_capture.h"
#include "support/work_dir.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/timer.h"
#include "link/axroute.h"
#include "link/ax25_link.h"
#include "base/mbuf.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "node/main.h"

namespace nrtest {

using ax25test::Bytes;

inline Bytes addr_of(const char* text) {
    Bytes a(AX25_ADDR_LEN);
    EXPECT_EQ(ax25_addr_from_text(a.data(), text), 1) << text;
    return a;
}

inline Bytes text_of(const char* s) {
    return Bytes(s, s + std::strlen(s));
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One entry of a NODES broadcast: destination, alias (blank-padded), best
// neighbour and quality.
inline Bytes nodes_entry(const char* dest, const char* alias, const char* via, int quality) {
    Bytes a = text_of(alias);
    a.resize(6, ' ');
    return cat({addr_of(dest), a, addr_of(via), Bytes{static_cast<uint8_t>(quality)}});
}

// A layer 3 frame: origin, destination, TTL and payload.
inline Bytes l3_frame(const char* origin, const char* dest, int ttl, const Bytes& payload) {
    Bytes f = addr_of(origin);
    Bytes d = addr_of(dest);
    f.insert(f.end(), d.begin(), d.end());
    f.push_back(static_cast<uint8_t>(ttl));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// A layer 4 INFO payload of circuit (index, id) with text behind it.
inline Bytes l4_info(int index, int id, const char* text = "data") {
    Bytes p{static_cast<uint8_t>(index), static_cast<uint8_t>(id), 0, 0, 5};
    p.insert(p.end(), text, text + std::strlen(text));
    return p;
}

class NetromTest : public ax25test::Ax25Ports {
  protected:
    // The obsolescence pass saves the node file: each test in a fresh folder.
    WorkDir work_dir;
    CfgSettings saved_cfg = g_cfg;
    time_t saved_time = g_node_time;
    NrHooks saved_hooks = g_nr_hooks;
    NodeStats saved_stats = g_stats;
    uint8_t saved_call[AX25_ADDR_LEN];
    char saved_alias[10];

    void SetUp() override {
        Ax25Ports::SetUp();
        std::memcpy(saved_call, g_nodecall_addr, sizeof saved_call);
        std::memcpy(saved_alias, g_nodealias, sizeof saved_alias);
        ax25_addr_from_text(g_nodecall_addr, "Q1NODE");
        std::snprintf(g_nodecall, sizeof g_nodecall, "Q1NODE");
        std::snprintf(g_nodealias, sizeof g_nodealias, "NODE");
        g_mode = 0xFFFF;
        g_node_time = 1748779230; // 1 June 2025, 12:00:30 UTC
        g_cfg = g_cfg_defaults;
        timer_reset();
        nr_hooks_install();
        g_nr_hooks.ip_input = nullptr;
        g_nr_hooks.tap = nullptr;
        ASSERT_EQ(l2_init(), 0);
        ASSERT_EQ(nr_init(), 0);
        nr_rand_seed(12345);
        g_stats = NodeStats{};
    }
    void TearDown() override {
        nr_cleanup();
        l2_deinit();
        timer_reset();
        g_cfg = saved_cfg;
        g_node_time = saved_time;
        g_nr_hooks = saved_hooks;
        g_stats = saved_stats;
        std::memcpy(g_nodecall_addr, saved_call, sizeof saved_call);
        std::memcpy(g_nodealias, saved_alias, sizeof saved_alias);
        Ax25Ports::TearDown();
    }
    // A port on the first fake interface with the node call and QUALITY q.
    Port* nr_port(int number, int quality = 200) {
        Port* p = add_port(number, 0, "Q1NODE");
        p->quality = static_cast<uint8_t>(quality);
        p->maxframe = 4;
        p->frack = 3000;
        p->paclen = 236;
        p->maxhops = p->maxtxhops = 15;
        p->maxtt = 5000;
        p->minqual = 10;
        p->nodesinterval = 60;
        return p;
    }
    NetromRoute* neighbour(const char* call, Port* p, int quality = 200, int link_tt = 0) {
        Ax25Path path{};
        EXPECT_EQ(ax25_addr_from_text(path.dest, call), 1);
        NetromRoute* r = route_find_or_create(&path, p, quality, 0, 0, 0, 0, HEARD_NODES);
        EXPECT_NE(r, nullptr);
        if (r) r->link_tt = static_cast<uint16_t>(link_tt);
        return r;
    }
    // A quality (kind 0) or trip-time (kind 1) update through a neighbour.
    NetromNode* update(const char* dest, const char* alias, const char* via, Port* p, int quality,
                       int kind = 0, int trip = 0, int hops = 0, int flags = 0) {
        NodeUpdate u{};
        u.kind = static_cast<uint8_t>(kind);
        EXPECT_EQ(ax25_addr_from_text(u.dest, dest), 1);
        std::snprintf(u.alias, sizeof u.alias, "%s", alias);
        EXPECT_EQ(ax25_addr_from_text(u.neighbour, via), 1);
        u.port = static_cast<uint8_t>(p->number);
        u.quality = static_cast<uint8_t>(quality);
        u.trip_time = static_cast<uint16_t>(trip);
        u.hop_byte = static_cast<uint8_t>(hops);
        u.flags = static_cast<uint8_t>(flags);
        return node_update(&u);
    }
    // The layer 3 counters of the statistics record back at zero.
    static void clear_l3_counters() { g_stats = NodeStats{}; }
    NetromNode* find(const char* call) { return node_find_call(addr_of(call).data()); }
    // A connected AX.25 link from the node call to the neighbour on the port.
    Ax25Link* up_link(Port* p, const char* call) {
        Ax25Path path{};
        ax25_addr_from_text(path.dest, call);
        Ax25Header block{};
        ax25_hdr_reply(&block, &path, g_nodecall_addr);
        block.modulo = 8;
        Ax25Link* l = l2_link_new(p, &block, 1);
        EXPECT_NE(l, nullptr);
        if (l) l2_set_state(l, L2_CONNECTED);
        return l;
    }
    // The layer 3 frames waiting on (or sent over) a link, PID byte dropped.
    static std::vector<Bytes> link_frames(const Ax25Link* l) {
        std::vector<Bytes> out;
        for (const Mbuf* m = l->txq; m; m = m->next)
            if (m->count > 1 && m->data[0] == PID_NETROM)
                out.emplace_back(m->data + 1, m->data + m->count);
        return out;
    }
    // A frame arriving from the neighbour `from` on the port.
    void receive(Port* p, const char* from, const Bytes& frame) {
        l3_input(p, addr_of(from).data(), frame.data(), static_cast<int>(frame.size()),
                 L3_FROM_PORT);
    }
    // What a node command prints for a session of the level (web: the
    // session is a web page's terminal).
    // A page's capture (web) collects the output in the buffer page.
    static std::string run(const char* line, int level = LEVEL_CONSOLE, OutBuffer* page = nullptr) {
        rt::CaptureSession cap(level);
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s", line);
        ArgWords<CMD_MAX_WORDS> argv;
        int argc = util_parse_args(buf, argv);
        CmdCtx& ctx = cap.ctx();
        Out target = out_buffer(page, &cap.s);
        if (page) {
            ctx.out = &target;
            ctx.web = true;
        }
        cmd_execute(ctx, g_node_commands, argc, argv);
        return page ? std::string(page->data, static_cast<size_t>(page->length)) : cap.text();
    }
    static std::string via_of(const NodeRouteSlot& s) {
        const uint8_t* v = node_slot_via(&s);
        return v ? ax25_addr_text(v) : "";
    }
};

} // namespace nrtest
