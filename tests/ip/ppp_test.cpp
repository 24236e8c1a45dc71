// PPP: byte streams into frames, the negotiation automaton on the scaled
// clock, the LCP and IPCP option checks, PAP in both directions, and two
// links negotiating with each other up to IPv4.
#include "support/ip_fixture.h"
#include "support/work_dir.h"

#include "ip/icmp.h"
#include "ip/ppp.h"
#include "link/mon_tap.h"

using namespace iptest;

namespace {
Bytes with_fcs(Bytes f) {
    uint16_t fcs = net_crc16_fcs(f.data(), static_cast<int>(f.size()));
    f.push_back(static_cast<uint8_t>(fcs));
    f.push_back(static_cast<uint8_t>(fcs >> 8));
    return f;
}

Bytes ctl(uint8_t code, uint8_t id, const Bytes& data = {}) {
    Bytes p{code, id, static_cast<uint8_t>((data.size() + 4) >> 8),
            static_cast<uint8_t>(data.size() + 4)};
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// A whole frame with address, control, two-byte protocol and FCS.
Bytes frame(uint16_t proto, const Bytes& info) {
    Bytes f{0xFF, 0x03, static_cast<uint8_t>(proto >> 8), static_cast<uint8_t>(proto)};
    f.insert(f.end(), info.begin(), info.end());
    return with_fcs(f);
}

struct Ctl {
    uint16_t proto = 0;
    uint8_t code = 0, id = 0;
    Bytes data;
};

// A frame the node sent on a frame interface, taken apart.
Ctl parse(const Bytes& f) {
    Ctl c;
    EXPECT_TRUE(net_crc16_fcs_check(f.data(), static_cast<int>(f.size())));
    size_t k = 0;
    if (f.size() > 2 && f[0] == 0xFF && f[1] == 0x03) k = 2;
    if (f[k] & 1) {
        c.proto = f[k++];
    } else {
        c.proto = static_cast<uint16_t>(f[k] << 8 | f[k + 1]);
        k += 2;
    }
    c.code = f[k];
    c.id = f[k + 1];
    c.data.assign(f.begin() + static_cast<long>(k) + 4, f.end() - 2);
    return c;
}

std::vector<Bytes> g_seen; // frames the link handed to the monitor as received
void seen(Port*, int kind, const uint8_t* data, int length) {
    if (kind == MON_KIND_PPP) g_seen.emplace_back(data, data + length);
}

class Ppp : public IpStack {
  protected:
    WorkDir wd; // ppplog.txt goes here
    PppLink* link = nullptr;
    void SetUp() override {
        IpStack::SetUp();
        iface[0].protocol = PR_PPP;
        iface[0].type = IF_UDP; // a frame interface
        port[0]->ipaddress = 0;
        g_seen.clear();
        g_mon_frame_hook = seen;
    }
    void TearDown() override {
        g_mon_frame_hook = nullptr;
        ppp_detach(&iface[0]);
        IpStack::TearDown();
    }
    void attach(bool serial_line = false) {
        if (serial_line) iface[0].type = IF_ASYNC;
        ASSERT_EQ(ppp_attach(port[0], 0), 0);
        link = ppp_link(&iface[0]);
        ASSERT_NE(link, nullptr);
    }
    void start() { ASSERT_EQ(ppp_start(port[0]), 0); }
    void feed(const Bytes& f) { ppp_rx_frame(&iface[0], f.data(), static_cast<int>(f.size())); }
    PppFsm& lcp() { return link->fsm[PPP_M_LCP]; }
    PppFsm& ipcp() { return link->fsm[PPP_M_IPCP]; }
    std::vector<Ctl> sent() {
        std::vector<Ctl> out;
        for (const Sent& s : g_out)
            out.push_back(parse(s.data));
        g_out.clear();
        return out;
    }
    void advance_ticks(uint32_t ticks) {
        static uint32_t now = 0;
        now += ticks * 55;
        timer_poll_at(now);
    }
};
} // namespace

TEST_F(Ppp, ByteStreamsBecomeFrames) {
    attach(true);
    const Bytes good = frame(PPP_LCP, ctl(PPPC_DISC_REQ, 1, {0, 0, 0, 0}));
    auto stuffed = [](const Bytes& f) {
        Bytes out(2 * f.size() + 2);
        out.resize(static_cast<size_t>(
            ppp_stuff(f.data(), static_cast<int>(f.size()), 0xFFFFFFFFu, out.data())));
        return out;
    };
    Bytes big(link->rxsize + 10, 0x41);
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Bytes> frames; // as handed up, FCS included
    } cases[] = {
        {"a stuffed frame", stuffed(good), {good}},
        {"escapes undone", {0x7E, 0x7D, 0x5E, 0x7D, 0x5D, 0x41, 0x7E}, {{0x7E, 0x7D, 0x41}}},
        {"unescaped control characters are dropped",
         {0x7E, 0x41, 0x11, 0x42, 0x13, 0x43, 0x7E},
         {{0x41, 0x42, 0x43}}},
        {"escape then flag aborts",
         {0x7E, 0x41, 0x42, 0x43, 0x7D, 0x7E, 0x44, 0x45, 0x46, 0x7E},
         {{0x44, 0x45, 0x46}}},
        {"fewer than 3 bytes are no frame", {0x7E, 0x41, 0x42, 0x7E, 0x7E}, {}},
        {"an overlong frame is dropped whole, the next one kept",
         [&] {
             Bytes s{0x7E};
             s.insert(s.end(), big.begin(), big.end());
             s.insert(s.end(), {0x7E, 0x51, 0x52, 0x53, 0x7E});
             return s;
         }(),
         {{0x51, 0x52, 0x53}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_seen.clear();
        for (uint8_t b : c.stream)
            ppp_rx_byte(&iface[0], b);
        EXPECT_EQ(g_seen, c.frames);
    }
    // Stuffing escapes flag, escape and every mapped control character.
    EXPECT_EQ(stuffed({0x7E, 0x7D, 0x01, 0x20}),
              (Bytes{0x7E, 0x7D, 0x5E, 0x7D, 0x5D, 0x7D, 0x21, 0x20, 0x7E}));
    Bytes out(8);
    const Bytes ctl1{0x01, 0x11};
    out.resize(static_cast<size_t>(ppp_stuff(ctl1.data(), 2, 0x00000002u, out.data())));
    EXPECT_EQ(out, (Bytes{0x7E, 0x7D, 0x21, 0x11, 0x7E}));
}

TEST_F(Ppp, FramesThatFailTheirChecksAreDroppedUnanswered) {
    attach();
    start();
    g_out.clear();
    Bytes bad = frame(PPP_LCP, ctl(PPPC_CONF_REQ, 1));
    bad[5] ^= 1;
    struct Case {
        const char* name;
        Bytes f;
        uint32_t PppLink::*counter;
    } cases[] = {
        {"bad FCS", bad, &PppLink::bad_fcs},
        {"nothing but the FCS", with_fcs({0xFF}), &PppLink::dropped},
        {"address and control only", with_fcs({0xFF, 0x03}), &PppLink::dropped},
        {"compressed before LCP is open", with_fcs({0xC0, 0x21, 1, 1, 0, 4}), &PppLink::dropped},
        {"even second protocol byte", with_fcs({0xFF, 0x03, 0xC0, 0x20, 1, 1, 0, 4}),
         &PppLink::dropped},
        {"unknown protocol during establishment", frame(0x0057, {1, 2, 3}), &PppLink::dropped},
        {"IPCP before the network phase", frame(PPP_IPCP, ctl(PPPC_CONF_REQ, 1)),
         &PppLink::dropped},
        {"IPv4 before IPCP is open", frame(PPP_IP, datagram({}, icmp(ICMP_ECHO, 0))),
         &PppLink::dropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t before = link->*c.counter;
        feed(c.f);
        EXPECT_EQ(link->*c.counter, before + 1);
        EXPECT_TRUE(g_out.empty());
    }
    EXPECT_EQ(lcp().state, PPPS_REQ_SENT);
}

namespace {
// A protocol whose handlers only count and accept.
struct Calls {
    int started, up, down, finished, built;
} g_calls;
void c_started(PppFsm*) {
    g_calls.started++;
}
void c_up(PppFsm*) {
    g_calls.up++;
}
void c_down(PppFsm*) {
    g_calls.down++;
}
void c_finished(PppFsm*) {
    g_calls.finished++;
}
int c_request(PppFsm* f, uint8_t id, const uint8_t*, int) {
    ppp_send_ctl(f, PPPC_CONF_ACK, id, nullptr, 0);
    return 0;
}
int c_accept(PppFsm*, const uint8_t*, int) {
    return 0;
}
void c_build(PppFsm* f) {
    g_calls.built++;
    ppp_send_ctl(f, PPPC_CONF_REQ, 0, nullptr, 0);
}
constexpr PppFsmOps k_test_ops = {"Test",   0x8021,     3000,      c_started, c_up,
                                  c_down,   c_finished, c_request, c_accept,  c_accept,
                                  c_accept, c_build,    nullptr};
} // namespace

TEST_F(Ppp, AutomatonMovesByStateAndEvent) {
    attach();
    PppFsm& f = ipcp();
    void* saved_options = f.options;
    f.ops = &k_test_ops;
    enum Ev { UP, DOWN, OPEN, CLOSE, TIMEOUT, PACKET };
    struct Case {
        const char* name;
        uint8_t state;
        Ev ev;
        Bytes packet;  // for PACKET
        uint8_t retry; // before the event
        uint8_t next;
        Calls calls;                // started, up, down, finished, built
        std::vector<uint8_t> codes; // sent, in order
        bool timer_running;
    } cases[] = {
        {"Initial up", PPPS_INITIAL, UP, {}, 10, PPPS_CLOSED, {}, {}, false},
        {"Starting up",
         PPPS_STARTING,
         UP,
         {},
         0,
         PPPS_REQ_SENT,
         {0, 0, 0, 0, 1},
         {PPPC_CONF_REQ},
         true},
        {"Initial open", PPPS_INITIAL, OPEN, {}, 0, PPPS_STARTING, {1, 0, 0, 0, 0}, {}, false},
        {"Closed open",
         PPPS_CLOSED,
         OPEN,
         {},
         0,
         PPPS_REQ_SENT,
         {0, 0, 0, 0, 1},
         {PPPC_CONF_REQ},
         true},
        {"Opened down", PPPS_OPENED, DOWN, {}, 0, PPPS_STARTING, {0, 0, 1, 0, 0}, {}, false},
        {"Stopped down", PPPS_STOPPED, DOWN, {}, 0, PPPS_STARTING, {1, 0, 0, 0, 0}, {}, false},
        {"Opened close",
         PPPS_OPENED,
         CLOSE,
         {},
         0,
         PPPS_CLOSING,
         {0, 0, 1, 0, 0},
         {PPPC_TERM_REQ},
         true},
        {"Starting close", PPPS_STARTING, CLOSE, {}, 0, PPPS_INITIAL, {0, 0, 0, 1, 0}, {}, false},
        {"Req-Sent timeout",
         PPPS_REQ_SENT,
         TIMEOUT,
         {},
         3,
         PPPS_REQ_SENT,
         {0, 0, 0, 0, 1},
         {PPPC_CONF_REQ},
         true},
        {"Ack-Rcvd timeout",
         PPPS_ACK_RCVD,
         TIMEOUT,
         {},
         3,
         PPPS_REQ_SENT,
         {0, 0, 0, 0, 1},
         {PPPC_CONF_REQ},
         true},
        {"Req-Sent out of retries", PPPS_REQ_SENT, TIMEOUT, {}, 0, PPPS_STOPPED, {}, {}, false},
        {"Stopping out of retries",
         PPPS_STOPPING,
         TIMEOUT,
         {},
         0,
         PPPS_STOPPED,
         {0, 0, 0, 1, 0},
         {},
         false},
        {"Closing out of retries",
         PPPS_CLOSING,
         TIMEOUT,
         {},
         0,
         PPPS_CLOSED,
         {0, 0, 0, 1, 0},
         {},
         false},
        {"Closed request",
         PPPS_CLOSED,
         PACKET,
         ctl(PPPC_CONF_REQ, 9),
         0,
         PPPS_CLOSED,
         {},
         {PPPC_TERM_ACK},
         false},
        {"Req-Sent request",
         PPPS_REQ_SENT,
         PACKET,
         ctl(PPPC_CONF_REQ, 9),
         0,
         PPPS_ACK_SENT,
         {},
         {PPPC_CONF_ACK},
         false},
        {"Ack-Rcvd request",
         PPPS_ACK_RCVD,
         PACKET,
         ctl(PPPC_CONF_REQ, 9),
         0,
         PPPS_OPENED,
         {0, 1, 0, 0, 0},
         {PPPC_CONF_ACK},
         false},
        {"Stopped request",
         PPPS_STOPPED,
         PACKET,
         ctl(PPPC_CONF_REQ, 9),
         0,
         PPPS_ACK_SENT,
         {0, 0, 0, 0, 1},
         {PPPC_CONF_REQ, PPPC_CONF_ACK},
         true},
        {"Opened request",
         PPPS_OPENED,
         PACKET,
         ctl(PPPC_CONF_REQ, 9),
         0,
         PPPS_ACK_SENT,
         {0, 0, 1, 0, 1},
         {PPPC_CONF_ACK, PPPC_CONF_REQ},
         true},
        {"Req-Sent ack of the last request",
         PPPS_REQ_SENT,
         PACKET,
         ctl(PPPC_CONF_ACK, 0x40),
         0,
         PPPS_ACK_RCVD,
         {},
         {},
         false},
        {"Req-Sent ack of another request",
         PPPS_REQ_SENT,
         PACKET,
         ctl(PPPC_CONF_ACK, 0x41),
         0,
         PPPS_REQ_SENT,
         {},
         {},
         false},
        {"Ack-Sent ack",
         PPPS_ACK_SENT,
         PACKET,
         ctl(PPPC_CONF_ACK, 0x40),
         0,
         PPPS_OPENED,
         {0, 1, 0, 0, 0},
         {},
         false},
        {"Ack-Rcvd second ack",
         PPPS_ACK_RCVD,
         PACKET,
         ctl(PPPC_CONF_ACK, 0x40),
         1,
         PPPS_REQ_SENT,
         {0, 0, 0, 0, 1},
         {PPPC_CONF_REQ},
         true},
        {"Req-Sent nak",
         PPPS_REQ_SENT,
         PACKET,
         ctl(PPPC_CONF_NAK, 0x40),
         0,
         PPPS_REQ_SENT,
         {0, 0, 0, 0, 1},
         {PPPC_CONF_REQ},
         true},
        {"Opened terminate",
         PPPS_OPENED,
         PACKET,
         ctl(PPPC_TERM_REQ, 7),
         2,
         PPPS_STOPPING,
         {0, 0, 1, 0, 0},
         {PPPC_TERM_ACK},
         true},
        {"Ack-Sent terminate",
         PPPS_ACK_SENT,
         PACKET,
         ctl(PPPC_TERM_REQ, 7),
         0,
         PPPS_REQ_SENT,
         {},
         {PPPC_TERM_ACK},
         false},
        {"Closing terminate-ack",
         PPPS_CLOSING,
         PACKET,
         ctl(PPPC_TERM_ACK, 7),
         0,
         PPPS_CLOSED,
         {0, 0, 0, 1, 0},
         {},
         false},
        {"Stopping terminate-ack",
         PPPS_STOPPING,
         PACKET,
         ctl(PPPC_TERM_ACK, 7),
         0,
         PPPS_STOPPED,
         {0, 0, 0, 1, 0},
         {},
         false},
        {"Opened code-reject",
         PPPS_OPENED,
         PACKET,
         ctl(PPPC_CODE_REJ, 7, {1, 1, 0, 4}),
         0,
         PPPS_STOPPING,
         {0, 0, 1, 0, 0},
         {PPPC_TERM_REQ},
         true},
        {"Req-Sent code-reject",
         PPPS_REQ_SENT,
         PACKET,
         ctl(PPPC_CODE_REJ, 7, {1, 1, 0, 4}),
         0,
         PPPS_STOPPED,
         {0, 0, 0, 1, 0},
         {},
         false},
        {"unknown code",
         PPPS_REQ_SENT,
         PACKET,
         ctl(13, 7, {1, 2}),
         0,
         PPPS_REQ_SENT,
         {},
         {PPPC_CODE_REJ},
         false},
        {"echo request is LCP's",
         PPPS_OPENED,
         PACKET,
         ctl(PPPC_ECHO_REQ, 7, {0, 0, 0, 1}),
         0,
         PPPS_OPENED,
         {},
         {PPPC_CODE_REJ},
         false},
        {"length field past the data",
         PPPS_REQ_SENT,
         PACKET,
         {PPPC_CONF_REQ, 9, 0, 9, 1},
         0,
         PPPS_REQ_SENT,
         {},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls = {};
        g_out.clear();
        timer_stop(&f.timer);
        f.state = c.state;
        f.retry = c.retry;
        f.last_id = 0x40;
        f.req_length = 0;
        f.req_crc = net_crc16_fcs(nullptr, 0);
        link->next_id = 0x40;
        switch (c.ev) {
        case UP:
            ppp_fsm_up(&f);
            break;
        case DOWN:
            ppp_fsm_down(&f);
            break;
        case OPEN:
            ppp_fsm_open(&f);
            break;
        case CLOSE:
            ppp_fsm_close(&f);
            break;
        case TIMEOUT:
            ppp_fsm_timeout(&f);
            break;
        case PACKET:
            ppp_fsm_input(&f, c.packet.data(), static_cast<int>(c.packet.size()));
            break;
        }
        EXPECT_STREQ(ppp_state_name(f.state), ppp_state_name(c.next));
        EXPECT_EQ(g_calls.started, c.calls.started);
        EXPECT_EQ(g_calls.up, c.calls.up);
        EXPECT_EQ(g_calls.down, c.calls.down);
        EXPECT_EQ(g_calls.finished, c.calls.finished);
        EXPECT_EQ(g_calls.built, c.calls.built);
        std::vector<uint8_t> codes;
        for (const Ctl& s : sent()) {
            EXPECT_EQ(s.proto, 0x8021);
            codes.push_back(s.code);
        }
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(f.timer.state == TIMER_RUNNING, c.timer_running);
    }
    timer_stop(&f.timer);
    f.ops = &g_ipcp_ops;
    f.options = saved_options;
}

TEST_F(Ppp, UnansweredRequestsStopAfterTenAndATerminatedLinkReachesStopped) {
    attach();
    link->log_level = 4;
    start();
    // Ten requests 55 ticks apart, then Stopped.
    std::vector<Ctl> all = sent();
    for (int k = 0; k < 12; k++) {
        advance_ticks(55);
        for (const Ctl& c : sent())
            all.push_back(c);
    }
    ASSERT_EQ(all.size(), 10u);
    for (const Ctl& c : all)
        EXPECT_EQ(c.code, PPPC_CONF_REQ);
    EXPECT_EQ(lcp().state, PPPS_STOPPED);

    // The peer opens the link, then terminates it: Terminate-Ack, and one
    // restart period later the machine is Stopped, not left in Stopping.
    feed(frame(PPP_LCP, ctl(PPPC_CONF_REQ, 1)));
    uint32_t m = lcp_block(link)->local_work.magic;
    Bytes ours{5,
               6,
               static_cast<uint8_t>(m >> 24),
               static_cast<uint8_t>(m >> 16),
               static_cast<uint8_t>(m >> 8),
               static_cast<uint8_t>(m),
               7,
               2,
               8,
               2};
    feed(frame(PPP_LCP, ctl(PPPC_CONF_ACK, lcp().last_id, ours)));
    ASSERT_EQ(lcp().state, PPPS_OPENED);
    EXPECT_EQ(link->phase, PPP_NETWORK);
    g_out.clear();
    feed(frame(PPP_LCP, ctl(PPPC_TERM_REQ, 3)));
    std::vector<Ctl> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].code, PPPC_TERM_ACK);
    EXPECT_EQ(s[0].id, 3);
    EXPECT_EQ(lcp().state, PPPS_STOPPING);
    advance_ticks(56);
    EXPECT_EQ(lcp().state, PPPS_STOPPED);
    EXPECT_EQ(link->phase, PPP_DEAD);
}

TEST_F(Ppp, LcpAnswersAPeersOptions) {
    attach();
    start();
    uint32_t ours = lcp_block(link)->local_work.magic;
    uint8_t o[4] = {static_cast<uint8_t>(ours >> 24), static_cast<uint8_t>(ours >> 16),
                    static_cast<uint8_t>(ours >> 8), static_cast<uint8_t>(ours)};
    struct Case {
        const char* name;
        Bytes options;
        uint8_t code; // 0: no answer at all
        Bytes answer; // empty: not compared (a fresh magic number)
    } cases[] = {
        {"what slirp asks",
         {1, 4, 0x05, 0xDC, 5, 6, 1, 2, 3, 4, 7, 2, 8, 2},
         PPPC_CONF_ACK,
         {1, 4, 0x05, 0xDC, 5, 6, 1, 2, 3, 4, 7, 2, 8, 2}},
        {"MRU 64", {1, 4, 0, 64}, PPPC_CONF_NAK, {1, 4, 0, 128}},
        {"MRU 9000", {1, 4, 0x23, 0x28}, PPPC_CONF_NAK, {1, 4, 0x10, 0x00}},
        {"reject wins over nak", {1, 4, 0, 64, 13, 3, 9}, PPPC_CONF_REJ, {13, 3, 9}},
        {"quality protocol", {4, 4, 0xC0, 0x25}, PPPC_CONF_REJ, {4, 4, 0xC0, 0x25}},
        // CHAP carries its algorithm after the protocol: told PAP all the same.
        {"CHAP with MD5", {3, 5, 0xC2, 0x23, 5}, PPPC_CONF_NAK, {3, 4, 0xC0, 0x23}},
        {"CHAP without an algorithm", {3, 4, 0xC2, 0x23}, PPPC_CONF_NAK, {3, 4, 0xC0, 0x23}},
        {"authentication without a protocol", {3, 3, 0xC0}, PPPC_CONF_REJ, {3, 3, 0xC0}},
        {"PAP", {3, 4, 0xC0, 0x23}, PPPC_CONF_ACK, {3, 4, 0xC0, 0x23}},
        {"magic 0", {5, 6, 0, 0, 0, 0}, PPPC_CONF_NAK, {}},
        {"our own magic", {5, 6, o[0], o[1], o[2], o[3]}, PPPC_CONF_NAK, {}},
        {"option length 0", {7, 0, 8, 2}, 0, {}},
        {"option length 1", {7, 1, 8, 2}, 0, {}},
        {"option past the end", {5, 6, 1, 2}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_out.clear();
        lcp().state = PPPS_REQ_SENT;
        feed(frame(PPP_LCP, ctl(PPPC_CONF_REQ, 0x33, c.options)));
        std::vector<Ctl> s = sent();
        if (!c.code) {
            EXPECT_TRUE(s.empty());
            continue;
        }
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].code, c.code);
        EXPECT_EQ(s[0].id, 0x33);
        if (!c.answer.empty()) {
            EXPECT_EQ(s[0].data, c.answer);
        } else {
            // A new magic number: non-zero and not ours.
            ASSERT_EQ(s[0].data.size(), 6u);
            uint32_t m = static_cast<uint32_t>(s[0].data[2] << 24 | s[0].data[3] << 16 |
                                               s[0].data[4] << 8 | s[0].data[5]);
            EXPECT_NE(m, 0u);
            EXPECT_NE(m, ours);
        }
    }
}

TEST_F(Ppp, LcpNaksAndRejectsOfOurRequest) {
    attach();
    start();
    const LcpBlock* b = lcp_block(link);
    ASSERT_EQ(b->local_work.flags, lcp_bit(LCP_MAGIC) | lcp_bit(LCP_PFC) | lcp_bit(LCP_ACFC));
    EXPECT_NE(b->local_work.magic, 0u);
    // Out of order: ignored, nothing changes.
    feed(frame(PPP_LCP, ctl(PPPC_CONF_REJ, lcp().last_id, {8, 2, 7, 2})));
    EXPECT_EQ(b->local_work.flags, lcp_bit(LCP_MAGIC) | lcp_bit(LCP_PFC) | lcp_bit(LCP_ACFC));
    // Not ours to reject: ignored.
    feed(frame(PPP_LCP, ctl(PPPC_CONF_REJ, lcp().last_id, {1, 4, 5, 220})));
    EXPECT_EQ(b->local_work.flags, lcp_bit(LCP_MAGIC) | lcp_bit(LCP_PFC) | lcp_bit(LCP_ACFC));
    g_out.clear();
    feed(frame(PPP_LCP, ctl(PPPC_CONF_REJ, lcp().last_id, {7, 2, 8, 2})));
    EXPECT_EQ(b->local_work.flags, lcp_bit(LCP_MAGIC));
    std::vector<Ctl> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].code, PPPC_CONF_REQ);
    EXPECT_EQ(s[0].data.size(), 6u); // the magic number alone
    // A Nak adding an MRU the peer wants us to take, clamped.
    feed(frame(PPP_LCP, ctl(PPPC_CONF_NAK, lcp().last_id, {5, 6, 1, 2, 3, 4, 1, 4, 0, 10})));
    EXPECT_EQ(b->local_work.magic, 0x01020304u);
    EXPECT_TRUE(b->local_work.flags & lcp_bit(LCP_MRU));
    EXPECT_EQ(b->local_work.mru, PPP_MRU_MIN);
}

