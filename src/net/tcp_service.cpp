// The table of the node's TCP services and their host-stack listeners.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errtext.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/service.h"
#include "net/hsock.h"
#include "net/net.h"

namespace {
constexpr TcpService k_defaults[TCP_SERVICE_COUNT] = {
    {12, "echoport", 7, 7, 0, 0},           {13, "discardport", 9, 9, 0, 0},
    {4, "telnetport", 23, 23, 0, 0},        {45, "smtpport", 25, 25, 0, 0},
    {14, "fingerport", 79, 79, 0, 0},       {15, "ttylinkport", 87, 87, 0, 0},
    {10, "chatport", 3600, 3600, 0, 0},     {16, "rloginport", 513, 513, 0, 0},
    {17, "ftpport", 21, 21, 0, 0},          {19, "aprsport", 1448, 1448, 0, 0},
    {20, "telproxyport", 2323, 2323, 0, 0}, {21, "httpport", 80, 80, 0, 0},
    {22, "socksport", 0, 0, 0, 0},          {23, "agwport", 8000, 8000, 0, 0},
    {25, "rhpport", 9000, 9000, 0, 0},      {46, "pop3port", 110, 110, 0, 0},
    {44, "mqttport", 1883, 1883, 0, 0},
};

// The node has no SOCKS proxy: its port stays closed on both stacks (a port
// that took connections and never answered would only hang its clients).
// SOCKSPORT is still taken, so that files written for other nodes start;
// the line it stood in is logged when the listeners open, and its port on
// the node's stack is kept from other listeners, whose program would pose
// as the node's proxy.
int s_socks_line;
uint16_t s_socks_port;

// A port number at the start of a word; 0 for anything else or out of range.
uint16_t port_value(const char* s) {
    long v = std::strtol(s, nullptr, 10);
    return (v > 0 && v <= 65535) ? static_cast<uint16_t>(v) : 0;
}
} // namespace

// Starts as the defaults; tcp_services_reset restores them after a run.
TcpService g_tcp_services[TCP_SERVICE_COUNT] = {
    k_defaults[0],  k_defaults[1],  k_defaults[2],  k_defaults[3],  k_defaults[4],  k_defaults[5],
    k_defaults[6],  k_defaults[7],  k_defaults[8],  k_defaults[9],  k_defaults[10], k_defaults[11],
    k_defaults[12], k_defaults[13], k_defaults[14], k_defaults[15], k_defaults[16],
};
const int g_tcp_service_count = TCP_SERVICE_COUNT;

TcpService* tcp_service_by_id(int service) {
    for (TcpService& s : g_tcp_services)
        if (s.service == service) return &s;
    return nullptr;
}

void tcp_service_config(int service, const char* value) {
    if (service == SV_SOKS) {
        s_socks_line = g_cfg_line_number;
        s_socks_port = port_value(value ? value : "");
        return;
    }
    TcpService* s = tcp_service_by_id(service);
    if (!s) return;
    s->line = g_cfg_reading ? g_cfg_line_number : 0;
    const char* p = value ? value : "";
    while (*p == ' ' || *p == '\t')
        p++;
    if (!*p) {
        s->own_port = s->host_port = 0;
        s->mode = 0;
        return;
    }
    uint16_t first = port_value(p);
    while (*p && *p != ' ' && *p != '\t')
        p++;
    while (*p == ' ' || *p == '\t')
        p++;
    if (!*p) {
        s->own_port = s->host_port = first;
        s->mode = 1;
    } else {
        s->own_port = first;
        s->host_port = port_value(p);
        s->mode = 2;
    }
}

int tcp_host_listen(uint16_t port, int service) {
    int rc = hsock_listen_service(port, service);
    if (rc >= 0) return rc;
    char name[40], where[64] = "";
    // Which line to change: the keyword and the line that chose the port.
    const TcpService* s = tcp_service_by_id(service);
    if (s && s->line > 0 && s->host_port == port) {
        char keyword[16];
        size_t n = 0;
        for (; s->keyword[n] && n < sizeof keyword - 1; n++)
            keyword[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(s->keyword[n])));
        keyword[n] = 0;
        std::snprintf(where, sizeof where, " (%s, line %d of the configuration)", keyword,
                      static_cast<int>(s->line));
    }
    util_set_errorf("Error %d (%s) opening %s port %d%s", -rc, hsock_strerror(rc),
                    hsock_server_name(service, name, sizeof name), port, where);
    return rc;
}

int tcp_services_open() {
    if (s_socks_line)
        log_printf(LOG_SYST, LVL_WARNING,
                   "SOCKSPORT in line %d ignored: the SOCKS service is not provided, its port "
                   "stays closed",
                   s_socks_line);
    for (const TcpService& s : g_tcp_services) {
        if (s.mode == 0 || s.host_port == 0) continue;
        int rc = tcp_host_listen(s.host_port, s.service);
        if (rc < 0) return rc;
    }
    return 0;
}

void tcp_services_reset() {
    std::memcpy(g_tcp_services, k_defaults, sizeof g_tcp_services);
    s_socks_line = 0;
    s_socks_port = 0;
}

uint16_t tcp_socks_port() {
    return s_socks_port;
}

int tcp_http_fallback() {
    const TcpService* http = tcp_service_by_id(SV_HTTP);
    if (http && http->mode != 0) return 0;
    return tcp_host_listen(8086, SV_HTTP);
}
