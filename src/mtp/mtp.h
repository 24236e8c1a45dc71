// MTP: the node's store-and-forward messages for programs. A message has a
// sender and a destination user@host, a network-wide identifier and an
// opaque body; accepted messages wait in one queue, each also in its own
// spool file under SPOOL/MTP, until they are delivered locally or passed
// to the next node. This header holds the message record, the spool, the
// seen identifiers, the routes and the server's line protocol.
#pragma once
#include <cstdint>
#include "base/command.h"

struct Mbuf;
struct Session;
struct StreamStatus;

constexpr int MTP_BODY_MAX = 100000;
constexpr int MTP_ID_MAX = 23;
constexpr uint32_t MTP_TS_PAST = 30u * 86400u, MTP_TS_FUTURE = 90000u;
constexpr uint32_t MTP_EXPIRY = 86399u;
constexpr int MTP_MID_DAYS = 30;
// Identifiers remembered at most: as many as the spool may hold, so every
// queued message stays known, while a sender posting without pause cannot
// grow the table for the whole 30 days. The oldest is forgotten first.
constexpr int MTP_MIDS_MAX = 10000;
constexpr int MTP_TRACE_MAX = 32;    // trace lines kept per message
constexpr int MTP_QUEUE_MAX = 10000; // messages queued at most
constexpr const char* MTP_DIR = "SPOOL/MTP";

// Message flags.
constexpr uint32_t MTP_F_LOCAL = 0x01, MTP_F_HELD = 0x02, MTP_F_CRC = 0x04;

struct MtpMessage {
    MtpMessage* prev;
    MtpMessage* next;
    uint32_t number;
    char id[MTP_ID_MAX + 1];
    char* to;
    const char* host; // into `to`, after '@'; null without one
    char* from;
    Mbuf* trace; // "trace=..." lines, each with its NUL
    int trace_count;
    uint8_t* body; // size bytes, then two spare bytes
    uint32_t ts, rcvd, seq, ack, dlv, ndv, rsn, size, cmp, qos, tos, ttl, flags, fails, last_try;
};

struct MtpRoute {
    MtpRoute* prev;
    MtpRoute* next;
    char dest[32];
    char via[12];
};

struct MtpMid {
    MtpMid* prev;
    MtpMid* next;
    uint32_t day;
    char id[MTP_ID_MAX + 1];
};

// Counters of the server (refusals by reason, messages, lines, bytes) and
// of the delivery processes (what the next nodes answered).
struct MtpCounters {
    uint32_t msgs_rcvd, proposals, accepted, commands, bytes_rcvd, bytes_sent;
    uint32_t refused_cmdlen, refused_crc, refused_args, refused_time, refused_mid;
    uint32_t refused_route, refused_size, refused_memory, fcs_failures;
    uint32_t rejected, ignored, polls;
    uint32_t d_bytes_rcvd, d_bytes_sent, conn_timeouts, conn_failures, bad_responses;
    uint32_t they_accepted, they_malformed, they_route, they_memory, they_mid, they_size, they_time;
    uint32_t forwarded, no_mtp, undeliverable, delivered;
};

struct WsConnection;
struct JsonNode;
// A program or user attached to the MTP server: a line session, or a
// WebSocket connection speaking only JSON commands.
struct MtpClient {
    MtpClient* prev;
    MtpClient* next;
    Session* session;
    WsConnection* ws; // set for a WebSocket client
    char call[7];     // the user's callsign base
    MtpMessage* rx;   // the message being received or posted
    Mbuf* post_lines; // lines of a message being posted
    int post_bytes;
    uint32_t rx_count; // body bytes received so far
    uint8_t state;     // the line state
    Mbuf* topics;      // subscribed topics, each with its NUL
    int topic_count;
    bool recv, bye;
    bool json; // live messages go as JSON once the client spoke JSON
    char line[257 + 4];
    int32_t pos;
};

struct MtpState {
    MtpMessage* queue;
    MtpMid* mids;
    MtpRoute* routes;
    MtpClient* clients;
    uint32_t last_number;
    int running;        // delivery processes
    uint16_t processes; // the last delivery process number
    MtpCounters cnt;
};
extern MtpState g_mtp;

