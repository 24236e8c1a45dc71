// Type 3: a receiver of ASCII commands: H switches power, K tunes, J sets
// one value as two hexadecimal digits, and I queries the squelch and the
// meters, each line ending in CR LF. Its commands go a tick apart, and
// switching it on takes two seconds, which the poll steps through instead
// of waiting.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "aprs/rig_common.h"
#include "base/output.h"
#include "base/util.h"
#include "link/com.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

constexpr int SECOND_TICKS = 18;
// Filter codes are per mode: positions of the mode names (LSB USB AM CW -
// FM WFM).
enum { M_LSB = 0, M_USB = 1, M_AM = 2, M_CW = 3, M_EMPTY = 4, M_FM = 5, M_WFM = 6 };

void j_command(Radio* r, const char* prefix, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%02X\r\n", prefix, static_cast<unsigned>(value) & 0xFF);
    rig_queue(r, text);
}

int tune(Radio* r) {
    if (r->handle < 0) return RADIO_IO_ERROR;
    long hz = r->frequency + static_cast<long>(r->correction) * (r->frequency / 1000000);
    int filter = r->mode >= 0 && r->mode < RADIO_FILTERS ? r->filter[r->mode] : 0;
    char text[48];
    std::snprintf(text, sizeof text, "K0%010ld%02d%02d00\r\n", hz, r->mode < 0 ? 0 : r->mode,
                  filter < 0 ? 0 : filter % 100);
    rig_queue(r, text);
    return 0;
}

int power(Radio* r, int on) {
    r->power_step = 0;
    int rc = radio_serial_write(r, on ? "H101\r\n" : "H100\r\n", 6);
    if (rc < 0 || !on) return rc;
    r->power_step = 1;
    rig_wait(r, SECOND_TICKS);
    return rc;
}

int set_frequency(Radio* r, int hz) {
    r->frequency = hz;
    char text[16];
    std::snprintf(text, sizeof text, "%d", hz);
    radio_event(r, "frequency", text);
    return tune(r);
}

int set_mode(Radio* r, int index) {
    if (index < 0 || index >= r->mode_count) return -1;
    r->mode = index;
    radio_event(r, "mode", radio_mode_name(r));
    return tune(r);
}

int set_filter(Radio* r, int code) {
    switch (r->mode) {
    case M_LSB:
    case M_USB:
    case M_CW:
        code = code > 1 ? 1 : code;
        break;
    case M_AM:
        code = code > 3 ? 3 : code;
        break;
    case M_EMPTY:
        code = code <= 0 ? 1 : code > 3 ? 3 : code;
        break;
    case M_WFM:
        code = code <= 2 ? 3 : code;
        break;
    default:
        return -1; // FM has one filter; no mode, none to set
    }
    r->filter[r->mode] = code;
    return tune(r);
}

int set_value(Radio* r, int32_t* field, const char* prefix, int value) {
    *field = value;
    if (r->handle < 0) return RADIO_IO_ERROR;
    j_command(r, prefix, value);
    return 0;
}

int volume(Radio* r, int v) {
    return set_value(r, &r->volume, "J40", v);
}
int squelch(Radio* r, int v) {
    return set_value(r, &r->squelch, "J41", v);
}
int set9(Radio* r, int v) {
    return set_value(r, &r->settings[1], "J45", v);
}
int set11(Radio* r, int v) {
    return set_value(r, &r->settings[3], "J47", v);
}
int set12(Radio* r, int v) {
    return set_value(r, &r->settings[4], "J43", v);
}
int set13(Radio* r, int v) {
    return set_value(r, &r->settings[5], "J46", v);
}
int set14(Radio* r, int v) {
    return set_value(r, &r->settings[6], "J50", v);
}
int nothing(Radio*, int) {
    return 0;
}
int set_step(Radio* r, int hz) {
    r->step = hz;
    return 0;
}
int tone_squelch(Radio* r, int index) {
    r->ctcss = index;
    return set_value(r, &r->tone_squelch, "J51", index);
}

void changed(Radio* r, int32_t* field, int value, int report) {
    if (*field == value) return;
    *field = value;
    rigs_report(r, report);
}

