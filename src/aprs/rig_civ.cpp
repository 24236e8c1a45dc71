// Type 2: radios of the CI-V protocol, binary frames FE FE to from command
// data FD. The node is address E0, the radio 08; it sends frequency and
// mode and reads what the radio announces.
#include <cstdio>
#include <cstring>

#include "aprs/rig_common.h"
#include "link/com.h"

namespace {

constexpr uint8_t PREAMBLE = 0xFE, END = 0xFD, TO = 0x08, FROM = 0xE0;

int send(Radio* r, uint8_t command, const uint8_t* data, int n) {
    uint8_t frame[16] = {PREAMBLE, PREAMBLE, TO, FROM, command};
    std::memcpy(frame + 5, data, static_cast<size_t>(n));
    frame[5 + n] = END;
    return radio_serial_write(r, frame, 6 + n);
}

// Ten decimal digits, two to a byte, the least significant pair first.
void bcd(uint32_t value, uint8_t* out) {
    char digits[11];
    std::snprintf(digits, sizeof digits, "%010u", value);
    for (int i = 0; i < 5; i++) {
        const char* pair = digits + 8 - 2 * i;
        out[i] = static_cast<uint8_t>(((pair[0] - '0') << 4) | (pair[1] - '0'));
    }
}

uint32_t from_bcd(const uint8_t* in) {
    uint32_t v = 0;
    for (int i = 4; i >= 0; i--)
        v = v * 100 + (in[i] >> 4) * 10u + (in[i] & 0x0F);
    return v;
}

int set_frequency(Radio* r, int hz) {
    uint8_t data[5];
    bcd(static_cast<uint32_t>(hz), data);
    int rc = send(r, 0x00, data, 5);
    if (rc == 0) r->frequency = hz;
    return rc;
}

int set_mode(Radio* r, int index) {
    static constexpr uint8_t FIRST[6] = {0x02, 0x05, 0x05, 0x05, 0x05, 0x05};
    static constexpr uint8_t SECOND[6] = {0x01, 0x01, 0x02, 0x00, 0x00, 0x00};
    if (index < 0 || index >= r->mode_count) return -1;
    int k = index < 5 ? index : 5;
    uint8_t data[2] = {FIRST[k], SECOND[k]};
    int rc = send(r, 0x01, data, 2);
    if (rc == 0) r->mode = index;
    return rc;
}

void parse(Radio* r, const uint8_t* f, int n) {
    if (n < 6 || f[1] != PREAMBLE || f[3] == FROM) return;
    rig_answered(r);
    int command = f[4];
    if ((command == 0x01 || command == 0x04) && n >= 7) {
        const char* name = "FMW";
        if (f[5] == 0x02)
            name = "AM";
        else if (f[5] == 0x05)
            name = f[6] == 0x00 ? "SSB" : f[6] == 0x02 ? "FMn" : "FMW";
        radio_event(r, "mode", name);
    }
    if ((command == 0x00 || command == 0x03) && n > 10) {
        r->frequency = static_cast<int32_t>(from_bcd(f + 5));
        char text[16];
        std::snprintf(text, sizeof text, "%d", r->frequency);
        radio_event(r, "frequency", text);
    }
}

int poll(Radio* r, int) {
    if (r->handle < 0) return 0;
    com_poll_tx(r->handle); // what the line did not take at once
    int c;
    while ((c = com_getc(r->handle)) >= 0) {
        if (r->rx_len == 0 && c != PREAMBLE) continue;
        r->rx[r->rx_len++] = static_cast<uint8_t>(c);
        if (c == END) {
            parse(r, r->rx, r->rx_len);
            r->rx_len = 0;
        } else if (r->rx_len >= static_cast<int>(sizeof r->rx)) {
            r->rx_len = 0;
        }
    }
    return 0;
}

} // namespace

const RadioOps g_rig_civ_ops = {{nullptr, poll, set_frequency, set_mode}};
