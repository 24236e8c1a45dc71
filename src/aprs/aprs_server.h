// The node's APRS server: programs log in with an APRS-IS style line and
// then get every APRS line the node hears or originates; what they send
// goes to the other clients, to APRS-IS and (verified logins only) to
// radio. In decode mode (the APRS command) a person watches the traffic as
// readable text instead.
#pragma once
#include <cstdint>
#include "base/command.h"

struct Session;

// Lines waiting for one client at most; more are dropped.
constexpr int APRS_SERVER_QUEUE_MAX = 20;
// Lines a client on a host TCP connection sent its socket would not take
// yet: at most this many lines and bytes (what the connection's buffer and
// queue hold otherwise) become its own to send later; the rest it loses.
constexpr int APRS_SERVER_SEND_LINES = 256;
constexpr int APRS_SERVER_SEND_BYTES = 12288;
// The raw lines of the feed for clients on host TCP connections are made
// once into a ring of this many lines and bytes (powers of two), which the
// clients send from; a pass that makes more has them send before a line
// they still need is written over. It holds the lines of several passes (an
// input reads up to 64 KB a pass), so a client that keeps up sends once a
// pass rather than once each time the ring fills: each send wakes the
// reader, and that costs more than the bytes.
constexpr int APRS_SERVER_RING_LINES = 4096;
constexpr int APRS_SERVER_RING_BYTES = 262144;
// Longest line a client may send (APRS-IS allows 512 bytes); longer ones
// are dropped whole.
constexpr int APRS_SERVER_LINE_MAX = 512;
// The decoding session's service number (it becomes the plain service).
constexpr int SV_APRS_DECODE = 120;

enum AprsLoginState { APRS_LOGIN_NONE = 0, APRS_LOGIN_RECEIVE_ONLY = 1, APRS_LOGIN_VERIFIED = 2 };

// A line held in client queues: one copy for every client it goes to,
// freed when the last has sent it.
struct AprsSharedLine {
    int32_t refs;
    int32_t length; // with the line end a raw line goes with, without the NUL
    char text[1]; // length + 1 bytes
};

struct AprsServerClient {
    AprsServerClient* prev;
    AprsServerClient* next;
    Session* session;
    uint32_t flags; // APRS_CLIENT_DECODE
    int32_t login;  // AprsLoginState
    char call[11];
    AprsSharedLine* queue[APRS_SERVER_QUEUE_MAX]; // lines waiting, the oldest at `first`
    int32_t first;
    int32_t queued;
    bool direct;      // the feed's lines go from the ring to the connection
    uint64_t ring_at; // the number of the next ring line it needs
    int32_t lost;     // lines that never reached it: it was too far behind
    // Lines its socket would not take, the oldest first, sent before the
    // ring's (a line the socket cut goes on through the connection's own
    // queue).
    AprsSharedLine* sending[APRS_SERVER_SEND_LINES];
    int32_t send_count;
    int32_t send_bytes;
    char line[APRS_SERVER_LINE_MAX + 1];
    int32_t line_len; // -1 while the rest of an over-long line is skipped
};
constexpr uint32_t APRS_CLIENT_DECODE = 0x01;

extern AprsServerClient* g_aprs_clients;

// Application start of services 19 and 120 and of the APRS command: 0, or
// -2 without memory.
int aprs_service_server(Session* s);
int aprs_server_poll(Session*, void* client);
void aprs_server_close(void* client);
void aprs_server_broadcast(const char* line);
void aprs_server_forward(Session* from, const char* line);
const char* aprs_server_user(Session* s);
int aprs_server_user_online(const char* call);
// The APRS command: the user's own session becomes a decoding monitor.
int aprs_cmd_aprs(CmdCtx& ctx, int argc, char** argv);
