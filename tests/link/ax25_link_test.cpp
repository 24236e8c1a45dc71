// The connected-mode link layer against a scripted peer: frames go in
// through l2_input exactly as the receive dispatch hands them over, frames
// the node sends are captured at g_l2_frame_output, and the clock moves
// only when a test runs the timers. The peer sends its SSID reserved bits
// as 0, as real stacks do.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/json.h"
#include "node/main.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "base/timer.h"
#include "base/transport.h"
#include "link/ax25_link.h"
#include "link/axroute.h"
#include "link/port.h"
#include "support/pid_swap.h"

namespace {

constexpr uint8_t CMD = AX25_CR_COMMAND, RSP = AX25_CR_RESPONSE, PF = AX25_CRPF_PF;
constexpr uint16_t I = 0xFFFF; // marks an I frame in the peer helpers

struct Out {
    uint16_t control;
    uint8_t crpf;
    int modulo;
    std::string info;
    std::string dest;
};
std::vector<Out> g_out;

int capture(Port*, Ax25Header* h, const uint8_t* info, int len) {
    g_out.push_back({h->control, h->crpf, h->modulo,
                     std::string(reinterpret_cast<const char*>(info), static_cast<size_t>(len)),
                     ax25_addr_text(h->dest)});
    return 0;
}
int no_backlog(const Port*) { return 0; }

int g_sessions_made, g_session_result;
int fake_session(int, int, int) {
    g_sessions_made++;
    return g_session_result;
}
std::string g_l3, g_ip;
int fake_l3(Ax25Link*, const uint8_t* d, int n) {
    g_l3.assign(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
    return AX25_DATA_DONE;
}
int fake_ip(Ax25Link*, const uint8_t* d, int n) {
    g_ip.assign(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
    return AX25_DATA_DONE;
}
constexpr Ax25PidReceiver k_l3_double = {PID_NETROM, "l3 double", nullptr,
                                         nullptr,    fake_l3,     nullptr};
constexpr Ax25PidReceiver k_ip_double = {PID_IP, "ip double", nullptr, nullptr, fake_ip, nullptr};
std::vector<std::pair<uint8_t, uint8_t>> g_changes; // (old, new) states
void note_change(Ax25Link* l, uint8_t old) {
    g_changes.push_back({static_cast<uint8_t>(old & L2_STATE_MASK),
                         static_cast<uint8_t>(l->state & L2_STATE_MASK)});
}

uint16_t s_code(uint16_t control) { return control & 0x0F; }
int nr8(uint16_t c) { return (c >> 5) & 7; }
int nr128(uint16_t c) { return (c >> 9) & 0x7F; }

class L2Link : public ::testing::Test {
protected:
    Port* port = nullptr;
    uint32_t now_ms = 0;
    L2FrameOutput saved_out = g_l2_frame_output;
    L2TxPending saved_pending = g_l2_tx_pending;
    TransportSessionStart saved_start = nullptr;
    uint32_t saved_mode = g_mode;

    void SetUp() override {
        timer_reset();
        timer_init_clock_at(0);
        ASSERT_EQ(l2_init(), 0);
        port = port_alloc(1);
        ASSERT_NE(port, nullptr);
        port->t3_ms = 180000;
        port->cflags = 0x01 | 0x10;
        uint8_t node[AX25_ADDR_LEN];
        ASSERT_GE(ax25_addr_from_text(node, "Q0NODE"), 0);
        ASSERT_EQ(ax25_listen_add(&port->registry, node, LISTEN_CONNECT, 2, nullptr, 0, 0), 0);
        g_l2_frame_output = capture;
        g_l2_tx_pending = no_backlog;
        ASSERT_EQ(l2_state_subscribe(note_change), 0);
        saved_start = transport_session_start_set(fake_session);
        g_out.clear();
        g_changes.clear();
        g_sessions_made = g_session_result = 0;
        g_l3.clear();
        g_ip.clear();
    }
    void TearDown() override {
        l2_deinit();
        ax25_listen_free_all(&port->registry);
        port_free_all();
        timer_reset();
        g_l2_frame_output = saved_out;
        g_l2_tx_pending = saved_pending;
        l2_state_unsubscribe(note_change);
        transport_session_start_set(saved_start);
        g_mode = saved_mode;
    }

    // One frame from the peer Q1ABC to Q0NODE. crpf as in Ax25Header;
    // a control of I means an I frame numbered ns/nr.
    void peer_raw(uint16_t control, uint8_t crpf, const std::string& info, int modulo = 8,
                  const char* from = "Q1ABC") {
        Ax25Header h;
        std::memset(&h, 0, sizeof h);
        ax25_addr_from_text(h.dest, "Q0NODE");
        ax25_addr_from_text(h.source, from);
        h.control = control;
        h.crpf = crpf;
        h.modulo = static_cast<uint8_t>(modulo);
        uint8_t frame[400];
        int n = ax25_frame_encode(&h, reinterpret_cast<const uint8_t*>(info.data()),
                                  static_cast<int>(info.size()), frame, sizeof frame);
        ASSERT_GT(n, 0);
        frame[6] &= static_cast<uint8_t>(~AX25_SSID_RESERVED);
        frame[13] &= static_cast<uint8_t>(~AX25_SSID_RESERVED);
        Ax25Header parsed;
        ASSERT_GT(ax25_hdr_parse(&parsed, frame, n, 0), 0);
        l2_input(port, &parsed, frame, n, ax25_listen_find(port->registry, parsed.dest));
    }
    void peer_u(uint16_t code, uint8_t crpf, const std::string& info = "") {
        peer_raw(ax25_ctrl_u(code, crpf & PF), crpf, info);
    }
    void peer_s(uint16_t code, int nr, uint8_t crpf, int modulo = 8) {
        peer_raw(ax25_ctrl_s(code, nr, crpf & PF, modulo), crpf, "", modulo);
    }
    void peer_i(int ns, int nr, const std::string& data, uint8_t crpf = CMD, int modulo = 8) {
        peer_raw(ax25_ctrl_i(ns, nr, crpf & PF, modulo), crpf, data, modulo);
    }
    static std::string text(const std::string& s) { return std::string("\xF0", 1) + s; }

    void ticks(int n) {
        for (int i = 0; i < n; i++) {
            now_ms += TICK_MS;
            timer_poll_at(now_ms);
        }
    }
    // Runs the timers until the link's T1 has expired once more.
    void t1_expiry(Ax25Link* l) { ticks(static_cast<int>(l->t1.remaining)); }

    Ax25Link* link() { return g_links; }

    // A link the peer opened with SABM (or SABME on a modulo-128 port).
    Ax25Link* accepted(bool mod128 = false) {
        if (mod128) port->maxframe = 8;
        peer_u(mod128 ? AX25_CTL_SABME : AX25_CTL_SABM, CMD | PF);
        Ax25Link* l = link();
        EXPECT_NE(l, nullptr);
        if (l) {
            EXPECT_EQ(l->state, L2_CONNECTED);
        }
        g_out.clear();
        return l;
    }
    int queue(Ax25Link* l, int frames) {
        for (int i = 0; i < frames; i++) {
            std::string d = "frame" + std::to_string(i);
            if (l2_queue_data(l, 0xF0, reinterpret_cast<const uint8_t*>(d.data()),
                              static_cast<int>(d.size())) < 0)
                return -1;
        }
        return 0;
    }
    int count_of(uint16_t type) const {
        int n = 0;
        for (const Out& o : g_out)
            if ((ax25_ctrl_is_u(o.control) ? (o.control & 0xEF) : ax25_ctrl_is_i(o.control) ? 0 : o.control & 0x0F) ==
                type)
                n++;
        return n;
    }
    std::string rxq_text(Ax25Link* l) {
        std::string s;
        for (Mbuf* b = l->rxq; b; b = b->next) s.append(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->count));
        return s;
    }
};

// ---- set-up, U frames and the state machine ----

TEST_F(L2Link, SabmIsAcceptedAndSabmeOnlyWithAWideNeighbour) {
    peer_u(AX25_CTL_SABM, CMD | PF);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].control, AX25_CTL_UA | AX25_CTL_PF8);
    EXPECT_EQ(g_out[0].crpf & 3, RSP);
    ASSERT_NE(link(), nullptr);
    EXPECT_EQ(link()->mask, 7);
    EXPECT_EQ(link()->reason, L2R_CONNECTED8);
    EXPECT_EQ(link()->flags & L2F_INCOMING, L2F_INCOMING);
    EXPECT_EQ(link()->t3.state, TIMER_RUNNING);
    l2_link_free(link());
    axr_free_all();
    ASSERT_EQ(axr_init(), 0);

