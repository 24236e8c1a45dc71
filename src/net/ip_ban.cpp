// The IP ban table and the honeypot ports. Both are fixed tables: a flood
// of automatic bans replaces the automatic ban hit longest ago instead of
// growing without bound, and never a ban the sysop made. Automatic bans
// lapse by themselves (a day without a hit, or at the end of a timed ban);
// the sysop's bans stay until he drops them.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/runtime.h"
#include "base/stats.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
IpBan s_bans[IP_BAN_MAX];
int s_ban_count;
IpPortBan s_ports[IP_PORTBAN_MAX];
int s_port_count;

constexpr const char* k_file = "IPBAN.SYS";

bool lapsed(const IpBan& b, int64_t now) {
    if (b.kind != IP_BAN_AUTO) return false;
    if (b.until) return now >= b.until;
    return now - b.last_hit >= IP_AUTOBAN_LAPSE_S;
}

void ban_remove(int i) {
    for (int k = i + 1; k < s_ban_count; k++)
        s_bans[k - 1] = s_bans[k];
    s_ban_count--;
    s_bans[s_ban_count] = IpBan{};
}

void drop_lapsed(int64_t now) {
    for (int i = s_ban_count - 1; i >= 0; i--)
        if (lapsed(s_bans[i], now)) ban_remove(i);
}

// The entry whose network holds the address (address and mask compared
// under the entry's mask).
IpBan* ban_match(uint32_t addr) {
    drop_lapsed(node_time_now());
    for (int i = 0; i < s_ban_count; i++)
        if ((addr & s_bans[i].mask) == (s_bans[i].addr & s_bans[i].mask)) return &s_bans[i];
    return nullptr;
}

IpBan* ban_exact(uint32_t addr) {
    drop_lapsed(node_time_now());
    for (int i = 0; i < s_ban_count; i++)
        if (s_bans[i].addr == addr) return &s_bans[i];
    return nullptr;
}

// A free entry; a full table gives up the automatic ban hit longest ago
// when `evict` allows it, never a manual one.
IpBan* ban_new(uint32_t addr, uint32_t mask, bool evict) {
    if (s_ban_count == IP_BAN_MAX) {
        if (!evict) return nullptr;
        int oldest = -1;
        for (int i = 0; i < s_ban_count; i++)
            if (s_bans[i].kind == IP_BAN_AUTO &&
                (oldest < 0 || s_bans[i].last_hit < s_bans[oldest].last_hit))
                oldest = i;
        if (oldest < 0) return nullptr;
        ban_remove(oldest);
    }
    IpBan* b = &s_bans[s_ban_count++];
    *b = IpBan{addr, mask, 0, 0, IP_BAN_MANUAL, 0};
    return b;
}

int autoban(uint32_t addr, int64_t until) {
    if (!ip_autoban_allowed(addr)) return 0;
    if (IpBan* b = ban_exact(addr)) {
        // An open-ended automatic ban outlasts a timed one; a manual ban
        // stays as the sysop made it.
        if (b->kind == IP_BAN_AUTO && b->until && !until) {
            b->until = 0;
            b->last_hit = node_time_now();
        }
        return 1;
    }
    IpBan* b = ban_new(addr, 0xFFFFFFFFu, true);
    if (!b) return -1;
    b->kind = IP_BAN_AUTO;
    b->hits = 1;
    b->last_hit = node_time_now();
    b->until = until;
    g_stats.ids_autobans++;
    return 1;
}

void port_remove(int i) {
    for (int k = i + 1; k < s_port_count; k++)
        s_ports[k - 1] = s_ports[k];
    s_port_count--;
    s_ports[s_port_count] = IpPortBan{};
}

// "a.b.c.d a.b.c.d K hits last"
void read_address_line(const char* line) {
    char addr[32], mask[32], kind[16];
    long hits = 0, last = 0;
    if (std::sscanf(line, "%31s %31s %15s %ld %ld", addr, mask, kind, &hits, &last) != 5) return;
    uint32_t a = ip_aton(addr), m = ip_aton(mask);
    if (s_ban_count >= IP_BAN_MAX || ban_exact(a)) return;
    IpBan* b = &s_bans[s_ban_count++];
    *b = IpBan{
        a, m, static_cast<uint32_t>(hits), last, kind[0] == 'A' ? IP_BAN_AUTO : IP_BAN_MANUAL, 0};
}

bool read_port_line(const char* line) {
    int first = 0, last = 0, protocols = 0;
    long hits = 0, when = 0;
    if (std::sscanf(line, "%d %d %d %ld %ld", &first, &last, &protocols, &hits, &when) != 5)
        return false;
    if (first <= 0 || first > 0xFFFF || last < first || last > 0xFFFF || !(protocols & 3))
        return false;
    if (s_port_count >= IP_PORTBAN_MAX) return false;
    s_ports[s_port_count++] =
        IpPortBan{static_cast<uint16_t>(first), static_cast<uint16_t>(last),
                  static_cast<uint8_t>(protocols & 3), static_cast<uint32_t>(hits), when};
    return true;
}
} // namespace

