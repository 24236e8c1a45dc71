#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem.h"
#include "link/kiss.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
    int channel;
    Bytes data;
    bool operator==(const Frame& o) const { return channel == o.channel && data == o.data; }
};

// What a link did: frames delivered up, frames it saw, bytes it sent.
struct Sink {
    std::vector<Frame> delivered;
    std::vector<Bytes> received; // monitor copies, KISS_MON_RCVD
    std::vector<Bytes> sent;     // monitor copies, KISS_MON_SENT
    Bytes wire;                  // stuffed bytes handed to the line
    int send_result = 0;
};

int sink_send(void* owner, const uint8_t* b, int n) {
    auto* s = static_cast<Sink*>(owner);
    s->wire.insert(s->wire.end(), b, b + n);
    return s->send_result;
}
void sink_deliver(void* owner, int ch, const uint8_t* b, int n) {
    static_cast<Sink*>(owner)->delivered.push_back({ch, Bytes(b, b + n)});
}
void sink_monitor(void* owner, int kind, const uint8_t* b, int n) {
    auto* s = static_cast<Sink*>(owner);
    (kind == KISS_MON_RCVD ? s->received : s->sent).push_back(Bytes(b, b + n));
}

// A zero-filled link wired to a Sink, freed with its queues.
struct Link {
    KissLink* k;
    Sink sink;
    explicit Link(uint8_t opts, int rxsize = KISS_RXBUF_MAX, uint16_t mask = 0xFFFF) {
        k = mem_new<KissLink>();
        k->owner = &sink;
        k->send = sink_send;
        k->deliver = sink_deliver;
        k->monitor = sink_monitor;
        k->chan_mask = mask;
        EXPECT_EQ(kiss_link_init(k, opts, rxsize), 0);
    }
    ~Link() {
        kiss_close(k);
        mem_free(k);
    }
    void feed(const Bytes& bytes) {
        for (uint8_t b : bytes) kiss_rx_byte(k, b);
    }
};

constexpr uint8_t C = KISS_OPT_CHECKSUM;
constexpr uint8_t P = KISS_OPT_POLLED;
constexpr uint8_t A = KISS_OPT_ACKMODE;

struct DecodeCase {
    const char* name;
    uint8_t opts;
    int rxsize;
    uint16_t mask;
    Bytes stream;
    std::vector<Frame> delivered;
    int received; // complete frames seen, -1 = not checked
    uint32_t bad, overruns, checksum;
    bool canonical; // the encoder turns `delivered` back into exactly `stream`
};