    // Port maxframe 3: the neighbour cannot use modulo 128.
    g_out.clear();
    peer_u(AX25_CTL_SABME, CMD | PF, "");
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].control, AX25_CTL_DM | AX25_CTL_PF8);
    EXPECT_EQ(link(), nullptr);
    EXPECT_EQ(g_l2_stats.refused, 1u);
    axr_free_all();
    ASSERT_EQ(axr_init(), 0);

    port->maxframe = 8;
    g_out.clear();
    peer_u(AX25_CTL_SABME, CMD | PF);
    ASSERT_NE(link(), nullptr);
    EXPECT_EQ(g_out[0].control, AX25_CTL_UA | AX25_CTL_PF8);
    EXPECT_EQ(link()->mask, 127);
    EXPECT_NE(link()->reseq, nullptr);
    EXPECT_EQ(link()->reason, L2R_CONNECTED128);
}

TEST_F(L2Link, SabmWithoutCBitsMakesAVersion1LinkThatT3NeverPolls) {
    peer_u(AX25_CTL_SABM, PF); // neither C bit
    Ax25Link* l = link();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->version, 1);
    g_out.clear();
    ticks(static_cast<int>(l->t3.duration) + 10);
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(l->state, L2_CONNECTED);
}

TEST_F(L2Link, RepeatedSabmsAreAnsweredAndTheEleventhDropsUnsentData) {
    Ax25Link* l = accepted();
    l->state |= L2C_PEER_BUSY; // keep the data queued
    ASSERT_EQ(queue(l, 3), 0);
    for (int i = 0; i < 10; i++) peer_u(AX25_CTL_SABM, CMD | PF);
    EXPECT_EQ(count_of(AX25_CTL_UA), 10);
    EXPECT_EQ(l->sabm_count, 10);
    l->state |= L2C_PEER_BUSY;
    EXPECT_EQ(list_count(l->txq), 3);
    peer_u(AX25_CTL_SABM, CMD | PF);
    EXPECT_EQ(l->sabm_count, 10);
    EXPECT_EQ(l->txq, nullptr);
    EXPECT_EQ(l->state & L2_STATE_MASK, L2_CONNECTED);
    peer_s(AX25_CTL_RR, 0, RSP);
    EXPECT_EQ(l->sabm_count, 0);
}

// Every subscriber hears each change, in the order they subscribed, once
// however often it subscribed; one that left hears nothing more; the list
// is bounded.
std::string g_order;
void first_listener(Ax25Link*, uint8_t) {
    g_order += 'a';
}
void second_listener(Ax25Link*, uint8_t) {
    g_order += 'b';
}
void filler(Ax25Link*, uint8_t) {}
int g_fills[L2_STATE_LISTENERS_MAX];
template <int N> void fill(Ax25Link*, uint8_t) {
    g_fills[N]++;
}

TEST_F(L2Link, StateChangesReachEverySubscriberInOrder) {
    g_order.clear();
    ASSERT_EQ(l2_state_subscribe(first_listener), 0);
    ASSERT_EQ(l2_state_subscribe(second_listener), 0);
    ASSERT_EQ(l2_state_subscribe(first_listener), 0);
    accepted();
    EXPECT_EQ(g_order, "ab");
    ASSERT_EQ(g_changes.size(), 1u);
    EXPECT_EQ(g_changes[0], std::make_pair(uint8_t(L2_UNCONNECTED), uint8_t(L2_CONNECTED)));
    l2_state_unsubscribe(first_listener);
    peer_u(AX25_CTL_DISC, CMD | PF);
    EXPECT_EQ(g_order, "abb");
    l2_state_unsubscribe(second_listener);

    // Fill what is left of the list (note_change and whatever the node's
    // own wiring subscribed hold the rest): one more is refused.
    std::vector<L2StateListener> added;
    const L2StateListener k_fillers[] = {fill<0>, fill<1>, fill<2>, fill<3>,
                                         fill<4>, fill<5>, fill<6>, fill<7>};
    for (L2StateListener f : k_fillers)
        if (l2_state_subscribe(f) == 0) added.push_back(f);
    EXPECT_LT(added.size(), std::size(k_fillers));
    EXPECT_EQ(l2_state_subscribe(filler), -1);
    for (L2StateListener f : added)
        l2_state_unsubscribe(f);
    EXPECT_EQ(l2_state_subscribe(filler), 0);
    l2_state_unsubscribe(filler);
}

TEST_F(L2Link, DiscEndsTheLinkWithFEqualToP) {
    for (uint8_t p : {uint8_t(0), PF}) {
        g_changes.clear();
        accepted();
        peer_u(AX25_CTL_DISC, CMD | p);
        ASSERT_EQ(g_out.size(), 1u) << int(p);
        EXPECT_EQ(g_out[0].control, AX25_CTL_UA | (p ? AX25_CTL_PF8 : 0));
        EXPECT_EQ(link(), nullptr);
        ASSERT_FALSE(g_changes.empty());
        EXPECT_EQ(g_changes.back().second, L2_UNCONNECTED);
    }
    // No link: a DISC with P gets DM, without P nothing.
    g_out.clear();
    peer_u(AX25_CTL_DISC, CMD);
    EXPECT_TRUE(g_out.empty());
    peer_u(AX25_CTL_DISC, CMD | PF);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].control, AX25_CTL_DM | AX25_CTL_PF8);
}

TEST_F(L2Link, UiWithPIsAnsweredWithReadinessTestAndStrayXidAreRejected) {
    Ax25Link* l = accepted();
    peer_u(AX25_CTL_UI, CMD, text("hi"));
    EXPECT_TRUE(g_out.empty());
    peer_u(AX25_CTL_UI, CMD | PF, text("hi"));
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(s_code(g_out[0].control), AX25_CTL_RR);
    EXPECT_EQ(g_out[0].crpf, RSP | PF);

    // Only I, UI and FRMR may carry information.
    struct {
        uint16_t code;
        const char* info;
        uint8_t reasons;
        uint8_t crpf;
    } cases[] = {{AX25_CTL_TEST, "ping", L2_FRMR_W | L2_FRMR_X, CMD | PF},
                 {AX25_CTL_TEST, "", L2_FRMR_W, CMD | PF},
                 // This node never asks, so an XID response answers nothing.
                 {AX25_CTL_XID, "\x82\x80\x00\x00", L2_FRMR_W | L2_FRMR_X, RSP | PF}};
    for (auto& c : cases) {
        g_out.clear();
        peer_u(c.code, c.crpf, c.info);
        ASSERT_EQ(g_out.size(), 1u) << c.code;
        EXPECT_EQ(g_out[0].control & 0xEF, AX25_CTL_FRMR);
        ASSERT_EQ(g_out[0].info.size(), 3u);
        EXPECT_EQ(static_cast<uint8_t>(g_out[0].info[0]), (c.code | AX25_CTL_PF8) & 0xFF);
        EXPECT_EQ(g_out[0].info[2], c.reasons);
        EXPECT_EQ(l->state, L2_FRMR_SENT);
        EXPECT_EQ(l->t1.state, TIMER_RUNNING); // repeated until the peer resets
        g_out.clear();
        t1_expiry(l);
        ASSERT_EQ(g_out.size(), 1u);
        EXPECT_EQ(g_out[0].control & 0xEF, AX25_CTL_FRMR);
        // Polls in the FRMR state get the same FRMR again; SABM recovers.
        g_out.clear();
        peer_s(AX25_CTL_RR, 0, CMD | PF);
        ASSERT_EQ(g_out.size(), 1u);
        EXPECT_EQ(g_out[0].control & 0xEF, AX25_CTL_FRMR);
        peer_u(AX25_CTL_SABM, CMD | PF);
        EXPECT_EQ(l->state, L2_CONNECTED);
    }
}

TEST_F(L2Link, IFrameWithoutDataIsRejectedAsInvalid) {
    Ax25Link* l = accepted();
    peer_i(0, 0, std::string("\xF0", 1));
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].control & 0xEF, AX25_CTL_FRMR);
    EXPECT_EQ(g_out[0].info[2], L2_FRMR_W | L2_FRMR_X);
    EXPECT_EQ(l->state, L2_FRMR_SENT);
    peer_u(AX25_CTL_SABM, CMD | PF);
    EXPECT_EQ(l->state, L2_CONNECTED);
}

