#include "base/json.h"
#include "link/ax25_trace.h"
#include <gtest/gtest.h>

#include "support/ax25_fixture.h"

using namespace ax25test;

namespace {

class Ax25Send : public Ax25Ports {
protected:
    Port* port = nullptr;
    void SetUp() override {
        Ax25Ports::SetUp();
        port = add_port(1);
    }
    Ax25Header header(const char* from, const char* to, uint16_t control, uint8_t crpf, int modulo = 8,
                      const char* digis = nullptr) {
        Ax25Header h{};
        EXPECT_EQ(ax25_addr_from_text(h.source, from), 1);
        EXPECT_EQ(ax25_addr_from_text(h.dest, to), 1);
        if (digis) h.count = static_cast<int8_t>(ax25_digis_from_text(h.digis, digis));
        h.control = control;
        h.crpf = crpf;
        h.modulo = static_cast<uint8_t>(modulo);
        ax25_hdr_set_reserved_bits(&h, modulo == 128);
        return h;
    }
    Bytes last() { return g_sent.empty() ? Bytes{} : g_sent.back().frame; }
};

TEST_F(Ax25Send, InformationFieldLimits) {
    Bytes info(AX25_INFO_MAX + 1, 'x');
    struct Case {
        int len;
        int rc;
    } cases[] = {{0, 0}, {1, 0}, {AX25_INFO_MAX, 0}, {AX25_INFO_MAX + 1, AX25_ERR_LENGTH}, {-1, AX25_ERR_LENGTH}};
    for (const Case& c : cases) {
        g_sent.clear();
        Ax25Header h = header("Q1NODE-1", "Q9XYZ", 0x00, AX25_CR_COMMAND);
        EXPECT_EQ(ax25_send_frame(port, &h, info.data(), c.len), c.rc) << c.len;
        EXPECT_EQ(g_sent.size(), c.rc == 0 ? 1u : 0u) << c.len;
        if (c.rc == 0) {
            EXPECT_EQ(last().size(), 15u + static_cast<size_t>(c.len));
        }
    }
    Ax25Header h = header("Q1NODE-1", "Q9XYZ", AX25_CTL_UI, AX25_CR_COMMAND);
    h.count = 9;
    EXPECT_EQ(ax25_send_frame(port, &h, nullptr, 0), AX25_ERR_DIGIS);
    h.count = -1;
    EXPECT_EQ(ax25_send_frame(port, &h, nullptr, 0), AX25_ERR_DIGIS);
}

TEST_F(Ax25Send, ControlFieldAndCommandResponseBits) {
    struct Case {
        const char* name;
        uint16_t control;
        int modulo;
        uint8_t crpf;
        Bytes control_bytes;
        uint8_t dest_c, src_c; // C bits expected on the wire
    } cases[] = {
        {"RR modulo 128", ax25_ctrl_s(AX25_CTL_RR, 3, 1, 128), 128, AX25_CR_RESPONSE, {0x01, 0x07}, 0, 0x80},
        {"I modulo 128", ax25_ctrl_i(5, 100, 0, 128), 128, AX25_CR_COMMAND, {0x0A, 0xC8}, 0x80, 0},
        {"SABME", AX25_CTL_SABME | AX25_CTL_PF8, 128, AX25_CR_COMMAND, {0x7F}, 0x80, 0},
        {"UA modulo 128", AX25_CTL_UA, 128, AX25_CR_RESPONSE, {0x63}, 0, 0x80},
        {"I modulo 8", ax25_ctrl_i(2, 5, 1, 8), 8, AX25_CR_COMMAND, {0xB4}, 0x80, 0},
        {"old form", AX25_CTL_UI, 8, 0, {0x03}, 0, 0},
        {"old form 3", AX25_CTL_UI, 8, 3, {0x03}, 0, 0},
    };
    for (const Case& c : cases) {
        g_sent.clear();
        Ax25Header h = header("Q1NODE-1", "Q9XYZ-2", c.control, c.crpf, c.modulo, "D1,D2");
        ASSERT_EQ(ax25_send_frame(port, &h, nullptr, 0), 0) << c.name;
        Bytes f = last();
        ASSERT_EQ(f.size(), 28 + c.control_bytes.size()) << c.name;
        EXPECT_EQ(Bytes(f.begin() + 28, f.end()), c.control_bytes) << c.name;
        EXPECT_EQ(f[6] & 0x80, c.dest_c) << c.name;
        EXPECT_EQ(f[13] & 0x80, c.src_c) << c.name;
        // Reserved bits set except the modulo-128 mark on the source; the
        // extension bit only on the last address.
        EXPECT_EQ(f[6] & 0x60, 0x60) << c.name;
        EXPECT_EQ(f[13] & 0x60, c.modulo == 128 ? 0x20 : 0x60) << c.name;
        EXPECT_EQ(f[13] & 1, 0);
        EXPECT_EQ(f[20] & 1, 0);
        EXPECT_EQ(f[27] & 1, 1);
    }
}

// What the port output layer does with each outcome, and the counters.
TEST_F(Ax25Send, PortOutputOutcomes) {
    Port* other = add_port(2, 1, "Q1NODE-2");
    Bytes f = ui_frame("Q1NODE-1", "ID", 0xF0, "hello");
    int n = static_cast<int>(f.size());

    EXPECT_EQ(ax25_port_output(port, f.data(), n), 0);
    EXPECT_EQ(port->cnt.l2_sent, 1u);
    EXPECT_EQ(port->cnt.bytes_sent.units, static_cast<uint32_t>(n));
    EXPECT_EQ(g_ax25_stats.l2_sent, 1u);

    g_send_result = -2; // the driver had no room
    EXPECT_EQ(ax25_port_output(port, f.data(), n), -2);
    EXPECT_EQ(port->cnt.refused, 1u);
    g_send_result = -2105; // the driver failed
    EXPECT_EQ(ax25_port_output(port, f.data(), n), -2105);
    EXPECT_EQ(port->cnt.send_failed, 1u);
    g_send_result = 0;

    port->txok = 0;
    g_sent.clear();
    Ax25Path id{};
    ASSERT_EQ(ax25_path_from_text(&id, "ID"), 0);
    EXPECT_EQ(ax25_send_ui_path(port, &id, port->portcall, 0xF0, f.data(), 3), AX25_ERR_TXOK);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(port->cnt.refused, 2u);
    EXPECT_EQ(g_ax25_stats.refused, 2u);
    port->txok = TXOK_SEND;

    // TXPORT: another port's send operation and counters take over.
    port->txport = 2;
    g_sent.clear();
    EXPECT_EQ(ax25_port_output(port, f.data(), n), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].iface, 2);
    EXPECT_EQ(other->cnt.l2_sent, 1u);
    EXPECT_EQ(port->cnt.l2_sent, 1u);
    port->txport = 9;
    EXPECT_EQ(ax25_port_output(port, f.data(), n), AX25_ERR_NOPORT);
    EXPECT_EQ(port->cnt.send_failed, 2u);
    EXPECT_EQ(g_ax25_stats.send_failed, 2u);
    port->txport = 0;

