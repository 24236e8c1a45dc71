// The broker: one session per client connection, its filters, the
// distribution of messages to the sessions whose filters match, retained
// messages and the system topics.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/authz.h"
#include "base/command.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/runtime.h"
#include "base/mem.h"
#include "base/publish.h"
#include "base/reader.h"
#include "base/settings.h"
#include "base/timer.h"
#include "base/util.h"
#include "mqtt/mqtt.h"
#include "net/acl.h"
#include "net/net.h"
#include "platform/platform.h"
#include "session/login_throttle.h"
#include "session/passwd.h"
#include "session/session.h"

MqttRetained* g_mqtt_retained;

namespace {
int64_t s_last_sys;

int get16(const uint8_t* p) {
    return (p[0] << 8) | p[1];
}

int64_t now_s() {
    return static_cast<int64_t>(g_node_time);
}

void count_sent(int bytes) {
    g_mqtt_counters.pkts_sent++;
    g_mqtt_counters.bytes_sent += static_cast<uint32_t>(bytes);
}

int queue_reply(MqttSession* m, int type, int flags, const uint8_t* body, int length) {
    Mbuf* f = mqtt_frame_build(type, flags, body, length, nullptr, 0);
    if (!f) return -1;
    int n = f->count;
    if (mqtt_session_queue(m, f) < 0) return -1;
    count_sent(n);
    return 0;
}

// The sysop check of a client's credentials, as for the web's Basic
// authentication: a PASSWORD.SYS entry, from an address that may use it.
bool sysop_credentials(const MqttSession* m, const uint8_t* user, int ulen, const uint8_t* pass,
                       int plen) {
    if (ulen <= 0 || ulen > PASSWD_NAME_MAX || plen <= 0 || plen > PASSWD_PASS_MAX) return false;
    char name[PASSWD_NAME_MAX + 1];
    char given[PASSWD_PASS_MAX + 1];
    std::memcpy(name, user, static_cast<size_t>(ulen));
    name[ulen] = 0;
    std::memcpy(given, pass, static_cast<size_t>(plen));
    given[plen] = 0;
    if (std::strlen(name) != static_cast<size_t>(ulen) ||
        std::strlen(given) != static_cast<size_t>(plen))
        return false;
    char expected[PASSWD_PASS_MAX + 1];
    if (!passwd_lookup(name, expected, sizeof expected, true)) return false;
    return strcasecmp(expected, given) == 0 && !login_password_refused(m->addr);
}

int connect_rcvd(MqttSession* m, const uint8_t* body, int length, int flags) {
    Session* s = m->session;
    int n = s->number;
    if (flags != 0) {
        log_printf(LOG_MQTT, LVL_NOTICE, "%d bad flags %d  [3.1.4-1]", n, flags);
        return -1;
    }
    Reader rd;
    reader_init(&rd, body, length);
    const uint8_t* field;
    int size;
    if (reader_field16(&rd, &field, &size) != READ_OK || size != 4 ||
        std::memcmp(field, "MQTT", 4) != 0) {
        log_printf(LOG_MQTT, LVL_NOTICE, "%d bad protocol name [3.1.2-1]", n);
        return -1;
    }
    uint8_t level;
    if (reader_u8(&rd, &level) != READ_OK || level != 4) {
        // The client learns why: it may retry with the level the node speaks.
        log_printf(LOG_MQTT, LVL_NOTICE, "%d bad protocol level (%d) [3.1.2-2]", n,
                   rd.error != READ_OK ? -1 : level);
        const uint8_t refuse[2] = {0, 1};
        queue_reply(m, MQ_CONNACK, 0, refuse, 2);
        m->closing = 1;
        return 0;
    }
    uint8_t cflags;
    if (reader_u8(&rd, &cflags) != READ_OK || (cflags & 1)) {
        log_printf(LOG_MQTT, LVL_NOTICE, "%d error [3.1.2-2]", n);
        return -1;
    }
    uint16_t keep_alive;
    if (reader_u16be(&rd, &keep_alive) != READ_OK) {
        log_printf(LOG_MQTT, LVL_NOTICE, "%d error [3.1.3-3]", n);
        return -1;
    }
    m->keep_alive = keep_alive;
    if (reader_field16(&rd, &field, &size) != READ_OK) {
        log_printf(LOG_MQTT, LVL_NOTICE, "%d client id length error", n);
        return -1;
    }
    if (cflags & 0x04) {
        if (reader_field16(&rd, &field, &size) != READ_OK) {
            log_printf(LOG_MQTT, LVL_NOTICE, "%d will topic length error", n);
            return -1;
        }
        if (reader_field16(&rd, &field, &size) != READ_OK) {
            log_printf(LOG_MQTT, LVL_NOTICE, "%d will message length error", n);
            return -1;
        }
    }
    const uint8_t* user = nullptr;
    const uint8_t* pass = nullptr;
    int ulen = 0, plen = 0;
    if ((cflags & 0x80) && reader_field16(&rd, &user, &ulen) != READ_OK) {
        log_printf(LOG_MQTT, LVL_NOTICE, "%d username length error", n);
        return -1;
    }
    if ((cflags & 0x40) && reader_field16(&rd, &pass, &plen) != READ_OK) {
        log_printf(LOG_MQTT, LVL_NOTICE, "%d password length error", n);
        return -1;
    }
    if (reader_left(&rd) != 0) {
        log_printf(LOG_MQTT, LVL_NOTICE, "%d length error (remlen=%d)", n, length);
        return -1;
    }
    // Credentials are optional; they only raise what the client may do.
    s->level = LEVEL_GUEST;
    if (user || pass) {
        if (sysop_credentials(m, user, ulen, pass, plen)) {
            s->level = LEVEL_SYSOP;
            login_throttle_passed(s, m->addr);
        } else {
            log_printf(LOG_MQTT, LVL_NOTICE, "%d credentials refused", n);
            if (m->addr) login_throttle_failed(m->addr);
        }
    }
    // Without a password the client is anonymous: when anonymous sessions
    // hold their half of the pool it is told the server is unavailable.
    if (!s->proved && !login_share_anonymous(s)) {
        const uint8_t busy[2] = {0, 3};
        queue_reply(m, MQ_CONNACK, 0, busy, 2);
        m->closing = 1;
        log_printf(LOG_MQTT, LVL_DEBUG, "%d sent CONNACK %d", n, 3);
        return 0;
    }
    sess_login_done(s);
    const uint8_t ack[2] = {0, 0};
    queue_reply(m, MQ_CONNACK, 0, ack, 2);
    log_printf(LOG_MQTT, LVL_DEBUG, "%d sent CONNACK %d", n, 0);
    return 0;
}

Mbuf* find_sub(MqttSession* m, const char* filter) {
    for (Mbuf* b = m->subs; b; b = b->next)
        if (!std::strcmp(reinterpret_cast<const char*>(b->data + 1), filter)) return b;
    return nullptr;
}

// A filter a client may hold: wildcards stand alone in their level and
// '#' only at the end.
bool filter_valid(const char* f, int len) {
    if (len <= 0) return false;
    for (int i = 0; i < len; i++) {
        char c = f[i];
        if (c == 0) return false;
        if (c != '+' && c != '#') continue;
        if (i > 0 && f[i - 1] != '/') return false;
        if (c == '+' && i + 1 < len && f[i + 1] != '/') return false;
        if (c == '#' && i + 1 != len) return false;
    }
    return true;
}

int subscribe_rcvd(MqttSession* m, const uint8_t* body, int length, int flags) {
    int n = m->session->number;
    if (flags != 2) {
        log_printf(LOG_MQTT, LVL_NOTICE, "%d bad flags %d (3.8.1-1)", n, flags);
        return -1;
    }
    if (length <= 4) {
        log_printf(LOG_MQTT, LVL_NOTICE, "%d too short", n);
        return -1;
    }
    Reader rd;
    reader_init(&rd, body, length);
    uint8_t ack[2 + MQTT_SUBSCRIBE_FILTERS_MAX];
    reader_copy(&rd, ack, 2); // the packet identifier, there by the length check
    int acked = 2;
    bool saved = false;
    int rc = 0;
    while (reader_left(&rd) > 0) {
        const uint8_t* field;
        int size;
        uint8_t qos;
        if (reader_field16(&rd, &field, &size) != READ_OK || reader_u8(&rd, &qos) != READ_OK) {
            log_printf(LOG_MQTT, LVL_NOTICE, "%d  malformed sub packet", n);
            rc = -1;
            break;
        }
        if (qos > 2) {
            log_printf(LOG_MQTT, LVL_NOTICE, "%d Illegal QOS", n);
            rc = -1;
            break;
        }
        if (acked >= 2 + MQTT_SUBSCRIBE_FILTERS_MAX) {
            log_printf(LOG_MQTT, LVL_NOTICE, "%d too many topics!", n);
            rc = -1;
            break;
        }
        int granted = qos > 1 ? 1 : qos;
        if (!filter_valid(reinterpret_cast<const char*>(field), size)) {
            // Refused alone: the client learns it from the return code.
            ack[acked++] = 0x80;
            continue;
        }
        Mbuf* b = mbuf_alloc(size + 2);
        if (!b) {
            log_printf(LOG_MQTT, LVL_WARNING, "%d can't allocate %d bytes for topic", n, size + 2);
            rc = -1;
            break;
        }
        b->data[0] = static_cast<uint8_t>(granted | 0x80);
        std::memcpy(b->data + 1, field, static_cast<size_t>(size));
        b->data[size + 1] = 0;
        b->count = size + 2;
        const char* text = reinterpret_cast<const char*>(b->data + 1);
        if (Mbuf* old = find_sub(m, text)) {
            log_printf(LOG_MQTT, LVL_DEBUG, "%d Duplicate topic: %s", n, text);
            list_remove(&m->subs, old);
            mbuf_free(old);
            m->sub_count--;
        }
        if (m->sub_count >= MQTT_SESSION_FILTERS_MAX) {
            mbuf_free(b);
            log_printf(LOG_MQTT, LVL_NOTICE, "%d too many topics!", n);
            rc = -1;
            break;
        }
        list_append(&m->subs, b);
        m->sub_count++;
        saved = true;
        log_printf(LOG_MQTT, LVL_DEBUG, "%d Topic %s saved", n, text);
        ack[acked++] = static_cast<uint8_t>(granted);
    }
    if (saved) mqtt_feeds_update();
    if (rc < 0) return -1;
    queue_reply(m, MQ_SUBACK, 0, ack, acked);
    for (Mbuf* b = m->subs; b; b = b->next) {
        if (!(b->data[0] & 0x80)) continue;
        b->data[0] &= 0x7F;
        mqtt_retained_send(m, reinterpret_cast<const char*>(b->data + 1), b->data[0] & 3);
    }
    return 0;
}

int unsubscribe_rcvd(MqttSession* m, const uint8_t* body, int length, int flags) {
    int n = m->session->number;
    if (flags != 2 || length <= 4) return -1;
    Reader rd;
    reader_init(&rd, body, length);
    reader_skip(&rd, 2); // the packet identifier, there by the length check
    bool removed = false;
    int rc = 0;
    while (reader_left(&rd) > 0) {
        const uint8_t* field;
        int size;
        if (reader_field16(&rd, &field, &size) != READ_OK) {
            log_printf(LOG_MQTT, LVL_NOTICE, "%d malformed unsub packet", n);
            rc = -1;
            break;
        }
        char filter[1024];
        if (size >= static_cast<int>(sizeof filter)) continue;
        std::memcpy(filter, field, static_cast<size_t>(size));
        filter[size] = 0;
        if (Mbuf* b = find_sub(m, filter)) {
            log_printf(LOG_MQTT, LVL_DEBUG, "%d Removing topic: %s", n, filter);
            list_remove(&m->subs, b);
            mbuf_free(b);
            m->sub_count--;
            removed = true;
        }
    }
    if (removed) mqtt_feeds_update();
    if (rc < 0) return -1;
    queue_reply(m, MQ_UNSUBACK, 0, body, 2);
    return 0;
}

int dispatch(MqttSession* m, const uint8_t* body, int length, int type, int flags) {
    Session* s = m->session;
    s->last_activity = static_cast<int32_t>(g_node_time);
    log_printf(LOG_MQTT, LVL_DEBUG, "%d srv rcvd %s, flags %d, length %d", s->number,
               mqtt_frame_name(type), flags, length);
    switch (type) {
    case MQ_CONNECT:
        return connect_rcvd(m, body, length, flags);
    case MQ_PUBLISH:
        g_mqtt_counters.msgs_rcvd++;
        return mqtt_publish_rcvd(m, body, length, flags) < 0 ? -1 : 0;
    case MQ_PUBREL:
        // The second half of a QoS 2 exchange: the message went out when
        // it arrived, so PUBCOMP closes it.
        if (length != 2) return -1;
        return queue_reply(m, MQ_PUBCOMP, 0, body, 2) < 0 ? 0 : 0;
    case MQ_SUBSCRIBE:
        return subscribe_rcvd(m, body, length, flags);
    case MQ_UNSUBSCRIBE:
        return unsubscribe_rcvd(m, body, length, flags);
    case MQ_PINGREQ:
        queue_reply(m, MQ_PINGRESP, 0, nullptr, 0);
        return 0;
    case MQ_DISCONNECT:
        return -1;
    case 0:
    case 15:
        log_printf(LOG_MQTT, LVL_NOTICE, "%d Srv: Illegal frametype!", s->number);
        return -1;
    default:
        return 0;
    }
}

// Writes queued frames while the connection takes them.
void flush(MqttSession* m) {
    Stream* st = &m->session->uplink;
    while (m->out) {
        if (!(stream_poll(st) & SP_ROOM)) break;
        Mbuf* f = static_cast<Mbuf*>(list_pop(&m->out));
        int count = f->count;
        if (stream_send(f, st) < 0) {
            list_push_front(&m->out, f);
            break;
        }
        m->out_bytes -= count;
        g_mqtt_counters.frames_queued--;
    }
}

bool is_broker(const Session* s) {
    return s->kind == KD_MQTT && s->app_data && s->poll_hook == mqtt_session_poll;
}

int32_t s_retained_bytes;

void retained_free(MqttRetained* r) {
    s_retained_bytes -= r->length;
    mem_free(r->topic);
    mem_free(r->body);
    mem_free(r);
    g_mqtt_counters.retained--;
}

constexpr const char* k_feed_kinds[] = {"kiss", "kissmon", "ax25",   "axmon", "nr3a",   "nr3amon",
                                        "nr3b", "nr3bmon", "nr4mon", "ipv4",  "ip4mon", "udpmon"};
static_assert(sizeof k_feed_kinds / sizeof k_feed_kinds[0] == MQTT_FEED_UDPMON + 1);
} // namespace

