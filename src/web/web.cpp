#include "web/web.h"

#include "base/not_built.h"

int g_mqtt_client_enabled;

// stand-in: statistics are not saved until the web server is built
int stats_save() {
    return QN_NOT_BUILT;
}
// stand-in: no MQTT client until the web server is built
void mqtt_client_start() {}
// stand-in: no MQTT client until the web server is built
void mqtt_client_stop() {}
// stand-in: no MTP until the web server is built; it succeeds, so that the
// node starts
int mtp_init() {
    return 0;
}
// stand-in: no MTP until the web server is built
void mtp_shutdown() {}
// stand-in: no MTP deliveries until the web server is built
void mtp_delivery_poll() {}
// stand-in: no node map reports until the web server is built
int mapd_start(int) {
    return QN_NOT_BUILT;
}
// stand-in: the SNMP port is ignored until the web server is built
void snmp_config_port(const char*) {}
// stand-in: no robots.txt check until the web server is built
void http_robots_check() {}

// Server-to-client WebSocket text frame (unmasked) on the session's uplink.
#include "session/session.h"
int ws_send_text(Session* s, const char* text, int length) {
    if (!s || !text || length < 0) return -1;
    uint8_t head[10];
    int n = 0;
    head[n++] = 0x81;
    if (length < 126) {
        head[n++] = static_cast<uint8_t>(length);
    } else if (length < 65536) {
        head[n++] = 126;
        head[n++] = static_cast<uint8_t>(length >> 8);
        head[n++] = static_cast<uint8_t>(length);
    } else {
        head[n++] = 127;
        for (int i = 7; i >= 0; i--)
            head[n++] = static_cast<uint8_t>(static_cast<uint64_t>(length) >> (8 * i));
    }
    // The frame goes out byte for byte: no CR LF or telnet translation.
    uint8_t mode = s->uplink.mode;
    s->uplink.mode = 0;
    int rc = stream_write(&s->uplink, head, n);
    if (rc >= 0) rc = stream_write(&s->uplink, text, length);
    s->uplink.mode = mode;
    return rc < 0 ? -1 : stream_flush(&s->uplink);
}