// A received FRMR is read only as far as it goes: its N(R) needs the whole
// field of the link's modulo and is taken from the V(R) byte.
TEST_F(L2Link, ReceivedFrmrOfEveryLengthReestablishes) {
    struct Case {
        bool mod128;
        std::string info;
        bool acks; // the two outstanding frames are acknowledged
    };
    // Modulo 8: byte 1 = V(S) * 2 + V(R) * 32 of the peer.
    // Modulo 128: bytes 2 and 3 = V(S) * 2, V(R) * 2; byte 1 is the rejected
    // control's high byte and must not be read as N(R).
    const Case cases[] = {
        {false, "", false},
        {false, std::string("\x00\x40", 2), false},
        {false, std::string("\x00\x40\x01", 3), true},
        {true, std::string("\x00\x40\x01", 3), false},
        {true, std::string("\x00\x7E\x00\x04\x01", 5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mod128 << " len " << c.info.size());
        Ax25Link* l = accepted(c.mod128);
        ASSERT_EQ(queue(l, 2), 0);
        ASSERT_EQ(l->outstanding, 2);
        g_out.clear();
        peer_raw(ax25_ctrl_u(AX25_CTL_FRMR, 1), RSP | PF, c.info);
        EXPECT_EQ(list_count(l->txq), c.acks ? 0 : 2);
        EXPECT_EQ(0, std::memcmp(l->frmr_rcvd, c.info.data(), c.info.size()));
        EXPECT_EQ(l->reason, L2R_FRMR_RCVD);
        EXPECT_EQ(l->state, L2_CONNECTING);
        EXPECT_EQ(l->t1.state, TIMER_RUNNING);
        ASSERT_EQ(g_out.size(), 1u);
        EXPECT_EQ(g_out[0].control, (c.mod128 ? AX25_CTL_SABME : AX25_CTL_SABM) | AX25_CTL_PF8);
        EXPECT_EQ(g_out[0].crpf, CMD | PF);
        l2_link_free(l);
        port->maxframe = 3;
        axr_free_all();
        ASSERT_EQ(axr_init(), 0);
    }
}

TEST_F(L2Link, DmWhileConnectedEndsTheLinkAndTellsItsUser) {
    accepted();
    peer_u(AX25_CTL_DM, RSP | PF);
    EXPECT_EQ(link(), nullptr);
    EXPECT_TRUE(g_out.empty()); // no silent reconnection
    ASSERT_FALSE(g_changes.empty());
    EXPECT_EQ(g_changes.back(), std::make_pair(L2_CONNECTED, L2_UNCONNECTED));
}

TEST_F(L2Link, UaWithConditionsSetReestablishesWithPollAndT1) {
    Ax25Link* l = accepted();
    l->state |= L2C_REJ_SENT;
    peer_u(AX25_CTL_UA, RSP);
    EXPECT_EQ(l->state, L2_CONNECTING);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].control, AX25_CTL_SABM | AX25_CTL_PF8);
    EXPECT_EQ(l->t1.state, TIMER_RUNNING);
    peer_u(AX25_CTL_UA, RSP | PF);
    EXPECT_EQ(l->state, L2_CONNECTED);
}

TEST_F(L2Link, ListeningLinkTakesTheFirstSabmToItsCall) {
    uint8_t call[AX25_ADDR_LEN];
    ASSERT_GT(ax25_addr_from_text(call, "Q9LIS-3"), 0);
    int id = l2_listen(port, call);
    ASSERT_GT(id, 0);
    EXPECT_EQ(l2_listen(port, call), -1); // one listener per local call
    Ax25Link* l = l2_link_by_id(id);
    EXPECT_EQ(l->state, L2_CONNECTING);
    EXPECT_EQ(l->t1.state, TIMER_STOPPED);

    // The call is in no registry: only the listening link answers it.
    Ax25Header h;
    std::memset(&h, 0, sizeof h);
    ax25_addr_from_text(h.dest, "Q9LIS-3");
    ax25_addr_from_text(h.source, "Q1ABC");
    h.control = AX25_CTL_SABM | AX25_CTL_PF8;
    h.crpf = CMD | PF;
    h.modulo = 8;
    uint8_t frame[64];
    int n = ax25_frame_encode(&h, nullptr, 0, frame, sizeof frame);
    Ax25Header parsed;
    ASSERT_GT(ax25_hdr_parse(&parsed, frame, n, 0), 0);
    l2_input(port, &parsed, frame, n, nullptr);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].control, AX25_CTL_UA | AX25_CTL_PF8);
    EXPECT_EQ(g_out[0].dest, "Q1ABC");
    EXPECT_EQ(l->state, L2_CONNECTED);
    EXPECT_EQ(l->flags & (L2F_LISTENING | L2F_INCOMING), L2F_INCOMING);
    EXPECT_EQ(g_sessions_made, 0); // whoever listened owns the link

    // Giving up a listening link sends nothing: there is no peer yet.
    int other = l2_listen(port, call);
    EXPECT_EQ(other, -1);
    ASSERT_GT(ax25_addr_from_text(call, "Q9LIS-4"), 0);
    other = l2_listen(port, call);
    g_out.clear();
    l2_disconnect(l2_link_by_id(other));
    EXPECT_EQ(l2_link_by_id(other), nullptr);
    EXPECT_TRUE(g_out.empty());
    // A connected one is cleared with DISC and waits for the answer.
    l2_disconnect(l);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].control, AX25_CTL_DISC | AX25_CTL_PF8);
    EXPECT_EQ(l->state, L2_DISCONNECTING);
}

