// Layer 4 on the NET/ROM fixture: frames the circuits send are recorded in
// place of layer 3's l3_send, sessions are made by a fake that only counts
// them, and the 55 ms tick is driven by the test. A "wire" can carry the
// recorded frames back into the node so that two circuits of the same node
// talk to each other as if Q5FAR were the far end.
#pragma once
#include <functional>

#include "base/transport.h"
#include "base/mbuf.h"
#include "base/sockaddr.h"
#include "netrom/nr_l4.h"
#include "nr_fixture.h"

namespace nrtest {

struct L4Sent {
    Bytes origin, dest;
    Bytes l4; // the layer 4 part
    int op() const { return l4.size() > 4 ? l4[4] & 0x0F : -1; }
    int flags() const { return l4.size() > 4 ? l4[4] & 0xF0 : -1; }
    int cct() const { return l4.size() > 1 ? l4[0] | l4[1] << 8 : -1; }
    Bytes data() const { return Bytes(l4.begin() + 5, l4.end()); }
};
inline std::vector<L4Sent> g_l4_sent;
inline int g_l4_send_rc = 0;
inline int record_l3_send(const uint8_t* origin, const uint8_t* dest, int, const uint8_t* payload,
                          int length) {
    g_l4_sent.push_back(
        {Bytes(origin, origin + 7), Bytes(dest, dest + 7), Bytes(payload, payload + length)});
    return g_l4_send_rc;
}
struct SessionMade {
    int service, kind, handle;
};
inline std::vector<SessionMade> g_sessions_made;
inline int g_session_rc = 0;
inline int fake_session(int service, int kind, int handle) {
    g_sessions_made.push_back({service, kind, handle});
    return g_session_rc;
}

// A layer 4 frame: the five header bytes and what follows.
inline Bytes l4(int cct, int b2, int b3, int op, const Bytes& rest = {}) {
    Bytes f{static_cast<uint8_t>(cct), static_cast<uint8_t>(cct >> 8), static_cast<uint8_t>(b2),
            static_cast<uint8_t>(b3), static_cast<uint8_t>(op)};
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}
// A CONN REQ (or REQX with a service) from user@node with the window and
// `extra` bytes behind the 20-byte header.
inline Bytes conn_req(int cct, int window, const char* user, const char* node, int service = -1,
                      const Bytes& extra = {}) {
    Bytes rest{static_cast<uint8_t>(window)};
    Bytes u = addr_of(user), n = addr_of(node);
    rest.insert(rest.end(), u.begin(), u.end());
    rest.insert(rest.end(), n.begin(), n.end());
    rest.insert(rest.end(), extra.begin(), extra.end());
    return service < 0 ? l4(cct, 0, 0, 1, rest) : l4(cct, service & 0xFF, service >> 8, 8, rest);
}

class L4Test : public NetromTest {
  protected:
    Port* p = nullptr;
    uint32_t clock_ms = 1000;
    TransportSessionStart saved_start = nullptr;
    void SetUp() override {
        NetromTest::SetUp();
        p = nr_port(1);
        neighbour("Q3NBR", p, 200);
        update("Q3NBR", "NBR", "Q3NBR", p, 200);
        update("Q5FAR", "FAR", "Q3NBR", p, 150);
        g_l4_sent.clear();
        g_l4_send_rc = 0;
        g_sessions_made.clear();
        g_session_rc = 0;
        g_l4_l3_send = record_l3_send;
        saved_start = transport_session_start_set(fake_session);
        timer_init_clock_at(clock_ms);
    }
    void TearDown() override {
        g_l4_l3_send = l3_send;
        transport_session_start_set(saved_start);
        NetromTest::TearDown();
    }
    // The pool made again with a window setting (slots follow it).
    void remake_pool(int window, int circuits = 20) {
        l4_cleanup();
        g_cfg.l4_window = window;
        g_cfg.max_circuits = circuits;
        ASSERT_EQ(l4_init(), 0);
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; i++) {
            clock_ms += TICK_MS;
            timer_poll_at(clock_ms);
        }
    }
    void seconds(int s) { tick(static_cast<int>(l4_seconds_ticks(s))); }
    // A frame arriving from origin for the local call dest.
    int arrive(const Bytes& frame, const char* origin = "Q5FAR", const char* dest = "Q1NODE",
               int service = 3) {
        L3Header h{};
        std::memcpy(h.origin, addr_of(origin).data(), 7);
        std::memcpy(h.dest, addr_of(dest).data(), 7);
        h.ttl = 10;
        return l4_input(&h, frame.data(), static_cast<int>(frame.size()), service);
    }
    std::vector<L4Sent> take() {
        std::vector<L4Sent> out;
        out.swap(g_l4_sent);
        return out;
    }
    static std::vector<int> ops(const std::vector<L4Sent>& v) {
        std::vector<int> o;
        for (const L4Sent& s : v)
            o.push_back(s.l4[4]);
        return o;
    }
    // An outgoing circuit to Q5FAR answered with CONN ACK (their number
    // 0x0107 and the window given).
    L4Circuit* connected_out(int window, int service = 0) {
        SockAddr remote{}, local{};
        sock_addr_set_netrom(&remote, addr_of("Q5FAR").data(), addr_of("Q5FAR").data(), 0);
        sock_addr_set_netrom(&local, g_nodecall_addr, addr_of("Q1USR").data(), 0);
        int n = l4_connect(nullptr, service, &remote, &local, 0);
        EXPECT_GT(n, 0);
        L4Circuit* c = l4_circuit_find(static_cast<uint16_t>(n));
        if (!c) return nullptr;
        arrive(l4(n, 0x07, 0x01, 2, {static_cast<uint8_t>(window)}));
        EXPECT_EQ(c->state, L4S_CONNECTED);
        take();
        return c;
    }
    // An incoming circuit from Q5USR@Q5FAR (their number 0x0203).
    L4Circuit* connected_in(int window, int service = 3) {
        arrive(conn_req(0x0203, window, "Q5USR", "Q5FAR"), "Q5FAR", "Q1NODE", service);
        L4Circuit* c = l4_circuit_find_their(0x0203, addr_of("Q5FAR").data());
        EXPECT_NE(c, nullptr);
        take();
        return c;
    }
    Bytes read_all(L4Circuit* c) {
        Bytes out;
        while (Mbuf* b = l4_recv(c->our_cct)) {
            out.insert(out.end(), b->data, b->data + b->count);
            mbuf_free(b);
        }
        return out;
    }
    void queue(L4Circuit* c, const std::string& text) {
        ASSERT_EQ(l4_send(mbuf_from_data(text.data(), static_cast<int>(text.size())), c->our_cct),
                  0);
    }
};

} // namespace nrtest
