// The client that keeps the node connected to an upstream broker: it
// announces the node, takes the node's request topics and carries every
// message the node publishes. Restarted by the 30-second housekeeping.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/runtime.h"
#include "base/mem.h"
#include "base/process.h"
#include "base/reader.h"
#include "base/settings.h"
#include "mqtt/mqtt.h"
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
constexpr const char* PROC_NAME = "MQTTD";
constexpr int PING_AFTER_S = 60, TX_TIMEOUT_S = 70, KEEP_ALIVE_S = 300;
constexpr int RECV_CHUNK = 512, SEND_CHUNK = 1024;
// Frames waiting for a slow or absent upstream broker: beyond this the
// newest are dropped rather than the node's memory.
constexpr int QUEUE_MAX = 1 << 20;

enum UplinkState { UP_RESOLVE, UP_CONNECTING, UP_CONNECTED };

struct Uplink {
    bool running;
    int sock = -1;
    int state;
    int64_t last_send;
    Mbuf* queue;
    int32_t queued_bytes;
    uint32_t addr;
    MqttReader reader;
};
Uplink s_up;

int64_t now_s() {
    return static_cast<int64_t>(g_node_time);
}

void put16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void stop_process() {
    proc_kill(PROC_NAME);
    g_mqtt_counters.pub_connected = 0;
}

// The CONNECT: the node's client identifier, and a will that says the node
// is offline should the connection die without a word.
Mbuf* connect_frame() {
    char id[32];
    int idlen =
        std::snprintf(id, sizeof id, "qnl%s-%lx", g_nodecall, static_cast<unsigned long>(now_s()));
    char topic[64];
    int tlen = std::snprintf(topic, sizeof topic, "quarnel/event/%s/status", g_nodecall);
    if (idlen <= 0 || idlen >= static_cast<int>(sizeof id) || tlen <= 0 ||
        tlen >= static_cast<int>(sizeof topic))
        return nullptr;
    uint8_t body[160];
    const uint8_t fixed[] = {0, 4, 'M', 'Q', 'T', 'T', 4, 0x02 | 0x04 | 0x20};
    std::memcpy(body, fixed, sizeof fixed);
    int len = sizeof fixed;
    put16(body + len, KEEP_ALIVE_S);
    len += 2;
    const struct {
        const void* data;
        int size;
    } fields[] = {{id, idlen}, {topic, tlen}, {"offline", 7}};
    for (const auto& f : fields) {
        put16(body + len, f.size);
        std::memcpy(body + len + 2, f.data, static_cast<size_t>(f.size));
        len += 2 + f.size;
    }
    return mqtt_frame_build(MQ_CONNECT, 0, body, len, nullptr, 0);
}

void frame_rcvd(const uint8_t* frame, int header, int remaining) {
    int type = frame[0] >> 4;
    const uint8_t* body = frame + header;
    Reader rd;
    reader_init(&rd, body, remaining);
    uint16_t value = 0; // 0 when the frame has none
    reader_u16be(&rd, &value);
    log_printf(LOG_MQTT, LVL_DEBUG, "Rcvd %s, flags %d, length %d", mqtt_frame_name(type),
               frame[0] & 15, remaining);
    switch (type) {
    case 0:
        log_printf(LOG_MQTT, LVL_NOTICE, "Illegal frametype!");
        stop_process();
        return;
    case MQ_CONNACK:
        log_printf(LOG_MQTT, LVL_INFO, "Result %d", value);
        return;
    case MQ_PUBLISH:
        // Requests from upstream are not acted on: the upstream broker's
        // clients have proved nothing to this node.
        log_printf(LOG_MQTT, LVL_DEBUG, "Rcvd publish, length=%d, flags=%d", remaining,
                   frame[0] & 15);
        g_mqtt_counters.pub_msgs_rcvd++;
        return;
    case MQ_PUBACK:
        if (value) log_printf(LOG_MQTT, LVL_DEBUG, "ACKed publish id [%d]", value);
        return;
    default:
        return;
    }
}