    port->send = nullptr;
    EXPECT_EQ(ax25_port_output(port, f.data(), n), AX25_ERR_NOSEND);
    EXPECT_EQ(ax25_port_output(nullptr, f.data(), n), AX25_ERR_NOPORT);
    EXPECT_EQ(g_ax25_stats.send_failed, 4u);
    port_set_send_hook(port);
    iface[0].ops.send = nullptr;
    EXPECT_EQ(ax25_port_output(port, f.data(), n), AX25_ERR_NOIFSEND);
}

// PIPE and PIPEFLAG: which frames a port copies whole to its pipe port.
TEST_F(Ax25Send, PipeCopiesFrameClassesThePipeflagNames) {
    add_port(2, 1, "Q1NODE-2");
    port->pipe_port = 2;
    struct Frame {
        const char* name;
        uint16_t control;
        int pid; // -1 none
    } frames[] = {
        {"UI text", AX25_CTL_UI, 0xF0}, {"UI NET/ROM", AX25_CTL_UI, 0xCF}, {"UI IP", AX25_CTL_UI, 0xCC},
        {"UI ARP", AX25_CTL_UI, 0xCD},  {"I text", 0x00, 0xF0},           {"I NET/ROM", 0x00, 0xCF},
        {"RR", AX25_CTL_RR, -1},        {"SABM", AX25_CTL_SABM, -1},
    };
    struct Case {
        uint16_t pipeflag;
        const char* copied; // one letter per frame above: y copied
    } cases[] = {
        {0x30, "ynnnynyy"}, {0x10, "ynnnnnnn"}, {0x90, "yynnnnnn"}, {0x1B0, "yyyyyyyy"}, {0x03, "nnnnnnnn"},
    };
    for (const Case& c : cases) {
        port->pipeflag = c.pipeflag;
        for (size_t k = 0; k < std::size(frames); k++) {
            const Frame& fr = frames[k];
            g_sent.clear();
            Ax25Header h = header("Q1NODE-1", "Q9XYZ", fr.control, AX25_CR_COMMAND);
            uint8_t info[2] = {static_cast<uint8_t>(fr.pid), 'x'};
            ASSERT_EQ(ax25_send_frame(port, &h, fr.pid < 0 ? nullptr : info, fr.pid < 0 ? 0 : 2), 0);
            ASSERT_GE(g_sent.size(), 1u);
            bool want = c.copied[k] == 'y';
            EXPECT_EQ(g_sent.size(), want ? 2u : 1u) << fr.name << " pipeflag " << std::hex << c.pipeflag;
            if (g_sent.size() == 2) {
                EXPECT_EQ(g_sent[1].iface, 2);
                EXPECT_EQ(g_sent[1].frame, g_sent[0].frame);
            }
        }
    }
}

