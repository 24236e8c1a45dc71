// Sessions: one user's or one program's connection to the node. A session
// owns two streams: the uplink towards the user and the downlink towards
// whatever the user is connected to. Once per main-loop tick sess_poll_all
// runs the per-session machine, which reads lines for the shell and the
// dialogues, relays bytes between the streams, runs the applications' poll
// hooks, enforces the idle limit and frees ended sessions. Single-threaded.
#pragma once
#include <cstdint>

#include "base/command.h"
#include "base/list.h"
#include "base/output.h"
#include "base/service.h"
#include "base/transport.h"
#include "session/passwd.h"

struct Mbuf;
struct SessFeed;

// ---------------------------------------------------------------------------
// Streams and transport operations
// ---------------------------------------------------------------------------

// One side of a session's byte stream.
struct Stream {
    uint8_t kind;
    uint8_t telnet_state;
    char name[30];
    uint8_t mode;
    int32_t handle;
    const StreamOps* ops;
    Mbuf* input;  // buffers fetched from the transport
    Mbuf* output; // buffer being filled, null when none
    uint8_t last_in;
    uint32_t bytes_sent;
    uint32_t bytes_received;
    uint8_t after_cr; // TCP: the last character read was a CR (CR LF = one line end)
    // Telnet options: the state of the node's own ECHO (TelnetOptionState),
    // and per option a bit once a request has been refused, so that the
    // same request is not answered again until the peer withdraws it.
    uint8_t tn_echo;
    uint8_t tn_refused_do[32];
    uint8_t tn_refused_will[32];
    uint8_t tn_ayt_answered;
    uint16_t tn_ayt_tick; // tick of the last Are-You-There answer
    // Negotiation since the last data byte: its bytes, the node time of its
    // first, and whether it went on long enough to drop the connection.
    uint32_t tn_neg_bytes;
    int32_t tn_neg_since;
    uint8_t tn_flooded;
    uint16_t fetch_pass;  // the session machine's pass of the last fetch
    uint8_t fetches;      // buffers fetched in that pass
    // Output the transport could not take when it was handed over: kept in
    // order and given to the transport before anything newer as it takes
    // more. While any is kept the stream reports neither room nor idle.
    Mbuf* held;
    Mbuf* held_tail;
    int32_t held_bytes;
};

// Operations of each transport kind, registered by the transports
// (stream_register_ops). A kind without a row cannot be opened.
extern const StreamOps* g_stream_ops[SK_COUNT];
void stream_register_ops(int kind, const StreamOps* ops);
// "CON", "TTY", ... ("TCP" for both stacks); "?" outside 0..SK_COUNT-1.
const char* stream_kind_name(int kind);

// Packet length used when the transport does not report one.
constexpr int STREAM_DEFAULT_PACLEN = 256;
// Longest line stream_gets delivers before it cuts.
constexpr int STREAM_LINE_MAX = 256;
// The most output a stream keeps for a transport that takes no more for
// now. A writer that waits for room leaves at most a piece in it; a
// command that answers in one go (a long listing, a file shown) has its
// whole answer kept. Output beyond it is refused.
constexpr int STREAM_HOLD_MAX = 1 << 20;