bool mqtt_topic_is_feed(const char* topic) {
    if (strncasecmp(topic, "quarnel/", 8) != 0) return false;
    const char* kind = topic + 8;
    const char* end = std::strchr(kind, '/');
    size_t len = end ? static_cast<size_t>(end - kind) : std::strlen(kind);
    if (len == 7 && !std::strncmp(kind, "L2Trace", 7)) return true;
    for (const char* k : k_feed_kinds)
        if (std::strlen(k) == len && !strncasecmp(kind, k, len)) return true;
    return false;
}

int mqtt_session_queue(MqttSession* m, Mbuf* frame) {
    if (m->out_bytes + frame->count > MQTT_SESSION_QUEUE_MAX) {
        mbuf_free(frame);
        g_mqtt_counters.dropped++;
        return -1;
    }
    m->out_bytes += frame->count;
    list_append(&m->out, frame);
    g_mqtt_counters.frames_queued++;
    sess_wake(m->session);
    return 0;
}

namespace {
// A stranger's address gets the first few of these lines a minute and a
// count of the rest: a flood of connections would write one each.
void log_started(int number, uint32_t addr) {
    static const char k_started = 0;
    constexpr uint32_t k_lines_a_minute = 30;
    char line[40];
    std::snprintf(line, sizeof line, "%d Server started", number);
    char source[16];
    ip_ntoa(source, addr);
    if (!addr || acl_addr_trusted(addr) ||
        log_repeat_check_burst(LOG_MQTT, LVL_INFO, &k_started, source, line, k_lines_a_minute))
        log_printf(LOG_MQTT, LVL_INFO, "%s", line);
}
} // namespace

