// The TNC2 emulator: an interface of protocol "tnc2" makes the node behave
// like a TNC2-style terminal node controller for the terminal on the line.
// In command mode each line is a command; in converse mode each line goes
// to the connected station, or as a UI frame when there is no link. The
// emulator makes its own AX.25 connection through the link stream on its
// port (no node session) and shows the monitored frames of that port. Its
// settings live in TNC<interface>.SYS.
#pragma once
#include <cstdint>

#include "base/ax25_addr.h"

struct Interface;
struct Port;

// Setting flags.
constexpr uint16_t TNC_ECHO = 0x0001, TNC_AUTOLF = 0x0002, TNC_FLOW = 0x0004, TNC_MONITOR = 0x0008,
                   TNC_MCON = 0x0010, TNC_CONVERSE = 0x0020, TNC_HEADERLN = 0x0040,
                   TNC_MCOM = 0x0080, TNC_MALL = 0x0100, TNC_MRPT = 0x0200, TNC_MSTAMP = 0x0400;
constexpr uint16_t TNC_FLAGS_KNOWN = 0x07FF;

// Digipeaters of the unproto address: the settings file has room for seven.
constexpr int TNC_UNPROTO_DIGIS = 7;
constexpr int TNC_FILE_SIZE = 76;
constexpr int TNC_OUT_LINE = 510;
constexpr int TNC_OUT_QUEUE_MAX = 64; // buffers waiting for the terminal

enum TncLinkState : uint8_t {
    TNC_LINK_NONE = 0,
    TNC_LINK_CONNECTING = 1,
    TNC_LINK_CONNECTED = 2,
    TNC_LINK_DISCONNECTING = 3
};

struct Tnc2State {
    Ax25SockAddr mycall; // no digipeaters
    int32_t port;
    uint16_t flags;
    Ax25SockAddr unproto;
    Ax25SockAddr connect_addr;
    int32_t link;
    uint8_t link_state;
    uint8_t out_line[TNC_OUT_LINE];
    int32_t out_len;
    int32_t last_char;
};

// Protocol start: the state as the interface's protocol record, defaults,
// then TNC<n>.SYS when it is there and sound. -2 "Not enough memory".
int tnc_attach(Interface* iface);
void tnc_detach(Interface* iface);
void tnc_rx_byte(Interface* iface, uint8_t byte);
void tnc_tx_poll(Interface* iface);           // output pump
void tnc_link_poll(Interface* iface);         // the link's progress
Tnc2State* tnc_state(const Interface* iface); // null unless the interface runs tnc2

// Output to the terminal: LF after CR with Autolf; on other than serial
// lines collected into lines sent whole.
void tnc_putc(Interface* iface, int ch);
void tnc_puts(Interface* iface, const char* text);
void tnc_flush(Interface* iface);
// Queues a text for the output pump (bounded; the newest is dropped).
void tnc_queue(Interface* iface, const uint8_t* bytes, int length);

// Commands (tnc2_cmd.cpp): one command line, its CR removed.
void tnc_command(Interface* iface, char* line);
// "CALL" or "CALL VIA D1 D2 " and a CR.
void tnc_put_address(Interface* iface, const Ax25SockAddr* a);
// The port the emulator may use: it exists and runs an AX.25 framing.
Port* tnc_port(const Tnc2State* st);

// Settings file (tnc2_file.cpp).
void tnc_file_write(const Interface* iface);
// 0 when TNC<n>.SYS was read and taken; -1 missing or refused (the settings
// stay as they are).
int tnc_file_read(Interface* iface);
// The file's 76 bytes from the settings, and the settings from them; the
// reader refuses a record that is not sound (-1).
void tnc_record_encode(const Tnc2State* st, uint8_t* out);
int tnc_record_decode(Tnc2State* st, const uint8_t* in, int length);

// Monitor (tnc2_monitor.cpp): the AX.25 frame tap.
void tnc_monitor_tap(void* user, int port, int direction, const uint8_t* frame, int length);
