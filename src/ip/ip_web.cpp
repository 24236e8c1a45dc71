// Tables, pages and statistics sections of the node's own TCP/IP stack and
// its intrusion detection for the web server and the STATS command. The
// stack is not built yet: no connections, no routes, every counter zero.
#include "base/json.h"
#include "base/output.h"

// stand-in: own-stack TCP connection count until the node's TCP is built
int tcp_connection_count() {
    return 0;
}
// stand-in: IP route count until the node's IP routing is built
int ip_route_count() {
    return 0;
}
// stand-in: amprnet route count until the node's IP routing is built
int ip_route_count_amprnet() {
    return 0;
}
// stand-in: TCP connection list page until the node's TCP is built
int tcp_html_links(char* out, int size) {
    if (out && size > 0) out[0] = 0;
    return 0;
}
// stand-in: TCP connection details page until the node's TCP is built
int tcp_html_circuit(int, char* out, int size) {
    if (out && size > 0) out[0] = 0;
    return -1;
}
// stand-in: intrusion-detection report until intrusion detection is built
void ids_report() {
    sess_puts("IDS Stats:\r");
}

namespace {
bool zeros(JsonNode* o, const char* const* names, int n) {
    for (int i = 0; i < n; i++)
        if (!json_add_int(o, names[i], 0)) return false;
    return true;
}
} // namespace

// stand-in: own-stack TCP statistics JSON until the node's TCP is built
int tcp_stats_json(JsonNode* parent) {
    static constexpr const char* k_names[] = {"current", "peak", "total", "connectsIn",
                                              "connectsOut", "bytesRcvd", "bytesSent"};
    JsonNode* o = json_add_object(parent, "tcp");
    return o && zeros(o, k_names, 7) ? 0 : -2;
}
// stand-in: IP statistics JSON until the node's IP stack is built
int ip_stats_json(JsonNode* parent) {
    static constexpr const char* k_names[] = {"heard", "rcvd", "sent", "routed", "reassembled",
                                              "fragmented", "unsent"};
    JsonNode* o = json_add_object(parent, "ip");
    return o && zeros(o, k_names, 7) ? 0 : -2;
}
// stand-in: intrusion-detection statistics JSON until intrusion detection is built
int ids_stats_json(JsonNode* parent) {
    static constexpr const char* k_names[] = {"events", "honeypotHits", "autoBans"};
    JsonNode* o = json_add_object(parent, "ids");
    return o && zeros(o, k_names, 3) ? 0 : -2;
}