int mqtt_session_start(Session* s, int, const StreamStatus*) {
    MqttSession* m = mem_new<MqttSession>();
    if (!m) return KD_CLOS;
    std::memset(m, 0, sizeof *m);
    m->session = s;
    mqtt_reader_init(&m->reader);
    m->host_tcp = s->uplink.kind == SK_TCP && s->uplink.handle >= TSOCK_HOST_BASE;
    if (stream_is_tcp(s->uplink.kind)) {
        char host[sizeof s->uplink.name];
        util_strncpy(host, s->uplink.name, sizeof host - 1);
        if (char* colon = std::strchr(host, ':')) *colon = 0;
        m->addr = ip_aton(host);
    }
    s->level = LEVEL_GUEST;
    s->app_data = m;
    log_started(s->number, m->addr);
    g_mqtt_counters.clients_now++;
    g_mqtt_counters.clients_total++;
    if (g_mqtt_counters.clients_now > g_mqtt_counters.clients_peak)
        g_mqtt_counters.clients_peak = g_mqtt_counters.clients_now;
    return KD_MQTT;
}

int mqtt_session_poll(Session*, void* data) {
    MqttSession* m = static_cast<MqttSession*>(data);
    Stream* st = &m->session->uplink;
    int rc = 0;
    while (!m->closing) {
        int ch = stream_get_byte(st);
        if (ch < 0) break;
        g_mqtt_counters.bytes_rcvd++;
        int r = mqtt_reader_feed(&m->reader, static_cast<uint8_t>(ch));
        if (r == 0) continue;
        if (r < 0) {
            log_printf(LOG_MQTT, LVL_NOTICE, "%d srv frm err", m->session->number);
            rc = -1;
            break;
        }
        g_mqtt_counters.pkts_rcvd++;
        MqttReader* rd = &m->reader;
        int type = rd->frame[0] >> 4;
        rc = dispatch(m, rd->frame + rd->header, rd->remaining, type, rd->frame[0] & 15);
        mqtt_reader_reset(rd);
        if (rc < 0) break;
    }
    flush(m);
    if (rc == 0 && m->closing && !m->out) rc = -1;
    if (rc == 0 && now_s() - s_last_sys > 60) {
        s_last_sys = now_s();
        mqtt_sys_publish();
        flush(m);
    }
    return rc;
}