TEST_F(Ax25Send, UiAndTestSenders) {
    Ax25SockAddr dest, src;
    ASSERT_EQ(ax25_sockaddr_from_text(&dest, "Q9XYZ-3", "D1,D2-1"), 0);
    ASSERT_EQ(ax25_sockaddr_from_text(&src, "Q1HOST-4", nullptr), 0);
    const uint8_t text[] = "beacon";

    ASSERT_EQ(ax25_send_ui_text(port, &dest, &src, text, 6), 0);
    Ax25Header h;
    Bytes f = last();
    int hl = ax25_hdr_parse(&h, f.data(), static_cast<int>(f.size()));
    ASSERT_EQ(hl, 29);
    EXPECT_STREQ(ax25_addr_text(h.source), "Q1HOST-4");
    EXPECT_STREQ(ax25_addr_text(h.dest), "Q9XYZ-3");
    EXPECT_EQ(h.count, 2);
    EXPECT_STREQ(ax25_addr_text(h.digis[1]), "D2-1");
    EXPECT_EQ(h.control, AX25_CTL_UI);
    EXPECT_EQ(h.crpf, AX25_CR_COMMAND);
    EXPECT_EQ(Bytes(f.begin() + hl, f.end()), (Bytes{0xF0, 'b', 'e', 'a', 'c', 'o', 'n'}));

    const uint8_t buf[] = {0xCC, 1, 2};
    ASSERT_EQ(ax25_send_ui_buf(port, &dest, &src, buf, 3), 0);
    f = last();
    EXPECT_EQ(Bytes(f.end() - 3, f.end()), (Bytes{0xCC, 1, 2}));

    ASSERT_EQ(ax25_send_test(port, &dest, &src, text, 4), 0);
    f = last();
    hl = ax25_hdr_parse(&h, f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(h.control, AX25_CTL_TEST | AX25_CTL_PF8);
    EXPECT_EQ(h.crpf, AX25_CR_COMMAND | AX25_CRPF_PF);
    EXPECT_EQ(Bytes(f.begin() + hl, f.end()), text_bytes("beac"));

    // Raw frames of host programs: the data starts with the control.
    const uint8_t raw[] = {0x03, 0xF0, 'z'};
    ASSERT_EQ(ax25_send_addressed(port, &dest, &src, raw, 3), 0);
    EXPECT_EQ(last().size(), 14u + 14u + 3u);
    EXPECT_EQ(last()[27] & 1, 1);

    size_t count = g_sent.size();
    EXPECT_EQ(ax25_send_ui_text(port, &dest, &src, nullptr, 3), AX25_ERR_LENGTH);
    EXPECT_EQ(ax25_send_ui_text(port, &dest, &src, text, 0), AX25_ERR_LENGTH);
    EXPECT_EQ(ax25_send_ui_buf(port, &dest, &src, buf, 1), AX25_ERR_LENGTH);
    EXPECT_EQ(ax25_send_addressed(port, &dest, &src, raw, 0), AX25_ERR_BADADDR);
    dest.count = 9;
    EXPECT_EQ(ax25_send_ui_text(port, &dest, &src, text, 3), AX25_ERR_BADADDR);
    EXPECT_EQ(ax25_send_addressed(port, &dest, &src, raw, 3), AX25_ERR_BADADDR);
    EXPECT_EQ(g_sent.size(), count);
}

TEST_F(Ax25Send, UiOnEveryPortWithAnUnprotoPath) {
    Port* second = add_port(2, 1, "Q1NODE-2");
    add_port(3, 1, "Q1NODE-3"); // no UNPROTO: skipped
    ASSERT_EQ(ax25_path_from_text(&port->unproto, "MAIL,D1"), 0);
    ASSERT_EQ(ax25_path_from_text(&second->unproto, "FBB"), 0);
    const uint8_t text[] = "msg";
    ax25_send_ui_all_ports_from(nullptr, text, 3);
    ASSERT_EQ(g_sent.size(), 2u);
    Ax25Header h;
    ASSERT_GT(ax25_hdr_parse(&h, g_sent[0].frame.data(), static_cast<int>(g_sent[0].frame.size())), 0);
    EXPECT_STREQ(ax25_addr_text(h.dest), "MAIL");
    EXPECT_STREQ(ax25_addr_text(h.source), "Q1NODE-1");
    EXPECT_EQ(h.count, 1);
    ASSERT_GT(ax25_hdr_parse(&h, g_sent[1].frame.data(), static_cast<int>(g_sent[1].frame.size())), 0);
    EXPECT_STREQ(ax25_addr_text(h.dest), "FBB");
    EXPECT_STREQ(ax25_addr_text(h.source), "Q1NODE-2");

    g_sent.clear();
    Ax25Path path{};
    ASSERT_EQ(ax25_path_from_text(&path, "ALL"), 0);
    uint8_t from[AX25_ADDR_LEN];
    ASSERT_EQ(ax25_addr_from_text(from, "Q1PMS"), 1);
    ax25_send_ui_all_ports(&path, from, text, 3);
    ASSERT_EQ(g_sent.size(), 2u);
    ASSERT_GT(ax25_hdr_parse(&h, g_sent[1].frame.data(), static_cast<int>(g_sent[1].frame.size())), 0);
    EXPECT_STREQ(ax25_addr_text(h.dest), "ALL");
    EXPECT_STREQ(ax25_addr_text(h.source), "Q1PMS");
}

TEST_F(Ax25Send, FramesDescribedInJson) {
    struct Case {
        const char* json;
        int rc;
        Bytes tail;     // control and information expected on the wire
        uint8_t cbits;  // destination C << 1 | source C
    } cases[] = {
        {R"({"port":1,"from":"Q1NODE-1","to":"ID","type":"UI","data":"hi\r"})", 0, {0x03, 0xF0, 'h', 'i', '\r'}, 2},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"ui","pid":204,"data":"\u0001"})", 0, {0x03, 0xCC, 1}, 2},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"RR","rseq":3,"modulo":128,"pf":"P"})", 0, {0x01, 0x07}, 0},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"RR","rseq":3,"pf":"p","cr":"R"})", 0, {0x71}, 1},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"I","rseq":1,"tseq":2,"data":"x","cr":"c"})", 0,
         {0x24, 0xF0, 'x'}, 2},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"C","rseq":0,"pf":"P","cr":"C"})", 0, {0x3F}, 2},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"TEST","rseq":0})", 0, {0xE3}, 0},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"SABME"})", -12, {}, 0},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"I","rseq":1,"data":"x"})", -12, {}, 0},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"I","rseq":8,"tseq":0,"data":"x"})", -12, {}, 0},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"RR","rseq":-1})", -12, {}, 0},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"RR","rseq":127,"modulo":64})", -12, {}, 0},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"SABM","rseq":0})", -12, {}, 0},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"UI"})", -12, {}, 0},
        {R"({"port":1,"from":"Q1A","to":"Q1B","type":"UI","pid":300,"data":"x"})", -12, {}, 0},
        {R"({"port":1,"from":"Q1A","to":"Q1B","data":"x"})", -1, {}, 0},
        {R"({"port":7,"from":"Q1A","to":"Q1B","type":"UI","data":"x"})", -1, {}, 0},
        {R"({"port":"1x","from":"Q1A","to":"Q1B","type":"UI","data":"x"})", -1, {}, 0},
        {R"({"port":1,"to":"Q1B","type":"UI","data":"x"})", -1, {}, 0},
        {R"({"port":1,"from":"q1a?","to":"Q1B","type":"UI","data":"x"})", -1, {}, 0},
        {R"({"port":1,"from":"Q1A","to":"Q1B-16","type":"UI","data":"x"})", -1, {}, 0},
        {R"({"port":1,"from":"Q1A","to":"","type":"UI","data":"x"})", -1, {}, 0},
        {R"({"port":1,"from":"Q1A","to":"Q1B","ctrl":3,"data":"x"})", 0, {0x03, 0xF0, 'x'}, 2},
        {"", -1, {}, 0},
        {"{", -1, {}, 0},
    };
    for (const Case& c : cases) {
        g_sent.clear();
        EXPECT_EQ(ax25_json_send_frame(c.json), c.rc) << c.json;
        if (c.rc != 0) {
            EXPECT_TRUE(g_sent.empty()) << c.json;
            continue;
        }
        ASSERT_EQ(g_sent.size(), 1u) << c.json;
        Bytes f = last();
        ASSERT_GE(f.size(), 14u + c.tail.size());
        EXPECT_EQ(Bytes(f.begin() + 14, f.end()), c.tail) << c.json;
        EXPECT_EQ((f[6] >> 7) << 1 | f[13] >> 7, c.cbits) << c.json;
    }
    // The longest information field: 2047 bytes of data behind the PID.
    std::string big = R"({"port":1,"from":"Q1A","to":"Q1B","type":"UI","data":")" + std::string(3000, 'y') + "\"}";
    g_sent.clear();
    EXPECT_EQ(ax25_json_send_frame(big.c_str()), 0);
    EXPECT_EQ(last().size(), 15u + AX25_INFO_MAX);
}