TEST_F(Ppp, UnknownProtocolsOnAnOpenLinkGetAProtocolRejectWithinThePeersMru) {
    attach();
    start();
    feed(frame(PPP_LCP, ctl(PPPC_CONF_REQ, 1, {1, 4, 0, 128})));
    uint32_t m = lcp_block(link)->local_work.magic;
    feed(frame(PPP_LCP, ctl(PPPC_CONF_ACK, lcp().last_id,
                            {5, 6, static_cast<uint8_t>(m >> 24), static_cast<uint8_t>(m >> 16),
                             static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m), 7, 2, 8, 2})));
    ASSERT_EQ(lcp().state, PPPS_OPENED);
    g_out.clear();
    feed(frame(0x0057, {1, 2, 3}));
    std::vector<Ctl> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].proto, PPP_LCP);
    EXPECT_EQ(s[0].code, PPPC_PROT_REJ);
    EXPECT_EQ(s[0].data, (Bytes{0x00, 0x57, 1, 2, 3}));
    // A long unknown packet is cut to the peer's MRU of 128.
    feed(frame(0x0057, Bytes(600, 0xAB)));
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].data.size() + 4, 128u);
    // Echo-Request in Opened: our magic number and the request's data.
    feed(frame(PPP_LCP, ctl(PPPC_ECHO_REQ, 9, {0, 0, 0, 1, 'x', 'y'})));
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].code, PPPC_ECHO_REP);
    EXPECT_EQ(s[0].id, 9);
    EXPECT_EQ(s[0].data, (Bytes{static_cast<uint8_t>(m >> 24), static_cast<uint8_t>(m >> 16),
                                static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m), 'x', 'y'}));
    // With both compressions agreed, a compressed frame is taken.
    feed(with_fcs({0xC0, 0x21, PPPC_ECHO_REQ, 10, 0, 8, 0, 0, 0, 1}));
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].id, 10);
}