void mqtt_session_close(void* data) {
    MqttSession* m = static_cast<MqttSession*>(data);
    if (!m) return;
    mqtt_reader_reset(&m->reader);
    g_mqtt_counters.frames_queued -= static_cast<uint32_t>(list_count(m->out));
    mbuf_free_chain(&m->out);
    mbuf_free_chain(&m->subs);
    m->sub_count = 0;
    // The session no longer counts among the subscribers.
    m->session->poll_hook = nullptr;
    mqtt_feeds_update();
    if (g_mqtt_counters.clients_now > 0) g_mqtt_counters.clients_now--;
}

void mqtt_distribute(const char* topic, const uint8_t* body, int length, int flags) {
    mqtt_distribute_by_level(topic, body, length, nullptr, 0, flags);
}

void mqtt_distribute_by_level(const char* topic, const uint8_t* open, int open_length,
                              const uint8_t* sysop, int sysop_length, int flags) {
    int qos = (flags >> 1) & 3;
    bool feed = mqtt_topic_is_feed(topic);
    for (Session* s = g_sessions; s; s = list_next(s)) {
        if (!is_broker(s)) continue;
        MqttSession* m = static_cast<MqttSession*>(s->app_data);
        if (feed && !m->host_tcp) continue;
        bool whole = sysop && authz_may_see_addresses(s->level);
        const uint8_t* body = whole ? sysop : open;
        int length = whole ? sysop_length : open_length;
        int tlen = 2 + get16(body);
        for (Mbuf* b = m->subs; b; b = b->next) {
            if (!mqtt_topic_match(topic, reinterpret_cast<const char*>(b->data + 1))) continue;
            int q = qos < (b->data[0] & 3) ? qos : (b->data[0] & 3);
            Mbuf* f;
            // At QoS 0 the packet identifier a message came with is left out.
            if (q == 0 && qos > 0)
                f = mqtt_frame_build(MQ_PUBLISH, 0, body, tlen, body + tlen + 2, length - tlen - 2);
            else
                f = mqtt_frame_build(MQ_PUBLISH, q * 2, body, length, nullptr, 0);
            if (f) {
                int n = f->count;
                if (mqtt_session_queue(m, f) == 0) {
                    count_sent(n);
                    g_mqtt_counters.msgs_sent++;
                }
            }
            break;
        }
    }
}

