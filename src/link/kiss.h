// KISS: AX.25 frames to and from a TNC over a serial line or any byte pipe,
// up to 16 radio channels per link, with the POLLED, CHECKSUM, ACKMODE and
// SLAVE extensions.
//
// A `KissLink` is the KISS state of one interface: the receive decoder, the
// ACK queues, the poll state and the slave queue. It knows the outside world
// only through the callbacks its owner sets, so an interface hooks it in by
// embedding the record, pointing `send` at its byte output and `deliver` at
// the AX.25 input of the channel's port.
#pragma once
#include <cstdint>

#include "base/mbuf.h"
#include "link/link_errors.h"

struct AsyncLine;

constexpr uint8_t KISS_FEND = 0xC0;
constexpr uint8_t KISS_FESC = 0xDB;
constexpr uint8_t KISS_TFEND = 0xDC;
constexpr uint8_t KISS_TFESC = 0xDD;

enum KissCommand {
    KISS_CMD_DATA = 0, KISS_CMD_TXDELAY = 1, KISS_CMD_PERSIST = 2, KISS_CMD_SLOTTIME = 3,
    KISS_CMD_TXTAIL = 4, KISS_CMD_FULLDUP = 5, KISS_CMD_HARDWARE = 6, KISS_CMD_ACK = 12,
    KISS_CMD_POLL = 14,
    KISS_CMD_DATA_ACKRQST = 16, // pseudo-command: a command-12 frame carrying data
};

enum KissOption : uint8_t {
    KISS_OPT_POLLED = 1, KISS_OPT_CHECKSUM = 2, KISS_OPT_ACKMODE = 4, KISS_OPT_SLAVE = 8,
    KISS_OPT_NOPARMS = 16,
};

constexpr int KISS_CHANNELS = 16;
constexpr int KISS_RXBUF_MAX = 2048;     // largest receive buffer a link takes
constexpr int KISS_FRAME_MAX = 4096;     // largest AX.25 frame the encoder takes
constexpr int KISS_ACKQ_MAX = 90;        // entries per channel
constexpr uint32_t KISS_ACKQ_BYTES = 30000;
constexpr int KISS_SLAVEQ_MAX = 20;
constexpr int KISS_POLL_TICKS = 5;       // poll answer wait, in 55 ms ticks
constexpr int KISS_POLL_TIMEOUTS_MAX = 10; // consecutive, before an ACK queue is dropped
constexpr int KISS_PARAM_FIRST_TICKS = 545;
constexpr int KISS_PARAM_REPEAT_TICKS = 5455;
constexpr int KISS_MON_RCVD = 2;         // monitor kinds
constexpr int KISS_MON_SENT = 130;
constexpr int KISS_MON_PARAM = 0x100;   // with KISS_MON_SENT: a TNC parameter frame
constexpr uint32_t KISS_MON_MASK_KISS = 0x0400;
constexpr uint32_t KISS_MON_MASK_PASSALL = 0x2000;
constexpr uint32_t KISS_MON_MASK_HEX = 0x4000;

const char* kiss_cmd_name(int command);

// ---- byte level ----

// Receive decoder. After a bad escape or an overrun the rest of the frame is
// dropped up to the next FEND, so no frame with a hole in it is passed on.
struct KissDecoder {
    uint8_t buf[KISS_RXBUF_MAX];
    int32_t size;          // frame limit, 1..KISS_RXBUF_MAX
    int32_t len;           // bytes collected
    uint8_t escaped;       // FESC seen
    uint8_t discard;       // dropping bytes until the next FEND
    uint32_t bad_frames;   // bad escapes, empty and short frames (one counter)
    uint32_t overruns;
};

void kiss_decoder_init(KissDecoder* dec, int size);
// One received byte. Returns the length of a complete unstuffed frame (now in
// dec->buf, command byte first) or 0. `polled`: a lone POLL command byte at
// the start of a frame is a complete frame without a closing FEND.
int kiss_decode_byte(KissDecoder* dec, uint8_t byte, bool polled);
// A run of received bytes, taken up to the end of the first frame it
// completes: the frame's length (as kiss_decode_byte) or 0, and in *used
// the bytes taken (all of them when no frame completed; at least one when
// length > 0). The frames, counters and state are those kiss_decode_byte
// gives over the same bytes; the bytes between escapes are copied whole.
int kiss_decode_run(KissDecoder* dec, const uint8_t* data, int length, bool polled, int* used);

// Worst-case stuffed size of a frame of n bytes.
constexpr int kiss_stuffed_max(int n) { return 2 * n + 2; }
// FEND, the frame with FEND and FESC escaped, FEND. Returns the stuffed
// length, or -1 when `out` is too small.
int kiss_stuff(const uint8_t* frame, int length, uint8_t* out, int size);
bool kiss_frame_complete(const uint8_t* buf, int length);

// CONFIG strings: "\\" and "\e" give ESC, "\n" LF, "\r" CR, "\x" and up to
// two hex digits that value, a backslash before anything else that
// character. Returns the length written (at most size).
int kiss_config_unescape(const char* text, uint8_t* out, int size);