TEST_F(Ppp, IpcpAnswersThePeersAddress) {
    attach();
    IpcpBlock* b = ipcp_block(link);
    auto a4 = [](uint32_t x) {
        return Bytes{static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16),
                     static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x)};
    };
    auto opt = [&](uint8_t type, uint32_t x) {
        Bytes o{type, 6};
        Bytes v = a4(x);
        o.insert(o.end(), v.begin(), v.end());
        return o;
    };
    const uint32_t PEER = addr(10, 0, 2, 2), WANT = addr(10, 9, 9, 9);
    struct Case {
        const char* name;
        uint32_t want_peer;
        Bytes options;
        uint8_t code;
        Bytes answer;
        uint32_t learned; // the peer's address we keep (route made for it)
    } cases[] = {
        {"peer's own address taken", 0, opt(3, PEER), PPPC_CONF_ACK, opt(3, PEER), PEER},
        {"we want another address for it", WANT, opt(3, PEER), PPPC_CONF_NAK, opt(3, WANT), 0},
        {"the address we want", WANT, opt(3, WANT), PPPC_CONF_ACK, opt(3, WANT), WANT},
        {"0.0.0.0 with nothing to give", 0, opt(3, 0), PPPC_CONF_REJ, opt(3, 0), 0},
        {"compression", 0, {2, 6, 0, 0x2D, 15, 1}, PPPC_CONF_REJ, {2, 6, 0, 0x2D, 15, 1}, 0},
        {"a malformed option", 0, {3, 1, 0, 0}, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_out.clear();
        link->phase = PPP_NETWORK;
        ipcp().state = PPPS_REQ_SENT;
        b->rw.address = c.want_peer;
        b->lk.second = 0;
        feed(frame(PPP_IPCP, ctl(PPPC_CONF_REQ, 5, c.options)));
        std::vector<Ctl> s = sent();
        if (!c.code) {
            EXPECT_TRUE(s.empty());
            continue;
        }
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].proto, PPP_IPCP);
        EXPECT_EQ(s[0].code, c.code);
        EXPECT_EQ(s[0].data, c.answer);
        EXPECT_EQ(b->lk.second, c.learned);
    }
}

