// The MQTT command: a sysop's interactive client on a downlink to a broker
// (TCP on the host stack, or a NET/ROM circuit to another node), whose
// line commands subscribe, publish and ask the far node for status; and
// "MQTT PUB <name>" to see the node's own status answer.
#include <cctype>
#include "base/command.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/reader.h"
#include "base/runtime.h"
#include "base/sockaddr.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "mqtt/mqtt.h"
#include "net/net.h"
#include "session/session.h"

namespace {
constexpr int PING_EVERY_S = 300, KEEP_ALIVE_S = 600;

struct MqttClient {
    Session* session;
    char server[10];
    uint32_t number;
    uint8_t connect_sent;
    MqttReader reader;
    Mbuf* out;
    int64_t last_ping;
};

void queue(MqttClient* c, Mbuf* f) {
    if (f) list_append(&c->out, f);
}

void flush(MqttClient* c) {
    Stream* st = &c->session->downlink;
    while (c->out && (stream_poll(st) & SP_ROOM)) {
        Mbuf* f = static_cast<Mbuf*>(list_pop(&c->out));
        if (stream_send(f, st) < 0) {
            list_push_front(&c->out, f);
            break;
        }
    }
}

// A PUBLISH from the broker, shown to the user: a negative ReadResult for a
// malformed one.
int show_publish(MqttClient* c, const uint8_t* body, int length, int flags) {
    if (length <= 2) return READ_SHORT;
    int qos = (flags >> 1) & 3;
    MqttPublishParts parts;
    if (ReadResult got = mqtt_publish_parse(body, length, qos, &parts); got != READ_OK) return got;
    int tlen = parts.topic_len;
    uint16_t id = parts.id;
    char topic[MQTT_TOPIC_MAX + 1];
    std::memcpy(topic, parts.topic, static_cast<size_t>(tlen));
    topic[tlen] = 0;
    const uint8_t* payload = parts.payload;
    int plen = parts.payload_len;
    Session* s = c->session;
    sess_printf_to(s, "\rTopic: %s, len %d", topic, plen);
    if (qos) sess_printf_to(s, ", id=%d", id);
    sess_puts_to("\r", s);
    // Raw frames and datagrams would put binary on the user's terminal.
    char copy[MQTT_TOPIC_MAX + 1];
    std::memcpy(copy, topic, sizeof copy);
    char* levels[5];
    int n = mqtt_topic_split(copy, levels, 5);
    if (n > 3) {
        for (const char* raw : {"kiss", "ax25", "nr3b", "ipv4"})
            if (!std::strcmp(levels[3], raw)) return 0;
    }
    for (int i = 0; i < plen; i++) {
        int ch = payload[i];
        // Text from the network goes to the terminal without control codes.
        sess_putc_to(ch < 32 && ch != '\r' && ch != '\n' ? '.' : ch, s);
    }
    sess_puts_to("\r", s);
    return 0;
}

int frame_rcvd(MqttClient* c, const uint8_t* frame, int header, int remaining) {
    int type = frame[0] >> 4;
    const uint8_t* body = frame + header;
    int n = c->session->number;
    Reader rd;
    reader_init(&rd, body, remaining);
    uint16_t id = 0; // 0 when the frame has none
    reader_u16be(&rd, &id);
    switch (type) {
    case 0:
        log_printf(LOG_MQTT, LVL_NOTICE, "%d cli rcvd Illegal frametype (%d)", n, type);
        return -1;
    case MQ_CONNACK:
        log_printf(LOG_MQTT, LVL_DEBUG, "%d cli rcvd connack, result %d", n,
                   remaining >= 2 ? body[1] : -1);
        return 0;
    case MQ_PUBLISH:
        return show_publish(c, body, remaining, frame[0] & 15);
    case MQ_PUBACK:
        if (id) log_printf(LOG_MQTT, LVL_DEBUG, "%d cli rcvd puback for id [%d]", n, id);
        return 0;
    case MQ_SUBACK:
        sess_printf_to(c->session, "Sub ack [%d]\r", id);
        return 0;
    case MQ_UNSUBACK:
        sess_printf_to(c->session, "Unsub ack [%d]\r", id);
        return 0;
    default:
        log_printf(LOG_MQTT, LVL_DEBUG, "%d cli rcvd %s", n, mqtt_frame_name(type));
        return 0;
    }
}

int receive(MqttClient* c) {
    Stream* st = &c->session->downlink;
    for (;;) {
        int ch = stream_get_byte(st);
        if (ch < 0) return 0;
        int r = mqtt_reader_feed(&c->reader, static_cast<uint8_t>(ch));
        if (r == 0) continue;
        if (r < 0) {
            log_printf(LOG_MQTT, LVL_NOTICE, "%d cli frm err", c->session->number);
            return -1;
        }
        int rc = frame_rcvd(c, c->reader.frame, c->reader.header, c->reader.remaining);
        mqtt_reader_reset(&c->reader);
        if (rc < 0) return -1;
    }
}

bool word_is(const char* word, const char* name, size_t letters) {
    return std::strlen(word) >= letters && strncasecmp(word, name, letters) == 0;
}

void help(Session* s, int argc, char** argv) {
    if (argc < 2) {
        sess_puts_to("Commands: BYE, DISC, GET, SUB[scribe], PUB[list], UNSUB[scribe]\r", s);
        return;
    }
    switch (std::toupper(static_cast<unsigned char>(argv[1][0]))) {
    case 'B':
        sess_puts_to("BYE - Disconnect\r", s);
        break;
    case 'D':
        sess_puts_to("DISC[onnect]\r", s);
        break;
    case 'G':
        sess_puts_to("GET <topic>", s);
        break;
    case 'P':
        sess_puts_to("PUT <topic>", s);
        break;
    case 'S':
        sess_puts_to("SUB[scribe] <topic>", s);
        break;
    case 'U':
        sess_puts_to("UNSUB[scribe] <topic>\r", s);
        break;
    default:
        break;
    }
}

// One line the user typed: -1 ends the session.
int command(MqttClient* c, char* line) {
    Session* s = c->session;
    char shown[STREAM_LINE_MAX + 8];
    log_printf(LOG_MQTT, LVL_DEBUG, "%d U %s", s->number, sess_line_shown(s, shown, sizeof shown));
    ArgWords<20> argv = {}; // the entries past the last word stay null
    int argc = 0;
    for (char* p = std::strtok(line, " \t"); p && argc < 20; p = std::strtok(nullptr, " \t"))
        argv[argc++] = p;
    if (argc == 0) return 0;
    if (word_is(argv[0], "DISC", 4) || !strcasecmp(argv[0], "BYE")) return -1;
    if (argv[0][0] == '?' || std::toupper(static_cast<unsigned char>(argv[0][0])) == 'H') {
        help(s, argc, argv);
        return 0;
    }
    if (argc < 2) return 0;
    char topic[MQTT_TOPIC_MAX + 1];
    if (word_is(argv[0], "GET", 3)) {
        std::snprintf(topic, sizeof topic, "quarnel/get/%s/%s", c->server, argv[1]);
        Mbuf* body = mqtt_publish_frame(topic, "", 0, 0, 0);
        if (body) queue(c, mqtt_frame_build(MQ_PUBLISH, 0, body->data, body->count, nullptr, 0));
        mbuf_free(body);
    } else if (word_is(argv[0], "SUB", 3)) {
        mqtt_subscribe_frame(argv[1], 0, &c->out);
    } else if (word_is(argv[0], "UNSUB", 5)) {
        mqtt_unsubscribe_frame(argv[1], &c->out);
    } else if (word_is(argv[0], "PUB", 3)) {
        int i = 1, qos = 0, retain = 0;
        if (argv[1][0] == '-') {
            for (const char* f = argv[1] + 1; *f; f++) {
                int ch = std::toupper(static_cast<unsigned char>(*f));
                if (ch == 'R')
                    retain = 1;
                else if (ch == '1')
                    qos = 1;
                else if (ch == '2')
                    qos = 2;
            }
            i++;
        }
        if (i >= argc) return 0;
        const char* t = argv[i++];
        char text[SESS_LINE_SIZE] = "";
        int n = 0;
        for (; i < argc; i++)
            n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s%s", n ? " " : "",
                               argv[i]);
        Mbuf* body = mqtt_publish_frame(t, text, static_cast<int>(std::strlen(text)), qos, retain);
        if (body)
            queue(c, mqtt_frame_build(MQ_PUBLISH, qos * 2 | retain, body->data, body->count,
                                      nullptr, 0));
        mbuf_free(body);
    }
    return 0;
}

