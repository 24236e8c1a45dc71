// Frame bridging: the port-to-port pipe, the learned bridge table and the
// broadcast relay. None of them sends a frame back on the port it came
// from, and relayed UI frames pass a duplicate check, so two nodes that
// bridge the same channels cannot keep a frame circling between them.
#include <cstring>

#include "link/ax25_header.h"
#include "link/ax25_tx.h"
#include "link/digipeat.h"
#include "link/iface.h"
#include "link/listener.h"
#include "link/port.h"
#include "platform/platform.h"

BridgeTable g_bridge_table;

namespace {
DupeTable s_bridge_dupes, s_bcast_dupes;

bool is_loopback(const Port* p) {
    return p->iface && p->iface->type == IF_LOOPBACK;
}

const uint8_t* info_of(const Ax25Header* hdr, const uint8_t* frame, int len, int* info_len) {
    int hl = (2 + hdr->count) * AX25_ADDR_LEN + ax25_ctrl_len(hdr->control, hdr->modulo);
    *info_len = len > hl ? len - hl : 0;
    return frame + (len > hl ? hl : len);
}

bool is_ui(const Ax25Header* hdr) {
    return ax25_ctrl_type(hdr->control) == AX25_CTL_UI;
}

// A UI frame already relayed on this path within the window.
bool duplicate(DupeTable* t, const Ax25Header* hdr, const uint8_t* frame, int len) {
    if (!is_ui(hdr)) return false;
    int info_len;
    const uint8_t* info = info_of(hdr, frame, len, &info_len);
    return ax25_dupe_check(t, hdr->source, hdr->dest, info, info_len, plat_tick_ms()) != 0;
}

uint16_t pipe_rx_class(const Port* port, const Ax25Header* hdr, const uint8_t* frame, int len) {
    bool addressed = ax25_listen_find(port->registry, hdr->dest) != nullptr;
    bool ui = is_ui(hdr);
    uint16_t mask = ui ? (addressed ? PIPE_RX_UI_OWN : PIPE_RX_UI)
                       : (addressed ? PIPE_RX_OTHER_OWN : PIPE_RX_OTHER);
    int info_len;
    const uint8_t* info = info_of(hdr, frame, len, &info_len);
    if ((ui || ax25_ctrl_is_i(hdr->control)) && info_len > 0 && info[0] == PID_NETROM)
        mask |= PIPE_RX_NETROM;
    return mask;
}

void pipe_rx(Port* port, const Ax25Header* hdr, const uint8_t* frame, int len) {
    Port* target = port->pipe_port ? port_find(port->pipe_port) : nullptr;
    if (!target || target == port || is_loopback(target)) return;
    uint16_t mask = pipe_rx_class(port, hdr, frame, len);
    if ((port->pipeflag & mask) != mask) return;
    if (port->pipe_filter && !ax25_calllist_match(hdr->dest, port->pipe_filter)) return;
    if (duplicate(&s_bridge_dupes, hdr, frame, len)) return;
    ax25_port_output(target, frame, len);
    if ((port->pipeflag & PIPE_RX_LEARN) && hdr->count == 0)
        ax25_bridge_learn(&g_bridge_table, hdr->source, port->number);
}
} // namespace

void ax25_bridge_rx(Port* port, const Ax25Header* hdr, const uint8_t* frame, int len, int) {
    if (!port || !hdr || !frame) return;
    pipe_rx(port, hdr, frame, len);
    if (hdr->count != 0) return;
    int learned = ax25_bridge_lookup(&g_bridge_table, hdr->dest);
    Port* out = learned ? port_find(learned) : nullptr;
    // The station is already on the receiving channel: nothing to bridge.
    if (!out || out == port) return;
    if (duplicate(&s_bridge_dupes, hdr, frame, len)) return;
    ax25_port_output(out, frame, len);
}

void ax25_bcast_relay(Port* port, const Ax25Header* hdr, const uint8_t* frame, int len) {
    if (!port || !hdr || !frame || hdr->count != 0) return;
    if (!ax25_calllist_match(hdr->dest, port->bcast)) return;
    if (port->bcfrom && !ax25_calllist_match(hdr->source, port->bcfrom)) return;
    bool checked = false;
    for (Port* p = g_ports; p; p = list_next(p)) {
        if (p == port || is_loopback(p) || !ax25_calllist_match(hdr->dest, p->bcast)) continue;
        if (!checked && duplicate(&s_bcast_dupes, hdr, frame, len)) return;
        checked = true;
        ax25_port_output(p, frame, len);
    }
}

// ---- learned bridge table ----

void ax25_bridge_learn(BridgeTable* t, const uint8_t* source, int port_number) {
    int at = BRIDGE_ENTRIES - 1;
    for (int i = 0; i < BRIDGE_ENTRIES; i++) {
        const BridgeEntry& e = t->entries[i];
        if (e.port == 0 || ax25_addr_compare(e.call, source) == AX25_ADDR_SAME) {
            at = i;
            break;
        }
    }
    std::memmove(&t->entries[1], &t->entries[0], static_cast<size_t>(at) * sizeof(BridgeEntry));
    BridgeEntry& e = t->entries[0];
    std::memcpy(e.call, source, AX25_ADDR_LEN);
    e.port = static_cast<uint32_t>(port_number);
    e.learned = static_cast<uint32_t>(plat_time_now());
}

int ax25_bridge_lookup(const BridgeTable* t, const uint8_t* dest) {
    for (const BridgeEntry& e : t->entries) {
        if (e.port == 0) break;
        if (ax25_addr_compare(e.call, dest) == AX25_ADDR_SAME) return static_cast<int>(e.port);
    }
    return 0;
}

// ---- installation ----

int ax25_digipeat_frame(Port* port, Ax25Header* hdr, const uint8_t* frame, int len) {
    int info_len;
    const uint8_t* info = info_of(hdr, frame, len, &info_len);
    return ax25_digipeat(port, ax25_listen_find(port->registry, hdr->dest), hdr,
                         ax25_ctrl_type(hdr->control), info, info_len);
}

void ax25_digi_reset() {
    std::memset(&g_bridge_table, 0, sizeof g_bridge_table);
    ax25_dupe_clear(&s_bridge_dupes);
    ax25_dupe_clear(&s_bcast_dupes);
    ax25_digi_dupes_clear();
}
