#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/rt_capture.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/settings.h"
#include "link/ax25_link.h"
#include "link/port.h"
#include "session/command.h"
#include "session/session.h"

namespace {

struct Frame {
    std::string dest, source;
    uint16_t control;
    uint8_t crpf;
    std::string info;
};
std::vector<Frame> g_frames;
int g_pending;    // bytes "waiting in the KISS driver"
int g_fail_after; // frames to let out before the next allocation fails (0: none)

int capture(Port*, Ax25Header* h, const uint8_t* info, int len) {
    g_frames.push_back(
        {ax25_addr_text(h->dest), ax25_addr_text(h->source), h->control, h->crpf,
         std::string(reinterpret_cast<const char*>(info), static_cast<size_t>(len))});
    if (g_fail_after > 0 && --g_fail_after == 0) mem_fail_next(1);
    return 0;
}
int pending(const Port*) {
    return g_pending;
}

Ax25SockAddr sa(const char* call, const char* digis = nullptr) {
    Ax25SockAddr a;
    EXPECT_EQ(ax25_sockaddr_from_text(&a, call, digis), 0) << call;
    return a;
}

Mbuf* buffer(const std::string& bytes) {
    return mbuf_from_data(bytes.data(), static_cast<int>(bytes.size()));
}

// A port with one link to Q1ABC from the node, driven through the stream
// operations; frames the link sends are captured.
class L2Stream : public ::testing::Test {
  protected:
    Port* port = nullptr;
    L2FrameOutput saved_out = g_l2_frame_output;
    L2TxPending saved_pending = g_l2_tx_pending;
    void SetUp() override {
        ASSERT_EQ(l2_init(), 0);
        port = port_alloc(1);
        ASSERT_NE(port, nullptr);
        g_l2_frame_output = capture;
        g_l2_tx_pending = pending;
        g_frames.clear();
        g_pending = 0;
        g_fail_after = 0;
    }
    void TearDown() override {
        mem_fail_next(0);
        l2_deinit();
        port_free_all();
        g_l2_frame_output = saved_out;
        g_l2_tx_pending = saved_pending;
    }
    int open(const char* digis = nullptr) {
        Ax25SockAddr d = sa("Q1ABC", digis), s = sa("Q0NODE-15");
        return l2_stream_connect(nullptr, 1, &d, &s, 0);
    }
    // A link that the peer has accepted (UA).
    Ax25Link* connected() {
        int id = open();
        Ax25Link* l = l2_link_by_id(id);
        EXPECT_NE(l, nullptr);
        if (l) l2_set_state(l, L2_CONNECTED);
        if (l) l->maxframe = 7;
        g_frames.clear();
        return l;
    }
};

TEST_F(L2Stream, OpenMakesTheLinkAndSendsSabm) {
    Ax25SockAddr d = sa("Q1ABC"), s = sa("Q0NODE-15");
    EXPECT_EQ(l2_stream_connect(nullptr, 7, &d, &s, 0), -12);
    int id = open("DIGI1,DIGI2");
    ASSERT_GT(id, 0);
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_EQ(g_frames[0].control & 0xEF, AX25_CTL_SABM);
    EXPECT_TRUE(g_frames[0].crpf & AX25_CRPF_PF);
    EXPECT_EQ(g_frames[0].dest, "Q1ABC");
    EXPECT_EQ(g_frames[0].source, "Q0NODE-15");
    EXPECT_EQ(l2_stream_poll(id) >> 8, 1); // connecting
    // The same address block twice on one port is refused; a different
    // path is another link.
    Ax25SockAddr d2 = sa("Q1ABC", "DIGI1,DIGI2");
    EXPECT_EQ(l2_stream_connect(nullptr, 1, &d2, &s, 0), -9);
    EXPECT_GT(open(), 0);
    // CX asks for modulo 128 once.
    g_l2_force_mod128 = 1;
    Ax25SockAddr d3 = sa("Q1XYZ");
    ASSERT_GT(l2_stream_connect(nullptr, 1, &d3, &s, 0), 0);
    EXPECT_EQ(g_frames.back().control & 0xEF, AX25_CTL_SABME);
    EXPECT_EQ(g_l2_force_mod128, 0);
}

TEST_F(L2Stream, PutQueuesTextAsIFramesAndSplitsWhatOneFrameCannotCarry) {
    Ax25Link* l = connected();
    ASSERT_NE(l, nullptr);
    l->flags &= static_cast<uint8_t>(~L2F_SEGMENT);
    std::string text(600, 'x');
    for (size_t i = 0; i < text.size(); i++)
        text[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(l2_stream_put(buffer(text), l->id), 0);
    ASSERT_EQ(g_frames.size(), 3u);
    for (const Frame& f : g_frames) {
        EXPECT_TRUE(ax25_ctrl_is_i(f.control));
        EXPECT_LE(f.info.size(), 257u);
        EXPECT_EQ(static_cast<uint8_t>(f.info[0]), 0xF0);
    }
    std::string data;
    for (const Frame& f : g_frames)
        data += f.info.substr(1);
    EXPECT_EQ(data, text);
    Mbuf* kept = buffer("x");
    EXPECT_EQ(l2_stream_put(kept, 9999), -1); // unknown id: the buffer stays the caller's
    EXPECT_EQ(kept->count, 1);
    mbuf_free(kept);
}

TEST_F(L2Stream, FailedPutKeepsWhatWasNotQueued) {
    Ax25Link* l = connected();
    ASSERT_NE(l, nullptr);
    l->flags &= static_cast<uint8_t>(~L2F_SEGMENT);
    std::string text(600, 'q');
    text[256] = 'S'; // first byte of the second piece
    Mbuf* b = buffer(text);
    // The first piece goes out; the allocation for the second fails.
    g_fail_after = 1;
    ASSERT_EQ(l2_stream_put(b, l->id), -1);
    ASSERT_EQ(g_frames.size(), 1u);
    ASSERT_EQ(b->count, 600 - 256);
    EXPECT_EQ(b->data[0], 'S');
    EXPECT_EQ(b->data, mbuf_inline(b)); // the stream may keep writing into it
    // Offered again, the rest goes out and nothing is lost or doubled.
    ASSERT_EQ(l2_stream_put(b, l->id), 0);
    std::string data;
    for (const Frame& f : g_frames)
        data += f.info.substr(1);
    EXPECT_EQ(data, text);
}

TEST_F(L2Stream, ClaimedLinkTakesThePidFromTheBuffer) {
    Ax25Link* l = connected();
    ASSERT_NE(l, nullptr);
    // A raw-mode stream claims its link.
    Stream raw{};
    ASSERT_EQ(stream_open(&raw, SK_L2, l->id, "", 4), 0);
    EXPECT_TRUE(l->flags & L2F_CLAIMED);
    stream_close(&raw);
    ASSERT_EQ(l2_stream_put(buffer(std::string("\x0f"
                                               "abc",
                                               4)),
                            l->id),
              0);
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(g_frames[0].info[0]), 0xCF);
    EXPECT_EQ(g_frames[0].info.substr(1), "abc");
    int32_t live = g_mem.live;
    EXPECT_EQ(l2_stream_put(mbuf_alloc(8), l->id), 0); // empty: freed, nothing sent
    EXPECT_EQ(g_mem.live, live);
    EXPECT_EQ(g_frames.size(), 1u);
}

TEST_F(L2Stream, GetHandsOutReceivedBuffersInOrder) {
    Ax25Link* l = connected();
    ASSERT_NE(l, nullptr);
    l2_rxq_add(l, mbuf_from_data("one", 3));
    l2_rxq_add(l, mbuf_from_data("two", 3));
    for (const char* want : {"one", "two"}) {
        Mbuf* b = l2_stream_get(l->id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), 3), want);
        mbuf_free(b);
    }
    EXPECT_EQ(l2_stream_get(l->id), nullptr);
    EXPECT_EQ(l2_stream_get(9999), nullptr);
}