int mqtt_retained_count() {
    return static_cast<int>(g_mqtt_counters.retained);
}

MqttRetained* mqtt_retained_find(const char* topic) {
    for (MqttRetained* r = g_mqtt_retained; r; r = r->next)
        if (!std::strcmp(r->topic, topic)) return r;
    return nullptr;
}

int32_t mqtt_retained_bytes() {
    return s_retained_bytes;
}

namespace {
// The oldest record other than `keep`, of the source (any source: 0).
MqttRetained* retained_oldest(uint32_t source, const MqttRetained* keep) {
    MqttRetained* oldest = nullptr;
    for (MqttRetained* r = g_mqtt_retained; r; r = r->next)
        if (r != keep && (!source || r->source == source)) oldest = r;
    return oldest;
}

// Frees the oldest records (of the source; any source: 0) until `records`
// more and `bytes` more fit under the bounds.
void retained_make_room(uint32_t source, const MqttRetained* keep, int records, int32_t bytes,
                        int max_records, int32_t max_bytes) {
    for (;;) {
        int n = 0;
        int32_t held = 0;
        for (const MqttRetained* r = g_mqtt_retained; r; r = r->next)
            if (!source || r->source == source) {
                n++;
                held += r->length;
            }
        if (n + records <= max_records && held + bytes <= max_bytes) return;
        MqttRetained* oldest = retained_oldest(source, keep);
        if (!oldest) return;
        list_remove(&g_mqtt_retained, oldest);
        retained_free(oldest);
    }
}
} // namespace

