#include <gtest/gtest.h>

#include "support/ax25_fixture.h"
#include "base/config.h"
#include "link/ax25_rx.h"
#include "link/listener.h"
#include "support/pid_swap.h"

using namespace ax25test;

namespace {

// What the listener callbacks were given.
struct Delivery {
    uintptr_t value;
    std::string reply;   // "CALL via D1,D2"
    std::string dest;
    Bytes data;
};
std::vector<Delivery> g_delivered;

std::string sockaddr_text(const Ax25SockAddr* sa) {
    std::string s = ax25_addr_text(sa->call);
    if (sa->count) s += " via";
    for (int i = 0; i < sa->count; i++) s += std::string(i ? "," : " ") + ax25_addr_text(sa->digis[i]);
    // Socket addresses carry SSID bits only.
    for (int i = 0; i < sa->count; i++)
        if (sa->digis[i][6] & ~AX25_SSID_MASK) s += " (bad ssid byte)";
    if (sa->call[6] & ~AX25_SSID_MASK) s += " (bad ssid byte)";
    return s;
}

int on_frame(const void* reply, const uint8_t* data, int length, const void* dest, Port*, uintptr_t value,
             int flags) {
    EXPECT_EQ(flags, 0);
    auto* r = static_cast<const Ax25SockAddr*>(reply);
    auto* d = static_cast<const Ax25SockAddr*>(dest);
    EXPECT_EQ(r->family, AX25_SOCKADDR_FAMILY);
    EXPECT_EQ(d->count, 0);
    g_delivered.push_back({value, sockaddr_text(r), sockaddr_text(d), Bytes(data, data + length)});
    return 0;
}

class Ax25Input : public Ax25Ports {
protected:
    Port* port = nullptr;
    void SetUp() override {
        Ax25Ports::SetUp();
        g_delivered.clear();
        g_mode = 0;
        port = add_port(1);
    }
    void TearDown() override {
        list_free_all(&g_ax25_exclude);
        Ax25Ports::TearDown();
    }
    void input(const Bytes& f) { ax25_input(port, f.data(), static_cast<int>(f.size())); }
    void listen(const char* call, int kind, int number, uintptr_t value) {
        uint8_t a[AX25_ADDR_LEN];
        ASSERT_EQ(ax25_addr_from_text(a, call), 1);
        ASSERT_EQ(ax25_listen_add(&port->registry, a, kind, number, on_frame, value, 0), 0);
    }
};

TEST_F(Ax25Input, MalformedFramesAreCountedCorruptAndGoNoFurther) {
    Bytes good = make_frame("Q1ABC", "Q9XYZ", nullptr, AX25_CTL_UI, AX25_CR_COMMAND);
    Bytes long_frame = good;
    long_frame.resize(1501, 'x');
    Bytes bad_char = good;
    bad_char[0] = 'a' << 1; // lower case is not a call character
    Bytes odd_byte = good;
    odd_byte[2] |= 0x01;    // extension bit inside the call
    Bytes nine_digis = make_frame("Q1ABC", "Q9XYZ", "D1,D2,D3,D4,D5,D6,D7,D8", AX25_CTL_UI, 2);
    // A ninth digipeater: clear the extension bit of the eighth and insert one.
    nine_digis[14 + 7 * 8 - 1] &= static_cast<uint8_t>(~AX25_SSID_EXT);
    Bytes d9 = {'D' << 1, '9' << 1, 0x40, 0x40, 0x40, 0x40, 0x61};
    nine_digis.insert(nine_digis.begin() + 14 + 7 * 8, d9.begin(), d9.end());
    Bytes cut_in_digi = make_frame("Q1ABC", "Q9XYZ", "D1,D2", AX25_CTL_UI, 2);
    cut_in_digi.resize(20);
    struct Case {
        const char* name;
        Bytes frame;
        bool corrupt;
    } cases[] = {
        {"15 bytes", good, false},
        {"1500 bytes", Bytes(good.begin(), good.end()), false},
        {"1501 bytes", long_frame, true},
        {"14 bytes", Bytes(good.begin(), good.begin() + 14), true},
        {"empty", Bytes{}, true},
        {"one byte", Bytes{0xC0}, true},
        {"lower-case call", bad_char, true},
        {"bit 0 set in a call byte", odd_byte, true},
        {"nine digipeaters", nine_digis, true},
        {"ends inside a digipeater", cut_in_digi, true},
    };
    cases[1].frame.resize(1500, 'y');
    for (const Case& c : cases) {
        PortCounters before = port->cnt;
        uint32_t l2_before = g_l2_stats.frames_in;
        input(c.frame);
        EXPECT_EQ(port->cnt.frames_rcvd, before.frames_rcvd + 1) << c.name;
        EXPECT_EQ(port->cnt.corrupt, before.corrupt + (c.corrupt ? 1 : 0)) << c.name;
        EXPECT_EQ(g_l2_stats.frames_in, l2_before + (c.corrupt ? 0 : 1)) << c.name;
    }
    EXPECT_EQ(g_ax25_stats.corrupt, port->cnt.corrupt);
    EXPECT_EQ(g_ax25_stats.frames_rcvd, 10u);
}

TEST_F(Ax25Input, BothCBitsSetIsAcceptedAsTheOldForm) {
    // What a TNC that knows only version 1 sends (and what gen_packets makes).
    Bytes f = make_frame("Q1ABC", "Q1NODE-1", nullptr, AX25_CTL_UI, 3, Bytes{0xF0, 'h', 'i'});
    listen("Q1NODE-1", LISTEN_DATAGRAM_PID, 0, 1);
    input(f);
    EXPECT_EQ(port->cnt.corrupt, 0u);
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].data, text_bytes("hi"));
}