const DecodeCase k_decode[] = {
    {"plain data", 0, 2048, 0xFFFF, {0xC0, 0x00, 'A', 'B', 0xC0}, {{0, {'A', 'B'}}}, 1, 0, 0, 0, true},
    {"escaped FEND and FESC", 0, 2048, 0xFFFF, {0xC0, 0x00, 0xDB, 0xDC, 0x01, 0xDB, 0xDD, 0xC0},
     {{0, {0xC0, 0x01, 0xDB}}}, 1, 0, 0, 0, true},
    {"channel in the high nibble", 0, 2048, 0xFFFF, {0xC0, 0x50, 1, 2, 0xC0}, {{5, {1, 2}}}, 1, 0, 0, 0, true},
    {"repeated FENDs make no empty frame", 0, 2048, 0xFFFF,
     {0xC0, 0xC0, 0x00, 1, 0xC0, 0xC0, 0xC0, 0x10, 2, 0xC0}, {{0, {1}}, {1, {2}}}, 2, 0, 0, 0, false},
    {"bad escape drops the whole frame", 0, 2048, 0xFFFF,
     {0xC0, 0x00, 'A', 0xDB, 'A', 'B', 'C', 0xC0, 0x00, 'D', 0xC0}, {{0, {'D'}}}, 1, 1, 0, 0, false},
    {"FESC FESC is a bad escape", 0, 2048, 0xFFFF, {0xC0, 0x00, 0xDB, 0xDB, 0xDC, 'E', 0xC0, 0x00, 'F', 0xC0},
     {{0, {'F'}}}, 1, 1, 0, 0, false},
    // Without dropping to the next FEND, "00 41" behind the overrun would
    // come out as a data frame of its own.
    {"overrun drops the rest of the frame", 0, 4, 0xFFFF,
     {0xC0, 0x00, 1, 2, 3, 4, 0x00, 'A', 0xC0, 0x00, 7, 0xC0}, {{0, {7}}}, 1, 0, 1, 0, false},
    {"frame filling the buffer exactly", 0, 4, 0xFFFF, {0xC0, 0x00, 1, 2, 3, 0xC0}, {{0, {1, 2, 3}}}, 1, 0, 0,
     0, true},
    {"empty data frame is counted", 0, 2048, 0xFFFF, {0xC0, 0x00, 0xC0}, {}, 1, 1, 0, 0, false},
    {"checksum good", C, 2048, 0xFFFF, {0xC0, 0x00, 'A', 'B', 0x03, 0xC0}, {{0, {'A', 'B'}}}, 1, 0, 0, 0, true},
    {"checksum bad", C, 2048, 0xFFFF, {0xC0, 0x00, 'A', 'B', 0x04, 0xC0}, {}, 1, 0, 0, 1, false},
    {"check byte that needs escaping", C, 2048, 0xFFFF, {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDC, 0xC0},
     {{0, {0xC0}}}, 1, 0, 0, 0, true},
    {"checksum frame with only its check byte", C, 2048, 0xFFFF, {0xC0, 0x00, 0x00, 0xC0}, {}, 1, 1, 0, 0, false},
    {"lone POLL byte is a frame when polled", P, 2048, 0xFFFF, {0x0E}, {}, 1, 0, 0, 0, false},
    {"lone POLL byte is nothing when not polled", 0, 2048, 0xFFFF, {0x0E}, {}, 0, 0, 0, 0, false},
    {"short ACK is not read", A, 2048, 0xFFFF, {0xC0, 0x0C, 0x05, 0xC0}, {}, 1, 1, 0, 0, false},
    {"parameter frames are not data", 0, 2048, 0xFFFF, {0xC0, 0x01, 0xC0, 0xC0, 0x02, 0x40, 0xC0}, {}, 2, 0, 0, 0,
     false},
    {"channel without a port", 0, 2048, 0x0001, {0xC0, 0x30, 'A', 0xC0}, {}, 1, 0, 0, 0, false},
};

TEST(KissDecoder, StreamTable) {
    for (const DecodeCase& tc : k_decode) {
        SCOPED_TRACE(tc.name);
        Link l(tc.opts, tc.rxsize, tc.mask);
        l.feed(tc.stream);
        EXPECT_EQ(l.sink.delivered, tc.delivered);
        if (tc.received >= 0) {
            EXPECT_EQ(static_cast<int>(l.sink.received.size()), tc.received);
        }
        EXPECT_EQ(l.k->dec.bad_frames, tc.bad);
        EXPECT_EQ(l.k->dec.overruns, tc.overruns);
        EXPECT_EQ(l.k->checksum_errors, tc.checksum);
    }
}

// What a decoder made of a stream: its frames, counters and end state.
struct Decoded {
    std::vector<Bytes> frames;
    uint32_t bad = 0, overruns = 0;
    int len = 0, escaped = 0, discard = 0;
    bool operator==(const Decoded& o) const {
        return frames == o.frames && bad == o.bad && overruns == o.overruns && len == o.len &&
               escaped == o.escaped && discard == o.discard;
    }
};

Decoded finish(KissDecoder* d, std::vector<Bytes> frames) {
    return {std::move(frames), d->bad_frames, d->overruns, d->len, d->escaped, d->discard};
}

Decoded by_bytes(const Bytes& in, int size, bool polled) {
    auto* d = mem_new<KissDecoder>();
    kiss_decoder_init(d, size);
    std::vector<Bytes> frames;
    for (uint8_t b : in) {
        int n = kiss_decode_byte(d, b, polled);
        if (n > 0) frames.emplace_back(d->buf, d->buf + n);
    }
    Decoded r = finish(d, frames);
    mem_free(d);
    return r;
}

// The same bytes in reads that end at each of `cuts`, each read decoded in
// runs as the interfaces do.
Decoded by_runs(const Bytes& in, int size, bool polled, const std::vector<size_t>& cuts) {
    auto* d = mem_new<KissDecoder>();
    kiss_decoder_init(d, size);
    std::vector<Bytes> frames;
    size_t start = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(in.size());
    for (size_t end : ends) {
        if (end < start || end > in.size()) continue;
        int k = 0, len = static_cast<int>(end - start);
        while (k < len) {
            int used = 0;
            int n = kiss_decode_run(d, in.data() + start + k, len - k, polled, &used);
            EXPECT_GT(used, 0);
            EXPECT_LE(used, len - k);
            if (used <= 0) break;
            k += used;
            if (n > 0) frames.emplace_back(d->buf, d->buf + n);
        }
        start = end;
    }
    Decoded r = finish(d, frames);
    mem_free(d);
    return r;
}