TEST_F(L2Stream, PollAndStatusFollowTheBacklogAndState) {
    Ax25Link* l = connected();
    ASSERT_NE(l, nullptr);
    int id = l->id;
    EXPECT_EQ(l2_stream_poll(id), (2 << 8) | SP_ROOM | SP_IDLE);
    g_pending = 100;
    EXPECT_EQ(l2_stream_poll(id), (2 << 8) | SP_ROOM);
    g_pending = 2048;
    EXPECT_EQ(l2_stream_poll(id), 2 << 8);
    EXPECT_EQ(l2_send(l, 0xF0, reinterpret_cast<const uint8_t*>("x"), 1), -2);
    EXPECT_EQ(l2_send(l, 0xF0, reinterpret_cast<const uint8_t*>("x"), 0), -13);
    // A modulo-128 window larger than the backlog can be filled: room
    // lasts up to the window and one frame more.
    uint8_t mask = l->mask, maxframe = l->maxframe;
    l->mask = 127;
    l->maxframe = 32;
    g_pending = 32 * l->paclen;
    EXPECT_EQ(l2_stream_poll(id), (2 << 8) | SP_ROOM);
    g_pending = 33 * l->paclen;
    EXPECT_EQ(l2_stream_poll(id), 2 << 8);
    l->mask = mask;
    l->maxframe = maxframe;
    g_pending = 0;
    l->sabm_count = 10;
    EXPECT_EQ(l2_stream_poll(id) >> 8, 7);
    l->sabm_count = 0;
    EXPECT_EQ(l2_stream_poll(9999), 0);

    StreamStatus st;
    EXPECT_EQ(l2_stream_status(id, STATUS_GET, &st), 2);
    EXPECT_EQ(st.kind, SK_L2);
    EXPECT_STREQ(st.remote_name, "Q1ABC");
    EXPECT_EQ(st.local_len, 9);
    EXPECT_EQ(st.remote_len, 9);
    EXPECT_EQ(st.port, 1);
    EXPECT_EQ(st.packet_length, l->paclen);
    EXPECT_EQ(st.flags, SS_ROOM | SS_IDLE); // use 3: connect notices wanted
    EXPECT_EQ(l2_stream_status(id, STATUS_NOTE_STATE, nullptr), 0);
    EXPECT_EQ(l2_stream_status(9999, STATUS_GET, &st), -1);

    Ax25SockAddr s = sa("Q0NODE");
    Ax25SockAddr dd = sa("Q1DIG", "R1,R2,R3");
    int id2 = l2_stream_connect(nullptr, 1, &dd, &s, 0);
    ASSERT_GT(id2, 0);
    EXPECT_EQ(l2_stream_status(id2, STATUS_GET, &st), 1);
    EXPECT_EQ(st.remote_len, 9 + 7 * 3);
    Ax25SockAddr got;
    std::memcpy(&got, st.remote_addr, sizeof got);
    EXPECT_EQ(got.count, 3);
    EXPECT_STREQ(ax25_addr_text(got.digis[2]), "R3");
}

