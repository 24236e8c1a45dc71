// Windows, acknowledgements, choke and retransmission of layer 4 circuits:
// two circuits of one node joined by a wire that loses, repeats and
// reorders frames from a table, and single circuits driven frame by frame.
#include <algorithm>
#include <deque>
#include <string>

#include "base/stats.h"
#include "l4_fixture.h"

namespace nrtest {
namespace {

class L4Flow : public L4Test {
  protected:
    // What the wire does with the first sending of INFO frames from
    // sequence 248 on, and with the n-th INFO ACK: pass it, drop it,
    // deliver it twice, or hold it back behind the next frame.
    struct Perturbation {
        std::string info, acks;
    };
    static constexpr uint8_t FIRST_SEQ = 248;
    size_t ack_count = 0;
    bool seen[256] = {};
    std::deque<L4Sent> held;

    // Frames to Q5FAR reach the accepting circuit as if from this node,
    // frames to this node come back as if from Q5FAR.
    void deliver(const L4Sent& s) {
        if (s.dest == addr_of("Q5FAR"))
            arrive(s.l4, "Q1NODE", "Q1NODE");
        else
            arrive(s.l4, "Q5FAR", "Q1NODE");
    }
    char action_for(const L4Sent& s, const Perturbation& p) {
        if (s.op() == L4_INFO) {
            uint8_t seq = s.l4[2];
            size_t k = static_cast<uint8_t>(seq - FIRST_SEQ);
            bool first = !seen[seq];
            seen[seq] = true;
            return first && k < p.info.size() ? p.info[k] : 'p';
        }
        if (s.op() == L4_INFO_ACK && !p.acks.empty()) return p.acks[ack_count++ % p.acks.size()];
        return 'p';
    }
    // Runs the wire until nothing is sent for a long while.
    void pump(const Perturbation& p, int idle_seconds = 400) {
        int idle = 0, limit = static_cast<int>(l4_seconds_ticks(idle_seconds));
        while (idle < limit) {
            std::vector<L4Sent> sent = take();
            if (sent.empty()) {
                if (!held.empty()) {
                    L4Sent h = held.front();
                    held.pop_front();
                    deliver(h);
                    continue;
                }
                tick();
                idle++;
                continue;
            }
            idle = 0;
            for (const L4Sent& s : sent) {
                switch (action_for(s, p)) {
                case 'd':
                    break;
                case 'r':
                    deliver(s);
                    deliver(s);
                    break;
                case 'h':
                    held.push_back(s);
                    continue;
                default:
                    deliver(s);
                }
                while (!held.empty()) {
                    L4Sent h = held.front();
                    held.pop_front();
                    deliver(h);
                }
            }
        }
    }
    // Two circuits of this node joined by the wire; their sequences start
    // at `seq`.
    std::pair<L4Circuit*, L4Circuit*> pair(int window, uint8_t seq) {
        remake_pool(window);
        SockAddr remote{}, local{};
        sock_addr_set_netrom(&remote, addr_of("Q5FAR").data(), addr_of("Q5FAR").data(), 0);
        sock_addr_set_netrom(&local, g_nodecall_addr, addr_of("Q1USR").data(), 0);
        int n = l4_connect(nullptr, 0, &remote, &local, 0);
        pump({}, 1);
        L4Circuit* a = l4_circuit_find(static_cast<uint16_t>(n));
        L4Circuit* b = a ? l4_circuit_find(a->their_cct) : nullptr;
        EXPECT_TRUE(a && b && a->state == L4S_CONNECTED && b->state == L4S_CONNECTED);
        if (!a || !b) return {nullptr, nullptr};
        EXPECT_EQ(a->window, window);
        a->tx_next = a->tx_oldest = b->rx_next = seq;
        b->tx_next = b->tx_oldest = a->rx_next = seq;
        ack_count = 0;
        std::fill(std::begin(seen), std::end(seen), false);
        return {a, b};
    }
};

TEST_F(L4Flow, EveryByteOnceAndInOrderAcrossTheWrapWithLossRepeatsAndReordering) {
    struct Case {
        int window;
        Perturbation wire;
    } cases[] = {
        // 255 is lost and 0 overtakes 254: where slots were taken modulo a
        // window that does not divide 256, 0 landed in 255's slot.
        {1, {"ppppdphdrppp", "ppdp"}}, {3, {"ppppdphdrppp", "pdpp"}},
        {3, {"pppppphdhppp", ""}},     {4, {"ppppdphdrppp", "ppdpd"}},
        {5, {"pphpdphdrphp", "pdp"}},  {7, {"pppphrdhrppp", "ppdpp"}},
        {7, {"ppppdppprphp", ""}},     {4, {"", ""}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("window " + std::to_string(k.window) + " info " + k.wire.info);
        auto [a, b] = pair(k.window, 240);
        ASSERT_TRUE(a && b);
        std::string expected;
        for (int i = 0; i < 40; i++) {
            std::string msg =
                "<" + std::to_string(i) + std::string(static_cast<size_t>(i % 9), 'x') + ">";
            expected += msg;
            queue(a, msg);
        }
        pump(k.wire);
        Bytes got = read_all(b);
        EXPECT_EQ(std::string(got.begin(), got.end()), expected);
        EXPECT_EQ(a->txq, nullptr);
        EXPECT_EQ(a->state, L4S_CONNECTED);
        EXPECT_EQ(b->rx_next, static_cast<uint8_t>(240 + 40));
        // Nothing waits in a receive slot.
        for (int i = 0; i <= b->slot_mask; i++)
            EXPECT_EQ(b->recv_slots[i].buf, nullptr);
    }
}

TEST_F(L4Flow, AcknowledgementRules) {
    L4Circuit* c = connected_out(4);
    ASSERT_NE(c, nullptr);
    for (const char* t : {"one", "two", "three"})
        queue(c, t);
    EXPECT_EQ(c->outstanding, 3);
    // r equal to the oldest frees nothing; beyond the next TX neither.
    arrive(l4(c->our_cct, 0, 0, 6));
    EXPECT_EQ(c->outstanding, 3);
    arrive(l4(c->our_cct, 0, 5, 6));
    EXPECT_EQ(c->outstanding, 3);
    arrive(l4(c->our_cct, 0, 2, 6));
    EXPECT_EQ(c->outstanding, 1);
    EXPECT_EQ(c->tx_oldest, 2);
    EXPECT_EQ(c->bytes_acked, 6);
    take();

    // Receiving with window 4: the second in-order frame is acknowledged at
    // once, the first only when the delay timer runs out.
    L4Circuit* in = connected_in(4);
    ASSERT_NE(in, nullptr);
    arrive(l4(in->our_cct, 0, 0, 5, {'a'}));
    EXPECT_TRUE(take().empty());
    arrive(l4(in->our_cct, 1, 0, 5, {'b'}));
    std::vector<L4Sent> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].l4, l4(0x0203, 0, 2, 6));
    arrive(l4(in->our_cct, 2, 0, 5, {'c'}));
    EXPECT_TRUE(take().empty());
    tick(); // no round trip known yet: the delay is 0 ticks
    sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].l4, l4(0x0203, 0, 3, 6));

    // Window 1: every frame at once.
    arrive(l4(0x0205, 0, 0, 1, [] {
        Bytes r{1};
        for (const char* a : {"Q5OTH", "Q5FAR"}) {
            Bytes x = addr_of(a);
            r.insert(r.end(), x.begin(), x.end());
        }
        return r;
    }()));
    L4Circuit* w1 = l4_circuit_find_their(0x0205, addr_of("Q5FAR").data());
    ASSERT_NE(w1, nullptr);
    EXPECT_EQ(w1->window, 1);
    take();
    for (int i = 0; i < 3; i++) {
        arrive(l4(w1->our_cct, i, 0, 5, {'z'}));
        sent = take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].l4, l4(0x0205, 0, i + 1, 6));
    }
}

