// Replies about ports: the port list ("G"), one port's capabilities ("g")
// and its heard list ("H").
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/ax25_addr.h"
#include "base/log.h"
#include "link/heard.h"
#include "link/port.h"
#include "platform/platform.h"
#include "session/agw_server.h"

namespace {

constexpr const char* k_days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* k_months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int k_time_block = 16;

uint8_t byte_of(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Eight 16-bit little-endian values: 0, year, month, weekday, day, hour,
// minute, second.
void time_block(uint8_t* out, const struct tm* t) {
    const int v[8] = {0,          t->tm_year + 1900, t->tm_mon + 1, t->tm_wday,
                      t->tm_mday, t->tm_hour,        t->tm_min,     t->tm_sec};
    for (int i = 0; i < 8; i++) {
        out[2 * i] = static_cast<uint8_t>(v[i]);
        out[2 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
    }
}

// One heard-list record: the text with its NUL, then the time block twice.
int heard_record(const MhPortEntry* e, uint8_t* out, int size) {
    char call[AX25_CALL_TEXT_MAX] = "";
    char when[40] = "00:00:00";
    struct tm t {};
    if (e) {
        ax25_addr_to_text(e->call, call);
        plat_localtime(static_cast<time_t>(e->last_heard), &t);
        std::snprintf(when, sizeof when, "%s, %d %s %d %02d:%02d:%02d",
                      k_days[(t.tm_wday % 7 + 7) % 7], t.tm_mday,
                      k_months[(t.tm_mon % 12 + 12) % 12], t.tm_year + 1900, t.tm_hour, t.tm_min,
                      t.tm_sec);
    }
    int n =
        std::snprintf(reinterpret_cast<char*>(out), static_cast<size_t>(size - 2 * k_time_block),
                      "%9s %22s  %22s", call, when, when);
    n += 1; // the NUL
    if (e) {
        time_block(out + n, &t);
        time_block(out + n + k_time_block, &t);
    } else {
        std::memset(out + n, 0, 2 * k_time_block);
    }
    return n + 2 * k_time_block;
}

} // namespace

void agws_port_info(AgwClient* c) {
    int count = 0;
    for (Port* p = g_ports; p && count < AGWS_PORTS_MAX; p = list_next(p))
        count++;
    char text[AGW_DATA_MAX];
    int n = std::snprintf(text, sizeof text, "%u;", static_cast<unsigned>(count));
    int k = 0;
    for (Port* p = g_ports; p && k < count; p = list_next(p), k++) {
        char descr[81];
        std::snprintf(descr, sizeof descr, "%s", p->id ? p->id : "");
        for (char* q = descr; *q; q++)
            if (*q == ';') *q = ' ';
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "Port%u with %s;",
                           static_cast<unsigned>(k + 1), descr);
    }
    agws_log(c, LVL_DEBUG, "Sending reply type '%c'", c->hdr.kind);
    agws_send_frame(c, 0, 'G', 0, c->hdr.call_from, "", n + 1, text);
}

void agws_port_caps(AgwClient* c, Port* p) {
    int speed = p->speed, code = 0;
    while (speed > 12) {
        speed /= 4;
        code++;
    }
    uint8_t out[12] = {byte_of(code),
                       1,
                       byte_of(p->txdelay / 10),
                       byte_of(p->txtail / 10),
                       p->persist,
                       byte_of(p->slottime / 10),
                       p->maxframe};
    agws_reply(c, sizeof out, out);
}

void agws_heard(AgwClient* c, Port* p) {
    int slots = 0;
    const MhPortEntry* list = mh_port_slots(p, &slots);
    int used = 0;
    for (int k = 0; k < AGWS_HEARD_FRAMES; k++) {
        // The slots are newest first; empty ones (no frames) carry nothing.
        const MhPortEntry* e = nullptr;
        while (list && used < slots && !e) {
            if (list[used].frames) e = &list[used];
            used++;
        }
        uint8_t out[128];
        int n = heard_record(e, out, sizeof out);
        agws_send_frame(c, c->hdr.port, 'H', 0, c->hdr.call_from, "", n, out);
    }
}