TEST_F(L2Stream, ReleaseByState) {
    // A listening link has no peer: it is freed without a frame.
    uint8_t call[7];
    ax25_addr_from_text(call, "Q0NODE-3");
    int lid = l2_listen(port, call);
    ASSERT_GE(lid, 0);
    g_frames.clear();
    EXPECT_EQ(l2_stream_release(lid), 0);
    EXPECT_EQ(l2_link_by_id(lid), nullptr);
    EXPECT_TRUE(g_frames.empty());
    // A connected link sends DISC with P and waits in state 4.
    Ax25Link* l = connected();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l2_stream_release(l->id), 0);
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_EQ(g_frames[0].control & 0xEF, AX25_CTL_DISC);
    EXPECT_EQ(l->state & L2_STATE_MASK, L2_DISCONNECTING);
    EXPECT_EQ(l2_stream_poll(l->id) >> 8, 3);
    EXPECT_EQ(l2_stream_release(9999), -1);
}

TEST_F(L2Stream, PaclenTowardsAStation) {
    Ax25Path path{};
    ax25_path_from_text(&path, "Q1ABC");
    EXPECT_EQ(l2_paclen_for(&path, 5), 0); // no such port
    EXPECT_EQ(l2_paclen_for(&path, 1), 256);
    port->paclen = 0;
    int saved = g_cfg.paclen;
    g_cfg.paclen = 0;
    EXPECT_EQ(l2_paclen_for(&path, 1), 236);
    g_cfg.paclen = saved;
}

