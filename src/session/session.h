// Sessions: one user's or one program's connection to the node, with the
// uplink stream towards the user. This holds what the output calls, the
// command table and the host listeners need; the session machine itself
// (applications, relaying, logins) is built on top of it.
#pragma once
#include <cstdint>

struct Mbuf;

// Transport kinds of a stream.
enum StreamKind {
    SK_CON,
    SK_TTY,
    SK_L2,
    SK_L4,
    SK_TCP,
    SK_HST,
    SK_RHP,
    SK_DED,
    SK_TRM,
    SK_TNC,
    SK_ARD,
    SK_COUNT
};

// Stream mode bits.
constexpr uint8_t SM_CRLF = 0x01, SM_TELNET = 0x02, SM_RAW = 0x04;

// What the status operation (code 0) reports about a connection.
struct StreamStatus {
    uint8_t kind;
    char remote_name[30];
    uint8_t local_addr[20];
    uint8_t local_len;
    uint8_t remote_addr[65];
    uint8_t remote_len;
    int32_t port;
    int32_t packet_length;
    uint32_t flags;
};

// One transport kind's operations. Absent operations are null.
struct StreamOps {
    int (*open)(int handle, const void* addr, const void* addr2, int flag);
    int (*close)(int handle);
    Mbuf* (*recv)(int handle);
    int (*send)(Mbuf* b, int handle); // -1 on failure; on success the transport owns b
    int (*poll)(int handle);
    int (*status)(int handle, int code, void* data);
};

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
};

// Operations of each transport kind, registered by the transports.
extern const StreamOps* g_stream_ops[SK_COUNT];

// Packet length used when the transport does not report one.
constexpr int STREAM_DEFAULT_PACLEN = 256;

int stream_open(Stream* s, int kind, int handle, const char* name, int mode);
void stream_close(Stream* s);
int stream_putc(int ch, Stream* s);
int stream_puts(const char* text, Stream* s);
int stream_write(Stream* s, const void* data, int length);
int stream_getc(Stream* s);
int stream_flush(Stream* s);
int stream_send(Mbuf* b, Stream* s);

// Session flag bits.
constexpr uint32_t SF_RETURN_TO_NODE = 0x0001, SF_DISCARD_LINE = 0x0002, SF_QUIET = 0x0004,
                   SF_ANSI = 0x0040, SF_RESOLVING = 0x0100, SF_TERMPROG = 0x0200, SF_WATCH = 0x0800,
                   SF_WEBSOCKET = 0x1000;

// Session levels.
enum SessLevel { LEVEL_GUEST, LEVEL_USER, LEVEL_SYSOP, LEVEL_TRUSTED, LEVEL_CONSOLE };

struct Session {
    Session* prev;
    Session* next;
    uint32_t slot;
    uint16_t number;
    uint8_t service;
    uint8_t kind;
    uint32_t flags;
    uint8_t level;
    Stream uplink;
    Stream downlink;
    void* app_data;
    int32_t login_time;
    int32_t last_activity; // node time, seconds
    int32_t idle_limit;
    // Colour attribute per output class, indexed by -class - 1:
    // normal, error, prompt, information, heading.
    int32_t colours[5];
    int32_t language;
    int32_t live_log;
};

// The session output calls write to; null = output does nothing.
extern Session* g_cur_session;
// The session shown in the console's session viewer; characters written to
// it are also echoed there through the echo hook (null = no viewer).
extern Session* g_watched_session;
extern void (*g_sess_echo_hook)(int ch);
void sess_console_echo(int ch);

// PC colour attribute of the session for an output class (-1..-5); other
// values are taken as the attribute itself.
int sess_colour(const Session* s, int colour_class);

int sess_pool_init();
void sess_service();
inline void sess_poll_all() {
    sess_service();
}
void sess_close_all();
// Creates a session for an accepted connection; null when none can be made
// (the caller then releases the connection).
Session* sess_create(int service, int kind, int handle);