struct RunCase {
    const char* name;
    int size;
    bool polled;
    Bytes stream;
};

const RunCase k_runs[] = {
    {"plain frames back to back", 2048, false, {0xC0, 0x00, 'A', 'B', 'C', 0xC0, 0x00, 'D', 0xC0}},
    {"escapes inside a frame",
     2048,
     false,
     {0xC0, 0x00, 'a', 0xDB, 0xDC, 'b', 0xDB, 0xDD, 'c', 0xC0}},
    {"FEND runs and empty frames",
     2048,
     false,
     {0xC0, 0xC0, 0xC0, 0x00, 'x', 0xC0, 0xC0, 0x00, 0xC0}},
    {"bytes before the first FEND", 2048, false, {'n', 'o', 'i', 's', 'e', 0xC0, 0x00, 'A', 0xC0}},
    {"bad escape, then discard to FEND",
     2048,
     false,
     {0xC0, 0x00, 'A', 0xDB, 'Z', 'B', 0xDB, 0xDC, 'C', 0xC0, 0x00, 'D', 0xC0}},
    {"FESC FESC", 2048, false, {0xC0, 0x00, 0xDB, 0xDB, 0xDC, 'E', 0xC0, 0x00, 'F', 0xC0}},
    {"oversize frame", 4, false, {0xC0, 0x00, 1, 2, 3, 4, 5, 6, 0xC0, 0x00, 7, 0xC0}},
    {"frame filling the buffer exactly", 4, false, {0xC0, 0x00, 1, 2, 3, 0xC0, 0x00, 9, 0xC0}},
    {"escape at the buffer's end",
     4,
     false,
     {0xC0, 0x00, 1, 2, 3, 0xDB, 0xDC, 0xC0, 0x00, 8, 0xC0}},
    {"escapes, then an overrun before the FEND",
     6,
     false,
     {0xC0, 0x00, 0xDB, 0xDC, 'a', 0xDB, 0xDD, 'b', 'c', 'd', 0xDB, 0xDC, 'e', 0xC0, 0x00, 'f',
      0xDB, 0xDC, 0xC0}},
    {"FESC as the last byte of the stream", 2048, false, {0xC0, 0x00, 'A', 0xDB}},
    {"frame left open", 2048, false, {0xC0, 0x00, 'A', 'B'}},
    {"POLL answers when polled", 2048, true, {0x0E, 0x1E, 0xC0, 0x00, 'A', 0xC0, 0x2E, 'B'}},
    {"POLL byte inside a frame is data", 2048, true, {0xC0, 0x00, 0x0E, 'A', 0xC0}},
    {"POLL byte is data when not polled", 2048, false, {0x0E, 'A', 0xC0}},
};

// Decoding in runs gives what decoding byte by byte gives, wherever the
// reads are cut (a cut right behind a FESC among them) and in reads of
// every size.
TEST(KissDecoder, RunsDecodeAsBytesDo) {
    for (const RunCase& tc : k_runs) {
        SCOPED_TRACE(tc.name);
        Decoded want = by_bytes(tc.stream, tc.size, tc.polled);
        EXPECT_EQ(by_runs(tc.stream, tc.size, tc.polled, {}), want);
        for (size_t cut = 1; cut < tc.stream.size(); cut++) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            EXPECT_EQ(by_runs(tc.stream, tc.size, tc.polled, {cut}), want);
        }
        for (size_t step = 2; step < tc.stream.size(); step++) {
            std::vector<size_t> cuts;
            for (size_t c = step; c < tc.stream.size(); c += step)
                cuts.push_back(c);
            SCOPED_TRACE("reads of " + std::to_string(step));
            EXPECT_EQ(by_runs(tc.stream, tc.size, tc.polled, cuts), want);
        }
    }
    // The table's cases decode to something: the comparison is not empty.
    EXPECT_EQ(by_bytes(k_runs[0].stream, 2048, false).frames.size(), 2u);
    EXPECT_EQ(by_bytes(k_runs[6].stream, 4, false).overruns, 1u);
}

