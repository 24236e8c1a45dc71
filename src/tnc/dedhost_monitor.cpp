// WA8DED host mode: monitored AX.25 frames as entries for the program (a
// header line, then the information), and the protocol monitor's view of
// the bytes exchanged with the program.
#include <cstdio>
#include <cstring>

#include "base/mbuf.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/util.h"
#include "link/ax25_header.h"
#include "tnc/dedhost.h"
#include "link/iface.h"
#include "link/mon_tap.h"
#include "link/port.h"

namespace {
constexpr int HEADER_MAX = 256;

bool any_connected(const DedHost* h) {
    for (int n = 0; n < h->count; n++)
        if (h->channels[n].state != DED_DISCONNECTED) return true;
    return false;
}

// Whether the monitor flags and the call list let the frame through.
bool wanted(const DedHost* h, const Ax25Header& hdr, int type) {
    uint8_t need = type == 0 ? DEDMON_I : type == AX25_CTL_UI ? DEDMON_UI : DEDMON_OTHER;
    if (!(h->mon_flags & need)) return false;
    if (!h->mon_calls) return true;
    bool listed = ax25_calllist_match(hdr.source, h->mon_calls) != AX25_ADDR_DIFFERENT;
    return (h->mon_flags & DEDMON_EXCLUDE) ? !listed : listed;
}

// The command/response and poll/final marker.
const char* marker(const Ax25Header& hdr) {
    bool pf = (hdr.crpf & AX25_CRPF_PF) != 0;
    switch (hdr.crpf & AX25_CR_MASK) {
    case AX25_CR_RESPONSE:
        return pf ? "-" : "v";
    case AX25_CR_COMMAND:
        return pf ? "+" : "^";
    default:
        return pf ? "!" : "";
    }
}

// "fm SRC to DST via D1* D2 ctl I21^ pid f0": -1 when it would not fit.
int header_text(const DedHost* h, const Ax25Header& hdr, const uint8_t* pid, int type, char* out,
                int size) {
    char a[AX25_CALL_TEXT_MAX], b[AX25_CALL_TEXT_MAX];
    int n = 0;
    util_appendf(out, size, &n, "fm %s to %s", ax25_addr_to_text(hdr.source, a),
                 ax25_addr_to_text(hdr.dest, b));
    if (hdr.count > 0) util_appendf(out, size, &n, " via");
    for (int d = 0; d < hdr.count; d++)
        util_appendf(out, size, &n, " %s%s", ax25_addr_to_text(hdr.digis[d], a),
                     (hdr.digis[d][6] & AX25_SSID_CH) ? "*" : "");
    const char* name = ax25_ctrl_host_name(type);
    if (name)
        util_appendf(out, size, &n, " ctl %s", name);
    else
        util_appendf(out, size, &n, " ctl ?%02xH", hdr.control & 0xFF);
    if (!ax25_ctrl_is_u(hdr.control))
        util_appendf(out, size, &n, "%d", ax25_ctrl_nr(hdr.control, hdr.modulo));
    if (type == 0) util_appendf(out, size, &n, "%d", ax25_ctrl_ns(hdr.control, hdr.modulo));
    util_appendf(out, size, &n, "%s", marker(hdr));
    if (pid) util_appendf(out, size, &n, " pid %02x", *pid);
    if (h->k == 2) util_appendf(out, size, &n, " - %s", util_fmt_hhmmss(g_node_time));
    return n < size ? n : -1;
}

bool queue_entry(DedHost* h, const uint8_t* bytes, int length) {
    if (h->free_buffers <= 0 || !mbuf_enqueue_copy(&h->mon_queue, bytes, length)) return false;
    h->free_buffers--;
    return true;
}
} // namespace

void ded_monitor_tap(void*, int port_number, int, const uint8_t* frame, int length) {
    if (!frame || length >= DED_MONITOR_FRAME_MAX) return;
    Port* p = port_number ? port_find(port_number) : nullptr;
    for (Interface* i = g_ifaces; i; i = list_next(i))
        if (DedHost* h = ded_host(i)) ded_monitor_frame(h, p, frame, length);
}

void ded_monitor_frame(DedHost* h, Port* port, const uint8_t* frame, int length) {
    if (port && !(port->applmask & (1u << (h->applnum - 1)))) return;
    if (list_count(h->mon_queue) >= DED_MONITOR_MAX) return;
    if (!(h->mon_flags & DEDMON_WHILE_CONNECTED) && any_connected(h)) return;
    Ax25Header hdr;
    int hl = ax25_hdr_parse(&hdr, frame, length);
    if (hl < 0) return;
    int type = ax25_ctrl_type(hdr.control);
    if (!wanted(h, hdr, type)) return;
    bool text_frame = (type == 0 || type == AX25_CTL_UI) && length > hl;
    const uint8_t* info = frame + hl + 1;
    int info_len = text_frame ? length - hl - 1 : 0;
    if (info_len > DED_FRAME_DATA_MAX) return;
    uint8_t entry[HEADER_MAX + 2];
    // Only a frame with information announces it: an empty length byte would
    // read as 256 bytes and break the program's framing.
    entry[0] = info_len > 0 ? DED_MON_HEADER_INFO : DED_MON_HEADER;
    int n = header_text(h, hdr, text_frame ? frame + hl : nullptr, type,
                        reinterpret_cast<char*>(entry + 1), HEADER_MAX);
    if (n < 0) return;
    if (info_len > 0 && h->free_buffers < 2) return;
    if (!queue_entry(h, entry, n + 2) || info_len == 0) return;
    uint8_t data[DED_FRAME_DATA_MAX + 2];
    data[0] = DED_MON_INFO;
    data[1] = static_cast<uint8_t>(info_len - 1);
    std::memcpy(data + 2, info, static_cast<size_t>(info_len));
    queue_entry(h, data, info_len + 2);
}

void ded_monitor_text(Out* os, Port* port, int sent, const uint8_t* data, int length) {
    DedHost* h = port ? ded_host(port->iface) : nullptr;
    if (!h || !data || length <= 0) return;
    mon_header(os);
    if (g_mon_view.layers & MON_L_HEX) out_hex_dump(os, data, length);
    if (!h->host_mode) {
        out_printf_text(os, "DEDHOST: Len=%d ", length);
        out_write_text(os, data, length);
        out_puts_text(os, "\r");
        return;
    }
    int code = length > 1 ? data[1] : 0;
    out_printf_text(os, "DEDHOST: Ch=%d Typ=%d Len=%d ", data[0], code, length);
    if (!sent) {
        if (length > 3) out_write_text(os, data + 3, length - 3);
    } else if (code == DED_OK) {
        out_puts_text(os, "[ok]");
    } else if (code <= DED_MON_HEADER_INFO) {
        out_write_text(os, data + 2, length > 2 ? length - 3 : 0); // without the NUL
    } else if (code <= DED_CHANNEL_DATA) {
        if (length > 3) out_write_text(os, data + 3, length - 3);
    } else {
        out_puts_text(os, "[Invalid type]");
    }
    out_puts_text(os, "\r");
}