void mqtt_retained_store(const char* topic, const uint8_t* body, int length, int flags,
                         uint32_t source) {
    MqttRetained* r = mqtt_retained_find(topic);
    // The table is bounded in records and bytes, and so is what one
    // untrusted address holds of it: the oldest makes room.
    int added = r ? 0 : 1;
    int32_t grown = length - (r ? r->length : 0);
    if (source && r && r->source != source) {
        added = 1; // taken over: it counts against the new sender's share
        grown = length;
    }
    if (source)
        retained_make_room(source, r, added, grown, MQTT_RETAINED_PER_SOURCE,
                           MQTT_RETAINED_SOURCE_BYTES);
    retained_make_room(0, r, r ? 0 : 1, length - (r ? r->length : 0), MQTT_RETAINED_MAX,
                       MQTT_RETAINED_BYTES_MAX);
    if (!r) {
        r = mem_new<MqttRetained>();
        if (!r) return;
        std::memset(r, 0, sizeof *r);
        r->topic = mem_strdup(topic);
        if (!r->topic) {
            mem_free(r);
            return;
        }
        g_mqtt_counters.retained++;
    } else {
        list_remove(&g_mqtt_retained, r); // newest again: the last to go
    }
    list_push_front(&g_mqtt_retained, r);
    mem_free(r->body);
    s_retained_bytes -= r->length;
    r->length = 0;
    r->body = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(length)));
    if (!r->body) {
        list_remove(&g_mqtt_retained, r);
        retained_free(r);
        return;
    }
    std::memcpy(r->body, body, static_cast<size_t>(length));
    r->length = length;
    s_retained_bytes += length;
    r->qos = (flags >> 1) & 3;
    r->stored = now_s();
    r->source = source;
}

void mqtt_retained_remove(const char* topic) {
    if (MqttRetained* r = mqtt_retained_find(topic)) {
        log_printf(LOG_MQTT, LVL_DEBUG, "Removing retained msg for topic %s", topic);
        list_remove(&g_mqtt_retained, r);
        retained_free(r);
    }
}

void mqtt_retained_expire(int seconds) {
    int64_t now = now_s();
    for (MqttRetained* r = g_mqtt_retained; r;) {
        MqttRetained* next = r->next;
        if (now - r->stored >= seconds) {
            log_printf(LOG_MQTT, LVL_DEBUG, "Expiring retained msg for topic %s", r->topic);
            list_remove(&g_mqtt_retained, r);
            retained_free(r);
        }
        r = next;
    }
}