TEST_F(Ax25Input, DeafPortAndExcludedStationsAreDiscarded) {
    Bytes f = ui_frame("Q1ABC-3", "Q1NODE-1", 0xF0, "x");
    listen("Q1NODE-1", LISTEN_DATAGRAM, 0, 1);
    listen("Q1NODE-1", LISTEN_RAW, 0, 2);

    port->txok = TXOK_SEND | TXOK_DEAF;
    input(f);
    EXPECT_EQ(port->cnt.discarded, 1u);
    EXPECT_EQ(port->cnt.l2_heard, 0u);
    EXPECT_TRUE(g_delivered.empty());
    port->txok = TXOK_SEND;

    // Excluded by the port's list (any SSID) or the node-wide one: raw
    // listeners still see the frame, nothing else happens.
    ASSERT_EQ(cfg_parse_calls(&port->exclude, "Q1ABC"), 0);
    input(f);
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].value, 2u);
    list_free_all(&port->exclude);
    ASSERT_EQ(cfg_parse_calls(&g_ax25_exclude, "Q1ABC-9"), 0);
    input(f);
    EXPECT_EQ(g_delivered.size(), 2u);
    EXPECT_EQ(port->cnt.discarded, 3u);
    EXPECT_EQ(g_ax25_stats.discarded, 3u);
    EXPECT_EQ(g_l2_stats.frames_in, 0u);

    list_free_all(&g_ax25_exclude);
    input(f);
    EXPECT_EQ(g_delivered.size(), 4u); // datagram and raw
    EXPECT_EQ(g_l2_stats.frames_in, 1u);
}