// A link fed in runs delivers, monitors and counts as one fed byte by byte.
TEST(KissDecoder, LinkRunsMatchBytes) {
    for (const DecodeCase& tc : k_decode) {
        SCOPED_TRACE(tc.name);
        Link bytes(tc.opts, tc.rxsize, tc.mask);
        bytes.feed(tc.stream);
        Link runs(tc.opts, tc.rxsize, tc.mask);
        int k = 0, n = static_cast<int>(tc.stream.size());
        while (k < n) {
            int used = kiss_rx_run(runs.k, tc.stream.data() + k, n - k);
            ASSERT_GT(used, 0);
            k += used;
        }
        EXPECT_EQ(runs.sink.delivered, bytes.sink.delivered);
        EXPECT_EQ(runs.sink.received, bytes.sink.received);
        EXPECT_EQ(runs.k->dec.bad_frames, bytes.k->dec.bad_frames);
        EXPECT_EQ(runs.k->dec.overruns, bytes.k->dec.overruns);
        EXPECT_EQ(runs.k->checksum_errors, bytes.k->checksum_errors);
        EXPECT_EQ(runs.k->poll_allowed, bytes.k->poll_allowed);
    }
}

TEST(KissEncoder, ReproducesTheDecodedStreams) {
    for (const DecodeCase& tc : k_decode) {
        if (!tc.canonical) continue;
        SCOPED_TRACE(tc.name);
        Link l(tc.opts);
        for (const Frame& f : tc.delivered)
            EXPECT_EQ(kiss_port_send(l.k, f.channel, f.data.data(), static_cast<int>(f.data.size())), 0);
        EXPECT_EQ(l.sink.wire, tc.stream);
    }
}

struct EncodeCase {
    const char* name;
    uint8_t opts;
    int channel;
    Bytes ax25;
    Bytes wire;
};

TEST(KissEncoder, FrameTable) {
    const EncodeCase cases[] = {
        // ACK id 1 (low byte first) behind command 12 on channel 2.
        {"ACKMODE header", A, 2, {'A'}, {0xC0, 0x2C, 0x01, 0x00, 'A', 0xC0}},
        // The check byte covers the command byte and the AX.25 bytes only.
        {"ACKMODE with check byte", A | C, 2, {'A'}, {0xC0, 0x2C, 0x01, 0x00, 'A', 0x2C ^ 'A', 0xC0}},
        {"channel 15", 0, 15, {0xDB}, {0xC0, 0xF0, 0xDB, 0xDD, 0xC0}},
    };
    for (const EncodeCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Link l(tc.opts);
        EXPECT_EQ(kiss_port_send(l.k, tc.channel, tc.ax25.data(), static_cast<int>(tc.ax25.size())), 0);
        EXPECT_EQ(l.sink.wire, tc.wire);
        ASSERT_EQ(l.sink.sent.size(), 1u);
        EXPECT_EQ(l.sink.sent[0].front(), tc.wire[1]); // the monitor sees the unstuffed frame
    }
    Link l(0);
    EXPECT_EQ(kiss_port_send(l.k, 16, nullptr, 0), KISS_ERR_NOPORT);
    EXPECT_EQ(kiss_port_send(l.k, -1, nullptr, 0), KISS_ERR_NOPORT);
    mem_fail_next(1);
    EXPECT_EQ(kiss_port_send(l.k, 0, reinterpret_cast<const uint8_t*>("x"), 1), KISS_ERR_NOMEM);
    l.sink.send_result = -7;
    EXPECT_EQ(kiss_port_send(l.k, 0, reinterpret_cast<const uint8_t*>("x"), 1), -7);
}

TEST(KissEncoder, StuffingIsBounded) {
    const uint8_t frame[] = {0x00, 0xC0, 0xDB};
    uint8_t out[kiss_stuffed_max(3)];
    EXPECT_EQ(kiss_stuff(frame, 3, out, sizeof out), 7);
    EXPECT_EQ(kiss_stuff(frame, 3, out, 6), -1);
    EXPECT_TRUE(kiss_frame_complete(out, 7));
    EXPECT_FALSE(kiss_frame_complete(out, 1));
    EXPECT_FALSE(kiss_frame_complete(out, 6));
}