// ---- link ----

struct KissAckEntry {
    KissAckEntry* prev;
    KissAckEntry* next;
    uint16_t id;
    uint16_t length; // AX.25 length + 3
};

struct KissAckState {
    KissAckEntry* queue[KISS_CHANNELS];
    uint32_t outstanding[KISS_CHANNELS]; // bytes sent and not yet acknowledged
    uint16_t counter;                    // frame ids are counter & 0x7F7F
};

struct KissLink {
    uint8_t opts;             // KissOption bits
    uint16_t chan_mask;       // bit n set: channel n has a port
    uint8_t poll_allowed;     // POLLED: a poll may be sent
    uint8_t poll_chan;        // channel polled last
    int32_t poll_ticks;       // poll timer: ticks left, 0 when stopped
    KissDecoder dec;
    KissAckState* ack;        // ACKMODE only
    Mbuf* slave_q;            // SLAVE: unstuffed frames held for the TNC's poll
    uint32_t checksum_errors;
    uint32_t poll_timeouts[KISS_CHANNELS];
    uint8_t poll_timeout_run[KISS_CHANNELS]; // consecutive time-outs
    // The serial line when the link runs on one: its modem status gates the
    // polls, its backlog is the ports' backlog and CONFIG strings go to it.
    AsyncLine* line;
    void* owner;
    // Stuffed bytes out (0 or negative). Unset on a serial link: asy_send.
    int (*send)(void* owner, const uint8_t* bytes, int length);
    // A good data frame of `channel`: the AX.25 bytes.
    void (*deliver)(void* owner, int channel, const uint8_t* ax25, int length);
    // Optional: every complete frame (command byte first, unstuffed) received
    // (KISS_MON_RCVD, before any check) and sent (KISS_MON_SENT; TNC
    // parameter frames KISS_MON_SENT | KISS_MON_PARAM).
    void (*monitor)(void* owner, int kind, const uint8_t* frame, int length);
};

extern uint32_t g_kiss_poll_timeouts;

// Zeroes the link's state (the owner's fields are kept), sets the options and
// the receive limit; ACKMODE allocates the ACK state (-2, "Not enough memory").
int kiss_link_init(KissLink* link, uint8_t opts, int rxbuf_size);
void kiss_close(KissLink* link);
// After an option change: frees or makes the ACK state; when that fails
// ACKMODE is cleared and -2 returned.
int kiss_ackmode_update(KissLink* link);
void kiss_iface_start(KissLink* link);

int kiss_port_send(KissLink* link, int channel, const uint8_t* ax25, int length);
int kiss_send_raw(KissLink* link, const uint8_t* frame, int length);
int kiss_send_poll(KissLink* link, int channel);
void kiss_rx_byte(KissLink* link, uint8_t byte);
// Received bytes up to the end of the first frame they complete (which is
// handled as kiss_rx_byte would): the bytes taken, at least one when
// length > 0.
int kiss_rx_run(KissLink* link, const uint8_t* data, int length);
void kiss_rx_frame(KissLink* link, const uint8_t* frame, int length);
int kiss_port_backlog(const KissLink* link, int channel);
int kiss_ack_count(const KissLink* link, int channel);

// Polling: kiss_tx_poll every pass, kiss_tick every 55 ms tick.
void kiss_tx_poll(KissLink* link);
void kiss_poll_next(KissLink* link);
void kiss_tick(KissLink* link);
void kiss_poll_timeout(KissLink* link);

// TNC parameters of one channel's port; times in milliseconds go out in
// 10 ms units. Every value is held to 0..255.
struct KissTncParams {
    int txdelay_ms, persist, slottime_ms, txtail_ms, fulldup;
};
int kiss_send_params(KissLink* link, int channel, const KissTncParams* params);
// One CONFIG line, unescaped, byte by byte to the serial line (serial links
// only). 0, or -1 when bytes were refused.
int kiss_send_init(KissLink* link, const char* text);

// ---- monitor ----

struct KissFrameInfo {
    int channel;
    int command;     // low nibble of the command byte
    int frame_type;  // command, or KISS_CMD_DATA_ACKRQST
    int value;       // parameter frames: the value byte, -1 when missing
    int frame_id;    // ACK frames: the id, -1 when missing
    int payload_off; // payload (check byte excluded)
    int payload_len;
    int check_xor;   // CHECKSUM data frames: XOR over the checked bytes (0 = good)
};
// Splits a frame (command byte first); -1 for an empty frame. Reads nothing
// beyond `length`.
int kiss_frame_info(const uint8_t* frame, int length, bool checksum, KissFrameInfo* info);
// The monitor's KISS line ("KISS: Channel=A Len=..." and CR) for `mask`;
// returns its length, 0 when the mask shows nothing for this frame.
int kiss_monitor_line(const uint8_t* frame, int length, bool checksum, uint32_t mask, char* out,
                      int size);
