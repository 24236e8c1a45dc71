// NET/ROM layer 3 input: frames from a neighbour's link through l3_input
// (routing broadcasts, plausibility, BLEVEL, local delivery, relay into the
// router's queues), NODES broadcasts and polls heard as UI frames, frames
// the node loops back to itself, and time passing (fair sender, NODES
// pacing and schedule, obsolescence). After every record the node and
// neighbour tables must agree with themselves.
//
// Input: records [head] [length low] [length high: bits 0..1] bytes...,
// where head bits 0..1 say what:
//   0 a layer 3 frame from the neighbour's link (l3_input)
//   1 a NODES broadcast or poll from the neighbour (nr_nodes_receive)
//   2 a frame looped back by the node (l3_input_frame, origin kind 1)
//   3 time: `length` ticks pass, a node second every 18 (no bytes read)
// bits 2..4 pick the neighbour's callsign, bit 5 the second port (QUALITY 0
// there: everything is discarded unread). Q3XYZ is on the L3EXCLUDE list.
#include <cstdint>
#include <cstdlib>

#include "base/runtime.h"
#include "base/settings.h"
#include "base/timer.h"
#include "link/ax25_link.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "support.h"

namespace {
Port* s_port[2];
uint32_t s_now_ms;
uint8_t s_neighbours[8][AX25_ADDR_LEN];

const char* const k_config =
    FUZZ_NODE "BLEVEL 128\nL3EXCLUDE Q3XYZ\n"
              "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "INTERFACE 2\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID link 1\nINTERFACENUM 1\nQUALITY 200\nMINQUAL 10\nENDPORT\n"
              "PORT 2\nID quiet\nINTERFACENUM 2\nQUALITY 0\nENDPORT\n";

// IPv4 carried by NET/ROM: the data behind the extension header, never
// more than a record can carry.
void check_ip(Port*, const uint8_t* data, int len, int) {
    if (len < 0 || len > 0x3FF || (len > 0 && !data)) std::abort();
}

// Every route's count of referencing slots is the number of slots naming
// it; the indexes agree with the list; the used slot is in range.
void check_tables() {
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r)) {
        int refs = 0;
        for (NetromNode* n = g_nr_nodes; n; n = list_next(n))
            for (const NodeRouteSlot& s : n->slots)
                if (!(s.flags & SLOT_DIRECT) && s.route == r) refs++;
        if (refs != r->nodes_via) std::abort();
    }
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n))
        if (n->used_slot < -1 || n->used_slot >= NODE_SLOTS) std::abort();
    if (node_index_check() != 0) std::abort();
}

void pass_time(int ticks) {
    for (int i = 0; i < ticks; i++) {
        s_now_ms += TICK_MS;
        timer_poll_at(s_now_ms);
        l3_fair_send();
        if (i % 18 == 17) {
            g_uptime_seconds++;
            g_node_time++;
            nr_timer_second();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    fuzz::publish_all_feeds();
    g_save_nodes = 0; // the obsolescence pass saves no node file here: it has its own target
    fuzz::start_output_sink();
    s_port[0] = port_find(1);
    s_port[1] = port_find(2);
    if (!s_port[0] || !s_port[1]) std::abort();
    const char* calls[8] = {"Q3NBR",   "Q3NBR-1", "Q3XYZ", "Q1NOD",
                            "Q1NOD-7", "NODES",   "Q4ABC", "Q5DST-15"};
    for (int i = 0; i < 8; i++)
        if (ax25_addr_from_text(s_neighbours[i], calls[i]) != 1) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::reset_ax25();
    nr_cleanup();
    g_cfg.max_nodes = 12; // small enough that the table fills and evicts
    g_cfg.max_routes = 6;
    if (nr_init() != 0) std::abort();
    nr_rand_seed(1);
    g_nr_hooks.ip_input = check_ip;
    // A local node of this node's own, advertised and delivered to.
    uint8_t local[AX25_ADDR_LEN];
    ax25_addr_from_text(local, "Q1NOD-7");
    node_add_local(local, "LOCAL", 150);
    nr_register_call(local, 50, 0);
    while (!in.empty()) {
        uint8_t head = in.u8();
        int length = in.u16() & 0x3FF;
        Port* port = s_port[(head >> 5) & 1];
        const uint8_t* from = s_neighbours[(head >> 2) & 7];
        size_t got = 0;
        const uint8_t* bytes =
            (head & 3) == 3 ? nullptr : in.take(static_cast<size_t>(length), &got);
        int len = static_cast<int>(got);
        switch (head & 3) {
        case 0:
            l3_input(port, from, bytes, len, L3_FROM_PORT);
            break;
        case 1:
            nr_nodes_receive(from, port, bytes, len);
            break;
        case 2:
            l3_input_frame(nullptr, nullptr, bytes, len, L3_LOOPED);
            break;
        default:
            pass_time(length);
            break;
        }
        check_tables();
    }
    return 0;
}