TEST_F(Ax25Input, DatagramListenersByPid) {
    listen("Q1NODE-1", LISTEN_DATAGRAM, 0, 100);          // text, without PID byte
    listen("Q1NODE-1", LISTEN_DATAGRAM_PID, 255, 255);    // everything, with PID
    listen("Q1NODE-1", LISTEN_DATAGRAM_PID, 0xCC, 0xCC);  // IP only, with PID
    listen("Q1NODE-1", LISTEN_RAW, 1, 7);                 // every frame, from control on
    struct Case {
        uint8_t pid;
        std::vector<uintptr_t> takers;
    } cases[] = {
        {0xF0, {7, 100, 255}},
        {0xCC, {7, 255, 0xCC}},
        {0x0C, {7, 255, 0xCC}}, // compared by the low six bits
        {0xCF, {7, 255}},
    };
    for (const Case& c : cases) {
        g_delivered.clear();
        // Both digipeaters have repeated it (H bits set): the node is the
        // next hop, so the digipeater leaves it to the listeners.
        Bytes f = ui_frame("Q1ABC-7", "Q1NODE-1", c.pid, "data", "D1,D2-3");
        f[2 * AX25_ADDR_LEN + 6] |= AX25_SSID_CH;
        f[3 * AX25_ADDR_LEN + 6] |= AX25_SSID_CH;
        input(f);
        std::vector<uintptr_t> got;
        for (const Delivery& d : g_delivered) got.push_back(d.value);
        EXPECT_EQ(got, c.takers) << "pid " << int(c.pid);
        for (const Delivery& d : g_delivered) {
            EXPECT_EQ(d.reply, "Q1ABC-7 via D2-3,D1");
            EXPECT_EQ(d.dest, "Q1NODE-1");
            Bytes want = text_bytes("data");
            if (d.value == 7) want.insert(want.begin(), {AX25_CTL_UI, c.pid});
            else if (d.value != 100) want.insert(want.begin(), c.pid);
            EXPECT_EQ(d.data, want) << "listener " << d.value;
        }
    }
}

TEST_F(Ax25Input, UiFrameWithoutInformationReachesNoDatagramListener) {
    listen("Q1NODE-1", LISTEN_DATAGRAM_PID, 255, 1);
    input(make_frame("Q1ABC", "Q1NODE-1", nullptr, AX25_CTL_UI, 2));
    EXPECT_TRUE(g_delivered.empty());
    EXPECT_EQ(g_l2_stats.frames_in, 1u);
}

TEST_F(Ax25Input, ListenerMayRemoveItselfWhileBeingCalled) {
    auto self_remove = [](const void*, const uint8_t*, int, const void*, Port* p, uintptr_t, int) {
        uint8_t a[AX25_ADDR_LEN];
        ax25_addr_from_text(a, "Q1HOST");
        ax25_listen_remove(&p->registry, a, LISTEN_DATAGRAM_PID, 255);
        return 0;
    };
    uint8_t a[AX25_ADDR_LEN];
    ax25_addr_from_text(a, "Q1HOST");
    ASSERT_EQ(ax25_listen_add(&port->registry, a, LISTEN_DATAGRAM_PID, 255, self_remove, 0, 0), 0);
    ASSERT_EQ(ax25_listen_add(&port->registry, a, LISTEN_DATAGRAM, 0, on_frame, 5, 0), 0);
    input(ui_frame("Q1ABC", "Q1HOST", 0xF0, "x"));
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].value, 5u);
}

// Layer 3 by PID: whether the frame was discarded, consumed before the link
// layer, or went on to it.
TEST_F(Ax25Input, UiFramesByPidClassAndMode) {
    enum Outcome { DISCARDED, CONSUMED, TO_LINK };
    struct Case {
        const char* name;
        uint32_t mode;
        const char* to;
        uint8_t pid;
        Outcome outcome;
    } cases[] = {
        {"NODES, NET/ROM off", 0, "NODES", 0xCF, DISCARDED},
        {"NODES, NET/ROM on", MODE_NETROM, "NODES", 0xCF, CONSUMED},
        {"node call any SSID", MODE_NETROM, "Q1NODE-5", 0xCF, CONSUMED},
        {"NET/ROM to another call", MODE_NETROM, "Q9XYZ", 0xCF, TO_LINK},
        {"IP to QST, router on", MODE_IPROUTER, "QST", 0xCC, TO_LINK},
        {"ARP to QST-1, router on", MODE_IPROUTER, "QST-1", 0xCD, TO_LINK},
        {"IP to QST, router off", 0, "QST", 0xCC, DISCARDED},
        {"IP to an unknown call", MODE_IPROUTER, "Q9XYZ", 0xCC, DISCARDED},
        {"IP to the port call", MODE_IPROUTER, "Q1NODE-1", 0xCC, TO_LINK},
        {"text to anyone", 0, "Q9XYZ", 0xF0, TO_LINK},
    };
    for (const Case& c : cases) {
        g_mode = c.mode;
        PortCounters before = port->cnt;
        uint32_t l2_before = g_l2_stats.frames_in;
        input(ui_frame("Q1ABC", c.to, c.pid, "payload"));
        EXPECT_EQ(port->cnt.discarded - before.discarded, c.outcome == DISCARDED ? 1u : 0u) << c.name;
        EXPECT_EQ(g_l2_stats.frames_in - l2_before, c.outcome == TO_LINK ? 1u : 0u) << c.name;
    }
    EXPECT_EQ(port->cnt.qst, 3u);
    EXPECT_EQ(g_ax25_stats.ui_heard, 10u);
}

