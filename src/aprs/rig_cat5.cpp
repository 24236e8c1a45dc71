// Type 4: five-byte binary CAT, four parameter bytes and the opcode. The
// radio's answers to the status request are counted, not read: every 16
// bytes are one answer, which is what keeps it "on".
#include <cstdio>
#include <cstring>

#include "aprs/rig_common.h"
#include "base/log.h"
#include "link/com.h"

namespace {

// The CTCSS indices the radio has, in the order of its own numbers.
constexpr int8_t TONES[] = {1,  2,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                            15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                            29, 31, 33, 35, 37, 39, 42, 44, 45, 46, 48, 49, 50};

int command(Radio* r, const uint8_t p[4], uint8_t opcode, bool logged = true) {
    uint8_t frame[5] = {p[0], p[1], p[2], p[3], opcode};
    if (logged)
        log_printf(LOG_RDIO, LVL_DEBUG, "[%d] sent %02X %02X %02X %02X %02X", r->number, frame[0],
                   frame[1], frame[2], frame[3], frame[4]);
    return radio_serial_write(r, frame, 5);
}

int one(Radio* r, int value, uint8_t opcode) {
    const uint8_t p[4] = {0, 0, 0, static_cast<uint8_t>(value)};
    return command(r, p, opcode);
}

int set_frequency(Radio* r, int hz) {
    if (hz < 0 || hz > RADIO_FREQ_MAX) return -1;
    char digits[12];
    std::snprintf(digits, sizeof digits, "%09d", hz);
    // Tens of hertz: the first eight digits, the least significant pair first.
    uint8_t p[4];
    for (int i = 0; i < 4; i++) {
        const char* pair = digits + 6 - 2 * i;
        p[i] = static_cast<uint8_t>(((pair[0] - '0') << 4) | (pair[1] - '0'));
    }
    r->frequency = hz;
    return command(r, p, 0x0A);
}

int set_mode(Radio* r, int index) {
    if (index < 0 || index >= r->mode_count) return -1;
    r->mode = index;
    return one(r, index, 0x0C);
}

int set_filter(Radio* r, int value) {
    if (value < 0 || value > 3) return -1;
    r->filter[0] = value;
    return one(r, value, 0x8C);
}

int set_ptt(Radio* r, int on) {
    r->ptt = on & 1;
    return one(r, on & 1, 0x0F);
}

int set_shift(Radio* r, int shift) {
    if (shift < 0 || shift > 2) return -1;
    r->repeater_shift = shift;
    return one(r, shift, 0x84);
}

int set_ctcss(Radio* r, int index) {
    if (index < 0 || index >= 52) return -1;
    for (int pos = 0; pos < static_cast<int>(sizeof TONES); pos++)
        if (TONES[pos] == index) {
            r->tone_squelch = r->ctcss = index;
            return one(r, pos, 0x90);
        }
    return -1;
}

int poll(Radio* r, int) {
    if (r->handle < 0) return 0;
    com_poll_tx(r->handle); // what the line did not take at once
    if (rig_new_second(r)) {
        if (rig_first_time(r)) {
            if (r->frequency > 0) set_frequency(r, r->frequency);
            if (r->mode >= 0) set_mode(r, r->mode);
            if (r->filter[0] >= 0) set_filter(r, r->filter[0]);
        }
        const uint8_t p[4] = {0, 0, 0, 0};
        command(r, p, 0x10, false);
        r->rx_len = 0;
        rig_liveness(r, true);
    }
    while (com_getc(r->handle) >= 0) {
        if (++r->rx_len < 16) continue;
        r->rx_len = 0;
        rig_answered(r);
    }
    return 0;
}

} // namespace

const RadioOps g_rig_cat5_ops = {{nullptr, poll, set_frequency, set_mode, set_filter, nullptr,
                                  nullptr, set_ptt, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, set_shift, nullptr, set_ctcss}};