// ---- messages and spool ----
// A record with room for size body bytes (and two spare ones): null without
// memory or for a size outside 0..MTP_BODY_MAX.
MtpMessage* mtp_msg_alloc(uint32_t size, const char* to, const char* from);
void mtp_msg_free(MtpMessage* m);
// Removes the message from the queue, deletes its spool file, frees it.
void mtp_msg_delete(MtpMessage* m);
MtpMessage* mtp_msg_find(uint32_t number);
// The next message number (LASTMSG.SYS rewritten).
uint32_t mtp_next_number();
// Gives m a new identifier, ts = now and the next number.
void mtp_mid_new(MtpMessage* m);
// Records this node's trace line, writes the spool file, queues the
// message and remembers its identifier: 0, or -1 when the spool file could
// not be written (the message is queued all the same).
int mtp_spool_write(MtpMessage* m);
// Appends " key=value" for each item whose value is not 0 to the text of
// length n in out: the new length (at most size - 1).
struct MtpItem {
    const char* key;
    uint32_t value;
    bool hex;
};
int mtp_items_format(char* out, int size, int n, const MtpItem* items, int count);
// The message's spool file text (header, trace, empty line, body) into
// out: its length, or -1 when it does not fit.
int mtp_spool_format(const MtpMessage* m, char* out, int size);
int mtp_spool_load();
void mtp_spool_path(char* out, int size, const char* name);

// ---- seen identifiers ----
bool mtp_mid_known(const char* id);
void mtp_mid_remember(const char* id);
int mtp_mids_load();

// ---- routes ----
int mtp_routes_load();
int mtp_routes_save();
int mtp_route_add(const char* dest, const char* via);
int mtp_route_delete(const char* dest, const char* via);
// The next hop's callsign for an address by the route list (pattern found
// anywhere in it, else the last "default"), when the NET/ROM node table
// knows that node: true with its text in out.
bool mtp_route_find(const char* address, char* out, int size);

// ---- where a message goes ----
bool mtp_is_local(const char* address);
bool mtp_is_routable(const char* address);
// The next node for a host part: true with its callsign text in out.
bool mtp_next_hop(const char* host, char* out, int size);

// An address or identifier is one word of the proposal line and of the
// spool file's header: no blank, control character or '=', at most 127
// characters, so that it reads back as it was written.
bool mtp_word_ok(const char* text);
// Control characters of a peer's text become '.' before it is logged.
void mtp_log_clean(char* text);

// ---- start-up ----
int mtp_init();
void mtp_shutdown();
// ---- delivery to the next node ----
constexpr int MTP_DELIVERY_MAX = 5;      // processes at once
constexpr uint32_t MTP_RETRY = 600;      // seconds after a failed attempt
constexpr uint32_t MTP_STEP_LIMIT = 120; // seconds without progress
// The scheduler: starts a delivery process for the first message that is
// due and has a next hop; deletes expired messages.
void mtp_delivery_poll();
// A message about to be deleted is taken from the process holding it.
void mtp_delivery_forget(const MtpMessage* m);
void mtp_delivery_stop_all();
// The proposal line of a message (with its line check when the message
// carries one): its length.
int mtp_msg_line(const MtpMessage* m, char* out, int size);

// ---- the server's line protocol ----
// Starts the server in the session: 0, or -2 without memory.
int mtp_server_start(Session* s);
// The row of service 49.
int mtp_service_start(Session* s, int service, const StreamStatus* st);
int mtp_server_poll(Session*, void* data);
void mtp_server_close(void* data);
// The MTP node command: enters the server.
int mtp_cmd(CmdCtx& ctx, int argc, char** argv);
// Service 49, the REST resource and the WebSocket endpoint.
void mtp_install();
// ---- clients (shared by the line server, JSON commands and WebSocket) ----
MtpClient* mtp_client_new(Session* s);
void mtp_client_free(MtpClient* c);
// A message may be seen by a sysop, or by the user it is to or from.
bool mtp_may_see(const MtpClient* c, const MtpMessage* m);
bool mtp_visible(const MtpMessage* m, int level, const char* call);
// Text to the client: a WebSocket frame, or the session's output.
void mtp_client_send(MtpClient* c, const char* text, int length);
// A JSON tree to the client on one line (one frame on a WebSocket).
void mtp_client_send_json(MtpClient* c, const JsonNode* tree);
// 0, -9 already subscribed, -2 no room; 0 or -10 not subscribed.
int mtp_topic_add(MtpClient* c, const char* topic);
int mtp_topic_del(MtpClient* c, const char* topic);
// Hands a message for a user or topic to the live clients: 1 when a
// callsign's client took it for good.
int mtp_deliver_client(const MtpMessage* m, const MtpClient* sender);
// Queues a message a program describes in JSON ("to", "from", "data"...):
// its number, or a negative error (the reason in reason when given). The
// session is the poster's number for the log (0 for none).
int mtp_post(const JsonNode* tree, int session, char* reason, int reason_size);
int mtp_msg_json(JsonNode* object, const MtpMessage* m);
int mtp_msg_json_full(JsonNode* object, const MtpMessage* m);
int mtp_stats_json(JsonNode* object);
// A server line that looks like JSON; the WebSocket's message.
void mtp_json_command(MtpClient* c, char* text);
void mtp_ws_command(MtpClient* c, const JsonNode* tree);
void mtp_api_install();
// MTP's own notices ("$SYS/mtp/...") to the clients that follow them.
void mtp_sys_publish();