// The frame JSON the node writes (MQTT, REST) fed back to its frame sender
// gives the same frame: every byte value of the data, escaped or not.
TEST_F(Ax25Send, FrameJsonRoundTripsEveryByte) {
    Bytes info{PID_NO_L3};
    for (int b = 0; b < 256; b++) info.push_back(static_cast<uint8_t>(b));
    Ax25Header h = header("Q1ABC-3", "Q3XYZ", AX25_CTL_UI, AX25_CR_COMMAND);
    JsonNode* tree = json_new_object();
    ASSERT_EQ(ax25_frame_json(tree, port, &h, info.data(), static_cast<int>(info.size())), AX25_CTL_UI);
    std::string text(static_cast<size_t>(json_length(tree, 1)) + 1, 0);
    text.resize(static_cast<size_t>(json_print(tree, text.data())));
    json_free(tree);
    g_sent.clear();
    ASSERT_EQ(ax25_json_send_frame(text.c_str()), 0) << text;
    ASSERT_EQ(g_sent.size(), 1u);
    uint8_t expected[AX25_HEADER_MAX + 300];
    int n = ax25_frame_encode(&h, info.data(), static_cast<int>(info.size()), expected, sizeof expected);
    ASSERT_GT(n, 0);
    EXPECT_EQ(last(), Bytes(expected, expected + n));
}