TEST_F(L4Flow, RoundTripOnlyFromFramesSentOnce) {
    L4Circuit* c = connected_out(4);
    ASSERT_NE(c, nullptr);
    queue(c, "resent");
    take();
    seconds(120); // the frame goes again
    std::vector<L4Sent> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].op(), L4_INFO);
    arrive(l4(c->our_cct, 0, 1, 6));
    EXPECT_EQ(c->outstanding, 0);
    EXPECT_FALSE(c->srtt_valid);
    queue(c, "fresh");
    tick(10);
    arrive(l4(c->our_cct, 0, 2, 6));
    EXPECT_TRUE(c->srtt_valid);
    EXPECT_EQ(c->srtt, 10 * 55 + 28);
}

TEST_F(L4Flow, DuplicatesAreAnsweredWithTheExpectedSequenceAfterALostAckAndNak) {
    L4Circuit* c = connected_in(4);
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 4; i++)
        arrive(l4(c->our_cct, i, 0, 5, {static_cast<uint8_t>('0' + i)}));
    take(); // the acknowledgements are lost
    // The peer resends from its oldest frame: each copy is answered with
    // the sequence expected next, and nothing is delivered twice.
    for (int i = 0; i < 4; i++) {
        arrive(l4(c->our_cct, i, 0, 5, {static_cast<uint8_t>('0' + i)}));
        std::vector<L4Sent> sent = take();
        ASSERT_EQ(sent.size(), 1u) << i;
        EXPECT_EQ(sent[0].l4, l4(0x0203, 0, 4, 6)) << i;
    }
    EXPECT_EQ(read_all(c), (Bytes{'0', '1', '2', '3'}));

    // A frame ahead of a gap: one NAK, then the missing frame delivers
    // both in order and counts one resequenced frame.
    uint32_t reseq = g_stats.l4_info_reseq;
    arrive(l4(c->our_cct, 5, 0, 5, {'5'}));
    std::vector<L4Sent> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].l4, l4(0x0203, 0, 4, 0x46));
    arrive(l4(c->our_cct, 6, 0, 5, {'6'}));
    EXPECT_TRUE(take().empty());
    arrive(l4(c->our_cct, 4, 0, 5, {'4'}));
    EXPECT_EQ(read_all(c), (Bytes{'4', '5', '6'}));
    EXPECT_EQ(g_stats.l4_info_reseq, reseq + 2);
}