int stream_open(Stream* s, int kind, int handle, const char* name, int mode);
void stream_close(Stream* s);
int stream_disconnect(Stream* s);
// Hangs up: a stream with a transport is disconnected and closed; one
// without is left as it is.
void stream_hang_up(Stream* s);
// Forgets the transport of a stream whose connection was disconnected: the
// buffers go, the handle is no longer used (a later stream_close does not
// close it again, so a handle number the transport has reused is safe);
// kind, name and byte counts stay for the records.
void stream_detach(Stream* s);
Mbuf* stream_recv(Stream* s);
int stream_putc(int ch, Stream* s);
int stream_puts(const char* text, Stream* s);
int stream_write(Stream* s, const void* data, int length);
int stream_getc(Stream* s);
// True when input is buffered or the transport has some waiting; takes none.
bool stream_input_pending(Stream* s);
// Bytes that can go into the output buffer now without filling it, so that
// writing them sends nothing (half of the room where bytes may double).
int stream_quiet_room(const Stream* s);
// Takes up to maximum bytes of input as they came (not from a telnet or raw
// stream): their count, 0 when none; *data is valid until the next read.
int stream_take_run(Stream* s, const uint8_t** data, int maximum);
// The same for any stream that is not raw, telnet and TCP too: a run of the
// next input up to the first byte that stream_getc would not give back as
// itself or that marks a line end (IAC, CR, LF, NUL), and none while a
// telnet command is half read; 0 when the next byte is such a one.
int stream_take_text_run(Stream* s, const uint8_t** data, int maximum);
// Output goes to the transport; what it cannot take now is kept (the
// stream's hold) and goes out in order as it takes more. -1 only when the
// connection is gone or the hold is full: the caller keeps b then.
int stream_flush(Stream* s);
int stream_send(Mbuf* b, Stream* s);
// The transport's poll word, after what the stream keeps was offered to it
// again: neither room nor idle while any of it is still kept.
int stream_poll(Stream* s);
// Bytes written to the stream so far: those the transport took, those kept
// for it and those in the buffer being filled.
uint32_t stream_bytes_written(const Stream* s);
int stream_status(Stream* s, int code, void* data);
// A TCP connection to far (SockAddr; a port of 0 listens for far on local)
// from local (null: any), on the stack that reaches far: the handle or
// negative, and in *kind the kind to open the stream with.
int stream_tcp_open(Out* os, const void* far, const void* local, int* kind);
// The far or near IPv4 address (host order) and port of a TCP stream, as its
// row knows them; 0 for another kind or while unknown.
uint32_t stream_tcp_addr(Stream* s, bool remote, uint16_t* port = nullptr);
// The connection failed or is gone (TCP rows; others never say so).
bool stream_failed(Stream* s);
int stream_port(Stream* s);
bool stream_pump(Stream* src, Stream* dst);
// Line length, 256 for a cut line, -1 while incomplete; buffer >= 257 bytes.
int stream_gets(Stream* s, char* buffer, int32_t* position);
// Writes two bytes as one unit: both fit in the current buffer (or a fresh
// one) or neither is written. -1 when refused.
int stream_put_pair(int a, int b, Stream* s);
// The same for n bytes (a telnet command and its option): the first byte, or
// -1 with nothing written.
int stream_put_run(const uint8_t* bytes, int n, Stream* s);
// The byte writer below stream_putc (no telnet doubling, no CR LF).
int stream_put_byte(int ch, Stream* s);

// The next raw input byte (no telnet decoding), fetching a buffer from the
// transport when none is held: 0..255, or -1 when nothing is available.
// The telnet decoder reads through it.
int stream_get_byte(Stream* s);

// Telnet decoding of the input stream (telnet options engineer): returns the
// next data character of the stream or -1, answering option negotiation on
// the stream itself. The stream layer calls it only for telnet-mode streams.
int telnet_getc(Stream* s);

// Terminal on a serial line: the serial transport registers the TTY row
// with stream_register_ops(SK_TTY, ...) when it exists.

// ---------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------

// Session flag bits.
constexpr uint32_t SF_RETURN_TO_NODE = 0x0001, SF_DISCARD_LINE = 0x0002, SF_QUIET = 0x0004,
                   SF_ANSI = 0x0040, SF_RESOLVING = 0x0100, SF_TERMPROG = 0x0200, SF_WATCH = 0x0800,
                   SF_WEBSOCKET = 0x1000;
