// The TNC2 emulator's monitor: frames of the emulator's port as one line
// each for the terminal ("Q1ABC>CQ,Q2XYZ*:<UI>:text").
#include <cstdio>
#include <cstring>

#include "base/runtime.h"
#include "base/util.h"
#include "link/ax25_header.h"
#include "link/ax25_pid.h"
#include "link/iface.h"
#include "tnc/tnc2.h"

namespace {
constexpr int LINE_MAX = 600;

struct Line {
    char text[LINE_MAX];
    int n = 0;
    void add(const char* s) {
        while (*s && n < LINE_MAX - 1)
            text[n++] = *s++;
    }
};

// The kind tag MCOm shows; null for frames a TNC2 does not show.
const char* kind_tag(const Ax25Header& hdr, int type, char* buffer, size_t size) {
    switch (type) {
    case 0:
        std::snprintf(buffer, size, "<I%d>", ax25_ctrl_ns(hdr.control, 8));
        return buffer;
    case AX25_CTL_UI:
        return "<UI>";
    case AX25_CTL_SABM:
    case AX25_CTL_SABME:
        return "<C>";
    case AX25_CTL_DISC:
        return "<D>";
    case AX25_CTL_DM:
        return "<DM>";
    case AX25_CTL_UA:
        return "<UA>";
    default:
        return nullptr;
    }
}

// Whether the frame is shown at all with these settings.
bool shown(const Tnc2State* st, int type, const uint8_t* pid) {
    if (type == 0 && !(st->flags & TNC_MALL)) return false;
    if (type == 0 || type == AX25_CTL_UI) return pid && *pid == PID_NO_L3;
    bool control = type == AX25_CTL_SABM || type == AX25_CTL_SABME || type == AX25_CTL_DISC ||
                   type == AX25_CTL_DM || type == AX25_CTL_UA;
    return control && (st->flags & TNC_MCOM);
}

void monitor_one(Interface* i, const Tnc2State* st, const Ax25Header& hdr, int type,
                 const uint8_t* info, int info_len) {
    Line line;
    char call[AX25_CALL_TEXT_MAX];
    if (st->last_char != '\r') line.add("\r");
    if (st->flags & TNC_MSTAMP) {
        line.add("[");
        line.add(util_fmt_date_time(g_node_time));
        line.add("] ");
    }
    line.add(ax25_addr_to_text(hdr.source, call));
    line.add(">");
    line.add(ax25_addr_to_text(hdr.dest, call));
    if (st->flags & TNC_MRPT) {
        for (int d = 0; d < hdr.count; d++) {
            line.add(",");
            line.add(ax25_addr_to_text(hdr.digis[d], call));
            if (hdr.digis[d][6] & AX25_SSID_CH) line.add("*");
        }
    }
    line.add(":");
    char tag[16];
    if (st->flags & TNC_MCOM) line.add(kind_tag(hdr, type, tag, sizeof tag));
    if (info_len > 0) {
        if (st->flags & TNC_HEADERLN) line.add("\r");
        for (int k = 0; k < info_len && line.n < LINE_MAX - 2; k++)
            if (info[k] >= 0x20 && info[k] <= 0x7E)
                line.text[line.n++] = static_cast<char>(info[k]);
    }
    line.add("\r");
    tnc_queue(i, reinterpret_cast<const uint8_t*>(line.text), line.n);
}
} // namespace

void tnc_monitor_tap(void*, int port, int, const uint8_t* frame, int length) {
    if (!frame || length >= 256) return;
    Ax25Header hdr;
    int hl = -1;
    for (Interface* i = g_ifaces; i; i = list_next(i)) {
        const Tnc2State* st = tnc_state(i);
        if (!st || st->port != port || !(st->flags & TNC_MONITOR)) continue;
        if (st->link_state != TNC_LINK_NONE && !(st->flags & TNC_MCON)) continue;
        if (hl < 0 && (hl = ax25_hdr_parse(&hdr, frame, length)) < 0) return;
        int type = ax25_ctrl_type(hdr.control);
        const uint8_t* pid = length > hl ? frame + hl : nullptr;
        if (!shown(st, type, pid)) continue;
        bool text = (type == 0 || type == AX25_CTL_UI) && pid;
        monitor_one(i, st, hdr, type, text ? pid + 1 : nullptr, text ? length - hl - 1 : 0);
    }
}
