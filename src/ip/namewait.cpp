#include "ip/namewait.h"

#include <cstring>
#include <strings.h>

#include "base/mem.h"
#include "base/settings.h"
#include "base/timer.h"
#include "ip/dns.h"
#include "ip/ip_tunnel.h"
#include "net/net.h"

int (*g_namewait_send)(uint32_t peer, uint16_t port, const uint8_t* datagram,
                       int length) = ip_udp_send;

namespace {
struct Held {
    char name[DNS_NAME_MAX + 1]; // qualified, so "gw1" never takes "gw10"'s address
    uint16_t port;
    uint16_t length;
    uint8_t kind;
    uint32_t since; // uptime seconds
    uint8_t* data;
};
// In the order they were held.
Held s_held[NAMEWAIT_MAX];
int s_count;
Timer s_expiry;
constexpr uint32_t k_expiry_ticks = 182;

void drop_at(int i) {
    mem_free(s_held[i].data);
    std::memmove(s_held + i, s_held + i + 1,
                 sizeof s_held[0] * static_cast<size_t>(s_count - i - 1));
    s_count--;
    s_held[s_count] = Held{};
}

void expiry_cb(void*) {
    namewait_expire();
}
} // namespace

int namewait_add(const char* host, uint16_t udp_port, int kind, const uint8_t* datagram,
                 int length) {
    Held h{};
    if (!host || length <= 0 || length > 0xFFFF || dns_qualify(host, g_cfg.domain, h.name) < 0)
        return -2;
    int same = 0;
    for (int i = 0; i < s_count; i++)
        same += strcasecmp(s_held[i].name, h.name) == 0 ? 1 : 0;
    if (s_count >= NAMEWAIT_MAX || same >= NAMEWAIT_PER_NAME_MAX) return -2;
    h.data = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(length)));
    if (!h.data) return -2;
    std::memcpy(h.data, datagram, static_cast<size_t>(length));
    h.port = udp_port;
    h.length = static_cast<uint16_t>(length);
    h.kind = static_cast<uint8_t>(kind);
    h.since = g_uptime_seconds;
    s_held[s_count++] = h;
    if (s_expiry.state != TIMER_RUNNING) {
        s_expiry = Timer{};
        s_expiry.duration = k_expiry_ticks;
        s_expiry.callback = expiry_cb;
        timer_start(&s_expiry);
    }
    return 0;
}

void namewait_expire() {
    // The host's resolver tells nobody when it has an answer: ask again.
    for (int i = 0; i < s_count; i++)
        dns_resolve(s_held[i].name);
    for (int i = 0; i < s_count;) {
        if (g_uptime_seconds - s_held[i].since >= NAMEWAIT_HOLD_S)
            drop_at(i);
        else
            i++;
    }
    if (s_count) {
        s_expiry = Timer{};
        s_expiry.duration = k_expiry_ticks;
        s_expiry.callback = expiry_cb;
        timer_start(&s_expiry);
    }
}

void namewait_release(const char* name, uint32_t addr) {
    if (!addr || !name) return;
    for (int i = 0; i < s_count;) {
        Held& h = s_held[i];
        if (h.kind != NAMEWAIT_KIND_IPUDP || strcasecmp(h.name, name) != 0) {
            i++;
            continue;
        }
        g_namewait_send(addr, h.port, h.data, h.length);
        drop_at(i);
    }
}

int namewait_count() {
    return s_count;
}

void namewait_clear() {
    timer_stop(&s_expiry);
    while (s_count)
        drop_at(s_count - 1);
}
