// Layer 3 monitor, JSON and MQTT feeds.
#include "netrom/netrom.h"
#include "netrom/nr.h"

// stand-in: the monitor text of layer 3 frames until the layer 3 feeds are built
void l3_monitor_text(uint32_t, const uint8_t*, int) {}

// stand-in: the L2Trace members of layer 3 frames until the layer 3 feeds are built
int l3_frame_json(JsonNode*, const uint8_t*, int, int) {
    return 0;
}

// stand-in: the nr3amon MQTT copy until the layer 3 feeds are built
void l3_mqtt_publish(const char*, Port*, const uint8_t*, const Ax25Header*, const uint8_t*, int,
                     int) {}


// stand-in: the nr3b and nr3bmon MQTT copies until the layer 3 feeds are built
void l3_mqtt_json_publish(const char*, const L3Header*, const uint8_t*, int) {}

// stand-in: the nr3amon copy of a sent NODES frame until the layer 3 feeds are built
void nr_nodes_mqtt_sent(Port*, const uint8_t*, int) {}