void parse(Radio* r, const char* line) {
    r->last_reply = radio_now();
    if (std::strncmp(line, "H100", 4) == 0 && r->power != RP_WAKING) {
        r->power = RP_WAKING;
        rigs_report(r, RR_POWER);
        radio_event(r, "power", "standby");
        return;
    }
    size_t n = std::strlen(line);
    if (line[0] != 'I' || n <= 3 || !std::isxdigit(static_cast<unsigned char>(line[2])) ||
        !std::isxdigit(static_cast<unsigned char>(line[3])))
        return;
    rig_answered(r);
    int value = util_hex_byte(line + 2);
    switch (line[1]) {
    case '0': {
        int open = value & 1;
        if (open == r->squelch_open) break;
        r->squelch_open = open;
        if (r->controller) sess_printf_to(r->controller, "Squelch %s\r", open ? "open" : "closed");
        r->squelch_changed = radio_now();
        rigs_report(r, RR_SQUELCH_OPEN);
        break;
    }
    case '1':
        changed(r, &r->rssi, value, RR_RSSI);
        break;
    case '2':
        changed(r, &r->meter2, value, RR_METER);
        break;
    default:
        break;
    }
}

int poll(Radio* r, int) {
    if (r->handle < 0) return 0;
    com_poll_tx(r->handle); // what the line did not take at once
    if (rig_new_second(r)) {
        radio_serial_write(r, "I0?I1?I2?", 9);
        rig_liveness(r, false);
    }
    int c;
    while ((c = com_getc(r->handle)) >= 0) {
        if (r->rx_len == 0 && !(c >= 'A' && c <= 'Z')) continue;
        if (c == '\n') {
            r->rx[r->rx_len] = 0;
            util_rtrim(reinterpret_cast<char*>(r->rx));
            parse(r, reinterpret_cast<const char*>(r->rx));
            r->rx_len = 0;
            continue;
        }
        if (r->rx_len >= static_cast<int>(sizeof r->rx) - 1) r->rx_len = 0;
        r->rx[r->rx_len++] = static_cast<uint8_t>(c);
    }
    return 0;
}

} // namespace

// A second after H101 the settings go out; a second after the last of them
// the radio is ready.
void rig_receiver_power_step(Radio* r) {
    switch (r->power_step) {
    case 1:
        if (r->squelch >= 0) j_command(r, "J41", r->squelch);
        j_command(r, "J43", r->settings[12 - 8]);
        if (r->frequency > 0 && r->mode >= 0) tune(r);
        if (r->volume >= 0) j_command(r, "J40", r->volume);
        j_command(r, "J50", r->settings[14 - 8]);
        j_command(r, "J47", r->settings[11 - 8]);
        j_command(r, "J46", r->settings[13 - 8]);
        j_command(r, "J45", r->settings[9 - 8]);
        r->ctcss = r->tone_squelch;
        j_command(r, "J51", r->tone_squelch);
        rig_queue(r, "J4A80\r\n");
        r->power_step = 2;
        break;
    case 2:
        r->power_step = 3;
        rig_wait(r, SECOND_TICKS);
        break;
    default:
        r->power_step = 0;
        r->power = RP_READY;
        rigs_report(r, RR_POWER);
        break;
    }
}

void rig_receiver_defaults(Radio* r) {
    r->settings[12 - 8] = 128;
    r->volume = 30;
    r->squelch = 60;
    r->frequency = 100000000;
    r->mode = M_WFM;
    // Every mode has a filter code from the start, so none is ever sent
    // unset.
    r->filter[M_LSB] = r->filter[M_USB] = r->filter[M_CW] = 1;
    r->filter[M_AM] = 1;
    r->filter[M_EMPTY] = 1;
    r->filter[M_FM] = 2;
    r->filter[M_WFM] = 4;
}

const RadioOps g_rig_receiver_ops = {
    {power,   poll,    set_frequency, set_mode, set_filter, volume,  squelch, nullptr,
     nothing, set9,    nothing,       set11,    set12,      set13,   set14,   set_step,
     nullptr, nullptr, nullptr,       nullptr,  nullptr,    nullptr, nullptr, tone_squelch}};