TEST(L2LinkStateMib, Codes) {
    struct Case {
        uint8_t state;
        int code;
    } cases[] = {{1, 1},   {5, 5},   {13, 6},   {21, 7},  {37, 8},    {69, 9}, {101, 10},
                 {53, 11}, {85, 12}, {117, 13}, {77, 14}, {0x88, 16}, {0, 17}, {6, 17}};
    for (const Case& c : cases)
        EXPECT_EQ(l2_link_state_mib(c.state), c.code) << int(c.state);
}

TEST_F(L2Stream, ConnectTextIsSentWholeAndFilesHaveLfAsCr) {
    Ax25Link* l = connected();
    ASSERT_NE(l, nullptr);
    l->paclen = 128;
    // Longer than the send backlog: still all of it.
    std::string line(70, 'c');
    Mbuf* lines = nullptr;
    std::string want;
    for (int i = 0; i < 40; i++) {
        std::string t = line + "\r";
        mbuf_enqueue_copy(&lines, t.c_str(), static_cast<int>(t.size()) + 1);
        want += t;
    }
    l->maxframe = 127;
    l2_send_ctext(l, lines);
    std::string got;
    for (Mbuf* b = l->txq; b; b = b->next)
        got.append(reinterpret_cast<char*>(b->data) + 1, static_cast<size_t>(b->count - 1));
    EXPECT_GE(want.size(), 2048u);
    EXPECT_EQ(got, want);
    for (Mbuf* b = l->txq; b; b = b->next)
        EXPECT_LE(b->count, 129);
    mbuf_free_chain(&lines);
    l2_txq_clear(l);
    l->outstanding = l->sent_span = 0;

    std::string path = (std::filesystem::temp_directory_path() / "ctext_link_test.txt").string();
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("Welcome\r\nto the node\n\xff"
               "after the end",
               f);
    std::fclose(f);
    std::string first = path + "  \r";
    mbuf_enqueue_copy(&lines, first.c_str(), static_cast<int>(first.size()) + 1);
    l2_send_ctext(l, lines);
    got.clear();
    for (Mbuf* b = l->txq; b; b = b->next)
        got.append(reinterpret_cast<char*>(b->data) + 1, static_cast<size_t>(b->count - 1));
    EXPECT_EQ(got, "Welcome\rto the node\r");
    mbuf_free_chain(&lines);
    std::filesystem::remove(path);
}

TEST_F(L2Stream, LinksListShowsTheWholeStateByte) {
    Ax25Link* l = connected();
    ASSERT_NE(l, nullptr);
    l->state = L2_CONNECTED | L2C_POLL;
    rt::CaptureSession cs;
    char w0[] = "links";
    char* argv[] = {w0};
    l2_cmd_links(cs.ctx(), 1, argv);
    std::string out = cs.text();
    EXPECT_NE(out.find("AX25 L2 Links:"), std::string::npos) << out;
    EXPECT_NE(out.find(" Q1ABC      Q0NODE-15    1   21  2"), std::string::npos) << out;
    EXPECT_NE(out.find("(End of list)"), std::string::npos);
}

