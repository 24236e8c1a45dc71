#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/errtext.h"
#include "base/mem.h"
#include "link/com.h"
#include "link/kiss.h"
#include "support/wait.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A pseudo-terminal pair: the node opens the slave side through the COM
// layer by its path, the test plays the TNC on the master descriptor.
struct Pty : ::testing::Test {
    int master = -1;
    char path[128] = {};

    void SetUp() override {
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
        close(slave); // the COM layer opens its own descriptor by path
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        com_close_all();
        for (int n = 1; n <= COM_SLOTS; ++n) com_set_map(n, nullptr);
        if (master >= 0) close(master);
    }
    // What the master can read now, at most `max` bytes.
    Bytes drain(size_t max = SIZE_MAX) {
        Bytes out;
        uint8_t buf[4096];
        while (out.size() < max) {
            size_t want = std::min(sizeof buf, max - out.size());
            ssize_t n = read(master, buf, want);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    // Bytes written on one side reach the other a moment later.
    Bytes read_wait(size_t want) {
        Bytes out;
        testsupport::wait_until([&] {
            Bytes part = drain(want - out.size());
            out.insert(out.end(), part.begin(), part.end());
            return out.size() >= want;
        });
        usleep(5000);
        Bytes more = drain(); // nothing beyond what was expected
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }
    void put(const Bytes& b) { ASSERT_EQ(write(master, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    static void wait_readable(int slot) {
        pollfd p{com_fd(slot), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, testsupport::k_wait_ms), 1);
    }
    static void wait_queued(int slot, int n) {
        int q = 0;
        testsupport::wait_until([&] { return ioctl(com_fd(slot), FIONREAD, &q) != 0 || q >= n; });
        ASSERT_EQ(q, n);
    }
    // Stops reading the master until the line takes no more, then fills the
    // slot's transmit buffer behind it. Room in the line appears a moment
    // after it is made, so the line counts as full only once it stays full.
    void fill(int slot) {
        Bytes block(COM_BUF_SIZE, 'f');
        for (int i = 0; i < 400; ++i) {
            com_write(slot, block.data(), COM_BUF_SIZE);
            if (g_com[slot]->txlen < COM_BUF_SIZE) continue;
            usleep(20000);
            com_poll_tx(slot);
            if (g_com[slot]->txlen == COM_BUF_SIZE) return;
        }
        FAIL() << "the line never filled up";
    }
};

TEST(ComNames, OpenRefusals) {
    struct {
        const char* name;
        int result;
        const char* text; // nullptr: error text not set
    } cases[] = {
        {"", -1, "No COM device specified"},
        {"COM0", 0, nullptr},
        {"com", 0, nullptr},
        {"COMx", 0, nullptr},
        {"COM33", -1, "Illegal com number (33)\n"},
        {"99999999999", -1, "Illegal com number (100000)\n"},
        {"/nonexistent/ttyQ9", -1, "Couldn't open COM resource"},
        {"/dev/null", -1, "Error saving previous COM state"}, // not a terminal
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        util_set_error("");
        EXPECT_EQ(com_open(tc.name), tc.result);
        EXPECT_STREQ(g_error_text, tc.text ? tc.text : "");
    }
    EXPECT_EQ(com_open(nullptr), -1);
    for (int i = 0; i < COM_SLOTS; ++i) EXPECT_EQ(g_com[i], nullptr);
}

TEST(ComNames, SpeedIndex) {
    EXPECT_EQ(com_speed_index(110), 0);
    EXPECT_EQ(com_speed_index(9600), 6);
    EXPECT_EQ(com_speed_index(115200), 10);
    EXPECT_EQ(com_speed_index(14400), -1);
}

TEST(ComNames, EmptySlotsAndNegativeIndex) {
    uint32_t stats[COM_COUNTERS];
    std::memset(stats, 0xFF, sizeof stats);
    EXPECT_EQ(com_line_stats(-1, stats), 0);
    for (uint32_t v : stats) EXPECT_EQ(v, 0u);
    EXPECT_EQ(com_line_stats(3, stats), -1);
    EXPECT_EQ(com_line_stats(COM_SLOTS, stats), -1);
    EXPECT_EQ(com_control(-1, COM_CTL_STATUS, 0), COM_ST_TX_IDLE);
    EXPECT_EQ(com_control(-1, COM_CTL_DTR, 1), 0);
    EXPECT_EQ(com_control(5, COM_CTL_STATUS, 0), 0);
    EXPECT_EQ(com_getc(5), -1);
    EXPECT_EQ(com_putc('a', 40), -1);
    EXPECT_EQ(com_tx_pending(-1), 0);
    EXPECT_EQ(com_write(7, reinterpret_cast<const uint8_t*>("x"), 1), 0);
    com_close(-3);
    com_poll_tx(33);
}

TEST_F(Pty, OpensByPathOrMappedNameExclusively) {
    int a = com_open(path);
    ASSERT_EQ(a, 1);
    util_set_error("");
    EXPECT_EQ(com_open(path), -1); // locked by the first opener
    EXPECT_STREQ(g_error_text, "Couldn't open COM resource");
    com_close(a - 1);
    ASSERT_EQ(com_set_map(5, path), 0);
    EXPECT_EQ(com_open("com5"), 1); // first free slot again
    EXPECT_STREQ(g_com[0]->path, path);
}

TEST_F(Pty, SlotsRunOutInsteadOfOverflowing) {
    std::vector<int> fds;
    int opened = 0;
    for (int i = 0; i < COM_SLOTS; ++i) {
        int m, s;
        char p[128];
        ASSERT_EQ(openpty(&m, &s, p, nullptr, nullptr), 0);
        close(s);
        fds.push_back(m);
        if (com_open(p) == i + 1) ++opened;
    }
    EXPECT_EQ(opened, COM_SLOTS);
    EXPECT_EQ(com_open(path), -1);
    EXPECT_STREQ(g_error_text, "No free COM slot");
    com_close(7);
    EXPECT_EQ(com_open(path), 8);
    com_close_all();
    for (int fd : fds) close(fd);
}

TEST_F(Pty, ConfigureChecksInOrder) {
    int slot = com_open(path) - 1;
    ASSERT_EQ(slot, 0);
    struct {
        int slot, speed, bits;
        char parity;
        int stop;
        int result;
        const char* text;
    } cases[] = {
        {5, 49, 8, 'N', 1, -1, "Invalid speed"}, // speed is checked before the slot
        {0, 256001, 8, 'N', 1, -1, "Invalid speed"},
        {0, 14400, 8, 'N', 1, -1, "Invalid speed"}, // no terminal-driver rate
        {0, 9600, 3, 'N', 1, -1, "Invalid no. of data bits"},
        {0, 9600, 9, 'N', 1, -1, "Invalid no. of data bits"},
        {0, 9600, 4, 'N', 1, -1, "Invalid no. of data bits"},
        {0, 9600, 8, 'X', 1, -1, "Invalid parity"},
        {0, 9600, 8, '\0', 1, -1, "Invalid parity"},
        {0, 9600, 8, 'N', 3, -1, "Invalid no. of stop bits"},
        {5, 9600, 8, 'N', 1, -1, "COM not initialised"},
        {0, 9600, 8, 'n', 1, 0, ""},
        {0, 19200, 7, 'e', 2, 0, ""},
        {0, 1200, 8, 'm', 1, 0, ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.speed << " " << tc.bits << tc.parity << tc.stop);
        util_set_error("");
        EXPECT_EQ(com_configure(tc.slot, tc.speed, tc.bits, tc.parity, tc.stop), tc.result);
        EXPECT_STREQ(g_error_text, tc.text);
    }
    EXPECT_EQ(com_control(slot, COM_CTL_SPEED, 4800), 0);
    EXPECT_EQ(com_control(slot, COM_CTL_SPEED, 1234), -1);
    EXPECT_EQ(com_control(slot, COM_CTL_DTR, 0), 0);
    EXPECT_EQ(com_control(slot, COM_CTL_FLOW, 3), 0);
    EXPECT_EQ(com_control(slot, 7, 0), 0);
}

TEST_F(Pty, ModemStatusOnAPseudoTerminal) {
    int slot = com_open(path) - 1;
    ASSERT_EQ(slot, 0);
    // No modem lines: CTS, DSR and carrier are reported present.
    EXPECT_EQ(com_control(slot, COM_CTL_STATUS, 0), COM_ST_CTS | COM_ST_DSR | COM_ST_CD | COM_ST_TX_IDLE);
    put({'x', 'y'});
    wait_readable(slot);
    EXPECT_EQ(com_control(slot, COM_CTL_STATUS, 0) & COM_ST_RX_WAITING, COM_ST_RX_WAITING);
    EXPECT_EQ(com_getc(slot), 'x');
    // One byte is still in the receive buffer: not yet idle for a poll.
    EXPECT_EQ(com_control(slot, COM_CTL_STATUS, 0) & COM_ST_RX_WAITING, COM_ST_RX_WAITING);
    EXPECT_EQ(com_getc(slot), 'y');
    EXPECT_EQ(com_getc(slot), -1);
    EXPECT_EQ(com_control(slot, COM_CTL_STATUS, 0) & COM_ST_RX_WAITING, 0);
    uint32_t stats[COM_COUNTERS];
    ASSERT_EQ(com_line_stats(slot, stats), 0);
    for (uint32_t v : stats) EXPECT_EQ(v, 0u);
}

TEST_F(Pty, FullTransmitBufferRefusesAndKeepsItsBytes) {
    int slot = com_open(path) - 1;
    ASSERT_EQ(slot, 0);
    fill(slot);
    EXPECT_EQ(com_control(slot, COM_CTL_STATUS, 0) & COM_ST_TX_IDLE, 0);
    EXPECT_GE(com_tx_pending(slot), COM_BUF_SIZE);
    uint8_t before[COM_BUF_SIZE];
    std::memcpy(before, g_com[slot]->txbuf, sizeof before);
    EXPECT_EQ(com_putc('Z', slot), -1); // the 2001st byte
    EXPECT_EQ(g_com[slot]->txlen, COM_BUF_SIZE);
    EXPECT_EQ(std::memcmp(before, g_com[slot]->txbuf, sizeof before), 0);
    const uint8_t one = 'Z';
    EXPECT_EQ(com_write(slot, &one, 1), 0);
    EXPECT_EQ(com_write_frame(slot, &one, 1), -1);
    EXPECT_EQ(com_puts("ab", slot), -1);
}

// Bytes leave the transmit buffer only as fast as the line takes them: with
// the far end reading slowly, every byte arrives once and in order, and a
// frame that does not fit is refused whole.
TEST_F(Pty, PartialWritesLoseNothing) {
    int slot = com_open(path) - 1;
    ASSERT_EQ(slot, 0);
    Bytes expected, got;
    uint32_t seq = 0;
    int refused = 0;
    for (int round = 0; round < 400 && expected.size() < 200000; ++round) {
        Bytes frame(700);
        for (uint8_t& b : frame) b = static_cast<uint8_t>(seq++ * 7 + 3);
        int before = g_com[slot]->txlen;
        if (com_write_frame(slot, frame.data(), static_cast<int>(frame.size())) == 0) {
            expected.insert(expected.end(), frame.begin(), frame.end());
        } else {
            ++refused;
            seq -= static_cast<uint32_t>(frame.size());
            EXPECT_GT(before + static_cast<int>(frame.size()), COM_BUF_SIZE); // really had no room
            EXPECT_LE(g_com[slot]->txlen, COM_BUF_SIZE);
        }
        if (round % 40 == 39) { // the far end reads slowly
            Bytes part = drain(4000);
            got.insert(got.end(), part.begin(), part.end());
        }
        com_poll_tx(slot);
    }
    EXPECT_GT(refused, 0); // the test did reach a full line
    testsupport::wait_until([&] {
        com_poll_tx(slot);
        Bytes part = drain();
        got.insert(got.end(), part.begin(), part.end());
        return got.size() >= expected.size();
    });
    EXPECT_EQ(g_com[slot]->txlen, 0);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

struct Collected {
    Bytes bytes;
};
void collect(void* owner, uint8_t b) { static_cast<Collected*>(owner)->bytes.push_back(b); }

TEST_F(Pty, AsyncLine) {
    Collected rx;
    AsyncLine line{};
    std::snprintf(line.device, sizeof line.device, "%s", path);
    line.speed = 9600;
    line.owner = &rx;
    line.rx_byte = collect;
    ASSERT_EQ(asy_init(&line), 0);
    EXPECT_EQ(line.com, 1);
    char text[128];
    int n = asy_status(&line, text, sizeof text);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), std::string("\tDevice=") + path + ", Speed=9600, Flow=none (up)\r");

    put(Bytes(300, 'r'));
    wait_queued(line.com - 1, 300);
    EXPECT_EQ(asy_rx_waiting(&line), 0);
    asy_rx_poll(&line);
    EXPECT_EQ(rx.bytes.size(), static_cast<size_t>(ASY_RX_PER_POLL));
    // The rest was read with the first part: only the line can say so.
    EXPECT_EQ(asy_rx_waiting(&line), 300 - ASY_RX_PER_POLL);
    line.paused = 1;
    EXPECT_EQ(asy_rx_waiting(&line), 0) << "a dialler reads a paused line";
    asy_rx_poll(&line);
    EXPECT_EQ(rx.bytes.size(), static_cast<size_t>(ASY_RX_PER_POLL));
    line.paused = 0;
    asy_rx_poll(&line);
    EXPECT_EQ(rx.bytes.size(), 300u);
    EXPECT_EQ(asy_rx_waiting(&line), 0);
    EXPECT_EQ(line.rxbytes, 300u);
    EXPECT_EQ(line.activity & 1, 1);

    const Bytes frame(1500, 'q');
    EXPECT_EQ(asy_send(&line, frame.data(), 1500), 0);
    EXPECT_EQ(line.txbytes, 1500u);
    fill(line.com - 1);
    uint32_t tx_before = g_serial_tx_bytes;
    EXPECT_EQ(asy_send(&line, frame.data(), 1500), -1); // refused whole, reported
    EXPECT_EQ(line.refused, 1500u);
    EXPECT_EQ(g_serial_tx_bytes, tx_before);
    EXPECT_EQ(asy_putc(&line, 'x'), -1);
    EXPECT_EQ(line.refused, 1501u);
    asy_close(&line);
    EXPECT_EQ(line.up, 0);
    EXPECT_EQ(g_com[0], nullptr);
}

TEST_F(Pty, AsyncLineRefusedConfigurationFreesTheDevice) {
    AsyncLine line{};
    std::snprintf(line.device, sizeof line.device, "%s", path);
    line.speed = 12345;
    EXPECT_EQ(asy_init(&line), -1);
    EXPECT_STREQ(g_error_text, "Invalid comms parameter(s)");
    EXPECT_EQ(line.up, 0);
    EXPECT_EQ(com_open(path), 1); // the lock was given back
}

// KISS over the serial layer: frames sent by the node arrive stuffed at the
// far end, frames from the far end are delivered, and polls wait for a
// quiet line.
struct KissSink {
    std::vector<std::pair<int, Bytes>> frames;
};
void kiss_deliver(void* owner, int ch, const uint8_t* b, int n) {
    static_cast<KissSink*>(owner)->frames.push_back({ch, Bytes(b, b + n)});
}
void kiss_rx(void* owner, uint8_t b) { kiss_rx_byte(static_cast<KissLink*>(owner), b); }

TEST_F(Pty, KissRoundTrip) {
    KissSink sink;
    AsyncLine line{};
    std::snprintf(line.device, sizeof line.device, "%s", path);
    line.speed = 9600;
    KissLink* k = mem_new<KissLink>();
    k->chan_mask = 0x0003;
    k->line = &line;
    k->owner = &sink;
    k->deliver = kiss_deliver;
    line.owner = k;
    line.rx_byte = kiss_rx;
    ASSERT_EQ(kiss_link_init(k, KISS_OPT_CHECKSUM, 340), 0);
    ASSERT_EQ(asy_init(&line), 0);

    ASSERT_EQ(kiss_send_init(k, "\\\\@K\\r"), 0);
    const uint8_t ax[] = {0x82, 0xC0, 0xDB, 0x40};
    ASSERT_EQ(kiss_port_send(k, 1, ax, sizeof ax), 0);
    uint8_t check = 0x10 ^ 0x82 ^ 0xC0 ^ 0xDB ^ 0x40;
    Bytes want = {27, '@', 'K', '\r', 0xC0, 0x10, 0x82, 0xDB, 0xDC, 0xDB, 0xDD, 0x40, check, 0xC0};
    EXPECT_EQ(read_wait(want.size()), want);

    // The far end answers in pieces; the decoder does not care where reads split.
    Bytes stream;
    for (int i = 0; i < 3; ++i) {
        Bytes payload = {static_cast<uint8_t>('a' + i), 0xC0, static_cast<uint8_t>(i)};
        uint8_t frame[8] = {0x00};
        uint8_t x = 0;
        std::memcpy(frame + 1, payload.data(), payload.size());
        for (int j = 0; j < 4; ++j) x ^= frame[j];
        frame[4] = x;
        uint8_t out[kiss_stuffed_max(5)];
        int n = kiss_stuff(frame, 5, out, sizeof out);
        stream.insert(stream.end(), out, out + n);
    }
    put(Bytes(stream.begin(), stream.begin() + 5));
    wait_readable(line.com - 1);
    asy_rx_poll(&line);
    put(Bytes(stream.begin() + 5, stream.end()));
    testsupport::wait_until([&] {
        asy_rx_poll(&line);
        return sink.frames.size() >= 3;
    });
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.frames[2], (std::pair<int, Bytes>{0, {'c', 0xC0, 2}}));

    // A polled link waits while bytes wait to be read.
    k->opts |= KISS_OPT_POLLED;
    kiss_iface_start(k);
    put({0xC0});
    wait_readable(line.com - 1);
    kiss_tx_poll(k);
    EXPECT_TRUE(read_wait(0).empty());
    asy_rx_poll(&line);
    kiss_tx_poll(k);
    EXPECT_EQ(read_wait(3), (Bytes{0xC0, 0x1E, 0xC0}));

    kiss_close(k);
    mem_free(k);
    asy_close(&line);
}

} // namespace