// A station that lost the link (it was restarted) answers its I frames and
// polls with DM, F equal to P, so the peer stops at once instead of
// repeating its data until its retries run out. Other frames without P,
// responses and UI frames get nothing.
TEST_F(L2Link, CommandsForALinkThatIsNotThereAreAnsweredDm) {
    struct Case {
        const char* what;
        uint16_t control;
        uint8_t crpf;
        bool dm;
    } cases[] = {
        {"I", ax25_ctrl_i(3, 2, 0, 8), CMD, true},
        {"I with P", ax25_ctrl_i(3, 2, 1, 8), CMD | PF, true},
        {"RR", ax25_ctrl_s(AX25_CTL_RR, 2, 0, 8), CMD, false},
        {"RR with P", ax25_ctrl_s(AX25_CTL_RR, 2, 1, 8), CMD | PF, true},
        {"DISC", ax25_ctrl_u(AX25_CTL_DISC, 0), CMD, false},
        {"RR response", ax25_ctrl_s(AX25_CTL_RR, 2, 1, 8), RSP | PF, false},
        {"UI with P", ax25_ctrl_u(AX25_CTL_UI, 1), CMD | PF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_out.clear();
        peer_raw(c.control, c.crpf,
                 ax25_ctrl_is_u(c.control) && c.control != AX25_CTL_UI ? "" : text("x"));
        EXPECT_EQ(link(), nullptr);
        if (!c.dm) {
            EXPECT_TRUE(g_out.empty());
            continue;
        }
        ASSERT_EQ(g_out.size(), 1u);
        bool f = (c.crpf & PF) != 0;
        EXPECT_EQ(g_out[0].control, AX25_CTL_DM | (f ? AX25_CTL_PF8 : 0));
        EXPECT_EQ(g_out[0].crpf, RSP | (f ? PF : 0));
        EXPECT_EQ(g_out[0].dest, "Q1ABC");
    }
}

// Both ends send SABM for the same pair of calls at once. Seen from both
// ends the same one gives way, the end whose call sorts first: its connect
// fails and the peer's becomes an incoming link with its session; the other
// end answers the peer's SABM and waits for the UA to its own. Neither
// takes the other's SABM for the answer to its own connect.
TEST_F(L2Link, CrossedConnectsLeaveOneCallerAndOneAnswerer) {
    struct Case {
        const char* peer;
        bool node_yields;
    } cases[] = {{"Q1ABC", true}, {"Q0ABC", false}, {"Q0NODE-1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        Ax25Header block;
        std::memset(&block, 0, sizeof block);
        ax25_addr_from_text(block.dest, c.peer);
        ax25_addr_from_text(block.source, "Q0NODE");
        Ax25Link* out_link = l2_link_new(port, &block, 1);
        ASSERT_NE(out_link, nullptr);
        l2_connect_start(out_link);
        int id = out_link->id;
        g_out.clear();
        peer_raw(ax25_ctrl_u(AX25_CTL_SABM, 1), CMD | PF, "", 8, c.peer);
        ASSERT_EQ(g_out.size(), 1u);
        EXPECT_EQ(g_out[0].control, AX25_CTL_UA | AX25_CTL_PF8);
        if (c.node_yields) {
            EXPECT_EQ(l2_link_by_id(id), nullptr);
            Ax25Link* in = link();
            ASSERT_NE(in, nullptr);
            EXPECT_EQ(in->state, L2_CONNECTED);
            EXPECT_EQ(in->flags & L2F_INCOMING, L2F_INCOMING);
            EXPECT_NE(in->use, L2U_OUTGOING);
            // The peer's UA to the node's SABM changes nothing.
            g_out.clear();
            peer_raw(ax25_ctrl_u(AX25_CTL_UA, 1), RSP | PF, "", 8, c.peer);
            EXPECT_TRUE(g_out.empty());
            EXPECT_EQ(in->state, L2_CONNECTED);
            l2_link_free(in);
        } else {
            EXPECT_EQ(out_link->state, L2_CONNECTING);
            peer_raw(ax25_ctrl_u(AX25_CTL_UA, 1), RSP | PF, "", 8, c.peer);
            EXPECT_EQ(out_link->state, L2_CONNECTED);
            EXPECT_EQ(out_link->flags & L2F_INCOMING, 0);
            EXPECT_EQ(link(), out_link); // no second link
            l2_link_free(out_link);
        }
    }
}

// ---- timers and N2 ----

TEST_F(L2Link, ConnectingLinkGivesUpAtTheTenthT1Expiry) {
    Ax25Header block;
    std::memset(&block, 0, sizeof block);
    ax25_addr_from_text(block.dest, "Q1ABC");
    ax25_addr_from_text(block.source, "Q0NODE");
    Ax25Link* l = l2_link_new(port, &block, 1);
    ASSERT_NE(l, nullptr);
    l2_connect_start(l);
    int id = l->id;
    for (int i = 1; i < 10; i++) {
        t1_expiry(l);
        ASSERT_NE(l2_link_by_id(id), nullptr) << i;
    }
    t1_expiry(l);
    EXPECT_EQ(l2_link_by_id(id), nullptr);
    EXPECT_EQ(count_of(AX25_CTL_SABM), 10); // the first and nine repeats
    EXPECT_EQ(count_of(AX25_CTL_DM), 0);
}

// A peer that answers the node's SABME with UA and then a TEST, and never
// resets the link after the FRMR that rejects it: the FRMR is repeated on
// each T1, queued data is not sent in the FRMR state, and at N2 the link
// ends with DM and its user learns that it is gone.
TEST_F(L2Link, FrmrStateThatThePeerNeverResetsEndsAtN2) {
    Ax25Header block;
    std::memset(&block, 0, sizeof block);
    ax25_addr_from_text(block.dest, "Q1ABC");
    ax25_addr_from_text(block.source, "Q0NODE");
    g_l2_force_mod128 = 1;
    Ax25Link* l = l2_link_new(port, &block, 1);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->mask, 127);
    l2_connect_start(l);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].control, AX25_CTL_SABME | AX25_CTL_PF8);
    peer_raw(ax25_ctrl_u(AX25_CTL_UA, 1), RSP | PF, "", 128);
    ASSERT_EQ(l->state, L2_CONNECTED);
    ASSERT_EQ(queue(l, 2), 0);
    int id = l->id;

    g_out.clear();
    g_changes.clear();
    peer_raw(ax25_ctrl_u(AX25_CTL_TEST, 1), CMD | PF, "ping", 128);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].control, AX25_CTL_FRMR | AX25_CTL_PF8);
    EXPECT_EQ(g_out[0].crpf, RSP | PF);
    ASSERT_EQ(g_out[0].info.size(), 5u); // modulo 128: two control bytes
    EXPECT_EQ(static_cast<uint8_t>(g_out[0].info[0]), AX25_CTL_TEST | AX25_CTL_PF8);
    EXPECT_EQ(g_out[0].info[4], L2_FRMR_W | L2_FRMR_X);
    EXPECT_EQ(l->state, L2_FRMR_SENT);

    // The peer's own polls and acknowledgements do not move the link on.
    peer_s(AX25_CTL_RR, 0, RSP, 128);
    for (int i = 1; i < l->n2; i++) {
        t1_expiry(l);
        ASSERT_NE(l2_link_by_id(id), nullptr) << i;
    }
    EXPECT_EQ(count_of(AX25_CTL_FRMR), 10); // the first and nine repeats
    EXPECT_EQ(count_of(0), 0);              // no I frame left in the FRMR state
    t1_expiry(l);
    EXPECT_EQ(l2_link_by_id(id), nullptr);
    EXPECT_EQ(g_out.back().control, AX25_CTL_DM | AX25_CTL_PF8);
    EXPECT_EQ(g_out.back().crpf, RSP | PF);
    ASSERT_FALSE(g_changes.empty());
    EXPECT_EQ(g_changes.back(), (std::pair<uint8_t, uint8_t>{L2_FRMR_SENT, L2_UNCONNECTED}));
}