// A frame sent on an internal port comes back as received on the same port
// on the next round, never inside the send.
TEST_F(Ax25Send, InternalPortLoopsFramesBackOnTheNextRound) {
    Interface internal{};
    internal.number = 9;
    internal.type = IF_INTERNAL;
    internal.protocol = PR_AX25;
    Port* p = add_port(5, 0, "Q1LOOP");
    p->iface = &internal;
    p->send = port_send_internal;
    // A TEST command from one of the node's calls to another: each answer
    // would provoke the next if the loop recursed.
    Ax25Header h = header("Q1LOOP", "Q1LOOP", AX25_CTL_TEST | AX25_CTL_PF8, AX25_CR_COMMAND | AX25_CRPF_PF);
    const uint8_t data[] = "echo";
    ASSERT_EQ(ax25_send_frame(p, &h, data, 4), 0);
    EXPECT_EQ(p->cnt.frames_rcvd, 0u);
    ax25_loop_poll();
    EXPECT_EQ(p->cnt.frames_rcvd, 1u);
    ax25_loop_poll();
    EXPECT_EQ(p->cnt.frames_rcvd, 2u); // the response came round; it is not answered
    ax25_loop_poll();
    EXPECT_EQ(p->cnt.frames_rcvd, 2u);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(p->cnt.l2_sent, 0u);

    // The queue is bounded.
    for (int k = 0; k < AX25_LOOP_QUEUE_MAX + 5; k++) ax25_send_frame(p, &h, data, 4);
    EXPECT_EQ(g_ax25_stats.loop_dropped, 5u);
    ax25_loop_clear();
    p->iface = &iface[0];
}

} // namespace
