// The modem drivers below their sockets: the SLIP decoding of VARA's
// layer-3 link, the default ports, the retry log limit, and the TNC stream
// with the modem's control lines fed in directly and socket pairs standing
// in for the modem's connections.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "base/timer.h"
#include "base/transport.h"
#include "tnc/ardop.h"
#include "link/iface.h"
#include "tnc/modem_tnc.h"
#include "link/port.h"
#include "support/free_port.h"
#include "support/rt_capture.h"
#include "support/wait.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const char* text) {
    Bytes out;
    unsigned v;
    int n;
    while (std::sscanf(text, "%x%n", &v, &n) == 1) {
        out.push_back(static_cast<uint8_t>(v));
        text += n;
    }
    return out;
}

std::vector<Bytes> g_frames;
void collect(ModemTnc*, const uint8_t* frame, int len) {
    g_frames.emplace_back(frame, frame + len);
}

TEST(ModemSlip, DecoderTable) {
    Bytes big(MODEM_SLIP_MAX, 0x41), over(MODEM_SLIP_MAX + 1, 0x41);
    struct Case {
        const char* name;
        Bytes input;
        std::vector<Bytes> frames;
    } cases[] = {
        {"plain", hex("C0 41 42 C0"), {hex("41 42")}},
        {"escapes", hex("C0 DB DC 41 DB DD C0"), {hex("C0 41 DB")}},
        {"empty frames are nothing", hex("C0 C0 C0 43 C0 C0"), {hex("43")}},
        {"no opening FEND", hex("44 C0"), {hex("44")}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModemTnc m{};
        g_frames.clear();
        // Byte by byte and all at once give the same frames.
        for (uint8_t b : c.input)
            vara_slip_decode(&m, &b, 1, collect);
        EXPECT_EQ(g_frames, c.frames);
        g_frames.clear();
        vara_slip_decode(&m, c.input.data(), static_cast<int>(c.input.size()), collect);
        EXPECT_EQ(g_frames, c.frames);
    }
    // The longest frame passes; one byte more and the frame is dropped up
    // to its FEND, and the next frame is whole.
    ModemTnc m{};
    g_frames.clear();
    Bytes stream = hex("C0");
    stream.insert(stream.end(), big.begin(), big.end());
    stream.push_back(0xC0);
    stream.insert(stream.end(), over.begin(), over.end());
    for (uint8_t b : hex("DB DC C0 45 C0"))
        stream.push_back(b);
    vara_slip_decode(&m, stream.data(), static_cast<int>(stream.size()), collect);
    ASSERT_EQ(g_frames.size(), 2u);
    EXPECT_EQ(g_frames[0], big);
    EXPECT_EQ(g_frames[1], hex("45"));
}

struct Modem : ::testing::Test {
    Interface* i = nullptr;
    Port* p = nullptr;
    ModemTnc* m = nullptr;
    int ctrl_peer = -1, data_peer = -1;
    IfaceServices saved = g_iface_services;
    TransportSessionStart saved_start = nullptr;
    uint32_t saved_uptime = g_uptime_seconds;
    static inline std::vector<int> started; // handles of started sessions
    static inline int start_result = 0;

    static int session_start(int service, int kind, int handle) {
        EXPECT_EQ(service, 2);
        EXPECT_EQ(kind, SK_TNC);
        started.push_back(handle);
        return start_result;
    }

    Interface* make_iface(int number, const char* type, const char* intnum) {
        Interface* f = iface_new(number);
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(iface_config_line(f, "type", type), 0);
        if (intnum) {
            EXPECT_EQ(iface_config_line(f, "intnum", intnum), 0);
        }
        EXPECT_EQ(iface_config_line(f, "mtu", "256"), 0);
        EXPECT_EQ(iface_config_line(f, "endinterface", ""), 1);
        return f;
    }
    // A vara interface whose modem is never reached, with port 5 on it.
    void SetUp() override {
        started.clear();
        start_result = 0;
        saved_start = transport_session_start_set(session_start);
        char closed[8];
        std::snprintf(closed, sizeof closed, "%u", testsupport::free_port(INADDR_LOOPBACK));
        i = make_iface(8, "vara", closed);
        p = port_alloc(5);
        p->iface = i;
        i->chan_port[0] = 5;
        m = vara_record(i);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override {
        port_free(p);
        iface_free(i);
        for (int fd : {ctrl_peer, data_peer})
            if (fd >= 0) ::close(fd);
        g_iface_services = saved;
        transport_session_start_set(saved_start);
        g_uptime_seconds = saved_uptime;
    }
    void attach_port(const char* l3peer = "") {
        std::snprintf(p->l3peer, sizeof p->l3peer, "%s", l3peer);
        ASSERT_EQ(i->ops.attach(p), 0);
    }
    // Both connections established, their far ends kept by the test.
    void connect() {
        int c[2], d[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, c), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, d), 0);
        m->ctrl.sock = c[0];
        ctrl_peer = c[1];
        m->data.sock = d[0];
        data_peer = d[1];
        m->ctrl.state = m->data.state = MC_ESTABLISHED;
        m->last_rx = g_uptime_seconds;
    }
    void line(const char* text) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s", text);
        vara_ctrl_line(m, buf);
    }
    std::string drain(int fd) {
        vara_tx_poll(i);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    std::string take(int handle) {
        std::string out;
        while (Mbuf* b = vara_stream_get(handle)) {
            out.append(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->count));
            mbuf_free(b);
        }
        return out;
    }
    static int link_state(int handle) { return poll_link_state(vara_stream_status(handle)); }
};