namespace {
// Two links joined back to back, each frame handed to the other side.
std::vector<Sent> g_wire;
int to_wire(Interface* i, const uint8_t* data, int length) {
    g_wire.push_back({i->number, Bytes(data, data + length)});
    return 0;
}
int g_lookups;
int users(const char* user, char* out, int size) {
    g_lookups++;
    if (strcasecmp(user, "Q1ABC") != 0) return 0;
    std::snprintf(out, static_cast<size_t>(size), "Secret9");
    return 1;
}

class PppPair : public Ppp {
  protected:
    PppLink* other = nullptr;
    void SetUp() override {
        Ppp::SetUp();
        iface[1].protocol = PR_PPP;
        iface[1].type = IF_UDP;
        iface[0].ops.send = iface[1].ops.send = to_wire;
        port[0]->ipaddress = 0;
        port[1]->ipaddress = addr(10, 45, 0, 2);
        g_wire.clear();
        g_ppp_password_lookup = users;
        g_lookups = 0;
        attach();
        ASSERT_EQ(ppp_attach(port[1], 0), 0);
        other = ppp_link(&iface[1]);
        // The far side hands out 10.45.0.9 to whoever asks.
        ipcp_block(other)->rw.address = addr(10, 45, 0, 9);
    }
    void TearDown() override {
        ppp_detach(&iface[1]);
        g_ppp_password_lookup = nullptr;
        Ppp::TearDown();
    }
    // Delivers frames until the wire is quiet.
    void pump() {
        for (int rounds = 0; rounds < 100 && !g_wire.empty(); rounds++) {
            std::vector<Sent> now;
            now.swap(g_wire);
            for (const Sent& s : now) {
                Interface* to = s.iface == 1 ? &iface[1] : &iface[0];
                ppp_rx_frame(to, s.data.data(), static_cast<int>(s.data.size()));
            }
        }
    }
    void start_both() {
        ASSERT_EQ(ppp_start(port[0]), 0);
        ASSERT_EQ(ppp_start(port[1]), 0);
        pump();
    }
};
} // namespace

