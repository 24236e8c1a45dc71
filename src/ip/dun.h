// Dial-up networking: a modem port is dialled by a small script that drives
// the modem over the serial line (control line, AT text, waiting for the
// answers), then switches the line to PPP, SLIP or KISS. Dialling starts with
// the DIAL command, or when IPv4 must leave through a modem port towards a
// peer listed with DUN ADD. Each running script is a process "DUN<port>";
// its progress goes to DUNLOG.TXT.
#pragma once
#include <cstdint>
#include "base/command.h"
#include <cstdio>

#include "base/ax25_addr.h"

struct Interface;
struct Port;

constexpr int DUN_KIND_IP = 2, DUN_KIND_CALL = 3;
constexpr int DUN_PEERS_MAX = 32;
constexpr int DUN_SCRIPT_NAME_MAX = 12;
constexpr int DUN_EXPECT_MAX = 20;
constexpr int DUN_LINE_MAX = 80;
constexpr int DUN_WORDS_MAX = 10;
// A wait longer than the 16-bit tick counter can measure is refused.
constexpr uint32_t DUN_LIMIT_MAX = 0xFFFE;
constexpr const char* DUN_LOG_FILE = "DUNLOG.TXT";

// Log level bits: any value logs the events, 0x02 every script line read,
// 0x04 every line the modem sends.
constexpr uint8_t DUN_LOG_LINES = 0x02, DUN_LOG_RECEIVED = 0x04;

enum DunState : uint8_t { DUN_READING = 0, DUN_SLEEPING = 1, DUN_WAITING = 2, DUN_CONNECTED = 3 };

struct DunPeer {
    DunPeer* prev;
    DunPeer* next;
    uint8_t kind; // DUN_KIND_*
    uint32_t ip;
    uint8_t call[AX25_ADDR_LEN];
    char script[DUN_SCRIPT_NAME_MAX + 1];
};

struct Dialler {
    Dialler* prev;
    Dialler* next;
    Port* port;
    FILE* script; // null once the script has ended
    char name[12];
    uint8_t state;    // DunState
    uint16_t limit;   // ticks
    uint16_t started; // g_ticks at the start of the sleep or wait
    char expect[DUN_EXPECT_MAX + 1];
    bool exit_on_timeout;
    char line[DUN_LINE_MAX + 1];
    int line_len;
    uint8_t end_protocol; // interface protocol when the script ends
};

extern DunPeer* g_dun_peers;
extern Dialler* g_diallers;
extern uint8_t g_dun_log_level;

// 0; -1 when the port is not a modem, the script cannot be opened or a
// script already runs on the port; -2 when memory runs out.
int dun_dial(Port* port, const char* script);
// Dials the script of the first peer of that kind and address; -1 when none.
int dun_dial_for(Port* port, int kind, uint32_t ip, const uint8_t* call);
// Drops DTR for 200 ms and raises it again.
void dun_hangup(Interface* iface);
// Ends the call on a line whose PPP link finished or idled: its dialler
// stops (PPP, hang-up, modem again) or, on a line without one, PPP stops and
// the line hangs up.
void dun_line_finished(Interface* iface);
Dialler* dun_dialler(const Port* port); // null when none runs
void dun_script_poll(void* dialler);
void dun_stop(void* dialler);
void dun_peers_clear();
void dun_clear(); // stops every dialler and forgets the peers
int dun_cmd(CmdCtx& ctx, int argc, char** argv);
int dial_cmd(CmdCtx& ctx, int argc, char** argv);