TEST_F(L4Flow, ChokeAboveThreeQuartersAndReleaseBelowOneQuarter) {
    L4Circuit* c = connected_in(4);
    ASSERT_NE(c, nullptr);
    Bytes full(236, 'x');
    int frames = 0;
    std::vector<int> acks;
    while (c->rxq_bytes <= 24576) {
        arrive(l4(c->our_cct, frames & 0xFF, 0, 5, full));
        frames++;
        tick();
        for (int op : ops(take()))
            acks.push_back(op);
    }
    EXPECT_EQ(frames, 24576 / 236 + 1);
    EXPECT_TRUE(c->local_choke);
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks.back(), 0x86);
    acks.pop_back();
    EXPECT_EQ(std::count(acks.begin(), acks.end(), 0x06), static_cast<long>(acks.size()));
    EXPECT_EQ(g_stats.l4_chokes_sent, 1u);
    // A gap while choked: the NAK keeps the choke (a plain one would
    // release the peer).
    arrive(l4(c->our_cct, (frames + 1) & 0xFF, 0, 5, {'g'}));
    EXPECT_EQ(ops(take()), std::vector<int>{0xC6});
    while (c->rxq_bytes >= 8192) {
        EXPECT_TRUE(take().empty());
        Mbuf* b = l4_recv(c->our_cct);
        ASSERT_NE(b, nullptr);
        mbuf_free(b);
    }
    std::vector<L4Sent> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].l4, l4(0x0203, 0, frames & 0xFF, 6));
    EXPECT_FALSE(c->local_choke);
}

TEST_F(L4Flow, ChokeReceivedGoesBackAndWaitsUpTo180Seconds) {
    L4Circuit* c = connected_out(4);
    ASSERT_NE(c, nullptr);
    for (const char* t : {"a", "b", "c"})
        queue(c, t);
    take();
    arrive(l4(c->our_cct, 0, 1, 0x86)); // frame 0 taken, then choked
    EXPECT_TRUE(c->remote_busy);
    EXPECT_EQ(c->outstanding, 0);
    EXPECT_EQ(c->tx_next, 1);
    // Choked again while busy: ignored, its acknowledgement too.
    arrive(l4(c->our_cct, 0, 3, 0x86));
    EXPECT_EQ(c->tx_oldest, 1);
    queue(c, "d");
    seconds(179);
    EXPECT_TRUE(take().empty());
    seconds(1);
    std::vector<L4Sent> sent = take();
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(sent[i].l4[2], i + 1);
    EXPECT_FALSE(c->remote_busy);
    // An acknowledgement without choke releases at once.
    arrive(l4(c->our_cct, 0, 2, 0x86));
    EXPECT_TRUE(c->remote_busy);
    arrive(l4(c->our_cct, 0, 2, 6));
    EXPECT_FALSE(c->remote_busy);
}

