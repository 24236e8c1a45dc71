// WA8DED host mode: an interface of protocol "dedhost" makes the node look
// like a TNC to the program on the other end of the line. The program talks
// to a terminal-mode interpreter (lines, ESC commands, text replies) or,
// after JHOST1, in host mode (channel-addressed frames, one reply each,
// polled with G). Users who connect to the interface's APPL are put through
// to a free channel; the program can also open a node shell on a channel,
// send unproto text and monitor AX.25 traffic. The channels are the DED
// transport of session streams (handle = slot in one node-wide table).
#pragma once
#include <cstdint>

#include "base/ax25_addr.h"

struct Interface;
struct Mbuf;
struct Out;
struct Port;
struct StreamOps;

constexpr int DED_SLOTS = 64;
constexpr int DED_CHANNELS_MAX = 32;
constexpr int DED_CHANNELS_DEFAULT = 4;
constexpr int DED_FRAME_DATA_MAX = 256; // bytes after the length byte of a host frame
constexpr int DED_LINE_MAX = 255;       // characters of a terminal-mode line before its CR
constexpr int DED_REPORT_BACKLOG = 10;  // reports wait while more messages wait
constexpr int DED_FREE_BUFFERS = 500;
constexpr int DED_MONITOR_MAX = 100; // monitor entries kept for the program
constexpr int DED_MONITOR_FRAME_MAX = 256;
// Messages one channel holds for the program before it refuses session data,
// and buffers it holds for the session before data from the program is
// refused: a side that stops reading cannot make the other side's queue grow
// without end.
constexpr int DED_TO_HOST_MAX = 64;
constexpr int DED_TO_SESSION_MAX = 64;
constexpr int DED_UTEXT_MAX = 71;

enum DedState : uint8_t { DED_DISCONNECTED = 0, DED_CONNECTED = 2, DED_DISCONNECTING = 3 };
// Channel flags.
constexpr uint8_t DEDCH_REPORT = 0x01, DEDCH_OVER_LIMIT = 0x02;
// Kinds of the messages queued for the program.
constexpr uint8_t DED_MSG_DATA = 1, DED_MSG_STATUS = 2;
// Reply codes.
enum DedCode : uint8_t {
    DED_OK = 0,
    DED_TEXT = 1,
    DED_ERROR = 2,
    DED_LINK_STATUS = 3,
    DED_MON_HEADER = 4,
    DED_MON_HEADER_INFO = 5,
    DED_MON_INFO = 6,
    DED_CHANNEL_DATA = 7
};
// Monitor flags (M command).
constexpr uint8_t DEDMON_I = 0x01, DEDMON_UI = 0x02, DEDMON_OTHER = 0x04,
                  DEDMON_WHILE_CONNECTED = 0x08, DEDMON_EXCLUDE = 0x10;

struct DedHost;

struct DedChannel {
    uint8_t slot;
    uint8_t number; // 1..count
    uint8_t applnum;
    uint8_t state;
    uint8_t flags;
    uint8_t call[AX25_ADDR_LEN];
    char remote[21];
    Mbuf* to_host;    // [kind][4-byte time][bytes]
    Mbuf* to_session; // data the program sent
    DedHost* host;
};

struct DedHost {
    Interface* iface;
    uint8_t applnum; // APPLNUM 1..8
    uint8_t count;
    uint8_t limit; // Y
    DedChannel channels[DED_CHANNELS_MAX];
    uint8_t current;
    uint8_t own_call[AX25_ADDR_LEN];
    Ax25Path unproto;
    uint8_t mon_flags;
    Mbuf* mon_queue;
    CallListEntry* mon_calls;
    int32_t free_buffers;
    uint8_t a, e, z, h, k, u;
    uint8_t host_mode;
    uint8_t xoff;
    char u_text[DED_UTEXT_MAX + 2];
    uint8_t f, r, o, p, n, w, t, x;
    uint8_t started; // the own callsign has been taken from the APPL
};

// ---- protocol start and the receive side (dedhost.cpp) ----
// APPLNUM outside 1..8: -5 "Bad or missing APPLNUM"; no memory: -2; not
// enough free slots: -1 "Insufficient (%d) dedhost channels available".
int ded_attach(Interface* iface);
void ded_detach(Interface* iface);
void ded_rx_byte(Interface* iface, uint8_t byte);
// After each receive poll: state changes are reported and terminal-mode
// output delivered.
void ded_link_event(Interface* iface);
DedHost* ded_host(const Interface* iface); // null unless the interface runs dedhost
DedChannel* ded_slot(int slot);            // null for a free or unknown slot

// ---- replies and queues (dedhost.cpp) ----
void ded_send(DedHost* h, const uint8_t* bytes, int length);
void ded_reply(DedHost* h, int code, const char* text);
void ded_ok(DedHost* h);
// Appends a message for the program; false when it was refused (no memory
// or no free buffers).
bool ded_queue_msg(DedChannel* c, uint8_t kind, const uint8_t* bytes, int length);
void ded_channel_clear(DedChannel* c);
// The program's data for the current channel.
void ded_data(DedHost* h, const uint8_t* bytes, int length);

// ---- commands (dedhost_cmd.cpp) ----
// One complete host frame or terminal line (with its CR).
void ded_command(DedHost* h, const uint8_t* bytes, int length);
// The unproto path as text ("CQ", "CQ via Q1ABC Q2XYZ").
char* ded_path_text(const Ax25Path* path, char* buffer, int size);

// ---- monitor (dedhost_monitor.cpp) ----
// The AX.25 frame tap: every received and sent frame, offered to each
// host-mode interface.
void ded_monitor_tap(void* user, int port, int direction, const uint8_t* frame, int length);
void ded_monitor_frame(DedHost* h, Port* port, const uint8_t* frame, int length);
// The protocol monitor's decoder of host-mode traffic (kind 10).
void ded_monitor_text(Out* os, Port* port, int sent, const uint8_t* data, int length);

// ---- the DED transport of session streams (dedhost_stream.cpp) ----
int ded_stream_open(Out* os, int appl, const void* name, const void* unused, int flag);
int ded_stream_close(int slot);
Mbuf* ded_stream_recv(int slot);
int ded_stream_send(Mbuf* b, int slot);
int ded_stream_poll(int slot);
int ded_stream_status(int slot, int request, void* record);
extern const StreamOps g_ded_stream_ops;