// Set by an application's poll: until its next run the session has work
// only from its connections, from output written to it (which wakes it)
// and from the time (a sleeping session is run once a second), so it may
// sleep as a shell session does. Cleared when the application ends.
constexpr uint32_t SF_APP_SLEEPS = 0x2000;
// Set by an application while it waits for an answer that comes by no
// connection of the session (a host name being looked up): a client that
// has closed its sending side is still answered. Cleared when the
// application ends.
constexpr uint32_t SF_APP_WAITS = 0x4000;
// The piece of a line cut at the reader's bound that a console watching
// the session was shown had a password hidden, or may have begun one: what
// follows of the line is hidden too.
constexpr uint32_t SF_INPUT_HIDDEN = 0x8000;
// The line sess_getline read last is shown whole as "****" (the answer to
// the login's password prompt, the rest of a line cut as above).
constexpr uint32_t SF_LINE_HIDDEN = 0x10000;
// Set by an application of a one-shot service while a request is under way
// (the web's, from its first line to its answer): the session is at work,
// and the login share never closes it. Cleared when the application ends.
constexpr uint32_t SF_AT_WORK = 0x20000;

// Session kinds.
enum SessKind {
    KD_DEAD = 0, KD_CMD = 1, KD_DLO = 2, KD_CCT = 3, KD_DLC = 4, KD_PING = 5, KD_CLOS = 6,
    KD_ECHO = 7, KD_DSCD = 8, KD_FING = 9, KD_TTYL = 10, KD_CHAT = 11, KD_LOG1 = 12,
    KD_LOG2 = 13, KD_FTP = 14, KD_EDIT = 15, KD_SRC = 16, KD_AMSG = 17, KD_PMS = 18,
    KD_ASRV = 19, KD_TALK = 20, KD_DUMY = 21, KD_PURG = 22, KD_HTTP = 23, KD_SOKS = 24,
    KD_AGW = 25, KD_TRCT = 26, KD_FTPP = 27, KD_RHP = 28, KD_CPCN = 29, KD_NFTC = 30,
    KD_NFTS = 31, KD_FLSH = 32, KD_CHGN = 33, KD_SMSS = 34, KD_SMSC = 35, KD_FTPC = 36,
    KD_MORE = 37, KD_RIGC = 38, KD_RIGS = 39, KD_HLIB = 40, KD_MHSV = 41, KD_DXSV = 42,
    KD_MQTT = 43, KD_MQCL = 44, KD_SMTP = 45, KD_POP3 = 46, KD_WALL = 47, KD_BLOG = 48,
    KD_MTPS = 49, KD_BBS = 50
};

// The input line buffer: at most 256 characters and the terminator.
constexpr int SESS_LINE_SIZE = 260;
// Lines this long or longer are discarded together with the next one.
constexpr int SESS_LONG_LINE = 80;

// A command waiting for a host name to resolve.
struct SessDeferred {
    char host[65];
    char line[SESS_LINE_SIZE];
    uint16_t tick;
};

// What an application's poll answers: the session goes on (KEEP); the
// application is done with it, its answer given (DONE); or it refused or
// could not serve (FAIL). Both DONE and FAIL end the application: the
// session goes back to the node, or closes. Say which, so that a caller
// that counts refusals does not count what was served.
enum SessPoll : int { SESS_POLL_KEEP = 0, SESS_POLL_DONE = -1, SESS_POLL_FAIL = -2 };
constexpr bool sess_poll_ends(int result) {
    return result < SESS_POLL_KEEP;
}
// A SessPoll for the session it runs in, with its application data.
using SessPollHook = int (*)(Session* s, void* app_data);
using SessCloseHook = void (*)(void* app_data);