void receive() {
    uint8_t buf[RECV_CHUNK];
    for (;;) {
        int n = hsock_recv(s_up.sock, buf, sizeof buf, 0);
        if (n == -WSA_EWOULDBLOCK) return;
        if (n <= 0) {
            log_printf(LOG_MQTT, LVL_NOTICE, "Connection failure");
            stop_process();
            return;
        }
        g_mqtt_counters.pub_connected = 1;
        g_mqtt_counters.pub_bytes_rcvd += static_cast<uint32_t>(n);
        for (int i = 0; i < n; i++) {
            int r = mqtt_reader_feed(&s_up.reader, buf[i]);
            if (r == 0) continue;
            if (r < 0) {
                log_printf(LOG_MQTT, LVL_WARNING, "daemon frm err");
                stop_process();
                return;
            }
            g_mqtt_counters.pub_pkts_rcvd++;
            frame_rcvd(s_up.reader.frame, s_up.reader.header, s_up.reader.remaining);
            mqtt_reader_reset(&s_up.reader);
            if (!s_up.running) return;
        }
    }
}

// Sends from the head of the queue until the socket would block or the
// pass's budget is spent.
void send_queued() {
    int budget = 16 * SEND_CHUNK;
    while (s_up.running && s_up.state == UP_CONNECTED && s_up.queue && budget > 0) {
        Mbuf* head = s_up.queue;
        int chunk = head->count < SEND_CHUNK ? head->count : SEND_CHUNK;
        int n = hsock_send(s_up.sock, head->data, chunk, 0);
        if (n == -WSA_EWOULDBLOCK || n == -WSA_ENOBUFS) return;
        if (n < 0) {
            log_printf(LOG_MQTT, LVL_WARNING, "send: error %s", hsock_strerror(n));
            stop_process();
            return;
        }
        if (n == head->count) g_mqtt_counters.pub_queued--;
        mbuf_pull(&s_up.queue, n);
        s_up.queued_bytes -= n;
        s_up.last_send = now_s();
        g_mqtt_counters.pub_pkts_sent++;
        g_mqtt_counters.pub_bytes_sent += static_cast<uint32_t>(n);
        budget -= n;
    }
}

void open_connection() {
    int32_t addr = dns_resolve(g_mqtt_servaddr);
    if (addr == 0) return;
    if (addr == -1) {
        log_printf(LOG_MQTT, LVL_WARNING, "Failed to resolve '%s'", g_mqtt_servaddr);
        stop_process();
        return;
    }
    s_up.sock = hsock_tcp_socket();
    if (s_up.sock < 0) {
        log_printf(LOG_MQTT, LVL_ERROR, "Can't open socket");
        stop_process();
        return;
    }
    // What the broker sends, or its close, ends the loop's wait: once
    // connected and with nothing to send the daemon sleeps on it (busy).
    plat_watch_fd(s_up.sock);
    log_printf(LOG_MQTT, LVL_INFO, "Connecting to %s:%u", g_mqtt_servaddr,
               static_cast<unsigned>(g_mqtt_servport));
    int rc = hsock_connect(s_up.sock, static_cast<uint32_t>(addr),
                           static_cast<uint16_t>(g_mqtt_servport));
    if (rc < 0 && rc != -WSA_EWOULDBLOCK && rc != -WSA_EINPROGRESS) {
        log_printf(LOG_MQTT, LVL_ERROR, "Server connect() err %d (%s)", -rc, hsock_strerror(rc));
        stop_process();
        return;
    }
    // The CONNECT goes first, before what the node published meanwhile.
    log_printf(LOG_MQTT, LVL_INFO, "Sending 'connect' to %s", g_mqtt_servaddr);
    Mbuf* c = connect_frame();
    if (c) {
        s_up.queued_bytes += c->count;
        list_push_front(&s_up.queue, c);
    }
    mqtt_publish_status(1);
    char filter[64];
    std::snprintf(filter, sizeof filter, "quarnel/get/%s/#", g_nodecall);
    mqtt_subscribe_frame(filter, 0, &s_up.queue);
    std::snprintf(filter, sizeof filter, "quarnel/put/%s/#", g_nodecall);
    mqtt_subscribe_frame(filter, 0, &s_up.queue);
    s_up.queued_bytes = mbuf_length(s_up.queue);
    g_mqtt_counters.pub_queued = static_cast<uint32_t>(list_count(s_up.queue));
    s_up.state = UP_CONNECTING;
}

