// ID beacons of the ports.
#include <cstring>

#include "base/list.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "base/timer.h"
#include "link/ax25.h"
#include "link/ax25_tx.h"
#include "link/port.h"

namespace {
Timer s_id_timer;
constexpr uint32_t ID_FIRST_TICKS = 545; // about 30 s after start
} // namespace

int ax25_send_id(Port* port) {
    const Mbuf* text = port->idtext ? port->idtext : g_idtext;
    if (!text || !text->data || text->count <= 0 || !port->idpath) return -1;
    Ax25Path path{};
    if (ax25_path_from_text(&path, port->idpath) < 0) return -1;
    // The stored line ends with CR and its NUL; the CR goes out, the NUL not.
    const uint8_t* line = text->data;
    int len = static_cast<int>(strnlen(reinterpret_cast<const char*>(line), static_cast<size_t>(text->count)));
    if (len == 0) return -1;
    return ax25_send_ui_path(port, &path, port->portcall, PID_NO_L3, line, len);
}

void ax25_id_beacon_tick(void*) {
    for (Port* p = g_ports; p; p = list_next(p))
        // A port open to the whole IP-link directory never identifies.
        if (!p->iplink || std::strcmp(p->iplink, "255.255.255.255") != 0) ax25_send_id(p);
    if (g_idinterval > 0) {
        s_id_timer.duration = (static_cast<uint32_t>(g_idinterval) * 60000u + 28u) / TICK_MS;
        timer_start(&s_id_timer);
    }
}

void ax25_id_timer_start() {
    s_id_timer.callback = ax25_id_beacon_tick;
    s_id_timer.arg = nullptr;
    if (g_idinterval > 0) {
        s_id_timer.duration = ID_FIRST_TICKS;
        timer_start(&s_id_timer);
    }
}

void ax25_id_timer_stop() { timer_stop(&s_id_timer); }
