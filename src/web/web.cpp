#include "web/web.h"

int g_mqtt_client_enabled;

int stats_save() { return 0; }
void mqtt_client_start() {}
void mqtt_client_stop() {}
int mtp_init() { return 0; }
void mtp_shutdown() {}
void mtp_delivery_poll() {}
int mapd_start(int) { return -1; }
void snmp_config_port(const char*) {}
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