TEST_F(Modem, DefaultPorts) {
    Interface* v = make_iface(11, "vara", nullptr);
    Interface* a = make_iface(12, "ardop", nullptr);
    EXPECT_EQ(vara_record(v)->ctrl_port, 8300);
    EXPECT_EQ(vara_record(v)->data_port, 8301);
    EXPECT_EQ(ardop_record(a)->ctrl_port, 8515);
    iface_free(v);
    iface_free(a);
}

TEST_F(Modem, RetryLogStopsAfterTheTenthAttempt) {
    static std::string logged;
    logged.clear();
    uint32_t flags = g_log_flags;
    int32_t level = g_log_systems[LOG_ITNC].level;
    uint8_t disk = g_log_disk_ok;
    g_log_disk_ok = 0;
    g_log_flags = 0x0001;
    g_log_systems[LOG_ITNC].level = LVL_DEBUG;
    g_log_console_sink = [](int, int, const char* text) { logged += std::string(text) + "|"; };
    for (int attempt = 0; attempt < 14; attempt++) {
        g_uptime_seconds += 61;
        vara_rx_poll(i); // connects
        testsupport::wait_until([&] {
            if (m->ctrl.state == MC_CLOSED) return true;
            vara_rx_poll(i); // refused: closed again
            return m->ctrl.state == MC_CLOSED;
        });
    }
    g_log_console_sink = nullptr;
    g_log_flags = flags;
    g_log_systems[LOG_ITNC].level = level;
    g_log_disk_ok = disk;
    EXPECT_NE(logged.find("Connecting to TNC (try 9)"), std::string::npos) << logged;
    size_t first = logged.find("Too many retries, logging disabled!");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(logged.find("Too many retries", first + 1), std::string::npos);
    EXPECT_EQ(logged.find("(try 12)"), std::string::npos);
    EXPECT_GE(m->tries, 14);
}

TEST_F(Modem, CallersNeverInheritAnEarlierCallersSession) {
    attach_port();
    connect();
    line("CONNECTED Q1XYZ "
         "Q1NOD");
    ASSERT_EQ(started.size(), 1u);
    int first = started[0];
    EXPECT_EQ(link_state(first), LS_CONNECTED);
    vara_data_in(m, reinterpret_cast<const uint8_t*>("hi"), 2);
    EXPECT_EQ(take(first), "hi");
    line("DISCONNECTED");
    EXPECT_EQ(link_state(first), LS_FAR_CLOSED);
    // The next caller arrives before the first session has closed.
    line("CONNECTED Q1ABC Q1NOD");
    ASSERT_EQ(started.size(), 2u);
    int second = started[1];
    EXPECT_NE(second, first);
    vara_data_in(m, reinterpret_cast<const uint8_t*>("for Q1ABC"), 9);
    EXPECT_EQ(take(first), "");
    EXPECT_EQ(link_state(first), LS_FAR_CLOSED);
    Mbuf* b = mbuf_from_data("x", 1);
    EXPECT_EQ(vara_stream_put(b, first), -1);
    mbuf_free(b);
    EXPECT_EQ(vara_stream_close(first), 0);
    EXPECT_EQ(link_state(second), LS_CONNECTED);
    EXPECT_EQ(take(second), "for Q1ABC");
    StreamStatus st{};
    EXPECT_EQ(vara_stream_state(second, STATUS_GET, &st), 2);
    EXPECT_STREQ(st.remote_name, "Q1ABC");
    EXPECT_EQ(st.kind, SK_TNC);
    EXPECT_EQ(st.port, 5);
    EXPECT_EQ(st.packet_length, 256);
    EXPECT_EQ(st.local_addr[0], 1); // named-application addresses
    EXPECT_STREQ(reinterpret_cast<const char*>(st.local_addr + 1), "Q1NOD");
    // A session that cannot be made leaves the modem free.
    line("DISCONNECTED");
    vara_stream_close(second);
    start_result = -1;
    line("CONNECTED Q1DEF Q1NOD");
    EXPECT_FALSE(m->in_use);
}