// Stacks that open with SABME send XID right after the UA and move no data
// until it is answered: the answer carries this link's own parameters, the
// link stays as it was and carries data both ways afterwards. A version-1
// link keeps the reject.
TEST_F(L2Link, XidCommandIsAnsweredWithTheLinksParameters) {
    const std::string peer_xid("\x82\x80\x00\x03\x08\x01\x07", 7); // window 7
    struct {
        const char* name;
        bool mod128;
        bool version1;
        uint8_t modulo_bits;
    } cases[] = {{"modulo 128", true, false, 0x88},
                 {"modulo 8", false, false, 0x84},
                 {"version 1", false, true, 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        int modulo = c.mod128 ? 128 : 8;
        Ax25Link* l = nullptr;
        if (c.version1) {
            peer_u(AX25_CTL_SABM, PF); // neither C bit
            l = link();
            g_out.clear();
        } else {
            l = accepted(c.mod128);
        }
        ASSERT_NE(l, nullptr);
        l->maxframe = c.mod128 ? 32 : 4;
        l->paclen = 200;
        port->frack = 3000;
        peer_raw(ax25_ctrl_u(AX25_CTL_XID, 1), CMD | PF, peer_xid, modulo);
        ASSERT_EQ(g_out.size(), 1u);
        if (c.version1) {
            EXPECT_EQ(g_out[0].control & 0xEF, AX25_CTL_FRMR);
            EXPECT_EQ(l->state, L2_FRMR_SENT);
        } else {
            EXPECT_EQ(g_out[0].control, AX25_CTL_XID | AX25_CTL_PF8);
            EXPECT_EQ(g_out[0].crpf, RSP | PF);
            const uint8_t want[] = {
                0x82, 0x80, 0x00,        0x19,                      // format, group, length
                0x02, 0x02, 0x21,        0x00,                      // balanced, half duplex
                0x03, 0x03, 0x82,        c.modulo_bits, 0x02,       // REJ, modulo, FCS
                0x06, 0x02, 0x06,        0x40,                      // 1600 bits
                0x08, 0x01, l->maxframe,                            // window
                0x09, 0x04, 0x00,        0x00,          0x0b, 0xb8, // 3000 ms
                0x0a, 0x01, 0x0a};                                  // N2
            EXPECT_EQ(g_out[0].info, std::string(reinterpret_cast<const char*>(want), sizeof want));
            EXPECT_EQ(l->state, L2_CONNECTED);
            EXPECT_EQ(l->mask, c.mod128 ? 127 : 7);
            EXPECT_EQ(l->maxframe, c.mod128 ? 32 : 4);
            // Data both ways afterwards.
            g_out.clear();
            peer_i(0, 0, text("hello"), CMD, modulo);
            EXPECT_EQ(rxq_text(l), "hello");
            ASSERT_EQ(queue(l, 1), 0);
            ASSERT_EQ(g_out.size(), 1u);
            EXPECT_TRUE(ax25_ctrl_is_i(g_out[0].control));
            EXPECT_EQ(g_out[0].info, text("frame0"));
        }
        l2_link_free(l);
        axr_free_all();
        ASSERT_EQ(axr_init(), 0);
        g_out.clear();
    }
}

TEST_F(L2Link, SilentPeerDropsAConnectedLinkAtTheEleventhT1Expiry) {
    for (int n2 : {10, 0}) {
        SCOPED_TRACE(n2);
        Ax25Link* l = accepted();
        l->n2 = static_cast<uint8_t>(n2);
        ASSERT_EQ(queue(l, 1), 0);
        int id = l->id;
        for (int i = 1; i <= 10; i++) {
            t1_expiry(l);
            ASSERT_NE(l2_link_by_id(id), nullptr) << i;
        }
        EXPECT_EQ(count_of(AX25_CTL_RR), 10); // polls
        t1_expiry(l);
        if (n2) {
            EXPECT_EQ(l2_link_by_id(id), nullptr);
            EXPECT_EQ(g_out.back().control, AX25_CTL_DM | AX25_CTL_PF8);
        } else {
            EXPECT_NE(l2_link_by_id(id), nullptr);
            l2_link_free(l);
        }
    }
}

TEST_F(L2Link, TimerDurations) {
    // T1: (7000 x 3 + 28) / 55 with two digipeaters and no backlog.
    peer_u(AX25_CTL_SABM, CMD | PF);
    Ax25Link* l = link();
    ASSERT_NE(l, nullptr);
    l->addr.count = 2;
    l2_start_t1(l);
    EXPECT_EQ(l->t1.duration, 382u);
    EXPECT_NE(l->t3.state, TIMER_RUNNING); // T1 and T3 exclusive
    l2_stop_t1(l);
    EXPECT_EQ(l->t3.state, TIMER_RUNNING);
    l->addr.count = 0;
    l2_link_free(l);

    // A port T3 far below the spread must not wrap to a huge duration.
    port->t3_ms = 1000;
    for (int i = 0; i < 11; i++) {
        ticks(1);
        Ax25Link* s = l2_link_alloc(port);
        ASSERT_NE(s, nullptr);
        EXPECT_GE(s->t3.duration, 1u);
        EXPECT_LE(s->t3.duration, ms_to_ticks(21000));
        l2_link_free(s);
    }
}

// T3 at the keyword's lowest value (0 s): whatever the per-link spread, a
// link checks its peer at most once per T1 (or a few seconds without a T1),
// never on every tick while the peer answers at once.
TEST_F(L2Link, T3AtItsMinimumPollsAtTheT1PeriodNotPerTick) {
    port->t3_ms = 0;
    struct {
        uint16_t frack;
        int max_polls; // in one minute
    } cases[] = {{7000, 60 / 7 + 1}, {0, 60 / 3 + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frack);
        port->frack = c.frack;
        for (int start = 0; start < 11; start++) { // every step of the spread
            ticks(1);
            Ax25Link* l = accepted();
            ASSERT_NE(l, nullptr);
            int polls = 0;
            for (int t = 0; t < static_cast<int>(ms_to_ticks(60000)); t++) {
                ticks(1);
                for (const Out& o : g_out)
                    if ((o.crpf & PF) && !ax25_ctrl_is_u(o.control)) polls++;
                if (!g_out.empty()) {
                    g_out.clear();
                    peer_s(AX25_CTL_RR, 0, RSP | PF); // answered at once
                }
            }
            EXPECT_GE(polls, 2);
            EXPECT_LE(polls, c.max_polls);
            l2_link_free(l);
        }
    }
}

// ---- sending ----

// The I frame that fills the window carries P: the peer answers at once
// instead of after its T2, and nothing more goes out before that answer
// (or T1 recovery), as for any other poll.
// The poll on the frame that fills the window only asks: a peer that
// acknowledges unasked reopens the window before the final comes, and the
// final goes back only for frames sent before the poll.
TEST_F(L2Link, AcknowledgementsWhileTheWindowsPollIsOutReopenItAtOnce) {
    auto ns = [](const Out& f) { return ax25_ctrl_ns(f.control, 8); };
    Ax25Link* l = accepted();
    l->maxframe = 4;
    ASSERT_EQ(queue(l, 8), 0);
    ASSERT_EQ(g_out.size(), 4u);
    ASSERT_TRUE(g_out[3].control & AX25_CTL_PF8);
    // Two frames acknowledged unasked: two more go at once, without P while
    // the poll is out.
    g_out.clear();
    peer_s(AX25_CTL_RR, 2, RSP);
    ASSERT_EQ(g_out.size(), 2u);
    EXPECT_EQ(ns(g_out[0]), 4);
    EXPECT_EQ(ns(g_out[1]), 5);
    EXPECT_FALSE(g_out[1].control & AX25_CTL_PF8);
    // The final acknowledges up to the poll: the two sent after it are on
    // their way, not resent, and the frames that fill the window poll again.
    g_out.clear();
    peer_s(AX25_CTL_RR, 4, RSP | PF);
    ASSERT_EQ(g_out.size(), 2u);
    EXPECT_EQ(ns(g_out[0]), 6);
    EXPECT_TRUE(g_out[1].control & AX25_CTL_PF8);
    EXPECT_EQ(l->cnt.i_resent, 0u);
    EXPECT_EQ(l->outstanding, 4);
    // A final that has not seen frames sent before its poll goes back for
    // them.
    g_out.clear();
    peer_s(AX25_CTL_RR, 6, RSP | PF);
    ASSERT_EQ(g_out.size(), 2u);
    EXPECT_EQ(ns(g_out[0]), 6);
    EXPECT_EQ(ns(g_out[1]), 7);
    EXPECT_EQ(l->cnt.i_resent, 2u);
    peer_s(AX25_CTL_RR, 0, RSP);
    EXPECT_EQ(l->txq, nullptr);
    EXPECT_EQ(l->outstanding, 0);
}

// Frames still out after the final, all sent after the poll, with nothing
// more to send: they are asked about at once, not left to the peer's
// acknowledgement delay.
TEST_F(L2Link, FramesLeftOutAfterTheFinalAreAskedAbout) {
    Ax25Link* l = accepted();
    l->maxframe = 4;
    ASSERT_EQ(queue(l, 6), 0);
    ASSERT_EQ(g_out.size(), 4u);
    peer_s(AX25_CTL_RR, 2, RSP); // frames 4 and 5 go: the queue is empty
    g_out.clear();
    peer_s(AX25_CTL_RR, 4, RSP | PF);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(s_code(g_out[0].control), AX25_CTL_RR);
    EXPECT_EQ(g_out[0].crpf, CMD | PF);
    EXPECT_EQ(l->cnt.i_resent, 0u);
    EXPECT_TRUE(l->state & L2C_POLL);
    // Its final acknowledges them; nothing is out, T1 stops.
    g_out.clear();
    peer_s(AX25_CTL_RR, 6, RSP | PF);
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(l->txq, nullptr);
    EXPECT_FALSE(l->state & L2C_POLL);
    EXPECT_NE(l->t1.state, TIMER_RUNNING);
}

TEST_F(L2Link, FullWindowPollsAndTheFinalReopensIt) {
    Ax25Link* l = accepted();
    l->maxframe = 4;
    ASSERT_EQ(queue(l, 10), 0);
    ASSERT_EQ(g_out.size(), 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(ax25_ctrl_is_i(g_out[i].control));
        EXPECT_EQ(ax25_ctrl_ns(g_out[i].control, 8), i);
        EXPECT_EQ(g_out[i].info, text("frame" + std::to_string(i)));
        EXPECT_EQ((g_out[i].control & AX25_CTL_PF8) != 0, i == 3) << i;
    }
    EXPECT_TRUE(l->state & L2C_POLL);
    EXPECT_EQ(l->t1.state, TIMER_RUNNING);
    g_out.clear();
    ticks(3);
    peer_s(AX25_CTL_RR, 4, RSP | PF);
    ASSERT_EQ(g_out.size(), 4u);
    EXPECT_EQ(ax25_ctrl_ns(g_out[0].control, 8), 4);
    EXPECT_TRUE(g_out[3].control & AX25_CTL_PF8);
    EXPECT_EQ(l->cnt.i_resent, 0u);
    EXPECT_GT(l->srtt_ms, 0u) << "the final's round trip is measured";
    EXPECT_EQ(list_count(l->txq), 6);
    // An N(R) this node never sent up to, and a late duplicate of an old
    // RR: nothing is acknowledged, nothing resets the link.
    g_out.clear();
    peer_s(AX25_CTL_RR, 1, RSP);
    peer_s(AX25_CTL_RR, 3, RSP);
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(list_count(l->txq), 6);
    EXPECT_EQ(l->outstanding, 4);
    EXPECT_EQ(l->state, L2_CONNECTED | L2C_POLL);
    // No final: T1 recovery polls as for any unanswered poll.
    t1_expiry(l);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(s_code(g_out[0].control), AX25_CTL_RR);
    EXPECT_EQ(g_out[0].crpf, CMD | PF);
    peer_s(AX25_CTL_RR, 6, RSP | PF);
    EXPECT_EQ(list_count(l->txq), 4);
}

// A final that no poll waits for (a late second answer to a poll that was
// asked again) acknowledges what it names and no more: the frames still
// out keep T1, so one that was lost is asked for after T1, not after T3.
TEST_F(L2Link, FinalNobodyAskedForLeavesT1TimingTheFramesOut) {
    Ax25Link* l = accepted();
    l->maxframe = 4;
    ASSERT_EQ(queue(l, 6), 0);
    peer_s(AX25_CTL_RR, 4, RSP | PF);
    EXPECT_EQ(l->outstanding, 2) << "the last two do not fill the window";
    EXPECT_FALSE(l->state & L2C_POLL);
    ASSERT_EQ(l->t1.state, TIMER_RUNNING);
    g_out.clear();
    peer_s(AX25_CTL_RR, 4, RSP | PF);
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(l->outstanding, 2);
    EXPECT_EQ(l->t1.state, TIMER_RUNNING);
    t1_expiry(l);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(s_code(g_out[0].control), AX25_CTL_RR);
    EXPECT_EQ(g_out[0].crpf, CMD | PF);
    // The answer says neither arrived: both go again, and all is done.
    peer_s(AX25_CTL_RR, 4, RSP | PF);
    EXPECT_EQ(l->cnt.i_resent, 2u);
    peer_s(AX25_CTL_RR, 6, RSP | PF);
    EXPECT_EQ(l->txq, nullptr);
    EXPECT_EQ(l->t1.state, TIMER_STOPPED);
}

// Window 1: every frame fills the window. It polls, so that a peer with
// nothing to send answers at once instead of after its T2, except while
// the peer sends data of its own: then the acknowledgement is left to the
// peer's next I frame (a poll would make it answer RR first) and T1 runs
// short. A peer that lets that T1 expire is asked (no retry), and polled
// with every frame from then on. A version-1 peer takes any S frame as a
// poll's answer: never P there, and T1 keeps its full length.
TEST_F(L2Link, WindowOfOnePollsUnlessThePeerTalksAndAnswersByItself) {
    enum Answer { RR_ONLY, DATA, HOLDS };
    struct {
        const char* name;
        bool v1;
        Answer answer;
        const char* polls; // P on each frame
    } cases[] = {
        {"the peer has nothing to say", false, RR_ONLY, "-PPPP-"},
        {"the peer answers with data", false, DATA, "------"},
        {"the peer holds its acknowledgement", false, HOLDS, "-PPPPP"},
        {"version 1", true, RR_ONLY, "------"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ax25Link* l = nullptr;
        if (c.v1) {
            peer_u(AX25_CTL_SABM, PF);
            l = link();
        } else {
            l = accepted();
        }
        ASSERT_NE(l, nullptr);
        l->maxframe = 1;
        l->srtt_ms = 50;
        int peer_ns = 0;
        auto peer_data = [&](int nr) {
            peer_i(peer_ns, nr, text("ok"));
            peer_ns = (peer_ns + 1) & 7;
            l2_rxq_clear(l);
        };
        peer_data(0); // the peer has spoken: the first frame goes unasked
        g_out.clear();
        ASSERT_EQ(queue(l, 5), 0);
        std::string polls;
        for (int i = 0; i < 5; i++) {
            ASSERT_EQ(g_out.size(), 1u) << i;
            ASSERT_TRUE(ax25_ctrl_is_i(g_out[0].control)) << i;
            EXPECT_EQ(ax25_ctrl_ns(g_out[0].control, 8), i);
            bool p = (g_out[0].control & AX25_CTL_PF8) != 0;
            polls += p ? "P" : "-";
            EXPECT_EQ(l->t1.duration < ms_to_ticks(port->frack), !p && !c.v1) << i;
            g_out.clear();
            int nr = (i + 1) & 7;
            if (p) {
                peer_s(AX25_CTL_RR, nr, RSP | PF);
                if (c.answer == DATA) peer_data(nr);
                continue;
            }
            if (c.answer == HOLDS && !c.v1) {
                t1_expiry(l);
                ASSERT_EQ(g_out.size(), 1u);
                EXPECT_EQ(g_out[0].crpf, CMD | PF);
                EXPECT_EQ(s_code(g_out[0].control), AX25_CTL_RR);
                g_out.clear();
                peer_s(AX25_CTL_RR, nr, RSP | PF);
            } else if (c.answer == DATA) {
                peer_data(nr);
            } else {
                peer_s(AX25_CTL_RR, nr, RSP);
            }
        }
        // Later the peer speaks and this end has one more frame: a peer
        // that had to be asked is asked again, talking or not.
        peer_data(5);
        g_out.clear();
        ASSERT_EQ(queue(l, 1), 0);
        ASSERT_EQ(g_out.size(), 1u);
        bool p = (g_out[0].control & AX25_CTL_PF8) != 0;
        polls += p ? "P" : "-";
        peer_s(AX25_CTL_RR, 6, p ? RSP | PF : RSP);
        EXPECT_EQ(polls, c.polls);
        EXPECT_EQ(l->txq, nullptr);
        EXPECT_EQ(l->cnt.i_resent, 0u);
        EXPECT_EQ(l->cnt.t1_expiries, 0u);
        l2_link_free(l);
        axr_free_all();
        ASSERT_EQ(axr_init(), 0);
        g_out.clear();
    }
}

TEST_F(L2Link, RejResendsWithPollAndTheRestFollowsTheFinal) {
    Ax25Link* l = accepted();
    l->maxframe = 7;
    ASSERT_EQ(queue(l, 4), 0);
    g_out.clear();
    peer_s(AX25_CTL_REJ, 2, RSP); // V(S) 4 - 2
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(ax25_ctrl_ns(g_out[0].control, 8), 2);
    EXPECT_TRUE(g_out[0].control & AX25_CTL_PF8);
    EXPECT_EQ(l->cnt.i_resent, 1u);
    g_out.clear();
    peer_s(AX25_CTL_RR, 3, RSP | PF);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(ax25_ctrl_ns(g_out[0].control, 8), 3);
    EXPECT_EQ(l->cnt.i_resent, 2u);
    peer_s(AX25_CTL_RR, 4, RSP);
    EXPECT_EQ(l->txq, nullptr);
    EXPECT_EQ(l->t1.state, TIMER_STOPPED);
}

TEST_F(L2Link, RejStormEndsTheLinkWithDm) {
    struct {
        int n2, rejs_kept;
    } cases[] = {{2, 3}, {0, 1}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.n2);
        Ax25Link* l = accepted();
        l->n2 = static_cast<uint8_t>(c.n2);
        int id = l->id;
        for (int i = 0; i < c.rejs_kept; i++) peer_s(AX25_CTL_REJ, 0, RSP);
        ASSERT_NE(l2_link_by_id(id), nullptr);
        g_out.clear();
        peer_s(AX25_CTL_REJ, 0, RSP);
        EXPECT_EQ(l2_link_by_id(id), nullptr);
        ASSERT_EQ(g_out.size(), 1u);
        EXPECT_EQ(g_out[0].control & 0xEF, AX25_CTL_DM);
    }
}

TEST_F(L2Link, RnrHoldsSendingUntilRr) {
    Ax25Link* l = accepted();
    peer_s(AX25_CTL_RNR, 0, RSP);
    EXPECT_TRUE(l->state & L2C_PEER_BUSY);
    ASSERT_EQ(queue(l, 2), 0);
    EXPECT_TRUE(g_out.empty());
    peer_s(AX25_CTL_RR, 0, RSP);
    EXPECT_EQ(g_out.size(), 2u);
    EXPECT_EQ(l->cnt.rnr_rcvd, 1u);
}

// A busy peer is polled each T1. While it answers RNR the link stays
// however long that lasts; its RR lets the held frame go, once; then T3
// watches the link again.
TEST_F(L2Link, BusyPeerIsPolledEachT1AndKeptWhileItAnswers) {
    Ax25Link* l = accepted();
    l->n2 = 3;
    l->maxframe = 1;
    ASSERT_EQ(queue(l, 2), 0);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_TRUE(g_out[0].control & AX25_CTL_PF8); // the frame that fills the window polls
    peer_s(AX25_CTL_RNR, 1, RSP | PF);
    EXPECT_EQ(l->t1.state, TIMER_RUNNING);
    EXPECT_NE(l->t3.state, TIMER_RUNNING);
    for (int i = 0; i < 3 * l->n2; i++) {
        g_out.clear();
        t1_expiry(l);
        ASSERT_EQ(g_out.size(), 1u) << i;
        EXPECT_EQ(s_code(g_out[0].control), AX25_CTL_RR);
        EXPECT_EQ(g_out[0].crpf, CMD | PF);
        peer_s(AX25_CTL_RNR, 1, RSP | PF);
    }
    g_out.clear();
    t1_expiry(l);
    peer_s(AX25_CTL_RR, 1, RSP | PF);
    ASSERT_EQ(g_out.size(), 2u); // the poll, then the held frame
    EXPECT_EQ(g_out[1].info, text("frame1"));
    EXPECT_EQ(ax25_ctrl_ns(g_out[1].control, 8), 1);
    peer_s(AX25_CTL_RR, 2, RSP | PF);
    EXPECT_EQ(l->txq, nullptr);
    EXPECT_EQ(l->t3.state, TIMER_RUNNING);
    EXPECT_EQ(l->cnt.i_sent, 2u);
    EXPECT_EQ(l->cnt.i_resent, 0u);
}

// However the busy condition began, a peer that then falls silent gets N2
// polls, a T1 apart, and the link is dropped with DM at the next expiry.
TEST_F(L2Link, BusyPeerThatFallsSilentIsDroppedAfterN2Polls) {
    struct {
        const char* name;
        int frames; // queued before the RNR; with a window of 1 the first polls
        uint8_t crpf;
    } cases[] = {
        {"RNR answering the node's poll", 2, RSP | PF},
        {"RNR unasked on an idle link", 0, RSP},
        {"RNR as a command with P", 0, CMD | PF},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ax25Link* l = accepted();
        l->n2 = 4;
        l->maxframe = 1;
        int id = l->id;
        ASSERT_EQ(queue(l, c.frames), 0);
        peer_s(AX25_CTL_RNR, c.frames ? 1 : 0, c.crpf);
        g_out.clear();
        for (int i = 1; i <= 4; i++) {
            t1_expiry(l);
            ASSERT_NE(l2_link_by_id(id), nullptr) << i;
            ASSERT_EQ(g_out.size(), static_cast<size_t>(i));
            EXPECT_EQ(g_out.back().crpf, CMD | PF);
            EXPECT_EQ(s_code(g_out.back().control), AX25_CTL_RR);
        }
        t1_expiry(l);
        EXPECT_EQ(l2_link_by_id(id), nullptr);
        EXPECT_EQ(g_out.back().control, AX25_CTL_DM | AX25_CTL_PF8);
        g_out.clear();
    }
}

TEST_F(L2Link, SegmentsLongDataAndRefusesWhatNeedsTooMany) {
    Ax25Link* l = accepted();
    l->maxframe = 7;
    std::string data(600, 'x');
    for (int i = 0; i < 600; i++) data[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(l2_queue_data(l, 0xF0, reinterpret_cast<const uint8_t*>(data.data()), 600), 0);
    ASSERT_EQ(g_out.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < 3; i++) {
        const std::string& f = g_out[i].info;
        EXPECT_LE(f.size(), 256u);
        EXPECT_EQ(f[0], '\x08');
        EXPECT_EQ(static_cast<uint8_t>(f[1]), (i == 0 ? 0x80 : 0) | (2 - i));
        joined += f.substr(2);
    }
    EXPECT_EQ(joined, text(data));

    // paclen 10: 8 bytes a segment, at most 128 segments.
    l->paclen = 10;
    std::string big(128 * 8, 'y');
    EXPECT_EQ(l2_queue_data(l, 0xF0, reinterpret_cast<const uint8_t*>(big.data()), 128 * 8 - 1), 0);
    EXPECT_EQ(l2_queue_data(l, 0xF0, reinterpret_cast<const uint8_t*>(big.data()), 128 * 8), -3);
    // A paclen too small for any data is still workable.
    l->paclen = 1;
    EXPECT_EQ(l2_queue_data(l, 0xF0, reinterpret_cast<const uint8_t*>("abcd"), 4), 0);
    l->flags &= static_cast<uint8_t>(~L2F_SEGMENT);
    EXPECT_EQ(l2_queue_data(l, 0xF0, reinterpret_cast<const uint8_t*>(big.data()), 257), -3);
}

// ---- receiving ----

TEST_F(L2Link, InSequenceTextMakesTheSessionAndIsQueued) {
    Ax25Link* l = accepted();
    peer_i(0, 0, text("hello"));
    peer_i(1, 0, text(" world"));
    EXPECT_EQ(g_sessions_made, 1);
    EXPECT_EQ(l->use, L2U_SESS_ON_TEXT);
    EXPECT_EQ(rxq_text(l), "hello world");
    EXPECT_EQ(l->vr, 2);
    EXPECT_TRUE(g_out.empty()); // acknowledgement waits for T2
    ticks(static_cast<int>(l->t2.remaining));
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(s_code(g_out[0].control), AX25_CTL_RR);
    EXPECT_EQ(nr8(g_out[0].control), 2);
    EXPECT_EQ(g_out[0].crpf, RSP);
    g_out.clear();
    peer_i(2, 0, text("!"), CMD | PF); // a poll is answered at once
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].crpf, RSP | PF);
    EXPECT_EQ(nr8(g_out[0].control), 3);
}

