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
