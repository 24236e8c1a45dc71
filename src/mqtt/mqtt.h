// MQTT: the node's broker, its publishing side, the requests clients make
// of it, and the client that keeps the node connected to an upstream broker.
// Single-threaded: everything runs from the session machine and the
// process list of the main loop.
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/list.h"
#include "base/publish.h"
#include "base/reader.h"

struct Mbuf;
struct Session;
struct StreamStatus;
struct JsonNode;

// ---- Frames (mqtt_frame.cpp) ----

enum MqttType {
    MQ_CONNECT = 1,
    MQ_CONNACK = 2,
    MQ_PUBLISH = 3,
    MQ_PUBACK = 4,
    MQ_PUBREC = 5,
    MQ_PUBREL = 6,
    MQ_PUBCOMP = 7,
    MQ_SUBSCRIBE = 8,
    MQ_SUBACK = 9,
    MQ_UNSUBSCRIBE = 10,
    MQ_UNSUBACK = 11,
    MQ_PINGREQ = 12,
    MQ_PINGRESP = 13,
    MQ_DISCONNECT = 14
};
const char* mqtt_frame_name(int type);

// Frames longer than this (remaining length) end the connection that sent
// them: nothing the node serves or accepts needs more.
constexpr int MQTT_FRAME_MAX = 65536;
constexpr int MQTT_INLINE = 1024;
// Topic names of PUBLISH frames the node accepts and builds.
constexpr int MQTT_TOPIC_MAX = 255;

// Assembles frames from a byte stream: the inline buffer for the usual
// small frames, a heap buffer for the rest.
struct MqttReader {
    uint8_t inline_buf[MQTT_INLINE];
    uint8_t* frame; // inline_buf or a heap buffer
    int32_t fill;   // bytes of the current frame so far
    int32_t header; // fixed header length once known, else 0
    int32_t remaining;
};
void mqtt_reader_init(MqttReader* r);
void mqtt_reader_reset(MqttReader* r);
// The remaining-length field is one to four bytes.
constexpr int MQTT_LENGTH_BYTES_MAX = 4;
// What mqtt_reader_feed makes of a byte.
enum MqttReaderResult {
    MQTT_RD_FRAME = 1, // a frame is complete: r->frame holds it, body at r->frame + r->header
    MQTT_RD_MORE = 0,
    MQTT_RD_BAD_LENGTH = -1, // a length of more than four bytes or above MQTT_FRAME_MAX
    MQTT_RD_NOMEM = -2,      // no buffer could be had
};
// Takes one byte: an MqttReaderResult.
int mqtt_reader_feed(MqttReader* r, uint8_t byte);

// The parts of a PUBLISH body, in place.
struct MqttPublishParts {
    const uint8_t* topic;
    int topic_len;
    uint16_t id; // the packet identifier, 0 at QoS 0
    const uint8_t* payload;
    int payload_len;
};
// READ_OK, READ_SHORT or READ_BAD_LENGTH when the topic length is cut or
// claims too much, READ_BAD_LENGTH for an empty topic or one longer than
// MQTT_TOPIC_MAX, READ_SHORT when a QoS above 0 lacks its identifier.
ReadResult mqtt_publish_parse(const uint8_t* body, int length, int qos, MqttPublishParts* out);

// Writes the remaining-length field: the bytes written (1..4), 0 for a
// length out of range.
int mqtt_length_encode(uint8_t* out, int length);
// One frame of two body pieces (either may be empty) in a new buffer.
Mbuf* mqtt_frame_build(int type, int flags, const void* a, int alen, const void* b, int blen);
// Appends one frame to a queue: 0, or -1 when out of memory.
int mqtt_frame_queue(Mbuf** queue, int type, int flags, const void* body, int length);

// 1 when the topic matches the filter, level by level.
int mqtt_topic_match(const char* topic, const char* filter);
// Splits text at '/' in place into at most max levels (the last keeps the
// rest); the count, 0 for an empty text.
int mqtt_topic_split(char* text, char** levels, int max);

// The PUBLISH body: topic length, topic, packet identifier (QoS > 0),
// payload. Null for a negative length or a topic too long.
Mbuf* mqtt_publish_frame(const char* topic, const void* data, int length, int qos, int retain);
// The next packet identifier of the node's own PUBLISH frames and of its
// SUBSCRIBE/UNSUBSCRIBE frames: 1..65535, never 0.
uint16_t mqtt_next_publish_id();
uint16_t mqtt_next_subscribe_id();

// CONNECT (clean session, no will or credentials) of the node's clients;
// the frame's length. buffer >= 64 bytes.
int mqtt_connect_frame(uint8_t* buffer, uint32_t client_number, int keep_alive);
int mqtt_subscribe_frame(const char* filter, int qos, Mbuf** queue);
int mqtt_unsubscribe_frame(const char* filter, Mbuf** queue);

// ---- The broker (mqtt_broker.cpp) ----

// Bytes one broker session may have waiting for its client; what comes
// beyond is dropped for it and counted.
constexpr int MQTT_SESSION_QUEUE_MAX = 1 << 20;
// Filters one session may hold, and filters in one SUBSCRIBE.
constexpr int MQTT_SESSION_FILTERS_MAX = 1024;
constexpr int MQTT_SUBSCRIBE_FILTERS_MAX = 509;
// Retained messages kept at once (the oldest goes first) and their age limit.
constexpr int MQTT_RETAINED_MAX = 1024;
constexpr int MQTT_RETAINED_AGE = 14400;
// Bytes of retained messages kept at once, and what one untrusted address
// may hold of the table: past its share a sender's own oldest goes, so one
// stranger publishing under ever new topics cannot push out the others'.
constexpr int32_t MQTT_RETAINED_BYTES_MAX = 8 << 20;
constexpr int MQTT_RETAINED_PER_SOURCE = 64;
constexpr int32_t MQTT_RETAINED_SOURCE_BYTES = 256 << 10;

