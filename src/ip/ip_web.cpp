// Tables, pages and statistics sections of the node's own TCP/IP stack for
// the web server, the information page and the STATS command.
#include "base/json.h"
#include "base/output.h"
#include "ip/ip_route.h"

int ip_route_count() {
    return ip_route_total(nullptr);
}

int ip_route_count_amprnet() {
    int n44 = 0;
    ip_route_total(&n44);
    return n44;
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