struct Session {
    Session* prev; // live list or free list
    Session* next;
    uint32_t slot;   // bit in the ports' watch and monitor masks
    uint16_t number; // 1..32767
    uint8_t service; // 100..115 stored as SV_APPL
    uint8_t kind;
    uint32_t flags;
    uint8_t level;
    Stream uplink; // the user's side; name = callsign once known
    Stream downlink;
    void* app_data; // owned, freed when the application or session ends
    char line[SESS_LINE_SIZE];
    int32_t line_pos;     // characters collected so far
    void* file_shell;     // file-shell state, null when not in it
    int32_t login_time;   // node clock, seconds
    int32_t last_activity;
    int32_t idle_limit;
    uint16_t request_stamp; // tick of the last echo request
    uint16_t relay_stamp[2]; // [1] user->downlink (also dial-in quiet timer), [0] downlink->user
    int32_t held[2];         // per relay direction, -1 when none
    uint16_t mon_layers;     // monitor layer mask; character generator: column
    uint32_t mon_ports;      // monitor port mask; character generator: line-start char
    uint32_t mon_options;
    uint8_t mon_on; // character generator: next character
    uint8_t mon_to[20];   // monitor destination filter (SockAddr prefix; family 0 = all)
    uint8_t mon_from[20]; // monitor source filter
    int32_t mon_dir;      // 1 uni-directional filtering, else bi-directional
    Mbuf* replies;  // texts waiting for the user (shell kind)
    SessPollHook poll_hook;
    SessCloseHook close_hook;
    int32_t escape_state; // "/X" detector
    // Colour per output class, indexed by -class - 1:
    // normal, error, prompt, information, heading.
    int32_t colours[5];
    int32_t language;
    SessDeferred* deferred;
    int32_t lines_processed;
    int32_t listen_port;
    int32_t live_log;
    uint8_t appl_number; // APPL n of services 100..115
    // The sysop "@" challenge: the one challenge issued (spent by the first
    // answer) and the wrong answers so far; zeroed with the session.
    ChallengeStore sysop_challenge;
    uint8_t sysop_failures;
    // A login line from a throttled address waits for its answer: held
    // since login_hold_from (tick) for login_hold_ticks.
    uint8_t login_held;
    uint16_t login_hold_from, login_hold_ticks;
    // The session's own output target (sess_out), a plain session target
    // set on first use unless its owner made it another kind first (the
    // web terminal's, which takes markup; a buffer while a page captures
    // a command the session runs).
    Out out;
    // The session service's list of the sessions it visits (sess_wake.cpp):
    // every live session that is not asleep, and the host TCP handles an
    // asleep one waits on (-1 none).
    Session* awake_prev;
    Session* awake_next;
    uint8_t asleep;
    int32_t sleep_handles[2];
    // An asleep session's places in the table of sessions that a transport
    // wakes, one for each stream (uplink, downlink) of such a transport.
    struct StreamSleep {
        StreamSleep* next;
        StreamSleep** pprev; // null while not in the table
        Session* owner;
    } stream_sleep[2];
    // Where the session comes from, for the per-source caps: the family
    // byte of the far end's address (SA_IPV4, SA_NETROM; 0 none) and the
    // IPv4 address or the NET/ROM node that called.
    uint8_t source[8];
    // A request or login not complete by this node time (seconds) ends the
    // session; 0: none.
    int32_t proof_deadline;
    // The client has still to log in (sess_service_awaits_login); the
    // telnet login dialogue's kinds are such a time by themselves.
    uint8_t login_pending;
    // A connection accepted from a listener (not one the node opened).
    uint8_t arrived;
    // From a stranger's IPv4 address (not loopback, trusted or the node's
    // own), decided once when the session began: only such sessions are
    // held to the login share and may give way.
    uint8_t stranger;
    // Its user proved who they are (a password login, whatever the
    // service): the session never gives way as idle.
    uint8_t proved;
    // For the login share: the millisecond tick the session began, whether
    // its address had a silent session give way a moment before (it was
    // opened again at once), and the node time of the last byte its user
    // sent, with the count of them when the session machine last looked.
    uint32_t began_ms;
    uint8_t reopened;
    // The share has looked at the first bytes its user sent (a service
    // without a login); and, of a service that says itself when it is past
    // its door (sess_service_admits_itself: the web server, once it has read
    // a request's credentials), that the service has not said yet: the
    // session holds a door until then.
    uint8_t share_heard;
    uint8_t share_pending;
    // The own TCP stack's handle of its connection (0: not on that stack),
    // by which the stack's full table asks what the session is.
    int16_t own_tcp;
    int32_t heard_at;
    uint32_t heard_bytes;
    // The same for what the session sent its user.
    int32_t told_at;
    uint32_t told_bytes;
    // Long texts being written as the uplink takes them (out_feed), in
    // order, each with the output made after it; set while one writes.
    SessFeed* feeds;
    uint8_t feeding;
    // How a line the user typed is shown to a console watching the session,
    // for an application whose protocol gives passwords its own way (PASS,
    // AUTH): into out, the line itself or out. Null: as the shell's lines
    // are shown. Cleared when the application ends.
    const char* (*input_shown)(const Session* s, const char* line, char* out, size_t size);
};

