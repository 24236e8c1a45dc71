// The protocol monitor's tap, its pending header and the decoders the upper
// layers install.
#include "link/mon_tap.h"

#include <cstdio>

#include "base/output.h"

MonView g_mon_view;
MonFrameHook g_mon_monitor;
MonFrameHook g_mon_frame_hook;
MonProtocolDecoders g_mon_decoders;

namespace {
char s_header[96];
bool s_header_pending;
bool s_header_written;
} // namespace

void mon_frame(Port* port, int kind, const uint8_t* data, int length) {
    if (g_mon_frame_hook) g_mon_frame_hook(port, kind, data, length);
    if (g_mon_monitor) g_mon_monitor(port, kind, data, length);
}

void mon_header_set(const char* text) {
    std::snprintf(s_header, sizeof s_header, "%s", text ? text : "");
    s_header_pending = true;
}

void mon_header(Out* os) {
    if (!s_header_pending) return;
    s_header_pending = false;
    s_header_written = true;
    out_puts_raw(os, s_header);
}

void mon_header_begin() {
    s_header_written = false;
}

bool mon_header_end() {
    s_header_pending = false;
    return s_header_written;
}

bool mon_header_written() {
    return s_header_written;
}
