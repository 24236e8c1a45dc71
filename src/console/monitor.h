// Protocol monitor. Every driver and protocol layer hands each frame it
// receives or sends to mon_frame (kind | 0x80 marks a sent frame: 3 an AX.25
// frame received, 0x83 sent). The monitor picks the viewers that want the
// frame (sessions watching a port, sessions with monitoring on, console
// pages) and runs the decoder of the frame's kind once per viewer, with that
// viewer's settings, behind a one-line header.
#pragma once
#include <cstdint>
#include "base/command.h"
#include <cstdio>

#include "base/output.h"
#include "link/mon_tap.h"

struct Port;
struct Session;

// A console page's monitor settings. The console registers its pages with
// mon_console_register; the monitor sets the page's colour through the
// page's hooks while it decodes for it, and writes to the page's target
// (`view`, of the console view kind) through the filtered calls.
struct MonConsoleView {
    uint8_t on; // set through mon_console_set_on once registered
    uint16_t layers;
    uint32_t ports;
    uint32_t options;
    uint8_t to[MON_FILTER_LEN];
    uint8_t from[MON_FILTER_LEN];
    int32_t direction;
    int32_t colour_sent, colour_rcvd;
    FILE* capture;
    int32_t live_log;
    Out view; // where the monitor's text for the page goes
    // Sets the colour the monitor's text shows in on the page (the first
    // call keeps the page's own colour); restore gives the page's colour
    // back. Either may be null.
    int (*select)(MonConsoleView* view, int colour);
    void (*restore)(MonConsoleView* view, int previous);
    void (*write)(MonConsoleView* view, const char* text); // notices and page messages
    void (*changed)(MonConsoleView* view);                  // settings changed: redraw
    void (*set_live_log)(MonConsoleView* view, int mode);   // the page's live-log mode
};
constexpr int MON_CONSOLE_MAX = 32;
// Page index = position; null removes. -1 for an index out of range.
int mon_console_register(int index, MonConsoleView* view);
MonConsoleView* mon_console_view(int index);
// Turns a page's monitor on or off.
void mon_console_set_on(MonConsoleView* view, bool on);
// The indexes that have a page, one bit each: every frame is offered to the
// pages, and a node has few of the 32 places filled (none without a console).
uint32_t mon_console_registered();
// The pages (one bit each) that may show a frame of the port (null: of no
// port): registered, and for a port, with the port in their mask.
uint32_t mon_console_candidates(const Port* port);
// Those of them that are on.
uint32_t mon_console_showing(const Port* port);

// The monitor proper: every frame handed to mon_frame reaches it (installed
// as the tap's g_mon_monitor at start-up).
void mon_monitor_frame(Port* port, int kind, const uint8_t* data, int length);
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
// Frames that arrived while the monitor was writing (its own output can
// send frames) and were dropped because the deferral queue was full.
extern uint32_t g_mon_deferred_dropped;

// Decoders of the kinds the monitor owns the dispatch of.
void kiss_monitor_text(Out* os, Port* port, const uint8_t* frame, int length);

// Commands.
int cmd_mon(CmdCtx& ctx, int argc, char** argv);
int cmd_mmask(CmdCtx& ctx, int argc, char** argv);
int cmd_mport(CmdCtx& ctx, int argc, char** argv);
int cmd_mto(CmdCtx& ctx, int argc, char** argv);
int cmd_mfrom(CmdCtx& ctx, int argc, char** argv);
int cmd_mdir(CmdCtx& ctx, int argc, char** argv);
int cmd_capture(CmdCtx& ctx, int argc, char** argv);