struct MqttSession {
    Session* session;
    MqttReader reader;
    Mbuf* out;         // complete frames waiting for the client
    int32_t out_bytes; // bytes in out
    Mbuf* subs;        // one buffer per filter: QoS byte (bit 7: retained due), filter, NUL
    int32_t sub_count;
    int32_t keep_alive;
    uint32_t addr;    // the client's address, 0 over NET/ROM
    uint8_t host_tcp; // on a host socket: may follow the raw frame feeds
    uint8_t closing;  // end once the output has gone
};

// Start of the broker service: KD_MQTT, or KD_CLOS without memory.
int mqtt_session_start(Session* s, int service, const StreamStatus* st);
int mqtt_session_poll(Session*, void* data);
void mqtt_session_close(void* data);
// Queues a PUBLISH with the body to every session with a matching filter.
void mqtt_distribute(const char* topic, const uint8_t* body, int length, int flags);
// The same with another body (null: none) for the sessions that logged in
// as the sysop; both name the same topic.
void mqtt_distribute_by_level(const char* topic, const uint8_t* open, int open_length,
                              const uint8_t* sysop, int sysop_length, int flags);
// Queues a frame for one session, within its bound: 0 or -1.
int mqtt_session_queue(MqttSession* m, Mbuf* frame);

struct MqttRetained {
    MqttRetained* prev;
    MqttRetained* next;
    char* topic;
    uint8_t* body;
    int32_t length;
    int32_t qos;
    int64_t stored;  // wall clock, seconds
    uint32_t source; // the untrusted address that stored it; 0: none
};
extern MqttRetained* g_mqtt_retained;
int mqtt_retained_count();
int32_t mqtt_retained_bytes();
// Stores (or replaces) the retained message of the topic for the address
// that sent it (0: the node, a trusted address or no address: no share).
void mqtt_retained_store(const char* topic, const uint8_t* body, int length, int flags,
                         uint32_t source);
MqttRetained* mqtt_retained_find(const char* topic);
void mqtt_retained_remove(const char* topic);
void mqtt_retained_expire(int seconds);
void mqtt_retained_free_all();
// Queues every retained message whose topic matches the filter.
void mqtt_retained_send(MqttSession* m, const char* filter, int granted);
void mqtt_sys_publish();
// Recomputes the feed switches and the subscription counters.
void mqtt_feeds_update();
int mqtt_feed_dir(const char* word);
void mqtt_feed_set(const char* kind, int bits);
// Whether the raw and decoded frame feeds are what the topic carries: such
// topics go only to clients on host sockets, never back into the node.
bool mqtt_topic_is_feed(const char* topic);

// ---- Publishing (mqtt_publish.cpp) ----

int mqtt_publish_qos(const char* topic, const void* data, int length, int qos, int retain);
int mqtt_publish_text(const char* topic, const char* text);
int mqtt_publish_event(const char* name, const char* key, const char* value);
int mqtt_publish_status(int online);
// To the requester only: the broker client m, else (a shell command, a REST
// caller) written to os.
int mqtt_publish_session(MqttSession* m, Out* os, const char* topic, const void* data, int length,
                         int retain);
int mqtt_inject(const JsonNode* json);
// Installs the publisher every layer calls (base/publish.h).
void mqtt_publish_install();

// ---- Requests (mqtt_request.cpp) ----

// A PUBLISH from the broker client m: 0, or a negative ReadResult
// (base/reader.h) naming what is malformed.
int mqtt_publish_rcvd(MqttSession* m, const uint8_t* body, int length, int flags);
// level: what the sender has proved (put topics need a sysop). Status
// documents go to the requester (m, else os).
int mqtt_get_put(MqttSession* m, Out* os, const char* topic, const uint8_t* payload, int length,
                 int level);
void mqtt_status_publish(MqttSession* m, Out* os, int count, char** levels);
void mqtt_config_publish();
int mqtt_node_info_json(JsonNode* object);

// Status documents of the modules: fills root (array or object) from the
// levels from the name on. Negative on failure. caller is the session that
// asks (the client's, or the one of the command or REST request; null
// without one), here and for a put command.
using MqttGetter = int (*)(Session* caller, JsonNode* root, int count, char** levels);
// A module's put command for a flat JSON object (name/value pairs).
using MqttPutHandler = int (*)(Session* caller, int count, char** names, char** values);
// Modules above the broker fill their rows at start-up: 0, or -1 for a
// name that has no row.
int mqtt_getter_set(const char* name, MqttGetter getter);
int mqtt_put_set(const char* kind, MqttPutHandler handler);

// ---- Upstream client (mqtt_uplink.cpp) ----

// The 30-second housekeeping, and the stop at shutdown.
void mqtt_client_start();
void mqtt_client_stop();
bool mqtt_uplink_running();
int mqtt_uplink_queue(Mbuf* frame);
int mqtt_uplink_queued();

// ---- The MQTT command (mqtt_client.cpp) ----

int mqtt_cmd(CmdCtx& ctx, int argc, char** argv);

// ---- The REST resource (mqtt_api.cpp) ----

// Start-up: the broker service, the publisher, the resource and the
// statistics hooks.
void mqtt_install();