TEST_F(PppPair, WithoutAuthenticationIpcpOpensAndTheAddressAndRouteFollow) {
    start_both();
    EXPECT_EQ(link->fsm[PPP_M_LCP].state, PPPS_OPENED);
    ASSERT_EQ(link->fsm[PPP_M_IPCP].state, PPPS_OPENED);
    EXPECT_EQ(other->fsm[PPP_M_IPCP].state, PPPS_OPENED);
    // Ours came from the far side's Nak; the route to the peer follows its
    // own request.
    EXPECT_EQ(port[0]->ipaddress, addr(10, 45, 0, 9));
    IpRoute* r = ip_route_find(addr(10, 45, 0, 2), 32);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->port, port[0]);
    // IPv4 flows both ways now, compressed as agreed.
    g_out.clear();
    const Bytes d =
        datagram({.src = addr(10, 45, 0, 9), .dst = addr(10, 45, 0, 2)}, icmp(ICMP_ECHO, 0));
    ASSERT_EQ(ppp_send_ip(port[0], d.data(), static_cast<int>(d.size())), 0);
    ASSERT_EQ(g_wire.size(), 1u);
    EXPECT_EQ(g_wire[0].data[0], 0x21); // no address/control, one-byte protocol
    // Going down puts the port's address back and drops the route.
    ppp_stop(&iface[0]);
    EXPECT_EQ(port[0]->ipaddress, 0u);
    EXPECT_EQ(ip_route_find(addr(10, 45, 0, 2), 32), nullptr);
    EXPECT_EQ(ppp_link(&iface[0]), nullptr);
    link = nullptr;
}