TEST_F(Modem, OpeningNeedsAFreeUnlockedConnectedModem) {
    rt::CaptureSession cap;
    attach_port();
    EXPECT_EQ(vara_stream_open(cap.out(), 5, nullptr, "Q1OPR", 0), -1);
    EXPECT_NE(cap.text().find("No TCP connection to TNC!"), std::string::npos);
    connect();
    int h = vara_stream_open(cap.out(), 5, nullptr, "q1opr", 0);
    ASSERT_GE(h, 0);
    EXPECT_STREQ(m->own_call, "Q1OPR");
    EXPECT_EQ(link_state(h), LS_CONNECTED); // a terminal to the modem
    EXPECT_EQ(vara_stream_open(cap.out(), 5, nullptr, "Q1OTH", 0), -1);
    EXPECT_NE(cap.text().find("Sorry, TNC already in use by another session"), std::string::npos);
    // D with no link detaches the user, who goes back to the node.
    Mbuf* b = mbuf_from_data("D\r", 2);
    EXPECT_EQ(vara_stream_put(b, h), 0);
    EXPECT_EQ(link_state(h), LS_BACK_TO_NODE);
    EXPECT_FALSE(m->in_use);
}

TEST_F(Modem, UserDataWaitsWhileTheModemIsFull) {
    attach_port();
    connect();
    int h = vara_stream_open(nullptr, 5, "Q1ABC", "Q1OPR", 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(drain(ctrl_peer), "CONNECT Q1OPR Q1ABC\r");
    EXPECT_EQ(link_state(h), LS_CONNECTING);
    line("CONNECTED Q1OPR Q1ABC");
    EXPECT_EQ(link_state(h), LS_CONNECTED);
    line("BUFFER 9000");
    EXPECT_FALSE(vara_stream_status(h) & SP_ROOM);
    Mbuf* b = mbuf_from_data("held", 4);
    EXPECT_EQ(vara_stream_put(b, h), -1); // the buffer stays the caller's
    line("BUFFER 0");
    EXPECT_TRUE(vara_stream_status(h) & SP_ROOM);
    EXPECT_EQ(vara_stream_put(b, h), 0);
    EXPECT_EQ(drain(data_peer), "held");
}

// The caller's CONNECTED line and first bytes come on two connections: when
// both arrive between the pass's read of the control connection and its
// read of the data connection, the bytes still reach the caller's session.
TEST_F(Modem, FirstBytesOvertakingTheirConnectedLineReachTheCaller) {
    attach_port();
    connect();
    EXPECT_EQ(vara_ctrl_rx(m), 0); // the pass finds the control connection quiet
    const char connected[] = "CONNECTED Q1XYZ Q1NOD\r";
    ASSERT_EQ(::send(ctrl_peer, connected, sizeof connected - 1, 0),
              static_cast<ssize_t>(sizeof connected - 1));
    ASSERT_EQ(::send(data_peer, "mh\r", 3, 0), 3);
    EXPECT_EQ(vara_data_rx(m), 0);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(take(started[0]), "mh\r");
    // Bytes with no caller at all are still dropped.
    line("DISCONNECTED");
    vara_stream_close(started[0]);
    ASSERT_EQ(::send(data_peer, "stray", 5, 0), 5);
    EXPECT_EQ(vara_data_rx(m), 0);
    EXPECT_FALSE(m->in_use);
    EXPECT_EQ(m->rxq_bytes, 0);
}

TEST_F(Modem, DataForASlowUserWaitsInTheModemNotLost) {
    attach_port();
    connect();
    int h = vara_stream_open(nullptr, 5, "Q1ABC", "Q1OPR", 0);
    line("CONNECTED Q1OPR Q1ABC");
    take(h); // the connect notice
    std::string sent;
    for (int k = 0; sent.size() < 40000; k++)
        sent += static_cast<char>('a' + k % 23);
    ASSERT_EQ(::send(data_peer, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    for (int k = 0; k < 20; k++)
        vara_data_rx(m);
    EXPECT_LE(m->rxq_bytes, MODEM_USER_QUEUE_MAX); // the rest stays in the socket
    std::string got = take(h);
    for (int k = 0; k < 50 && got.size() < sent.size(); k++) {
        vara_data_rx(m);
        got += take(h);
    }
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

TEST_F(Modem, Layer3FramesConnectOnDemandAndTravelInSlip) {
    attach_port("Q1PER");
    connect();
    EXPECT_EQ(vara_stream_open(nullptr, 5, nullptr, "Q1OPR", 0), -1); // locked for layer 3
    Bytes frame(MODEM_SLIP_MAX, 0xC0); // every byte escaped: 2n + 2 on the wire
    EXPECT_EQ(vara_send_l3(p, frame.data(), MODEM_SLIP_MAX + 1), -1);
    EXPECT_EQ(vara_send_l3(p, frame.data(), MODEM_SLIP_MAX), 0);
    EXPECT_EQ(drain(ctrl_peer), std::string("CONNECT ") + g_nodecall + " Q1PER\r");
    EXPECT_EQ(drain(data_peer), ""); // waits for the link
    line(("CONNECTED " + std::string(g_nodecall) + " Q1PER").c_str());
    std::string wire = drain(data_peer);
    ASSERT_EQ(wire.size(), 2u * MODEM_SLIP_MAX + 2);
    EXPECT_EQ(wire.substr(0, 3), "\xC0\xDB\xDC");
    EXPECT_EQ(wire.back(), '\xC0');
}

} // namespace