// The acknowledgement of received I frames rides on an I frame this end
// sends in the same pass (an answer) or before T2; an RR goes only when
// none does: at T2, or at the end of the pass once the peer's window (as
// far as this end knows it) is full, since the peer can then send nothing
// more. A poll is answered at once in every case.
TEST_F(L2Link, AcknowledgementRidesOnTheAnswerAndAFullWindowGetsRrAtTheEndOfThePass) {
    struct {
        const char* name;
        int window, frames;
        bool answer;        // data queued in the pass the frames came in
        const char* expect; // what goes out during the pass, then at its end, then at T2
    } cases[] = {
        {"answered, window 1", 1, 1, true, "I1||"},  {"answered, window 3", 3, 2, true, "I2||"},
        {"full window 1", 1, 1, false, "|RR1|"},     {"full window 3", 3, 3, false, "|RR3|"},
        {"window 3 not full", 3, 2, false, "||RR2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ax25Link* l = accepted();
        l->maxframe = static_cast<uint8_t>(c.window);
        l->srtt_ms = 50;
        for (int i = 0; i < c.frames; i++)
            peer_i(i, 0, text("x"));
        if (c.answer) {
            ASSERT_EQ(queue(l, 1), 0);
        }
        auto seen = [&]() {
            std::string s;
            for (const Out& o : g_out) {
                EXPECT_FALSE(o.crpf & PF);
                s += ax25_ctrl_is_i(o.control)          ? "I"
                     : s_code(o.control) == AX25_CTL_RR ? "RR"
                                                        : "?";
                s += std::to_string(nr8(o.control));
            }
            g_out.clear();
            return s;
        };
        std::string got = seen() + "|";
        l2_ack_flush();
        got += seen() + "|";
        if (c.answer) peer_s(AX25_CTL_RR, 1, RSP); // the answer is acknowledged
        ticks(static_cast<int>(ms_to_ticks(port->resptime)) + 1);
        got += seen();
        EXPECT_EQ(got, c.expect);
        // A poll is answered at once, and a second flush has nothing to send.
        peer_i(c.frames, c.answer ? 1 : 0, text("y"), CMD | PF);
        ASSERT_EQ(g_out.size(), 1u);
        EXPECT_EQ(s_code(g_out[0].control), AX25_CTL_RR);
        EXPECT_EQ(g_out[0].crpf, RSP | PF);
        g_out.clear();
        l2_ack_flush();
        EXPECT_TRUE(g_out.empty());
        l2_link_free(l);
        axr_free_all();
        ASSERT_EQ(axr_init(), 0);
    }
}

// A peer that polls with every I frame, and sends its whole window again
// on every answer, must not get an answer a frame: each would bring the
// window back, every frame polling again. The first poll of a pass is
// answered at once, the rest of the pass once at its end, with the state
// after the last frame.
TEST_F(L2Link, PollsOfOnePassGetTheFirstAnswerAtOnceAndOneForTheRestAtTheEnd) {
    Ax25Link* l = accepted();
    l->maxframe = 7;
    auto answers = [&]() {
        std::string s;
        for (const Out& o : g_out) {
            EXPECT_EQ(o.crpf, RSP | PF);
            s += s_code(o.control) == AX25_CTL_RR    ? "RR"
                 : s_code(o.control) == AX25_CTL_REJ ? "REJ"
                                                     : "?";
            s += std::to_string(nr8(o.control)) + " ";
        }
        g_out.clear();
        return s;
    };
    for (int ns = 0; ns < 3; ns++)
        peer_i(ns, 0, text(std::string(1, char('a' + ns))), CMD | PF);
    peer_s(AX25_CTL_RR, 0, CMD | PF);
    EXPECT_EQ(answers(), "RR1 ");
    l2_ack_flush();
    EXPECT_EQ(answers(), "RR3 ");
    // The same window again, every frame polling: the REJ the first copy
    // brings answers it, the others get one answer at the end of the pass.
    for (int ns = 0; ns < 3; ns++)
        peer_i(ns, 0, text("x"), CMD | PF);
    EXPECT_EQ(answers(), "REJ3 ");
    l2_ack_flush();
    EXPECT_EQ(answers(), "RR3 ");
    EXPECT_EQ(rxq_text(l), "abc");
    // A pass without a poll sends nothing more; the next poll is answered
    // at once again.
    l2_ack_flush();
    EXPECT_EQ(answers(), "");
    peer_s(AX25_CTL_RR, 0, CMD | PF);
    EXPECT_EQ(answers(), "RR3 ");
}

TEST_F(L2Link, TextWithoutASessionDisconnects) {
    Ax25Link* l = accepted();
    g_session_result = -1;
    peer_i(0, 0, text("hello"));
    EXPECT_EQ(l->state, L2_DISCONNECTING);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].control, AX25_CTL_DISC | AX25_CTL_PF8);
}

