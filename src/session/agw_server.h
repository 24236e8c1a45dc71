// The AGWPE-protocol server for host programs: a TCP connection to the
// AGWPORT service is a session of kind AGW for service AGWH, and its client
// speaks AGWPE frames (link/agw_frame.h) to use the node's ports as if the
// node were that packet engine: queries about ports, heard stations and
// queues, UI and raw frames, connected-mode links from callsigns the client
// registered, and copies of the frames the node hears and sends. AGWPE port
// numbers are positions in the node's port list, counting from 0.
#pragma once
#include <cstdint>

#include "base/ax25_addr.h"
#include "base/list.h"
#include "link/agw_frame.h"

struct Session;
struct Port;
struct Ax25Link;

// Monitor flags of a client.
constexpr uint8_t AGWS_MON_RAW = 0x01, AGWS_MON_TEXT = 0x02;
// Callsigns one client may hold at a time.
constexpr int AGWS_CALLS_MAX = 32;
// Refused logins before the server drops the client.
constexpr int AGWS_LOGIN_TRIES = 3;
// Ports the "G" reply lists at most.
constexpr int AGWS_PORTS_MAX = 16;
// "H" answers this many frames, whatever the heard list holds.
constexpr int AGWS_HEARD_FRAMES = 20;

struct AgwCall {
    AgwCall* prev;
    AgwCall* next;
    uint8_t call[AX25_ADDR_LEN];
};

struct AgwClient {
    AgwClient* prev;
    AgwClient* next;
    Session* session;
    uint8_t head[AGW_HEADER_LEN]; // the header being received
    int head_len;
    AgwHeader hdr; // decoded once the header is complete
    uint8_t* data; // the frame's data, hdr.data_len bytes
    uint32_t data_pos;
    uint8_t phase; // 0 header, 1 data
    uint8_t monitor;
    uint8_t logged_in;
    uint8_t failed_logins;
    // From an address the sysop trusts: the sysop, who may name any callsign
    // and watch every port.
    uint8_t trusted;
    // The callsign of the user whose password "P" gave (zero-filled when
    // none): a user sends, registers and connects under it alone, any SSID.
    uint8_t user_call[AX25_ADDR_LEN];
    uint32_t addr; // the client's IPv4 address, 0 when not on TCP
    AgwCall* calls;
    int call_count;
};

extern AgwClient* g_agw_clients;

// The AGWPE server service (SV_AGWH): its start (KD_AGW, or KD_CLOS
// without memory), poll and close.
struct StreamStatus;
int agws_start(Session* s, int service, const StreamStatus* st);
int agws_poll(Session*, void* client);
void agws_close(void* client);
// The link layer's state notice for links owned by a client (wired as the
// link layer's state-change hook).
void agws_link_state_changed(Ax25Link* link, uint8_t old_state);
// Subscribes the server to the link layer's state changes
// (agws_link_state_changed).
void agws_install();
void agws_link_notify(Ax25Link* link, int flag);

// ---- frames (agw_server_frames.cpp) ----
// Handles the frame received completely; -1 when the client is to go.
int agws_handle_frame(AgwClient* c);
// The digipeater list that starts the data of "V" and "v": a count byte,
// then that many 10-byte callsign texts (at most 8 used), all inside the
// data. The list's length in bytes, or -1 when the count runs past the
// data or a callsign does not parse.
int agws_digi_list(const AgwClient* c, Ax25Path* path);

// ---- sending and ports (agw_server.cpp) ----
Port* agws_port_by_index(int index);
int agws_port_index(const Port* port);
// Writes one frame to the client whole, or nothing: 0, or -1 when the
// stream refused it.
int agws_send_frame(AgwClient* c, int port, char kind, int pid, const char* call_from,
                    const char* call_to, int len, const void* data);
// Whether the client may act under the callsign: the sysop under any, a
// user under their own.
bool agws_call_ok(const AgwClient* c, const uint8_t* call);
// A reply to the frame being handled: same port and kind, PID 0, CallTo empty.
void agws_reply(AgwClient* c, int len, const void* data);
void agws_log(const AgwClient* c, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// ---- replies about ports (agw_server_info.cpp) ----
void agws_port_info(AgwClient* c);
void agws_port_caps(AgwClient* c, Port* port);
void agws_heard(AgwClient* c, Port* port);

// ---- callsigns and links (agw_server_links.cpp) ----
AgwClient* agws_find_client(const uint8_t* call);
int agws_register(AgwClient* c, const uint8_t* call);
void agws_unregister(AgwClient* c, const uint8_t* call);
void agws_call_free(AgwClient* c);
// The client's link of the port whose address block is CallTo-CallFrom.
Ax25Link* agws_find_link(AgwClient* c, Port* port, const uint8_t* remote, const uint8_t* local);
void agws_connect(AgwClient* c, Port* port);
void agws_send_data(AgwClient* c, Port* port);
void agws_disconnect(AgwClient* c, Port* port);
void agws_link_data(AgwClient* c);
// Disconnects every link on the client's callsigns.
void agws_drop_links(AgwClient* c);

// ---- monitoring (agw_server_monitor.cpp) ----
// The AX.25 tap of a client with monitor flags: raw copies of received
// frames ("K") and monitor text ("I", "U", "T", "S").
void agws_monitor(void* client, int port, int kind, const uint8_t* frame, int len);

// The monitor text of one frame and the header fields of its frame.
struct AgwsMonitorText {
    char kind; // 'I', 'U' (received UI), 'T' (sent UI) or 'S'
    int pid;   // I and UI frames, else 0
    char from[AX25_CALL_TEXT_MAX], to[AX25_CALL_TEXT_MAX];
};
// Builds the text into out (size bytes); its length, or -1 when the address
// field does not decode.
int agws_monitor_text(Port* port, bool sent, const uint8_t* frame, int len, uint8_t* out, int size,
                      AgwsMonitorText* info);