// Sessions one source (an address, a calling node, an account) may hold at
// once: a quarter of the pool, and never fewer than a browser opens at
// once, but never more than its share (below). The node's own ground is not
// held to it.
int sess_source_cap();
// Every pool of sessions keeps room for others: one source may hold at
// most half of it (one at least).
int sess_pool_share(int pool);
// Whether the source of s (not yet live) may have one more session of the
// service, whose sessions have a pool of their own of the given size; an
// IDS event when not. Sessions without a source (radio links) and the
// node's own ground are not held to it.
bool sess_pool_admits(const Session* s, int service, int pool);
// A request or a login of the session must be complete within seconds
// (0 lifts the limit); the session ends when the time is up.
void sess_proof_deadline(Session* s, int seconds);
// Connections that have not logged in yet. The sessions of a service
// registered here begin before their client has logged in (the mail and
// file servers before their login, chat before its user gives a name,
// SMTP before its first command, MQTT before CONNECT); so do those in the
// telnet login dialogue. Until the service calls sess_login_done, such a
// session counts in the share of the pool that connections not logged in
// may hold, may give way to a newcomer when that share is full
// (login_admit), and ends at LOGINTIME.
void sess_service_awaits_login(int service);
// A service without a login whose sessions say themselves when they are
// past their door (login_share_anonymous), rather than at their first
// bytes: the web server, whose requests may bring credentials.
void sess_service_admits_itself(int service);
bool sess_service_self_admitting(int service);
// The services that begin with the node's own login dialogue.
constexpr bool sess_service_has_login_dialogue(int service) {
    return service == SV_TELN || service == SV_RLOG || service == SV_TPXY;
}
// Those and the ones registered.
bool sess_service_begins_with_login(int service);
void sess_login_done(Session* s);
bool sess_awaits_login(const Session* s);

// The session output calls write to; null = output does nothing.
// The session shown in the console's session viewer; characters written to
// it are also echoed there through the echo hook (null = no viewer).
extern Session* g_watched_session;
extern void (*g_sess_echo_hook)(int ch);
void sess_console_echo(int ch);
// The NOTIFY session (never idles); cleared when it is freed.
extern Session* g_notify_session;
// Live sessions in creation order.
extern Session* g_sessions;
extern int g_sess_live_count, g_sess_peak_count;
extern uint32_t g_sess_total;
extern uint32_t g_cmd_overflow_count;
// Next session number (1..32767).
extern uint16_t g_sess_next_number;

// Colour number of the session for an output class (-1 normal, -2 error,
// -3 prompt, -4 information, -5 heading); other values are returned as they are.
int sess_colour(const Session* s, int colour_class);
// Installs the session layer's output sink (start-up).
void sess_output_install();
void sess_app_data_free(Session* s);

int sess_pool_init();
void sess_shutdown();
void sess_poll_all();
void sess_service(); // = sess_poll_all
// Passes of the session machine so far (each sess_poll_all is one).
extern uint16_t g_sess_pass;