TEST_F(L2Link, OutOfSequenceOnModulo8) {
    Ax25Link* l = accepted();
    peer_i(1, 0, text("b"));
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(s_code(g_out[0].control), AX25_CTL_REJ);
    EXPECT_EQ(nr8(g_out[0].control), 0);
    EXPECT_EQ(g_out[0].crpf, RSP);
    peer_i(2, 0, text("c"));
    EXPECT_EQ(g_out.size(), 1u); // no second REJ
    peer_i(3, 0, text("d"), CMD | PF);
    ASSERT_EQ(g_out.size(), 2u);
    EXPECT_EQ(s_code(g_out[1].control), AX25_CTL_RR);
    EXPECT_EQ(g_out[1].crpf, RSP | PF);
    peer_i(0, 0, text("a"));
    EXPECT_EQ(rxq_text(l), "a");
    EXPECT_FALSE(l->state & L2C_REJ_SENT);
    EXPECT_EQ(l->cnt.i_outseq, 3u);
}

TEST_F(L2Link, BusyReceiverAnswersRnrWithTheReceivedPAndRrWhenRead) {
    Ax25Link* l = accepted();
    std::string chunk(200, 'z');
    int ns = 0;
    while (!(l->state & L2C_OWN_BUSY) && ns < 40) {
        peer_i(ns & 7, 0, text(chunk));
        if (!(l->state & L2C_OWN_BUSY)) ns++;
    }
    ASSERT_TRUE(l->state & L2C_OWN_BUSY);
    int queued = l2_rx_queue_bytes(l);
    for (uint8_t p : {uint8_t(0), PF}) {
        g_out.clear();
        peer_i(ns & 7, 0, text(chunk), CMD | p);
        ASSERT_EQ(g_out.size(), 1u);
        EXPECT_EQ(s_code(g_out[0].control), AX25_CTL_RNR);
        EXPECT_EQ(g_out[0].crpf, RSP | p);
    }
    EXPECT_EQ(l2_rx_queue_bytes(l), queued);
    g_out.clear();
    while (l2_rx_queue_bytes(l) >= L2_RX_BACKLOG) {
        mbuf_free(l2_rxq_take(l));
        l2_rx_unblock(l);
    }
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(s_code(g_out[0].control), AX25_CTL_RR);
    EXPECT_FALSE(l->state & L2C_OWN_BUSY);
}