int client_poll(Session*, void* data) {
    MqttClient* c = static_cast<MqttClient*>(data);
    Session* s = c->session;
    int state = poll_link_state(stream_poll(&s->downlink));
    if (state == LS_CONNECTING) {
        if (sess_getline(s) >= 0) {
            sess_puts_to("Operation aborted\r", s);
            return -1;
        }
        return 0;
    }
    if (state != LS_CONNECTED) return -1;
    if (!c->connect_sent) {
        c->connect_sent = 1;
        txt_printf(sess_out(s), TXT_CONNECTED, s->downlink.name);
        util_strncpy(c->server, s->downlink.name, sizeof c->server - 1);
        c->server[strcspn(c->server, ": ")] = 0;
        uint8_t f[80];
        int n = mqtt_connect_frame(f, c->number, KEEP_ALIVE_S);
        log_printf(LOG_MQTT, LVL_DEBUG, "%d Sending 'connect' to %s", s->number, c->server);
        queue(c, mbuf_from_data(f, n));
    }
    if (sess_getline(s) >= 0 && command(c, s->line) < 0) return -1;
    if (static_cast<int64_t>(g_node_time) - c->last_ping > PING_EVERY_S) {
        c->last_ping = static_cast<int64_t>(g_node_time);
        mqtt_frame_queue(&c->out, MQ_PINGREQ, 0, nullptr, 0);
        log_printf(LOG_MQTT, LVL_DEBUG, "%d cli sent PING", s->number);
    }
    flush(c);
    return receive(c);
}

