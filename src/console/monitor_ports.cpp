// Which viewers a port's frames go to: the session monitor masks (one bit
// per pool slot, kept by the session layer) and a console mask per port (one
// bit per console page); the console page registry and capture files.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "console/monitor.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/util.h"
#include "link/port.h"
#include "platform/platform.h"
#include "session/session.h"

FILE* g_mon_capture_file;

namespace {
constexpr int PORT_NUMBERS = 256;
uint32_t s_console_masks[PORT_NUMBERS];
MonConsoleView* s_pages[MON_CONSOLE_MAX];
uint32_t s_registered; // one bit per index that has a page
uint32_t s_on;         // and per page whose monitor is on

void set_bit(const Port* p, uint32_t index, int console, bool on) {
    if (p->number <= 0 || p->number >= PORT_NUMBERS) return;
    if (!console) {
        sess_port_mask_set(SESS_MASK_MONITOR, p->number, index, on);
        return;
    }
    if (index >= 32) return;
    uint32_t bit = 1u << index;
    if (on)
        s_console_masks[p->number] |= bit;
    else
        s_console_masks[p->number] &= ~bit;
}

void set_all(uint32_t index, int console, bool on) {
    for (Port* p = g_ports; p; p = list_next(p))
        set_bit(p, index, console, on);
}

int page_index(const MonConsoleView* v) {
    for (int i = 0; i < MON_CONSOLE_MAX; i++)
        if (s_pages[i] == v) return i;
    return -1;
}

void page_message(MonConsoleView* page, int text) {
    if (page && page->write) page->write(page, txt_get(text, 0));
}

void capture_line(FILE* f, const char* what) {
    struct tm t {};
    plat_localtime(g_node_time, &t);
    std::fprintf(f, "\r\nCapture %s at %02d:%02d:%02d on %d/%d/%d\r\n", what, t.tm_hour, t.tm_min,
                 t.tm_sec, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    std::fflush(f);
}
} // namespace

int mon_console_register(int index, MonConsoleView* view) {
    if (index < 0 || index >= MON_CONSOLE_MAX) return -1;
    s_pages[index] = view;
    uint32_t bit = 1u << index;
    s_registered = view ? s_registered | bit : s_registered & ~bit;
    s_on = view && view->on ? s_on | bit : s_on & ~bit;
    return 0;
}

void mon_console_set_on(MonConsoleView* view, bool on) {
    view->on = on;
    int i = page_index(view);
    if (i >= 0) s_on = on ? s_on | 1u << i : s_on & ~(1u << i);
}

uint32_t mon_console_candidates(const Port* port) {
    if (!port) return s_registered;
    if (port->number <= 0 || port->number >= PORT_NUMBERS) return 0;
    return s_registered & s_console_masks[port->number];
}

uint32_t mon_console_showing(const Port* port) {
    return mon_console_candidates(port) & s_on;
}

MonConsoleView* mon_console_view(int index) {
    return index >= 0 && index < MON_CONSOLE_MAX ? s_pages[index] : nullptr;
}

uint32_t mon_console_registered() {
    return s_registered;
}

bool mon_port_selects(const Port* port, uint32_t index, int console) {
    if (!port || port->number <= 0 || port->number >= PORT_NUMBERS) return false;
    if (!console) return sess_port_mask_test(SESS_MASK_MONITOR, port->number, index);
    return index < 32 && (s_console_masks[port->number] >> index) & 1;
}

void mon_port_mask_set(uint32_t index, int console, uint32_t mask) {
    if (mask == 0xFFFFFFFFu || mask == 0) {
        set_all(index, console, mask != 0);
        return;
    }
    for (Port* p = g_ports; p; p = list_next(p))
        set_bit(p, index, console, p->number < 32 && (mask >> p->number) & 1);
}

uint32_t mon_parse_mports(uint32_t index, int console, const char* text) {
    if (!text) return 0;
    if (strcasecmp(text, "ALL") == 0) {
        mon_port_mask_set(index, console, 0xFFFFFFFFu);
        return 0xFFFFFFFFu;
    }
    if (strcasecmp(text, "NONE") == 0) {
        mon_port_mask_set(index, console, 0);
        return 0;
    }
    if (text[0] == '#') {
        auto mask = static_cast<uint32_t>(util_parse_hex(text + 1));
        for (Port* p = g_ports; p; p = list_next(p))
            set_bit(p, index, console, p->number < 32 && (mask >> p->number) & 1);
        return mask;
    }
    set_all(index, console, false);
    uint32_t result = 0;
    for (const char* w = text; *w;) {
        char* end = nullptr;
        long n = std::strtol(w, &end, 10);
        if (end == w) break;
        if (Port* p = n > 0 ? port_find(static_cast<int>(n)) : nullptr)
            set_bit(p, index, console, true);
        if (n >= 0 && n < 32) result |= 1u << n;
        w = *end == '+' ? end + 1 : end;
        if (*end != '+') break;
    }
    return result;
}

int con_capture(MonConsoleView* page, int on) {
    FILE*& file = page ? page->capture : g_mon_capture_file;
    int number = page ? page_index(page) + 1 : 0;
    if (on && !file) {
        struct tm t {};
        plat_localtime(g_node_time, &t);
        char name[64];
        std::snprintf(name, sizeof name, "CAPTURE_%02d_%d%02d%02d_%02d%02d%02d.TXT", number,
                      t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        file = std::fopen(name, "ab");
        if (!file) {
            page_message(page, 252);
            return -1;
        }
        capture_line(file, "started");
        page_message(page, 250);
    } else if (!on && file) {
        capture_line(file, "stopped");
        page_message(page, 251);
        std::fclose(file);
        file = nullptr;
    }
    return 0;
}