TEST_F(L2Stream, LinkInfoShowsQueuesAndRetryRateOnlyWhenThereAreAny) {
    Ax25Link* l = connected();
    ASSERT_NE(l, nullptr);
    auto info = [&] {
        rt::CaptureSession cs;
        l2_cmd_link_info(cs.out(), l->id);
        return cs.text();
    };
    std::string out = info();
    EXPECT_NE(out.find("Info for AX25 Link " + std::to_string(l->id) + ":\r"), std::string::npos);
    EXPECT_NE(out.find("Remote Callsign:        Q1ABC\r"), std::string::npos) << out;
    EXPECT_NE(out.find("Direction:              outgoing\r"), std::string::npos) << out;
    EXPECT_NE(out.find("Modulo:                 8\r"), std::string::npos) << out;
    EXPECT_EQ(out.find("TX Frames Queued:"), std::string::npos);
    EXPECT_EQ(out.find("TX Retry Rate"), std::string::npos);
    EXPECT_NE(out.find("T1 Timeouts:"), std::string::npos);
    // Four frames out, one of them sent again: 25.00 %.
    ASSERT_EQ(l2_stream_put(buffer("data"), l->id), 0);
    l->cnt.i_sent = 4;
    l->cnt.i_resent = 1;
    out = info();
    EXPECT_NE(out.find("TX Frames Queued:       1\r"), std::string::npos) << out;
    EXPECT_NE(out.find("TX Retry Rate %:        25.00\r"), std::string::npos) << out;
}

TEST_F(L2Stream, LinkInfoOfAnUnknownId) {
    rt::CaptureSession cs;
    l2_cmd_link_info(cs.out(), 4242);
    EXPECT_NE(cs.text().find("\"4242\" not found"), std::string::npos) << cs.text();
}

} // namespace

namespace {
uint32_t session_pass() {
    uint32_t before = g_sess_visits;
    sess_poll_all();
    return g_sess_visits - before;
}
std::string info_sent() {
    std::string text;
    for (const Frame& f : g_frames)
        if (ax25_ctrl_is_i(f.control)) text += f.info.substr(1);
    g_frames.clear();
    return text;
}
} // namespace

// A session whose user is on an AX.25 link sleeps while the link has
// nothing for it; what the link receives, the room its acknowledgements
// make and its end wake the session, which answers in the same pass.
TEST_F(L2Stream, SessionOnALinkSleepsUntilTheLinkWakesIt) {
    sess_shutdown();
    g_cfg.max_sessions = 20;
    ASSERT_EQ(sess_pool_init(), 0);
    Ax25Link* l = connected();
    ASSERT_NE(l, nullptr);
    int id = l->id;
    Session* s = sess_create(SV_ECHO, SK_L2, id);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 3 && !s->asleep; i++)
        session_pass();
    ASSERT_TRUE(s->asleep) << "nothing to do: asleep";
    info_sent();
    EXPECT_EQ(session_pass(), 0u);

    // The peer's text: queued for the stream, which wakes; the echo leaves
    // in the pass that read it.
    l2_rxq_add(l, mbuf_from_data("hello\r", 6));
    EXPECT_FALSE(s->asleep);
    EXPECT_TRUE(l2_stream_poll(id) & SP_INPUT);
    EXPECT_EQ(session_pass(), 1u);
    EXPECT_EQ(info_sent(), "hello\r");
    EXPECT_FALSE(l2_stream_poll(id) & SP_INPUT);
    for (int i = 0; i < 3 && !s->asleep; i++)
        session_pass();
    EXPECT_TRUE(s->asleep) << "the echo awaits its acknowledgement asleep";

    // The acknowledgement frees the frames: room, a wake, and sleep again.
    ASSERT_GT(l->txq_frames, 0); // the greeting and the echo
    l2_ack_upto(l, static_cast<uint16_t>(AX25_CTL_RR | (l->vs << 5)));
    EXPECT_EQ(l->txq_frames, 0);
    EXPECT_FALSE(s->asleep);
    EXPECT_EQ(session_pass(), 1u);
    EXPECT_TRUE(s->asleep);

    // The link's end wakes its session, which ends.
    int live = g_sess_live_count;
    l2_set_state(l, L2_UNCONNECTED);
    EXPECT_FALSE(s->asleep);
    for (int i = 0; i < 5 && g_sess_live_count == live; i++)
        session_pass();
    EXPECT_EQ(g_sess_live_count, live - 1);
    sess_shutdown();
}