// A protocol the link layer knows nothing of gets its UI frames by
// registering a receiver for its PID, matched on the low six bits; once it
// is gone its frames go on to the link layer, which counts them as frames
// for no link. A slot another row holds is refused.
std::vector<std::string> g_proto_frames;
int proto_ui(Port*, const Ax25Header* hdr, const uint8_t* data, int len, int flags) {
    g_proto_frames.push_back(
        std::string(ax25_addr_text(hdr->dest)) + " " +
        std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len)) +
        ((flags & AX25_RX_QST) ? " qst" : "") + ((flags & AX25_RX_TO_NODE) ? " node" : ""));
    return AX25_UI_TAKEN;
}
int proto_rival(Port*, const Ax25Header*, const uint8_t*, int, int) {
    return AX25_UI_TAKEN;
}
constexpr uint8_t PID_UNUSED = 0xC3;
constexpr Ax25PidReceiver k_proto = {PID_UNUSED, "test protocol", nullptr,
                                     proto_ui,   nullptr,         nullptr};
constexpr Ax25PidReceiver k_rival = {PID_UNUSED, "rival", nullptr, proto_rival, nullptr, nullptr};

TEST_F(Ax25Input, RegisteredProtocolGetsItsUiFramesUntilItGoes) {
    g_proto_frames.clear();
    {
        PidSwap swap;
        ASSERT_EQ(swap.put(&k_proto), 0);
        EXPECT_EQ(ax25_pid_register(&k_rival), -1);
        input(ui_frame("Q1ABC", "QST", PID_UNUSED, "hello"));
        input(ui_frame("Q1ABC", "Q1NODE-1", PID_UNUSED & 0x3F, "again"));
        input(ui_frame("Q1ABC", "Q9XYZ", 0xF0, "text")); // not its PID
        ASSERT_EQ(g_proto_frames.size(), 2u);
        EXPECT_EQ(g_proto_frames[0], "QST hello qst");
        EXPECT_EQ(g_proto_frames[1], "Q1NODE-1 again node");
        EXPECT_EQ(g_l2_stats.frames_in, 1u); // the text only: taken frames end there
    }
    EXPECT_EQ(ax25_pid_find(AX25_SLOT_UI, ax25_pid_class(PID_UNUSED)), nullptr);
    uint32_t no_link = g_l2_stats.frames_no_link;
    input(ui_frame("Q1ABC", "QST", PID_UNUSED, "lost"));
    EXPECT_EQ(g_proto_frames.size(), 2u);
    EXPECT_EQ(g_l2_stats.frames_no_link, no_link + 1);
    EXPECT_EQ(port->cnt.corrupt, 0u);
}

TEST_F(Ax25Input, SourcesOutsideValidcallsAreNotDispatched) {
    listen("Q1NODE-1", LISTEN_DATAGRAM, 0, 1);
    ASSERT_EQ(cfg_parse_calls(&port->validcalls, "Q1OK"), 0);
    input(ui_frame("Q1BAD", "Q1NODE-1", 0xF0, "x"));
    EXPECT_TRUE(g_delivered.empty());
    input(ui_frame("Q1OK-4", "Q1NODE-1", 0xF0, "x"));
    EXPECT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_l2_stats.frames_in, 2u);
}

