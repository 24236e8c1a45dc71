// Layer 4 input driven as neighbours and local sessions would drive it:
// layer 4 frames of any bytes from the far node Q5FAR or another node, to
// the node's call or in transit, the timers running, circuits opened,
// written, read and closed, and unreachable reports. After every step each
// circuit must hold its own rules: a state in range, a window the slots
// can hold, outstanding frames counted by the sequences and queued, held
// frames inside the receive window, the queue count matching the queue.
//
// Input: steps, each [kind] and its fields:
//   0 frame   [bit 0 from Q6OTH, bit 1 in transit, bit 2 no session type]
//             [length] bytes...
//   1 timers  [steps of two seconds]
//   2 connect [service, 0 a plain request]
//   3 send    [length] data (to the first circuit)
//   4 read    (everything the first circuit received)
//   5 close   the first circuit
//   6 report  [reason] [length] the returned layer 4 part (to Q5FAR)
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "base/transport.h"
#include "base/mbuf.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/timer.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "netrom/nr_l4.h"
#include "support.h"

namespace {
uint32_t s_now_ms;
uint8_t s_node[AX25_ADDR_LEN], s_far[AX25_ADDR_LEN], s_other[AX25_ADDR_LEN],
    s_transit[AX25_ADDR_LEN], s_user[AX25_ADDR_LEN];
int s_sessions;

const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID port 1\nINTERFACENUM 1\nQUALITY 200\nPACLEN 200\nENDPORT\n";

void addr(uint8_t* out, const char* text) {
    if (ax25_addr_from_text(out, text) != 1) std::abort();
}

// Frames leave nowhere; every other session request is refused.
int sink(const uint8_t*, const uint8_t*, int, const uint8_t* payload, int length) {
    if (!payload || length < 5 || length > L3_PAYLOAD_MAX) std::abort();
    return 0;
}
int session(int, int, int) {
    return ++s_sessions % 2 ? 0 : -1;
}

void check_circuits() {
    int live = 0;
    for (L4Circuit* c = g_l4_circuits; c; c = list_next(c)) {
        live++;
        if (c->state < L4S_CONNECTING || c->state > L4S_DRAINING) std::abort();
        if (c->window < 1 || c->window > c->slot_mask + 1) std::abort();
        if (c->outstanding > c->window) std::abort();
        if (static_cast<uint8_t>(c->tx_next - c->tx_oldest) != c->outstanding) std::abort();
        if (list_count(c->txq) < c->outstanding) std::abort();
        int32_t queued = 0;
        for (Mbuf* b = c->rxq; b; b = list_next(b))
            queued += b->count;
        if (c->rxq_bytes != queued) std::abort();
        for (int i = 0; i <= c->slot_mask; i++) {
            const L4RecvSlot& s = c->recv_slots[i];
            if (s.buf &&
                !l4_seq_in_window(c->rx_next, s.seq, static_cast<uint8_t>(c->rx_next + c->window)))
                std::abort();
        }
    }
    if (live > 8) std::abort(); // the pool's size
}

void frame(fuzz::Input& in) {
    uint8_t bits = in.u8();
    size_t len;
    const uint8_t* bytes = in.take(in.u8(), &len);
    L3Header h{};
    std::memcpy(h.origin, (bits & 1) ? s_other : s_far, AX25_ADDR_LEN);
    std::memcpy(h.dest, (bits & 2) ? s_transit : s_node, AX25_ADDR_LEN);
    h.ttl = 10;
    int service = (bits & 2) || (bits & 4) ? 0 : 3;
    int taken = l4_input(&h, bytes, static_cast<int>(len), service);
    if (taken != 0 && taken != 1) std::abort();
    if ((bits & 2) && taken) std::abort(); // transit frames are layer 3's
}

void connect(int service) {
    SockAddr remote{}, local{};
    sock_addr_set_netrom(&remote, s_far, s_far, static_cast<uint16_t>(service));
    sock_addr_set_netrom(&local, s_node, s_user, 0);
    l4_connect(nullptr, service, &remote, &local, 0);
}

void report(fuzz::Input& in) {
    int reason = in.u8() % 10;
    size_t len;
    const uint8_t* bytes = in.take(in.u8(), &len);
    L3Header h{};
    std::memcpy(h.origin, s_node, AX25_ADDR_LEN);
    std::memcpy(h.dest, s_far, AX25_ADDR_LEN);
    l4_unreachable(s_other, reason, &h, bytes, static_cast<int>(len));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    addr(s_node, "Q1NOD");
    addr(s_far, "Q5FAR");
    addr(s_other, "Q6OTH");
    addr(s_transit, "Q5DST");
    addr(s_user, "Q1USR");
    // The tables are the target's own fixture: nothing of them belongs in
    // the working folder's saved node file.
    g_save_nodes = 0;
    if (nr_init() < 0) std::abort();
    Port* p = port_find(1);
    Ax25Path path{};
    addr(path.dest, "Q3NBR");
    if (!p || !route_find_or_create(&path, p, 200, 0, 0, 0, 0, HEARD_NODES)) std::abort();
    for (const char* dest : {"Q3NBR", "Q5FAR", "Q5DST"}) {
        NodeUpdate u{};
        addr(u.dest, dest);
        std::memcpy(u.neighbour, path.dest, AX25_ADDR_LEN);
        u.port = 1;
        u.quality = 150;
        if (!node_update(&u)) std::abort();
    }
    g_l4_l3_send = sink;
    transport_session_start_set(session);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    l4_cleanup();
    g_cfg.l4_window = 7;
    g_cfg.max_circuits = 8;
    if (l4_init() < 0) std::abort();
    s_sessions = 0;
    while (!in.empty()) {
        switch (in.u8() % 7) {
        case 0:
            frame(in);
            break;
        case 1:
            for (int n = in.u8(); n > 0; n--) {
                s_now_ms += TICK_MS * 37; // two seconds a step: resends come soon
                timer_poll_at(s_now_ms);
            }
            break;
        case 2:
            connect(in.u8());
            break;
        case 3: {
            size_t len;
            const uint8_t* bytes = in.take(in.u8(), &len);
            Mbuf* b = mbuf_from_data(bytes, static_cast<int>(len));
            if (b && (!g_l4_circuits || l4_send(b, g_l4_circuits->our_cct) < 0)) mbuf_free(b);
            break;
        }
        case 4:
            while (g_l4_circuits)
                if (Mbuf* b = l4_recv(g_l4_circuits->our_cct))
                    mbuf_free(b);
                else
                    break;
            break;
        case 5:
            if (g_l4_circuits) l4_disconnect(g_l4_circuits->our_cct);
            break;
        default:
            report(in);
            break;
        }
        check_circuits();
    }
    return 0;
}