// Sends n frames of `len` bytes on channel 0 and returns the ids used.
std::vector<int> send_frames(Link& l, int n, int len) {
    std::vector<int> ids;
    Bytes ax(static_cast<size_t>(len), 'x');
    for (int i = 0; i < n; ++i) {
        l.sink.sent.clear();
        EXPECT_EQ(kiss_port_send(l.k, 0, ax.data(), len), 0);
        ids.push_back(l.sink.sent.at(0)[1] | l.sink.sent.at(0)[2] << 8);
    }
    return ids;
}

TEST(KissAckMode, AcknowledgementsEmptyTheQueue) {
    Link l(A);
    EXPECT_EQ(send_frames(l, 3, 10), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(kiss_ack_count(l.k, 0), 3);
    EXPECT_EQ(l.k->ack->outstanding[0], 39u);
    l.feed({0xC0, 0x0C, 0x02, 0x00, 0xC0}); // everything up to id 2 is done
    EXPECT_EQ(kiss_ack_count(l.k, 0), 1);
    EXPECT_EQ(l.k->ack->outstanding[0], 13u);
    EXPECT_TRUE(l.sink.delivered.empty());
    l.feed({0xC0, 0x0C, 0x7F, 0x00, 0xC0}); // unknown id
    EXPECT_EQ(kiss_ack_count(l.k, 0), 0);
    EXPECT_EQ(l.k->ack->outstanding[0], 0u);
}

TEST(KissAckMode, IdsNeverHaveTheTopBitSet) {
    Link l(A);
    l.k->ack->counter = 0x007F;
    EXPECT_EQ(send_frames(l, 2, 1), (std::vector<int>{0x0000, 0x0001}));
    l.k->ack->counter = 0x7FFE;
    EXPECT_EQ(send_frames(l, 2, 1), (std::vector<int>{0x7F7F, 0x0000}));
}

TEST(KissAckMode, QueueIsBounded) {
    Link l(A);
    std::vector<int> ids = send_frames(l, KISS_ACKQ_MAX, 1);
    EXPECT_EQ(kiss_ack_count(l.k, 0), KISS_ACKQ_MAX);
    send_frames(l, 1, 1); // the 91st drops the oldest
    EXPECT_EQ(kiss_ack_count(l.k, 0), KISS_ACKQ_MAX);
    EXPECT_EQ(l.k->ack->queue[0]->id, ids[1]);

    Link big(A);
    send_frames(big, 40, 1000);
    EXPECT_LE(big.k->ack->outstanding[0], KISS_ACKQ_BYTES + 1003);
    EXPECT_EQ(big.k->ack->outstanding[0], 1003u * static_cast<uint32_t>(kiss_ack_count(big.k, 0)));
}

TEST(KissAckMode, OptionChanges) {
    Link l(A);
    send_frames(l, 2, 5);
    l.k->opts = 0;
    EXPECT_EQ(kiss_ackmode_update(l.k), 0);
    EXPECT_EQ(l.k->ack, nullptr);
    l.k->opts = A;
    mem_fail_next(1);
    EXPECT_EQ(kiss_ackmode_update(l.k), -2);
    EXPECT_EQ(l.k->opts & A, 0); // ACKMODE is dropped rather than half-working
    l.k->opts = A;
    EXPECT_EQ(kiss_ackmode_update(l.k), 0);
    EXPECT_NE(l.k->ack, nullptr);
}

TEST(KissPolled, PollsEachChannelInTurn) {
    Link l(P, KISS_RXBUF_MAX, 0x000A); // channels 1 and 3
    kiss_tx_poll(l.k);
    EXPECT_TRUE(l.sink.wire.empty()); // not started yet
    kiss_iface_start(l.k);
    kiss_tx_poll(l.k);
    EXPECT_EQ(l.sink.wire, (Bytes{0xC0, 0x1E, 0xC0}));
    kiss_tx_poll(l.k); // the answer is awaited
    EXPECT_EQ(l.sink.wire.size(), 3u);
    l.feed({0xC0, 0x10, 'A', 0xC0}); // any frame of the polled channel ends the wait
    EXPECT_EQ(l.sink.delivered, (std::vector<Frame>{{1, {'A'}}}));
    l.sink.wire.clear();
    kiss_tx_poll(l.k);
    EXPECT_EQ(l.sink.wire, (Bytes{0xC0, 0x3E, 0xC0}));
    for (int i = 0; i < KISS_POLL_TICKS; ++i) kiss_tick(l.k);
    EXPECT_EQ(l.k->poll_timeouts[3], 1u);
    l.sink.wire.clear();
    kiss_tx_poll(l.k); // wraps round to channel 1
    EXPECT_EQ(l.sink.wire, (Bytes{0xC0, 0x1E, 0xC0}));
    l.feed({0x1E}); // a bare POLL answer
    EXPECT_EQ(l.k->poll_allowed, 1);
    EXPECT_EQ(l.k->poll_timeouts[1], 0u);
}

TEST(KissPolled, ArrivingBytesRestartTheTimer) {
    Link l(P, KISS_RXBUF_MAX, 0x0001);
    kiss_iface_start(l.k);
    kiss_tx_poll(l.k);
    for (int i = 0; i < KISS_POLL_TICKS - 1; ++i) kiss_tick(l.k);
    l.feed({0xC0}); // the TNC has started to answer
    for (int i = 0; i < KISS_POLL_TICKS - 1; ++i) kiss_tick(l.k);
    EXPECT_EQ(l.k->poll_timeouts[0], 0u);
    kiss_tick(l.k);
    EXPECT_EQ(l.k->poll_timeouts[0], 1u);
    EXPECT_EQ(l.k->poll_allowed, 1);
}

TEST(KissPolled, RepeatedTimeoutsDropTheAckQueue) {
    Link l(P | A, KISS_RXBUF_MAX, 0x0001);
    kiss_iface_start(l.k);
    send_frames(l, 3, 4);
    for (int round = 0; round < KISS_POLL_TIMEOUTS_MAX + 1; ++round) {
        EXPECT_EQ(kiss_ack_count(l.k, 0), 3);
        kiss_tx_poll(l.k);
        for (int i = 0; i < KISS_POLL_TICKS; ++i) kiss_tick(l.k);
    }
    EXPECT_EQ(kiss_ack_count(l.k, 0), 0);
    EXPECT_EQ(l.k->ack->outstanding[0], 0u);
    EXPECT_EQ(l.k->poll_timeouts[0], static_cast<uint32_t>(KISS_POLL_TIMEOUTS_MAX + 1));
}

TEST(KissSlave, FramesWaitForTheTncsPoll) {
    Link l(KISS_OPT_SLAVE);
    for (int i = 0; i < KISS_SLAVEQ_MAX + 1; ++i) {
        uint8_t b = static_cast<uint8_t>(i);
        EXPECT_EQ(kiss_port_send(l.k, 2, &b, 1), 0);
    }
    EXPECT_TRUE(l.sink.wire.empty());
    l.feed({0xC0, 0x2E, 0xC0}); // the oldest left is frame 1: frame 0 was dropped
    EXPECT_EQ(l.sink.wire, (Bytes{0xC0, 0x20, 0x01, 0xC0}));
    for (int i = 0; i < KISS_SLAVEQ_MAX - 1; ++i) l.feed({0xC0, 0x2E, 0xC0});
    l.sink.wire.clear();
    l.feed({0xC0, 0x2E, 0xC0}); // nothing held: a POLL goes back
    EXPECT_EQ(l.sink.wire, (Bytes{0xC0, 0x2E, 0xC0}));
}

TEST(KissParams, FiveFramesInUnitsOf10ms) {
    Link l(0);
    KissTncParams p{3000, 192, 100, 5000, 1};
    EXPECT_EQ(kiss_send_params(l.k, 1, &p), 0);
    // TXDELAY 3000 ms and TXTAIL 5000 ms are more than 255 units: they are
    // held at 255 instead of wrapping to 44 and 244. PERSIST 192 is an FEND.
    EXPECT_EQ(l.sink.wire, (Bytes{0xC0, 0x11, 0xFF, 0xC0, 0xC0, 0x12, 0xDB, 0xDC, 0xC0, 0xC0, 0x13, 0x0A, 0xC0,
                                  0xC0, 0x14, 0xFF, 0xC0, 0xC0, 0x15, 0x01, 0xC0}));
    EXPECT_EQ(l.sink.sent.size(), 5u);
    for (uint8_t opt : {KISS_OPT_SLAVE, KISS_OPT_NOPARMS}) {
        Link quiet(opt);
        EXPECT_EQ(kiss_send_params(quiet.k, 0, &p), 0);
        EXPECT_TRUE(quiet.sink.wire.empty());
    }
}

TEST(KissConfig, Unescape) {
    struct {
        const char* text;
        Bytes out;
    } cases[] = {
        {"KISS ON", {'K', 'I', 'S', 'S', ' ', 'O', 'N'}},
        {"\\\\@K\\r", {27, '@', 'K', '\r'}}, // "\\" is ESC, not a backslash
        {"\\e\\n", {27, '\n'}},
        {"\\x41\\xc0", {0x41, 0xC0}},
        {"\\x4Z", {0x04, 'Z'}},   // one hex digit, the next character is sent
        {"\\x", {0x00}},
        {"\\q\\", {'q'}},        // any other character; a trailing backslash sends nothing
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        uint8_t out[32];
        int n = kiss_config_unescape(tc.text, out, sizeof out);
        EXPECT_EQ(Bytes(out, out + n), tc.out);
    }
    uint8_t small[2];
    EXPECT_EQ(kiss_config_unescape("abcdef", small, 2), 2);
}

TEST(KissMonitor, FrameInfoReadsOnlyWhatIsThere) {
    KissFrameInfo fi;
    const uint8_t param[] = {0x21};
    ASSERT_EQ(kiss_frame_info(param, 1, false, &fi), 0);
    EXPECT_EQ(fi.value, -1);
    const uint8_t ack[] = {0x0C, 0x05};
    ASSERT_EQ(kiss_frame_info(ack, 2, false, &fi), 0);
    EXPECT_EQ(fi.frame_id, -1);
    EXPECT_EQ(fi.frame_type, KISS_CMD_ACK);
    const uint8_t data_ack[] = {0x0C, 0x34, 0x12, 'A', 0x0C ^ 'A'};
    ASSERT_EQ(kiss_frame_info(data_ack, 5, true, &fi), 0);
    EXPECT_EQ(fi.frame_type, KISS_CMD_DATA_ACKRQST);
    EXPECT_EQ(fi.frame_id, 0x1234);
    EXPECT_EQ(fi.check_xor, 0);
    EXPECT_STREQ(kiss_cmd_name(fi.frame_type), "DATA+ACKRQST");
    EXPECT_STREQ(kiss_cmd_name(7), "unknown");
    EXPECT_EQ(kiss_frame_info(param, 0, false, &fi), -1);
}

TEST(KissMonitor, Lines) {
    const uint32_t K = KISS_MON_MASK_KISS;
    struct {
        Bytes frame;
        bool checksum;
        uint32_t mask;
        const char* text;
    } cases[] = {
        {{0x10, 'A', 'B'}, false, K, "KISS: Channel=B Len=3 Type=DATA\r"},
        {{0x00, 'A', 0x40}, true, K, "KISS: Channel=A Len=3 Type=DATA - bad chksum [1]\r"},
        {{0x01, 0x32}, false, K, "KISS: Channel=A Len=2 Type=TNCPARAM #1, value=50\r"},
        {{0x03}, false, K, "KISS: Channel=A Len=1 Type=TNCPARAM #3\r"},
        {{0x0C, 0x01, 0x00}, false, K, "KISS: Channel=A Len=3 Type=ACK\r"},
        {{0x0C, 0x01, 0x00, 'A', 0x4D}, true, K, "KISS: Channel=A Len=5 Type=DATA ACKRQST\r"},
        {{0x0E}, false, K, ""},
        {{0x0E}, false, K | KISS_MON_MASK_PASSALL, "KISS: Channel=A Len=1 Type=POLL\r"},
        {{0x09, 0xC0}, false, K | KISS_MON_MASK_HEX, "KISS: Channel=A Len=2 Type=unknown\r 09 C0 \r"},
        {{0x00, 'A'}, false, 0, ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        char out[128];
        int n = kiss_monitor_line(tc.frame.data(), static_cast<int>(tc.frame.size()), tc.checksum, tc.mask, out,
                                  sizeof out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), tc.text);
    }
    char tiny[8];
    const uint8_t data[] = {0x00, 'A'};
    int n = kiss_monitor_line(data, 2, false, K, tiny, sizeof tiny);
    EXPECT_EQ(n, 7);
    EXPECT_STREQ(tiny, "KISS: C");
}

} // namespace