TEST_F(L2Link, Modulo128DeliversOutOfOrderFramesInOrder) {
    Ax25Link* l = accepted(true);
    // Advance V(R) to 125 so the numbers wrap past 127.
    for (int i = 0; i < 125; i++) {
        peer_i(i, 0, text("."), CMD, 128);
        l2_rxq_clear(l);
    }
    ASSERT_EQ(l->vr, 125);
    g_out.clear();
    peer_i(126, 0, text("2"), CMD, 128);
    peer_i(127, 0, text("3"), CMD, 128);
    peer_i(0, 0, text("4"), CMD, 128);
    ASSERT_FALSE(g_out.empty());
    EXPECT_EQ(s_code(g_out[0].control), AX25_CTL_REJ);
    EXPECT_EQ(nr128(g_out[0].control), 125);
    EXPECT_EQ(g_out[0].modulo, 128);
    EXPECT_EQ(rxq_text(l), "");
    peer_i(125, 0, text("1"), CMD | PF, 128);
    EXPECT_EQ(rxq_text(l), "1234");
    EXPECT_EQ(l->vr, 1);
    EXPECT_EQ(l->cnt.resequenced, 3u);
    EXPECT_EQ(nr128(g_out.back().control), 1);
    EXPECT_EQ(g_out.back().crpf, RSP | PF);
    // Too far ahead to be kept.
    peer_i(64, 0, text("x"), CMD, 128);
    peer_i(1, 0, text("5"), CMD, 128);
    EXPECT_EQ(rxq_text(l), "12345");
}

TEST_F(L2Link, ReassemblyDropsBrokenAndEmptyFrames) {
    Ax25Link* l = accepted();
    auto seg = [](uint8_t b, const std::string& d) { return std::string("\x08", 1) + char(b) + d; };
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        std::string delivered;
    } cases[] = {
        {"whole", {seg(0x82, "\xF0" "ab"), seg(0x01, "cd"), seg(0x00, "ef")}, "abcdef"},
        {"out of order", {seg(0x82, "\xF0" "ab"), seg(0x00, "ef"), seg(0x01, "cd")}, ""},
        {"empty segments", {seg(0x81, "\xF0"), seg(0x00, "")}, ""},
        {"empty frame", {seg(0x81, ""), seg(0x00, "")}, ""},
        {"restart", {seg(0x82, "\xF0" "zz"), seg(0x81, "\xF0" "ab"), seg(0x00, "c")}, "abc"},
    };
    int ns = l->vr;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        l2_rxq_clear(l);
        for (auto& s : c.segments) peer_i(ns++ & 7, 0, s);
        EXPECT_EQ(rxq_text(l), c.delivered);
        EXPECT_EQ(l->state, L2_CONNECTED);
    }
}

// A protocol the link layer knows nothing of gets its I frames by
// registering for its PID; once it is gone they are counted as bad PIDs
// and dropped, and the link goes on.
std::string g_proto_data;
int proto_data(Ax25Link*, const uint8_t* d, int n) {
    g_proto_data.append(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
    return AX25_DATA_DONE;
}
constexpr Ax25PidReceiver k_proto = {0xC3, "test protocol", nullptr, nullptr, proto_data, nullptr};

TEST_F(L2Link, RegisteredProtocolGetsItsIFramesUntilItGoes) {
    Ax25Link* l = accepted();
    g_proto_data.clear();
    {
        PidSwap swap;
        ASSERT_EQ(swap.put(&k_proto), 0);
        peer_i(0, 0, std::string("\xC3", 1) + "hello");
        peer_i(1, 0, std::string("\x03", 1) + " again");
        EXPECT_EQ(g_proto_data, "hello again");
        EXPECT_EQ(l->cnt.i_rcvd, 2u);
    }
    peer_i(2, 0, std::string("\xC3", 1) + "lost");
    EXPECT_EQ(g_proto_data, "hello again");
    EXPECT_EQ(l->cnt.bad_pid, 1u);
    EXPECT_EQ(l->cnt.rx_discarded, 1u);
    EXPECT_EQ(l->vr, 3);
    EXPECT_EQ(l->state, L2_CONNECTED);
}

TEST_F(L2Link, DeliveryByPid) {
    PidSwap swap;
    ASSERT_EQ(swap.put(&k_ip_double), 0);
    ASSERT_EQ(swap.put(&k_l3_double), 0);
    Ax25Link* l = accepted();
    peer_i(0, 0, std::string("\xCC", 1) + "ipdata");
    EXPECT_EQ(g_ip, "ipdata");
    peer_i(1, 0, std::string("\x0F", 1) + "l3data"); // matched on the PID's low six bits
    EXPECT_EQ(g_l3, "l3data");
    EXPECT_EQ(l->cnt.i_rcvd, 2u);
    peer_i(2, 0, std::string("\x77", 1) + "?");
    EXPECT_EQ(l->cnt.bad_pid, 1u);
    EXPECT_EQ(l->cnt.rx_discarded, 1u);
    l->use = L2U_NETROM;
    peer_i(3, 0, text("chat")); // text on a NET/ROM link is not for a user
    EXPECT_EQ(l->rxq, nullptr);
    EXPECT_EQ(g_sessions_made, 0);
    EXPECT_EQ(l->cnt.rx_discarded, 2u);
    EXPECT_EQ(l->vr, 4);
}

// ---- reports ----

TEST_F(L2Link, LinkJsonByKind) {
    Ax25Link* l = accepted(true);
    l->reason = L2R_RETRIED_OUT;
    l->cnt.report_bytes_sent = 3000;
    struct {
        int kind;
        std::vector<const char*> keys;
        const char* type;
        const char *key, *value;
    } cases[] = {
        {0, {"reason", "upForSecs", "bytesSent"}, "LinkDownEvent", "reason", "Retried out"},
        {1, {"remote", "isRF"}, "LinkUpEvent", "id", "1"},
        {2, {"state", "modulo", "asmq"}, "LinkStatus", "modulo", "128"},
        {3, {"bpsTxMean", "l2rttMs"}, "LinkStatus", "bpsTxMean", "10"},
    };
    for (auto& c : cases) {
        JsonNode* t = json_new_object();
        ASSERT_EQ(l2_link_json(t, l, c.kind), 0);
        EXPECT_STREQ(json_get_value(t, "@type"), c.type);
        EXPECT_STREQ(json_get_value(t, "direction"), "incoming");
        EXPECT_STREQ(json_get_value(t, "remote"), "Q1ABC");
        EXPECT_STREQ(json_get_value(t, "local"), "Q0NODE");
        for (const char* k : c.keys) EXPECT_NE(json_find(t, k), nullptr) << c.kind << " " << k;
        EXPECT_STREQ(json_get_value(t, c.key), c.value) << c.kind;
        json_free(t);
    }
    EXPECT_EQ(l->cnt.report_bytes_sent, 0u); // the report period starts again
    EXPECT_EQ(l2_link_json(nullptr, l, 0), -1);
}

} // namespace