TEST_F(PppPair, PapIsTrackedInEachDirection) {
    struct Case {
        const char* name;
        bool near_requires, far_requires;
        const char* near_user; // what the near side sends when asked
        const char* near_password;
        bool opens;
    } cases[] = {
        {"near authenticates to far", false, true, "Q1ABC", "secret9", true},
        {"far asks with a wrong password", false, true, "Q1ABC", "wrong", false},
        {"unknown user", false, true, "Q9ZZZ", "Secret9", false},
        {"both ways", true, true, "Q1ABC", "Secret9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ppp_detach(&iface[0]);
        ppp_detach(&iface[1]);
        ip_route_clear();
        g_wire.clear();
        ASSERT_EQ(ppp_attach(port[0], 0), 0);
        ASSERT_EQ(ppp_attach(port[1], 0), 0);
        link = ppp_link(&iface[0]);
        other = ppp_link(&iface[1]);
        ipcp_block(other)->rw.address = addr(10, 45, 0, 9);
        char w_auth[] = "auth", w_pap[] = "pap", w_local[] = "local", w_user[] = "user";
        char u1[64], p1[64], u2[] = "Q1ABC", p2[] = "Secret9";
        std::snprintf(u1, sizeof u1, "%s", c.near_user);
        std::snprintf(p1, sizeof p1, "%s", c.near_password);
        char* near_auth[] = {w_local, w_auth, w_pap};
        if (c.near_requires) {
            ASSERT_EQ(lcp_cmd(nullptr, link, 0, 3, near_auth), 0);
        }
        if (c.far_requires) {
            ASSERT_EQ(lcp_cmd(nullptr, other, 0, 3, near_auth), 0);
        }
        char* near_user[] = {w_user, u1, p1};
        char* far_user[] = {w_user, u2, p2};
        ASSERT_EQ(pap_cmd(nullptr, link, 0, 3, near_user), 0);
        ASSERT_EQ(pap_cmd(nullptr, other, 0, 3, far_user), 0);
        start_both();
        EXPECT_EQ(link->fsm[PPP_M_IPCP].state == PPPS_OPENED, c.opens);
        EXPECT_EQ(other->fsm[PPP_M_IPCP].state == PPPS_OPENED, c.opens);
        if (!c.opens) {
            // A refused peer is not let into the network phase and the
            // refused side ends the link.
            EXPECT_NE(other->phase, PPP_NETWORK);
            EXPECT_STREQ(pap_data(link)->message, "Login failed");
            EXPECT_NE(link->fsm[PPP_M_LCP].state, PPPS_OPENED);
        }
    }
    EXPECT_GT(g_lookups, 0);
}

TEST_F(Ppp, TheCommandSetsAndShows) {
    struct Case {
        const char* line;
        const char* expect;
    } cases[] = {
        {"ppp 1 idle 120", "Port 1 PPP Idle Timeout = 120 secs\n"},
        {"ppp 1 log 5", "Port 1 PPP logging level = 5\n"},
        {"ppp 1 lcp local mru 9000", "Port 1 PPP LCP local MRU = 4096\n"},
        {"ppp 1 lcp local auth pap", "Port 1 PPP LCP local authentication: PAP\n"},
        {"ppp 1 ipcp remote address 10.0.0.7", "Port 1 PPP IPCP remote address is 10.0.0.7\n"},
        {"ppp 1 pap user Q1ABC pw", "Port 1 PPP PAP user = Q1ABC, password = pw\n"},
        {"ppp 1 bogus x", "Port 1 PPP subcmds: idle ipcp lcp log pap\n"},
        {"ppp 2 idle 5", "Not a ppp port!\n"},
        {"ppp 9 idle 5", "Invalid port\n"},
    };
    attach();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(ppp_cmd, c.line), c.expect);
    }
    EXPECT_EQ(link->idle_ticks, 2182u);
    EXPECT_EQ(ipcp_block(link)->rw.address, addr(10, 0, 0, 7));
}