TEST_F(L4Flow, FourSendsTwoMinutesApartThenRetriedOut) {
    L4Circuit* c = connected_out(4);
    ASSERT_NE(c, nullptr);
    uint16_t number = c->our_cct;
    uint32_t failures = g_stats.l4_failures;
    queue(c, "lost");
    int sends = 0;
    for (int s = 0; s < 5 && l4_circuit_find(number); s++) {
        for (const L4Sent& f : take())
            if (f.op() == L4_INFO) sends++;
        seconds(120);
    }
    EXPECT_EQ(sends, 4);
    EXPECT_EQ(l4_circuit_find(number), nullptr);
    EXPECT_EQ(g_stats.l4_failures, failures + 1);
}

// An idle circuit asks the far end whether it still has the circuit: an
// empty INFO numbered before the far end's window, which the far end drops
// and answers. One in its window would reach the far reader as an empty
// read, the end of the connection for many programs. A far end that
// answers any of the tries keeps the circuit; one silent through the
// retries loses it, as any circuit whose frames go unanswered. A circuit
// this node opened is kept alive from its CONN ACK on, also when it never
// carries anything: its far node may die before either end has sent.
TEST_F(L4Flow, TheIdleKeepAliveIsAskedBeforeTheFarWindowAndEndsASilentCircuit) {
    struct {
        const char* what;
        bool ours;    // this node opened the circuit
        bool carried; // a line went each way first
        int answered; // the try the far end answers, 0 for none
    } cases[] = {
        {"silent far end", false, true, 0},
        {"answers the first try", false, true, 1},
        {"answers the last resend", false, true, 4},
        {"opened here, nothing carried, silent far end", true, false, 0},
        {"opened here, nothing carried, answers", true, false, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        g_cfg.l4_t3 = 60;
        L4Circuit* c = k.ours ? connected_out(4) : connected_in(4); // T3 starts
        ASSERT_NE(c, nullptr);
        uint16_t number = c->our_cct;
        uint32_t failures = g_stats.l4_failures;
        const int their = k.ours ? 0x0107 : 0x0203;
        // With a line each way both sequences have moved on: the question
        // carries 0, the frame before the far end's next expected 1.
        const Bytes question = k.carried ? l4(their, 0, 1, 5) : l4(their, 255, 0, 5);
        const Bytes answer = l4(number, 0, k.carried ? 1 : 0, 6);
        if (k.carried) {
            queue(c, "hello");
            arrive(l4(number, 0, 1, 5, {'h', 'i'}));
            EXPECT_EQ(read_all(c), (Bytes{'h', 'i'}));
            seconds(5); // its acknowledgement
            take();
            seconds(54);
        } else {
            seconds(59);
        }
        EXPECT_TRUE(take().empty());
        int tries = 0;
        for (int s = 0; s < 6 && l4_circuit_find(number); s++) {
            seconds(s == 0 ? 1 : 120);
            std::vector<L4Sent> sent = take();
            if (sent.empty()) continue;
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].l4, question);
            EXPECT_EQ(c->txq, nullptr);
            tries++;
            if (tries == k.answered) {
                arrive(answer);
                break;
            }
        }
        if (k.answered == 0) {
            EXPECT_EQ(tries, 4);
            EXPECT_EQ(l4_circuit_find(number), nullptr);
            EXPECT_EQ(g_stats.l4_failures, failures + 1);
            continue;
        }
        EXPECT_EQ(tries, k.answered);
        ASSERT_EQ(l4_circuit_find(number), c);
        // Answered: the circuit is idle again, and asked one T3 later.
        seconds(59);
        EXPECT_TRUE(take().empty());
        seconds(1);
        std::vector<L4Sent> sent = take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].l4, question);
        EXPECT_EQ(g_stats.l4_failures, failures);
        l4_circuit_delete(c);
    }
}

