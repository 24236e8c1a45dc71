// Type 5: two-letter ASCII commands ending in ';' (FA frequency, MD mode,
// SM meter...), asked for once a second; every answer is one of them.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "aprs/rig_common.h"
#include "link/com.h"

namespace {

int send(Radio* r, const char* text) {
    return radio_serial_write(r, text, static_cast<int>(std::strlen(text)));
}

int power(Radio* r, int on) {
    return send(r, on ? "PS1;" : "PS0;");
}

int set_frequency(Radio* r, int hz) {
    if (hz < 0 || hz > RADIO_FREQ_MAX) return RADIO_INVALID;
    r->frequency = hz;
    char text[24];
    std::snprintf(text, sizeof text, "FA%011u;", static_cast<unsigned>(hz));
    return send(r, text);
}

int set_mode(Radio* r, int index) {
    if (index <= 0 || index >= r->mode_count) return RADIO_INVALID;
    r->mode = index;
    char text[8];
    std::snprintf(text, sizeof text, "MD%d;", index % 10);
    return send(r, text);
}

int set_filter(Radio* r, int hz) {
    if (hz < 0 || hz > 99999) return RADIO_INVALID;
    r->filter[0] = hz;
    char text[12];
    std::snprintf(text, sizeof text, "BW%04d;", hz / 10);
    return send(r, text);
}

int set_volume(Radio* r, int v) {
    if (v < 0 || v > 255) return RADIO_INVALID;
    r->volume = v;
    char text[12];
    std::snprintf(text, sizeof text, "AG%03d;", v);
    return send(r, text);
}

int set_squelch(Radio* r, int v) {
    if (v < 0 || v > 255) return RADIO_INVALID;
    r->squelch = v;
    char text[12];
    std::snprintf(text, sizeof text, "SQ%03d;", v * 29 / 255);
    return send(r, text);
}

int set_ptt(Radio* r, int on) {
    r->ptt = on ? 1 : 0;
    return send(r, on ? "TX1;" : "TX0;");
}

int set_ctcss(Radio* r, int index) {
    if (index < 0 || index >= 52) return RADIO_INVALID;
    r->ctcss = index;
    char text[8];
    std::snprintf(text, sizeof text, "CN%02d;", index);
    return send(r, text);
}

void parse(Radio* r, const char* reply) {
    rig_answered(r);
    if (std::strlen(reply) < 2) return;
    const char* v = reply + 2;
    long value = std::strtol(v, nullptr, 10);
    if (value < 0 || value > 999999999) value = 0;
    int n = static_cast<int>(value);
    auto code = [&](const char* c) { return strncasecmp(reply, c, 2) == 0; };
    if (code("AG"))
        r->volume = n * 100 / 255;
    else if (code("BW"))
        r->filter[0] = n <= 99999 ? n * 10 : r->filter[0];
    else if (code("CN"))
        r->ctcss = n;
    else if (code("MD"))
        r->mode = n;
    else if (code("PS"))
        r->power =
            std::isdigit(static_cast<unsigned char>(v[0])) && v[0] <= '3' ? v[0] - '0' : r->power;
    else if (code("SM"))
        r->rssi = n;
    else if (code("SQ"))
        r->squelch = n * 100 / 29;
    else if (code("TX")) {
        r->ptt = v[0] == '1';
        radio_event(r, "tx", r->ptt ? "on" : "off");
    }
}

int poll(Radio* r, int) {
    if (r->handle < 0) return 0;
    com_poll_tx(r->handle); // what the line did not take at once
    if (rig_new_second(r)) {
        if (rig_first_time(r)) {
            if (r->frequency > 0) set_frequency(r, r->frequency);
            if (r->mode > 0) set_mode(r, r->mode);
            if (r->filter[0] >= 0) set_filter(r, r->filter[0]);
            if (r->volume >= 0) set_volume(r, r->volume);
            if (r->squelch >= 0) set_squelch(r, r->squelch);
        }
        send(r, "SM;FA;");
        rig_liveness(r, true);
    }
    int c;
    while ((c = com_getc(r->handle)) >= 0) {
        if (c == ';') {
            r->rx[r->rx_len] = 0;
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

const RadioOps g_rig_semicolon_ops = {
    {power, poll, set_frequency, set_mode, set_filter, set_volume, set_squelch, set_ptt, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, set_ctcss}};