void mqtt_retained_free_all() {
    while (MqttRetained* r = static_cast<MqttRetained*>(list_pop(&g_mqtt_retained)))
        retained_free(r);
}

void mqtt_retained_send(MqttSession* m, const char* filter, int granted) {
    for (MqttRetained* r = g_mqtt_retained; r; r = r->next) {
        if (!mqtt_topic_match(r->topic, filter)) continue;
        if (mqtt_topic_is_feed(r->topic) && !m->host_tcp) continue;
        int q = r->qos < granted ? r->qos : granted;
        int tlen = 2 + get16(r->body);
        Mbuf* f;
        if (q == 0 && r->qos > 0)
            f = mqtt_frame_build(MQ_PUBLISH, 1, r->body, tlen, r->body + tlen + 2,
                                 r->length - tlen - 2);
        else
            f = mqtt_frame_build(MQ_PUBLISH, q * 2 | 1, r->body, r->length, nullptr, 0);
        if (!f) continue;
        int n = f->count;
        if (mqtt_session_queue(m, f) == 0) {
            count_sent(n);
            g_mqtt_counters.msgs_sent++;
        }
    }
}

void mqtt_sys_publish() {
    char text[64];
    mqtt_publish_text("$SYS/broker/time", util_fmt_rfc822_date(nullptr));
    std::snprintf(text, sizeof text, "%u", g_uptime_seconds);
    mqtt_publish_text("$SYS/broker/uptime", text);
    const struct {
        const char* topic;
        uint32_t value;
    } rows[] = {{"$SYS/broker/clients/connected", g_mqtt_counters.clients_now},
                {"$SYS/broker/load/bytes/sent", g_mqtt_counters.bytes_sent},
                {"$SYS/broker/load/bytes/received", g_mqtt_counters.bytes_rcvd},
                {"$SYS/broker/messages/sent", g_mqtt_counters.msgs_sent},
                {"$SYS/broker/messages/received", g_mqtt_counters.msgs_rcvd}};
    for (const auto& r : rows) {
        std::snprintf(text, sizeof text, "%u", r.value);
        mqtt_publish_text(r.topic, text);
    }
}

int mqtt_feed_dir(const char* word) {
    if (!std::strcmp(word, "rcvd")) return 1;
    if (!std::strcmp(word, "sent")) return 2;
    if (!std::strcmp(word, "#") || !std::strcmp(word, "+")) return 3;
    return 0;
}

void mqtt_feed_set(const char* kind, int bits) {
    for (int i = 0; i <= MQTT_FEED_UDPMON; i++)
        if (!std::strcmp(kind, k_feed_kinds[i]))
            g_mqtt_feed_flags |= static_cast<uint32_t>(bits & 3) << (2 * i);
}

void mqtt_feeds_update() {
    g_mqtt_feed_flags = 0;
    g_mqtt_l2trace = 0;
    g_mqtt_counters.subscribers = 0;
    g_mqtt_counters.num_topics = 0;
    for (Session* s = g_sessions; s; s = list_next(s)) {
        if (!is_broker(s)) continue;
        MqttSession* m = static_cast<MqttSession*>(s->app_data);
        if (m->subs) g_mqtt_counters.subscribers++;
        for (Mbuf* b = m->subs; b; b = b->next) {
            g_mqtt_counters.num_topics++;
            char copy[128];
            util_strncpy(copy, reinterpret_cast<const char*>(b->data + 1), sizeof copy - 1);
            char* levels[10];
            int n = mqtt_topic_split(copy, levels, 10);
            if (n < 3 || std::strcmp(levels[0], "quarnel") != 0 ||
                strcasecmp(levels[2], g_nodecall) != 0)
                continue;
            if (!std::strcmp(levels[1], "L2Trace"))
                g_mqtt_l2trace = 1;
            else if (n >= 4)
                mqtt_feed_set(levels[1], mqtt_feed_dir(levels[3]));
        }
    }
    if (g_mqtt_counters.num_topics > g_mqtt_counters.max_topics)
        g_mqtt_counters.max_topics = g_mqtt_counters.num_topics;
}