void client_close(void* data) {
    MqttClient* c = static_cast<MqttClient*>(data);
    if (!c) return;
    mqtt_reader_reset(&c->reader);
    mbuf_free_chain(&c->out);
    stream_disconnect(&c->session->downlink);
    stream_close(&c->session->downlink);
}

int client_new(Session* s) {
    MqttClient* c = mem_new<MqttClient>();
    if (!c) return -2;
    std::memset(c, 0, sizeof *c);
    c->session = s;
    c->number = static_cast<uint32_t>(g_node_time) * 16u | s->number;
    mqtt_reader_init(&c->reader);
    s->app_data = c;
    s->poll_hook = client_poll;
    s->close_hook = client_close;
    sess_set_kind(s, KD_MQCL);
    return 0;
}
} // namespace

int mqtt_cmd(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s || argc < 2) return 0;
    if (argc >= 3 && !strcasecmp(argv[1], "pub")) {
        mqtt_status_publish(nullptr, ctx.out, argc - 2, argv + 2);
        return 0;
    }
    if (std::strchr(argv[1], '.')) {
        uint32_t addr = sess_defer_until_resolved(s, argv[1]);
        if (!addr) return 0;
        long port = argc > 2 ? std::atol(argv[2]) : 1883;
        if (port < 1 || port > 65535) {
            txt_printf(ctx.out, TXT_ERROR);
            return 0;
        }
        SockAddr far{};
        sock_addr_set_ipv4(&far, addr, static_cast<uint32_t>(port));
        if (sess_downlink_open(s, SK_TCP, 0, 0, &far, nullptr, nullptr) < 0) {
            txt_printf(ctx.out, TXT_BUSY);
            return 0;
        }
    } else if (sess_connect_node(s, argv[1], 1883) < 0) {
        return 0;
    }
    if (client_new(s) < 0) stream_close(&s->downlink);
    return 0;
}