void tick(void*) {
    switch (s_up.state) {
    case UP_RESOLVE:
        open_connection();
        break;
    case UP_CONNECTING: {
        int rc = hsock_connect_result(s_up.sock);
        if (rc < 0) {
            log_printf(LOG_MQTT, LVL_ERROR, "Server connect() err %d (%s)", -rc,
                       hsock_strerror(rc));
            stop_process();
            return;
        }
        if (rc == 1) s_up.state = UP_CONNECTED;
        break;
    }
    default:
        receive();
        break;
    }
    if (!s_up.running) return;
    send_queued();
    if (!s_up.running) return;
    int64_t idle = now_s() - s_up.last_send;
    if (!s_up.queue && idle >= PING_AFTER_S && s_up.state == UP_CONNECTED) {
        mqtt_frame_queue(&s_up.queue, MQ_PINGREQ, 0, nullptr, 0);
        s_up.queued_bytes += 2;
        g_mqtt_counters.pub_queued++;
        log_printf(LOG_MQTT, LVL_DEBUG, "PING sent");
    }
    if (idle >= TX_TIMEOUT_S) {
        log_printf(LOG_MQTT, LVL_NOTICE, "TX timeout");
        stop_process();
    }
}

// The daemon needs passes of its own while it resolves, while its connect
// is in progress (the socket's writability is not watched) and while
// frames wait to go (a full socket's room is not watched, and frames the
// node queued after the daemon's tick go in the next pass). Otherwise
// all it waits for wakes the loop: the broker's input or close on the
// watched socket, and the keep-alive ping and send time-out, counted in
// whole seconds of node time.
bool busy(void*) {
    return s_up.state != UP_CONNECTED || s_up.queue != nullptr;
}

void close_hook(void*) {
    mbuf_free_chain(&s_up.queue);
    s_up.queued_bytes = 0;
    g_mqtt_counters.pub_queued = 0;
    if (s_up.sock >= 0) hsock_close(s_up.sock);
    s_up.sock = -1;
    mqtt_reader_reset(&s_up.reader);
    s_up.running = false;
}
} // namespace

bool mqtt_uplink_running() {
    return s_up.running;
}

int mqtt_uplink_queue(Mbuf* frame) {
    if (!s_up.running || s_up.queued_bytes + frame->count > QUEUE_MAX) {
        mbuf_free(frame);
        return -1;
    }
    s_up.queued_bytes += frame->count;
    list_append(&s_up.queue, frame);
    g_mqtt_counters.pub_queued++;
    return 0;
}

int mqtt_uplink_queued() {
    return list_count(s_up.queue);
}

void mqtt_client_start() {
    mqtt_retained_expire(MQTT_RETAINED_AGE);
    if (s_up.running) return;
    if (!g_mqtt_servaddr[0] || g_mqtt_servport == 0) return;
    if (proc_register_sleeper(PROC_NAME, tick, nullptr, close_hook, busy) < 0) {
        log_printf(LOG_MQTT, LVL_WARNING, "Can't start daemon");
        return;
    }
    mqtt_reader_init(&s_up.reader);
    s_up.running = true;
    s_up.last_send = now_s();
    s_up.sock = -1;
    s_up.state = UP_RESOLVE;
}

void mqtt_client_stop() {
    if (s_up.running) {
        mqtt_publish_status(0);
        for (int waited = 0; waited < 2000 && s_up.running && s_up.queue; waited += 10) {
            if (s_up.state == UP_CONNECTING) {
                int rc = hsock_connect_result(s_up.sock);
                if (rc < 0) break;
                if (rc == 1) s_up.state = UP_CONNECTED;
            }
            send_queued();
            if (!s_up.queue) break;
            plat_sleep_ms(10);
        }
        if (s_up.running) stop_process();
    }
    mqtt_retained_free_all();
}
