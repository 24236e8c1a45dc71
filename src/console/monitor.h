// Protocol monitor. Every driver and protocol layer hands each frame it
// receives or sends to mon_frame (kind | 0x80 marks a sent frame: 3 an AX.25
// frame received, 0x83 sent). The monitor picks the viewers that want the
// frame (sessions watching a port, sessions with monitoring on, console
// pages) and runs the decoder of the frame's kind once per viewer, with that
// viewer's settings, behind a one-line header.
#pragma once
#include <cstdint>
#include <cstdio>

struct Port;
struct Session;

constexpr int MON_AX25_RCVD = 3;
constexpr int MON_AX25_SENT = 0x83;
constexpr int MON_SENT = 0x80;

// Frame kinds (without the sent bit).
enum MonKind {
    MON_KIND_NONE = 0,
    MON_KIND_SLIP = 1,
    MON_KIND_KISS = 2,
    MON_KIND_AX25 = 3,
    MON_KIND_NETROM = 4,
    MON_KIND_NETROM2 = 5,
    MON_KIND_IP = 6,
    MON_KIND_ETHER = 7,
    MON_KIND_PPP = 8,
    MON_KIND_ICMP = 9,
    MON_KIND_DED = 10
};

// Layer mask bits (MMASK), in the order of their names.
constexpr uint16_t MON_L_RX = 0x0001, MON_L_TX = 0x0002, MON_L_DATA = 0x0004, MON_L_AX25 = 0x0008,
                   MON_L_NETROM = 0x0010, MON_L_ARP = 0x0020, MON_L_IP = 0x0040,
                   MON_L_ICMP = 0x0080, MON_L_TCP = 0x0100, MON_L_UDP = 0x0200, MON_L_KISS = 0x0400,
                   MON_L_SLIP = 0x0800, MON_L_ETHER = 0x1000, MON_L_PASSALL = 0x2000,
                   MON_L_HEX = 0x4000;
// Option bits of a view.
constexpr uint32_t MON_OPT_IDS = 0x01, MON_OPT_UI_ONLY = 0x02, MON_OPT_SU = 0x04,
                   MON_OPT_NODES = 0x08, MON_OPT_COLOUR = 0x10, MON_OPT_NOFILTER = 0x20;
// Address filters: a SockAddr prefix (family 0 none, 2 IPv4 and port, 3 AX.25).
constexpr int MON_FILTER_LEN = 20;

// The view the decoders read: set by the monitor before each decoder call.
struct MonView {
    uint16_t layers;
    uint32_t options;
    const uint8_t* to; // MON_FILTER_LEN bytes
    const uint8_t* from;
    int32_t direction; // 1 uni-directional, else bi-directional
};
extern MonView g_mon_view;

// A console page's monitor settings. The console registers its pages with
// mon_console_register; the monitor selects a page's window through the
// page's hooks while it decodes for it (output goes there with
// g_monitor_output set).
struct MonConsoleView {
    uint8_t on;
    uint16_t layers;
    uint32_t ports;
    uint32_t options;
    uint8_t to[MON_FILTER_LEN];
    uint8_t from[MON_FILTER_LEN];
    int32_t direction;
    int32_t colour_sent, colour_rcvd;
    FILE* capture;
    int32_t live_log;
    // Selects the page's window in a colour; returns the previous state for
    // restore. Either may be null.
    int (*select)(MonConsoleView* view, int colour);
    void (*restore)(MonConsoleView* view, int previous);
    void (*write)(MonConsoleView* view, const char* text); // notices and page messages
};
constexpr int MON_CONSOLE_MAX = 32;
// Page index = position; null removes. -1 for an index out of range.
int mon_console_register(int index, MonConsoleView* view);
MonConsoleView* mon_console_view(int index);

// Test tap: when set, called with every frame mon_frame sees (after the
// viewers got it).
using MonFrameHook = void (*)(Port* port, int kind, const uint8_t* data, int length);
extern MonFrameHook g_mon_frame_hook;

void mon_frame(Port* port, int kind, const uint8_t* data, int length);
void mon_header();
void mon_notify(uint32_t class_bits, int colour, const char* text);
// Ports' selection of viewers: the session monitor masks (sized to the pool)
// for sessions, a 32-bit console mask per port for console pages.
void mon_port_mask_set(uint32_t index, int console, uint32_t mask);
uint32_t mon_parse_mports(uint32_t index, int console, const char* text);
bool mon_port_selects(const Port* port, uint32_t index, int console);
int mon_parse_addr(int argc, char** argv, uint8_t* filter);
int con_capture(MonConsoleView* page, int on);
// The shared capture file (CAPTURE from a session that is not a console
// page's): console output written while no page is current goes there.
extern FILE* g_mon_capture_file;
void sess_hex_dump(const uint8_t* data, int length);
// Frames that arrived while the monitor was writing (its own output can
// send frames) and were dropped because the deferral queue was full.
extern uint32_t g_mon_deferred_dropped;

// Decoders of the kinds the monitor owns the dispatch of.
void kiss_monitor_text(Port* port, const uint8_t* frame, int length);

// Commands.
int cmd_mon(int argc, char** argv);
int cmd_mmask(int argc, char** argv);
int cmd_mport(int argc, char** argv);
int cmd_mto(int argc, char** argv);
int cmd_mfrom(int argc, char** argv);
int cmd_mdir(int argc, char** argv);
int cmd_capture(int argc, char** argv);