TEST(PppMonitor, FramesAndTheirPacketsAreShown) {
    Bytes bad = frame(PPP_LCP, ctl(PPPC_ECHO_REQ, 1, {0, 0, 0, 7}));
    bad.back() ^= 0x55;
    struct Case {
        const char* name;
        Bytes f;
        const char* text;
    } cases[] = {
        {"LCP request",
         frame(PPP_LCP, ctl(PPPC_CONF_REQ, 1, {1,    4,    5, 220, 2, 6, 0, 0, 0, 0, 3, 4,
                                               0xC0, 0x23, 5, 6,   0, 0, 1, 0, 7, 2, 8, 2})),
         "PPP:  len=34 protocol: LCP\nLCP:  CfgReq id=1 len=28 Mru=1500 Accm=0x0 "
         "AuthProt=0xc023MagicNum=0x100 PFC opt=8 optlen=2 \n"},
        {"protocol reject", frame(PPP_LCP, ctl(PPPC_PROT_REJ, 2, {0x80, 0xFD, 1, 1})),
         "PPP:  len=14 protocol: LCP\nLCP:  ProtRej id=2 len=8 protocol=0x80fd\n"},
        {"echo", frame(PPP_LCP, ctl(PPPC_ECHO_REQ, 3, {0, 0, 0, 7})),
         "PPP:  len=14 protocol: LCP\nLCP:  EchoReq id=3 len=8 magic=7\n"},
        {"IPCP",
         frame(PPP_IPCP, ctl(PPPC_CONF_NAK, 4,
                             {3, 6, 10, 0, 2, 15, 129, 6, 10, 0, 2, 3, 2, 6, 0, 0x2D, 15, 1})),
         "PPP:  len=28 protocol: IPCP\nIPCP: CfgNak id=4 len=22 locaddr=10.0.2.15 primdns=10.0.2.3 "
         "cmpr_ptcl=0x2d slots=15 cmpr=1 \n"},
        {"compressed", with_fcs({0x80, 0x21, 13, 5, 0, 4}),
         "PPP:  len=8 (compressed ALL/UI)\tprotocol: IPCP\nIPCP: Code=13 id=5 len=4 \n"},
        {"unknown", frame(0x0057, {1}), "PPP:  len=7 protocol: unknown 0x0057\n"},
        {"bad FCS", bad, ""},
        {"short control packet", frame(PPP_LCP, {1, 2}),
         "PPP:  len=8 protocol: LCP\nLCP:  (bad len)\n"},
        {"option past the end", frame(PPP_LCP, ctl(PPPC_CONF_REQ, 1, {5, 60, 1})),
         "PPP:  len=13 protocol: LCP\nLCP:  CfgReq id=1 len=7 \n"},
    };
    // The FCS of a bad frame is reported with both values.
    char expect_bad[80];
    std::snprintf(expect_bad, sizeof expect_bad, "PPP:  len=14 bad fcs (rcvd=0x%X, calc=0x%X)\n",
                  bad[12] | bad[13] << 8, net_crc16_fcs(bad.data(), 12));
    cases[6].text = expect_bad;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rt::CaptureSession cs;
        ppp_dump(cs.out(), MON_L_SLIP, c.f.data(), static_cast<int>(c.f.size()));
        std::string t = cs.text();
        for (char& ch : t)
            if (ch == '\r') ch = '\n';
        EXPECT_EQ(t, c.text);
    }
    // Without the serial-line layer nothing is shown.
    rt::CaptureSession cs;
    ppp_dump(cs.out(), MON_L_IP, cases[0].f.data(), static_cast<int>(cases[0].f.size()));
    EXPECT_EQ(cs.text(), "");
}