// The session service visits only awake sessions. A session whose streams
// are host TCP connections or streams of a transport that wakes them (an
// AX.25 link) with nothing to do sleeps: its connection having input, room
// or another state, output written to it, its idle or login time running
// out, or anything else that changes its state (checked once a second)
// wakes it.
void sess_wake(Session* s);
// Takes the transports' wakes (sess_install).
void sess_wake_install();
// A session joins the awake list when it goes live and leaves it when freed.
void sess_awake_join(Session* s);
void sess_awake_leave(Session* s);
Session* sess_awake_first();
// Puts the session to sleep when nothing but its connections can give it
// work; true when it sleeps.
bool sess_try_sleep(Session* s);
// Wakes the sessions whose connections the main loop's wait found ready,
// and once a second those whose time is up or whose state has changed.
void sess_wake_ready();
void sess_wake_sweep();
// Some session wants another pass soon (it has work it could not finish,
// or it waits on something no descriptor or timer reports).
bool sess_work_pending();
// Whether the user's idle time or the login time of the session is up.
bool sess_time_is_up(const Session* s);
extern uint32_t g_sess_visits; // session machine runs, for tests and benchmarks
// The live session holding a slot, or null.
Session* sess_by_slot(uint32_t slot);
void sess_close_all(); // = sess_shutdown
Session* sess_create(int service, int kind, int handle);
// The session as an output target: stays valid while the session lives.
// Null gives a target that takes nothing.
Out* sess_out(Session* s);
// The context of a command run for a session: its output, its level, its
// number and the session itself as the caller.
CmdCtx cmd_ctx_session(Session* s);
// A connection of a transport (an accepted TCP connection, a terminal line)
// becomes a session of the service: 0, or -1 when none could be made.
int sess_start_transport(int service, int kind, int handle);
// Makes the session layer what the layers below reach: the starter of
// sessions for their connections (base/transport.h) and the reader of text
// on AX.25 links to the node's calls (by PID). Called from node_wire.
void sess_install();
// Lends a session to the IP commands that run on in it (ping, trace route).
void sess_cmd_app_install();
void sess_run(Session* s);
Session* sess_find(int number);
int sess_count_call(const char* callsign);
// The IPv4 address (host order) of a session's TCP peer; 0 for a session
// of another transport or when it is not known.
uint32_t login_remote_addr(Session* s);
void sess_set_kind(Session* s, int kind);
void sess_app_free(Session* s);
void sess_app_end(Session* s);
int sess_disconnect(Session* s);
void sess_close(Session* s);
// Refused (-6) for the console, for the caller itself and for a session
// of another kind than expected_kind (when > 0); -10 when not found.
int sess_kill(Session* caller, int number, int expected_kind);
void sess_kill_report(Out* os, int number);
void sess_kill_all(Out* os);
void sess_back_to_node(Session* s);
void sess_downlink_ended(Session* s);
void sess_uplink_flush(Session* s);
// ---- long texts (sess_feed.cpp) ----
// The session takes the feed (the output sink's feed): false when it has
// no connection, one that cannot tell when it has room, or as many texts
// as it may hold.
bool sess_feed_add(Session* s, const OutFeed* feed);
// Writes the texts as the uplink takes them, each followed by what was
// written to the session after it: true while any is still to go, and
// the session reads no input meanwhile.
bool sess_feed_run(Session* s);
// Output to the session while a text is still to go waits behind it:
// true when data was taken so (or refused: *refused set).
bool sess_feed_divert(Session* s, const void* data, int length, bool* refused);
// Abandons every text still to go (the session ends).
void sess_feed_free(Session* s);
int sess_getline(Session* s);
// The line sess_getline read last (s->line) as every log and a console
// watching the session show it, without a password: "****" when the line
// is hidden whole (SF_LINE_HIDDEN), else as the application shows its
// lines (input_shown) or, by default, as the shell does
// (cmd_loggable_line). s->line itself or out.
const char* sess_line_shown(const Session* s, char* out, size_t size);
// A whole line for a protocol where a line is one command: as sess_getline,
// but a line longer than the reader takes is read to its end and answered
// once with SESS_LINE_TOO_LONG (s->line then empty), so no piece of it ever
// runs as a command of its own.
constexpr int SESS_LINE_TOO_LONG = -2;
int sess_getline_whole(Session* s);
int sess_read_command(Session* s);
void sess_relay(Session* s, int direction);
// Opens the downlink on a transport of kind; a TCP kind (either) goes over
// the stack that reaches addr.
int sess_downlink_open(Session* s, int kind, int mode, int handle, const void* addr,
                       const void* addr2, const char* display_name);