// A keep-alive question lost with the neighbour route that carried it is
// asked again at once (layer 3 takes it along the next route, or keeps it
// for the neighbour's new link), and the far end still has all its tries,
// one L4 timeout apart: the lost one is not counted again. When layer 3
// has no route at all the question goes nowhere, and a far node that stays
// out of reach through the tries is dropped as a silent one is.
TEST_F(L4Flow, AKeepAliveQuestionLostWithItsRouteIsAskedAgainAtOnce) {
    struct {
        const char* what;
        bool routed; // layer 3 takes the frames after the failure
    } cases[] = {
        {"routed", true},
        {"no route at all", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        g_cfg.l4_t3 = 60;
        L4Circuit* c = connected_out(4);
        ASSERT_NE(c, nullptr);
        uint16_t number = c->our_cct;
        seconds(60);
        std::vector<L4Sent> sent = take();
        ASSERT_EQ(sent.size(), 1u);
        const Bytes question = l4(0x0107, 255, 0, 5);
        EXPECT_EQ(sent[0].l4, question);
        seconds(30);
        NetromRoute* r = route_find_call(addr_of("Q3NBR").data(), p->number);
        ASSERT_NE(r, nullptr);
        if (!k.routed) g_l4_send_rc = L4_ERR_NOROUTE;
        route_link_down(r);
        // What the recorder holds was tried; only a routed one left.
        sent = take();
        ASSERT_EQ(sent.size(), 1u) << "asked again at once";
        EXPECT_EQ(sent[0].l4, question);
        int waits = 0, tries = 1;
        for (; waits < 6 && l4_circuit_find(number); waits++) {
            seconds(119);
            EXPECT_TRUE(take().empty()) << waits;
            seconds(1);
            tries += static_cast<int>(take().size());
        }
        EXPECT_EQ(waits, 4) << "the wait of the question asked again, then three more";
        EXPECT_EQ(tries, 4);
        EXPECT_EQ(l4_circuit_find(number), nullptr);
        g_l4_send_rc = 0;
        // The route back for the next case.
        neighbour("Q3NBR", p, 200);
        update("Q5FAR", "FAR", "Q3NBR", p, 150);
    }
}

// A far end that choked the circuit may say nothing until its reader has
// caught up: it is not asked while it is busy, so its silence does not end
// the circuit, and it is asked once the choke is released.
TEST_F(L4Flow, AChokedFarEndIsNotAskedUntilReleased) {
    g_cfg.l4_t3 = 60;
    L4Circuit* c = connected_in(4);
    ASSERT_NE(c, nullptr);
    uint16_t number = c->our_cct;
    arrive(l4(number, 0, 0, 0x86));
    ASSERT_TRUE(c->remote_busy);
    seconds(179);
    EXPECT_TRUE(take().empty());
    ASSERT_EQ(l4_circuit_find(number), c);
    seconds(61);
    EXPECT_FALSE(c->remote_busy);
    std::vector<L4Sent> sent = take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].l4, l4(0x0203, 255, 0, 5));
}

// Two ends of this node left idle for several keep-alive times: each asks
// the other, each answers, and neither reader sees anything.
TEST_F(L4Flow, AnIdleCircuitStaysWithNothingForEitherReader) {
    auto [a, b] = pair(4, 255);
    ASSERT_TRUE(a && b);
    queue(a, "line");
    pump({}, 10);
    ASSERT_EQ(read_all(b), (Bytes{'l', 'i', 'n', 'e'}));
    int a_sent = a->frames_sent, b_sent = b->frames_sent;
    uint16_t a_number = a->our_cct, b_number = b->our_cct;
    // The default T3 of 840 s, three times over.
    for (int s = 0; s < 3 * 840 + 60; s++)
        pump({}, 1);
    ASSERT_EQ(l4_circuit_find(a_number), a);
    ASSERT_EQ(l4_circuit_find(b_number), b);
    EXPECT_EQ(a->state, L4S_CONNECTED);
    EXPECT_EQ(b->state, L4S_CONNECTED);
    EXPECT_GE(a->frames_sent + b->frames_sent - a_sent - b_sent, 3);
    EXPECT_EQ(a->rxq, nullptr);
    EXPECT_EQ(b->rxq, nullptr);
    EXPECT_EQ(a->info_delivered, 0);
    EXPECT_EQ(b->info_delivered, 1);
}