int ip_ban_hit(uint32_t addr) {
    IpBan* b = ban_match(addr);
    if (!b) return 0;
    b->hits++;
    b->last_hit = node_time_now();
    return 1;
}

bool ip_is_banned(uint32_t addr) {
    return ban_match(addr) != nullptr;
}

int ip_ban_add(uint32_t addr) {
    return ip_ban_add_mask(addr, 0xFFFFFFFFu);
}

int ip_ban_add_mask(uint32_t addr, uint32_t mask) {
    IpBan* b = ban_exact(addr);
    if (!b) b = ban_new(addr, mask, true);
    if (!b) return -1;
    b->kind = IP_BAN_MANUAL;
    b->mask = mask;
    b->until = 0;
    return 0;
}

int ip_unban(uint32_t addr) {
    for (int i = 0; i < s_ban_count; i++)
        if (s_bans[i].addr == addr) {
            ban_remove(i);
            return 0;
        }
    return -1;
}

int ip_autoban(uint32_t addr) {
    return autoban(addr, 0);
}

int ip_autoban_for(uint32_t addr, int seconds) {
    return autoban(addr, node_time_now() + (seconds > 0 ? seconds : 1));
}

void ip_ban_clear() {
    for (IpBan& b : s_bans)
        b = IpBan{};
    for (IpPortBan& p : s_ports)
        p = IpPortBan{};
    s_ban_count = 0;
    s_port_count = 0;
}

int ip_ban_count() {
    drop_lapsed(node_time_now());
    return s_ban_count;
}

const IpBan* ip_ban_at(int index) {
    return index >= 0 && index < s_ban_count ? &s_bans[index] : nullptr;
}

int ip_honeypot_hit(uint16_t port, uint8_t protocol) {
    for (int i = 0; i < s_port_count; i++) {
        IpPortBan& p = s_ports[i];
        if (port < p.first || port > p.last || !(p.protocols & protocol)) continue;
        p.last_hit = node_time_now();
        p.hits++;
        g_stats.ids_honeypot_hits++;
        return 1;
    }
    return 0;
}

int ip_portban_add(uint16_t first, uint16_t last, uint8_t protocols) {
    for (int i = 0; i < s_port_count; i++) {
        IpPortBan& p = s_ports[i];
        if ((p.protocols & protocols) == protocols && p.first <= first && p.last >= last) return 0;
        if (p.first == first && p.last == last) {
            p.protocols |= protocols;
            return 0;
        }
    }
    if (s_port_count >= IP_PORTBAN_MAX) return -1;
    s_ports[s_port_count++] = IpPortBan{first, last, protocols, 0, 0};
    return 0;
}

int ip_portban_drop(uint16_t first, uint16_t last, uint8_t protocols) {
    for (int i = 0; i < s_port_count; i++) {
        IpPortBan& p = s_ports[i];
        if (p.first != first || p.last != last || !(p.protocols & protocols)) continue;
        p.protocols &= static_cast<uint8_t>(~protocols);
        if (!p.protocols) port_remove(i);
        return 0;
    }
    return -1;
}

int ip_portban_count() {
    return s_port_count;
}

const IpPortBan* ip_portban_at(int index) {
    return index >= 0 && index < s_port_count ? &s_ports[index] : nullptr;
}

int ip_read_bans() {
    char path[256];
    if (!plat_find_file_nocase(".", k_file, path, sizeof path)) return -1;
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char line[160];
    int port_lines = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strchr(line, '.')) {
            read_address_line(line);
        } else if (line[0] >= '0' && line[0] <= '9') {
            read_port_line(line);
            if (++port_lines >= IP_PORTBAN_MAX) break;
        }
    }
    std::fclose(f);
    return 0;
}

int ip_save_bans() {
    drop_lapsed(node_time_now());
    const char* tmp = "IPBAN.SYS.new";
    FILE* f = std::fopen(tmp, "w");
    if (!f) return -1;
    bool ok = true;
    for (int i = 0; i < s_ban_count && ok; i++) {
        const IpBan& b = s_bans[i];
        // A timed ban is short-lived by design; the file has no place for
        // its end, so it is not kept across a restart.
        if (b.until) continue;
        char a[16], m[16];
        ip_ntoa(a, b.addr);
        ip_ntoa(m, b.mask);
        ok = std::fprintf(f, "%s %s %s %lu %lu\n", a, m, b.kind == IP_BAN_AUTO ? "A" : "M",
                          static_cast<unsigned long>(b.hits),
                          static_cast<unsigned long>(b.last_hit)) > 0;
    }
    for (int i = 0; i < s_port_count && ok; i++) {
        const IpPortBan& p = s_ports[i];
        ok = std::fprintf(f, "%u %u %u %lu %lu\n", p.first, p.last, p.protocols,
                          static_cast<unsigned long>(p.hits),
                          static_cast<unsigned long>(p.last_hit)) > 0;
    }
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp, k_file) != 0) {
        std::remove(tmp);
        log_printf(LOG_IP, LVL_ERROR, "%s could not be written", k_file);
        return -1;
    }
    return 0;
}