struct Appl;
int sess_appl_tcp_open(Session* s, const Appl* appl, const char* display_name);
int sess_connect_node(Session* s, const char* node, int service);
// NET/ROM node lookup used by sess_connect_node, set by the NET/ROM layer:
// fills the node's 7-byte callsign and returns 1 when a usable route
// exists, 0 when the node is known without one, -1 when it is unknown.
// Unset, every node is unknown.
extern int (*g_sess_node_lookup)(const char* name, uint8_t call[7]);
// Sessions dropped while in kind SMTP (uplink gone or timed out).
extern uint32_t g_sess_smtp_drops;
uint32_t sess_defer_until_resolved(Session* s, const char* host);
void sess_set_ansi(Session* s, int on);
int sess_ansi_on(const Session* s);
const char* sess_service_name(int service);
const char* sess_kind_name(int kind);
void sess_service_status(int service, int change);
void sess_log(Session* s, const char* text);
void sess_logf(Session* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// "U  <line>" for the line sess_getline read last, as sess_line_shown
// shows it.
void sess_log_input(Session* s);
// "U  <line>" for a line run as if typed (a script's), with a secret in
// it hidden.
void sess_log_line(Session* s, const char* line);
// buffer >= 10 bytes; returns buffer.
// The session's user name as far as an "@": the output sink's user_call.
char* sess_user_call_of(const Session* s, char* buffer);
// Frees an ended session (normally done by sess_poll_all).
void sess_free(Session* s);
// The "/X" detector of the echo, discard and chargen services.
void sess_escape_feed(Session* s, int ch);
// One pass of the built-in services.
void sess_run_echo(Session* s);
void sess_run_discard(Session* s);
void sess_run_chargen(Session* s);

// ---- services by number ----
// What a service number starts in a new session, and how its application
// runs there. The session layer registers its own services
// (sess_services_install); each application above it registers its row from
// its own install function, called from node_wire at start-up. A number
// without a row starts the node shell, except an application's number
// (mailbox, chat, FTP, MQTT...), whose connections are closed until it
// registers. The row must stay valid while registered.
struct SessServiceEntry {
    int service; // SV_...; SV_APPL serves every APPL number (SV_APPL_BASE + n)
    // Starts the service in the new session s: the kind the session runs in, or KD_CLOS (or any
    // negative value) when it cannot start; the connection is then closed.
    int (*start)(Session* s, int service, const StreamStatus* st);
    // Set as the session's poll and close hooks once the start succeeded
    // (null: the start's own, if any).
    SessPollHook poll;
    SessCloseHook close;
};
// The start of a row for an application whose own start takes only the
// session, answers negative when it cannot start and sets the session's
// hooks itself: sess_start_as<chat_service, KD_CHAT>.
template <int (*start)(Session*), int kind>
int sess_start_as(Session* s, int, const StreamStatus*) {
    return start(s) < 0 ? KD_CLOS : kind;
}
// 0, or -1 for a number outside 0..SV_APPL_BASE - 1, a row without a start,
// or a number another row holds.
int sess_service_register(const SessServiceEntry* row);
void sess_service_unregister(const SessServiceEntry* row);
const SessServiceEntry* sess_service_find(int service);
void sess_services_install();

// Port watch and monitor masks: per port number, one bit per session slot.
// Sized to the session pool, so every slot (also 32 and above) has its own
// bit. Kinds: 0 watch (LISTEN, WATCH), 1 monitor.
constexpr int SESS_MASK_WATCH = 0, SESS_MASK_MONITOR = 1;
// 0, or -1 for a slot outside the pool or without memory.
int sess_port_mask_set(int mask_kind, int port, uint32_t slot, bool on);
bool sess_port_mask_test(int mask_kind, int port, uint32_t slot);
// The live sessions whose bit is set in the port's mask, in slot order:
// start with *slot = 0; null after the last. Only they are walked for a
// frame, however many sessions there are.
Session* sess_port_mask_next(int mask_kind, int port, uint32_t* slot);
// How many bits the port's mask of the kind has set (0 for none).
uint32_t sess_port_mask_count(int mask_kind, int port);
// Clears the slot's bit in every port's masks of the kind.
void sess_port_mask_clear_slot(int mask_kind, uint32_t slot);
// Drops every mask (pool shutdown).
void sess_port_masks_free();

// Changes of a status-screen activity counter: one use fewer (the label goes
// out at none), one more (the label lights), news of a use in progress.
enum ActivityChange { ACTIVITY_DOWN = 0, ACTIVITY_UP = 1, ACTIVITY_TOUCH = 2 };

// Hooks of the modules that show or record sessions (status screen, event
// feed, session list screen, recent logins, connection counters). Each may
// be null; the session layer calls what is set.
struct SessHooks {
    void (*activity)(int row, int change);         // status-screen activity row
    void (*conn_log)(const char* text);            // "C: ..." / "D: ..." lines
    void (*screen_state)(Session* s, int state);   // session list screen row
    void (*begins)(Session* s);                    // session-begins event, counters
    void (*ends)(Session* s);                      // session-ends event
    void (*recent_login)(Session* s);              // an ended session, before it is freed
    void (*info_text)(Session* s, int service);    // INFO / WXSV service text
    int (*proxy_start)(Session* s, int service);   // PRXY / NTPX downlinks; <0 fails
    // A line typed in kinds whose handler belongs to another module (Fing,
    // Edit, CPCN, MORE, MHSV, DXSV): the session's next kind.
    int (*line_handler)(Session* s, int kind, char* line);
    // Services of the applications above the session layer; absent ones
    // count as switched off.
    bool (*blog_enabled)();
    bool (*wall_enabled)();
    int (*file_shell_line)(Session* s, int argc, char** argv); // a line for the DOS-like file shell
    void (*login_event)(const char* text);          // the status page's connection pane
    int (*unread_messages)(const char* call);       // personal mailbox messages not read
};
extern SessHooks g_sess_hooks;

// Session list screen states.
constexpr int SSCR_FREE = 0, SSCR_NEW = 1, SSCR_CONNECTED = 2, SSCR_TIMEOUT = 6,
              SSCR_FAR_CLOSED = 7;


// Pool internals shared by the session files.
int sess_pool_size();
int sess_free_count();
// Frees a session that has just been closed (KD_DEAD) at once, so that its
// record is free for a newcomer, also during a pass of the session
// machine: false (it is freed when its own run ends) for the session
// whose run is under way.
bool sess_free_closed(Session* s);
// The session whose run in a pass of the session machine is under way,
// null between runs.
Session* sess_running();
Session* sess_pool_take(bool reserved_allowed);
void sess_pool_return(Session* s);
uint32_t sess_lowest_slot();
// Records a live session as its slot's holder (sess_by_slot).
void sess_slot_take(Session* s);
uint16_t sess_next_free_number();
void sess_advance_number();
// Starts what the service runs in a new session: the session's kind, or
// KD_CLOS when the start failed.
int sess_start_service(Session* s, int service, const StreamStatus* st);
// Stream mode of a session's uplink for a transport kind and service.
int sess_uplink_mode(int transport_kind, int service);

// The top-level keywords of sessions (sess_cfg_rows.cpp).
struct CfgMainRow;
extern const CfgMainRow g_session_cfg_rows[];