// A request held while the sender's old circuit is asked whether it is
// still there: the question is answered by a far end that has the circuit,
// and never reaches its reader, for which an empty read is the end of the
// connection.
TEST_F(L4Flow, TheQuestionOnAnOldCircuitIsAnsweredAndNeverReachesTheFarReader) {
    l4_hold_service(SV_CHAT, true);
    struct {
        const char* what;
        uint8_t seq;
        int lines; // sent and acknowledged before
    } cases[] = {
        {"nothing sent yet", 0, 0},
        {"lines sent across the wrap", 255, 2},
    };
    for (const auto& c : cases) {
        auto [a, b] = pair(4, c.seq);
        ASSERT_NE(a, nullptr) << c.what;
        for (int i = 0; i < c.lines; i++)
            queue(a, "line");
        pump({}, 10);
        ASSERT_EQ(a->outstanding, 0) << c.what;
        EXPECT_EQ(read_all(b).size(), 4u * c.lines) << c.what;
        int delivered = b->info_delivered;
        uint16_t a_number = a->our_cct, b_number = b->our_cct;
        g_sessions_made.clear();
        arrive(conn_req(0x0777, 4, "Q5FAR", "Q5FAR"), "Q5FAR", "Q1NODE", SV_CHAT);
        EXPECT_TRUE(g_sessions_made.empty()) << c.what;
        // The CONN ACK of the request goes to Q5FAR too, where no circuit
        // of that number is: the far end resets it, as a peer does.
        pump({}, 10);
        EXPECT_EQ(g_sessions_made.size(), 1u) << c.what;
        ASSERT_EQ(l4_circuit_find(a_number), a) << c.what;
        ASSERT_EQ(l4_circuit_find(b_number), b) << c.what;
        EXPECT_EQ(b->info_delivered, delivered) << c.what;
        EXPECT_EQ(b->rxq, nullptr) << c.what;
        // Both ends still carry lines.
        queue(a, "after");
        pump({}, 10);
        EXPECT_EQ(read_all(b), Bytes({'a', 'f', 't', 'e', 'r'})) << c.what;
    }
    l4_hold_service(SV_CHAT, false);
}

TEST_F(L4Flow, DrainingWaitsForTheQueueEvenWhenChoked) {
    L4Circuit* c = connected_out(4);
    ASSERT_NE(c, nullptr);
    queue(c, "first");
    queue(c, "second");
    take();
    EXPECT_EQ(l4_disconnect(c->our_cct), 1);
    EXPECT_EQ(c->state, L4S_DRAINING);
    arrive(l4(c->our_cct, 0, 1, 0x86)); // first taken, then choked
    EXPECT_EQ(c->state, L4S_DRAINING);
    EXPECT_TRUE(take().empty());
    arrive(l4(c->our_cct, 0, 1, 6)); // released: "second" goes again
    std::vector<L4Sent> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data(), (Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
    arrive(l4(c->our_cct, 0, 2, 6));
    sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].l4, l4(0x0107, 0, 0, 3));
    EXPECT_EQ(c->state, L4S_DISCONNECTING);
}

// A shutdown waits while closing circuits move on: what it watches changes
// with every acknowledgement and state, and is 0 once none is closing.
TEST_F(L4Flow, ClosingProgressMovesWithEachStepOfAClose) {
    L4Circuit* open_one = connected_out(4); // stays open: not watched
    ASSERT_NE(open_one, nullptr);
    EXPECT_EQ(l4_closing_progress(), 0u);
    L4Circuit* c = connected_out(4);
    ASSERT_NE(c, nullptr);
    uint16_t n = c->our_cct;
    queue(c, "first");
    queue(c, "second");
    take();
    EXPECT_EQ(l4_closing_progress(), 0u);
    ASSERT_EQ(l4_disconnect(n), 1);
    uint32_t draining = l4_closing_progress();
    EXPECT_NE(draining, 0u);
    seconds(1); // time alone is no progress
    EXPECT_EQ(l4_closing_progress(), draining);
    arrive(l4(n, 0, 1, 6)); // "first" acknowledged
    uint32_t acked = l4_closing_progress();
    EXPECT_NE(acked, 0u);
    EXPECT_NE(acked, draining);
    arrive(l4(n, 0, 2, 6)); // all taken: DISC REQ
    ASSERT_EQ(c->state, L4S_DISCONNECTING);
    uint32_t disconnecting = l4_closing_progress();
    EXPECT_NE(disconnecting, 0u);
    EXPECT_NE(disconnecting, acked);
    arrive(l4(n, 0, 0, 4)); // DISC ACK
    EXPECT_EQ(l4_circuit_find(n), nullptr);
    EXPECT_EQ(l4_closing_progress(), 0u);
}

} // namespace
} // namespace nrtest