// TEST frames to a registered call come back as responses carrying the same
// information field; responses are never answered.
TEST_F(Ax25Input, TestCommandsAreAnswered) {
    ASSERT_EQ(port_listen_call(port, "Q1ALI", 0, 5), 0);
    Bytes info = text_bytes("ping \x01\xff");
    struct Case {
        const char* name;
        const char* to;
        uint8_t crpf;
        bool answered;
    } cases[] = {
        {"command with P", "Q1NODE-1", AX25_CR_COMMAND | AX25_CRPF_PF, true},
        {"command without P", "Q1NODE-1", AX25_CR_COMMAND, true},
        {"to the alias, any SSID", "Q1ALI-3", AX25_CR_COMMAND | AX25_CRPF_PF, true},
        {"old form, both C bits", "Q1NODE-1", 3, true},
        {"response", "Q1NODE-1", AX25_CR_RESPONSE, false},
        {"response with F", "Q1NODE-1", AX25_CR_RESPONSE | AX25_CRPF_PF, false},
        {"unregistered call", "Q1NODE-2", AX25_CR_COMMAND | AX25_CRPF_PF, false},
    };
    for (const Case& c : cases) {
        g_sent.clear();
        uint32_t l2_before = g_l2_stats.frames_in;
        bool poll = c.crpf & AX25_CRPF_PF;
        Bytes f = make_frame("Q1ABC-2", c.to, "D1,D2", AX25_CTL_TEST | (poll ? AX25_CTL_PF8 : 0), c.crpf, info);
        f[20] |= AX25_SSID_CH; // both digipeaters have repeated it
        f[27] |= AX25_SSID_CH;
        input(f);
        EXPECT_EQ(g_l2_stats.frames_in - l2_before, c.answered ? 0u : 1u) << c.name;
        if (!c.answered) {
            EXPECT_TRUE(g_sent.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(g_sent.size(), 1u) << c.name;
        Ax25Header h;
        int hl = ax25_hdr_parse(&h, g_sent[0].frame.data(), static_cast<int>(g_sent[0].frame.size()));
        ASSERT_GT(hl, 0);
        EXPECT_STREQ(ax25_addr_text(h.source), c.to);
        EXPECT_STREQ(ax25_addr_text(h.dest), "Q1ABC-2");
        ASSERT_EQ(h.count, 2);
        EXPECT_STREQ(ax25_addr_text(h.digis[0]), "D2") << c.name;
        EXPECT_STREQ(ax25_addr_text(h.digis[1]), "D1");
        EXPECT_EQ(h.digis[0][6] & AX25_SSID_CH, 0) << "H bits are not copied back";
        EXPECT_EQ(h.control, AX25_CTL_TEST | (poll ? AX25_CTL_PF8 : 0)) << c.name;
        EXPECT_EQ(h.crpf, AX25_CR_RESPONSE | (poll ? AX25_CRPF_PF : 0)) << c.name;
        EXPECT_EQ(Bytes(g_sent[0].frame.begin() + hl, g_sent[0].frame.end()), info) << c.name;
    }
}

TEST_F(Ax25Input, ModuloOfUnknownFramesIsNotTakenFromTheReservedBits) {
    // A peer that sends the reserved bits as 0 (gensio does) must not have
    // its modulo-8 I frames read as two-byte controls.
    Bytes f = make_frame("Q1ABC", "Q9XYZ", nullptr, 0x00, AX25_CR_COMMAND, Bytes{0xF0, 'a'});
    f[13] &= static_cast<uint8_t>(~AX25_SSID_RESERVED);
    f[6] &= static_cast<uint8_t>(~AX25_SSID_RESERVED);
    input(f);
    EXPECT_EQ(port->cnt.corrupt, 0u);
    EXPECT_EQ(g_l2_stats.frames_in, 1u);
}

TEST_F(Ax25Input, InterfaceOfProtocolAx25HandsFramesToItsChannelZeroPort) {
    Bytes f = ui_frame("Q1ABC", "Q9XYZ", 0xF0, "x");
    iface[0].chan_port[0] = 0;
    ax25_iface_rx_frame(&iface[0], f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(port->cnt.frames_rcvd, 0u);
    iface[0].chan_port[0] = static_cast<uint8_t>(port->number);
    ax25_iface_rx_frame(&iface[0], f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(port->cnt.frames_rcvd, 1u);
    EXPECT_EQ(port->cnt.iface_bytes_rcvd, f.size());
    iface[0].chan_port[0] = 0;
}

} // namespace
