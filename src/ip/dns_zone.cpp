// DOMAIN.SYS: the hand-written zone file, which also keeps what the
// resolver learned across restarts. A record's TTL counts from the file's
// last write, so the file's age is taken off every TTL read from it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "ip/dns.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
constexpr const char* k_zone = "DOMAIN.SYS";
constexpr const char* k_zone_tmp = "DOMAIN.TMP";
constexpr const char* k_zone_bak = "DOMAIN.BAK";
constexpr uint32_t k_rewrite_gap_s = 900;
uint32_t s_saved_at;

// Seconds since DOMAIN.SYS was written (0 when it is missing or in the future).
uint32_t file_age() {
    time_t m = util_file_mtime(k_zone);
    if (m == 0 || g_node_time <= m) return 0;
    return static_cast<uint32_t>(g_node_time - m);
}

// The TTL a record read from the file has left; false when it is used up.
bool ttl_left(uint32_t ttl, uint32_t age, uint32_t* left) {
    if (ttl == 0) {
        *left = 0;
        return true;
    }
    if (ttl <= age) return false;
    *left = ttl - age;
    return true;
}

// Calls fn(rec, ttl left) for each record of the file in order until it
// returns true: true when one did.
template <typename Fn> bool each_record(Fn fn) {
    FILE* f = util_fopen_read(k_zone);
    if (!f) return false;
    uint32_t age = file_age();
    char* line = nullptr;
    size_t cap = 0;
    bool done = false;
    while (!done && getline(&line, &cap, f) >= 0) {
        DnsRecord r;
        uint32_t left;
        if (dns_zone_parse_line(line, &r) == 0 && ttl_left(r.ttl, age, &left)) done = fn(r, left);
    }
    std::free(line);
    std::fclose(f);
    return done;
}

bool name_begins(const char* name, const char* prefix) {
    return strncasecmp(name, prefix, std::strlen(prefix)) == 0;
}
} // namespace

int dns_zone_parse_line(const char* line, DnsRecord* rec) {
    *rec = DnsRecord{};
    if (!line || !*line || *line == ';' || *line == '#' ||
        std::isspace(static_cast<unsigned char>(*line)))
        return -1;
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", line);
    char* words[6];
    int n = 0;
    for (char* p = std::strtok(copy, " \t\r\n"); p && n < 6; p = std::strtok(nullptr, " \t\r\n"))
        words[n++] = p;
    if (n < 3) return -1;
    int w = 1;
    if (std::isdigit(static_cast<unsigned char>(words[w][0]))) {
        char* end = nullptr;
        unsigned long ttl = std::strtoul(words[w], &end, 10);
        if (*end || ttl > 0xFFFFFFFFul) return -1;
        rec->ttl = static_cast<uint32_t>(ttl);
        w++;
    }
    if (n < w + 3 || strcasecmp(words[w], "IN") != 0) return -1;
    const char* type = words[w + 1];
    const char* data = words[w + 2];
    rec->cls = DNS_C_IN;
    if (!strcasecmp(type, "A")) {
        if (!net_is_dotted_quad(data)) return -1;
        rec->type = DNS_T_A;
        rec->addr = ip_aton(data);
    } else if (!strcasecmp(type, "CNAME")) {
        rec->type = DNS_T_CNAME;
        if (dns_qualify(data, g_cfg.domain, rec->data) < 0) return -1;
    } else if (!strcasecmp(type, "MX")) {
        rec->type = DNS_T_MX;
        const char* exchange = data;
        if (n > w + 3) {
            if (!std::isdigit(static_cast<unsigned char>(data[0]))) return -1;
            rec->pref = static_cast<uint16_t>(std::atoi(data));
            exchange = words[w + 3];
        }
        if (net_is_dotted_quad(exchange))
            std::snprintf(rec->data, sizeof rec->data, "%s", exchange);
        else if (dns_qualify(exchange, g_cfg.domain, rec->data) < 0)
            return -1;
    } else {
        return -1;
    }
    if (dns_qualify(words[0], g_cfg.domain, rec->name) < 0) return -1;
    rec->written = true;
    return 0;
}

int dns_zone_format_record(const DnsRecord* r, uint32_t ttl, char* out, int room) {
    const char* type = dns_type_name(r->type);
    if (r->cls != DNS_C_IN || !type) return -1;
    int n = std::snprintf(out, static_cast<size_t>(room), "%s\t%lu\tIN\t%s", r->name,
                          static_cast<unsigned long>(ttl), type);
    if (n < 0 || n >= room) return -1;
    char* p = out + n;
    size_t left = static_cast<size_t>(room - n);
    int k;
    switch (dns_type_is_name(r->type) ? DNS_T_TXT : r->type) {
    case DNS_T_A:
        k = std::snprintf(p, left, "\t%s\n", net_ntoa(r->addr));
        break;
    case DNS_T_TXT:
        k = std::snprintf(p, left, "\t%s\n", r->data);
        break;
    case DNS_T_SOA:
        k = std::snprintf(
            p, left, "\t%s\t%s\t%lu\t%lu\t%lu\t%lu\t%lu\n", r->data, r->data2,
            static_cast<unsigned long>(r->soa[0]), static_cast<unsigned long>(r->soa[1]),
            static_cast<unsigned long>(r->soa[2]), static_cast<unsigned long>(r->soa[3]),
            static_cast<unsigned long>(r->soa[4]));
        break;
    case DNS_T_MX:
        k = std::snprintf(p, left, "\t%u\t%s\n", r->pref, r->data);
        break;
    default:
        k = std::snprintf(p, left, "\n");
        break;
    }
    if (k < 0 || static_cast<size_t>(k) >= left) return -1;
    return n + k;
}

int dns_zone_lookup(const char* name, uint32_t* addr, uint32_t* ttl) {
    char want[DNS_NAME_MAX + 1];
    std::snprintf(want, sizeof want, "%s", name);
    for (int step = 0; step <= DNS_CHAIN_MAX; step++) {
        bool found = false, follow = false;
        char next[DNS_NAME_MAX + 1] = "";
        each_record([&](const DnsRecord& r, uint32_t left) {
            if (strcasecmp(r.name, want) != 0) return false;
            if (r.type == DNS_T_A || (r.type == DNS_T_MX && net_is_dotted_quad(r.data))) {
                *addr = r.type == DNS_T_A ? r.addr : ip_aton(r.data);
                *ttl = left;
                found = true;
                return true;
            }
            if (r.type == DNS_T_MX || r.type == DNS_T_CNAME) {
                std::snprintf(next, sizeof next, "%s", r.data);
                follow = true;
                return true;
            }
            return false;
        });
        if (found) return 0;
        if (!follow) return -1;
        std::snprintf(want, sizeof want, "%s", next);
    }
    return -1; // a chain that loops
}

int dns_zone_find_addr(uint32_t addr, DnsRecord* rec) {
    return each_record([&](const DnsRecord& r, uint32_t left) {
        if (r.type != DNS_T_A || r.addr != addr) return false;
        *rec = r;
        rec->ttl = left;
        return true;
    })
               ? 0
               : -1;
}

int dns_zone_find_prefix(const char* prefix, DnsRecord* rec) {
    char want[DNS_NAME_MAX + 1];
    std::snprintf(want, sizeof want, "%s", prefix);
    char first[DNS_NAME_MAX + 1] = "";
    for (int step = 0; step <= DNS_CHAIN_MAX; step++) {
        char next[DNS_NAME_MAX + 1] = "";
        bool found = each_record([&](const DnsRecord& r, uint32_t left) {
            if (!name_begins(r.name, want)) return false;
            if (r.type == DNS_T_A) {
                *rec = r;
                rec->ttl = left;
                return true;
            }
            if (r.type == DNS_T_CNAME && !next[0]) {
                std::snprintf(next, sizeof next, "%s", r.data);
                if (!first[0]) std::snprintf(first, sizeof first, "%s", r.name);
            }
            return false;
        });
        if (found) {
            if (first[0]) std::snprintf(rec->name, sizeof rec->name, "%s", first);
            return 0;
        }
        if (!next[0]) return -1;
        std::snprintf(want, sizeof want, "%s", next);
    }
    return -1;
}

int dns_save_domain(bool force) {
    // Only a running stack keeps its zone file; a resolver used before start-up
    // or after shut-down writes nothing.
    if (!dns_running()) return 0;
    if (!force && s_saved_at && g_node_time - static_cast<time_t>(s_saved_at) < k_rewrite_gap_s)
        return 0;
    FILE* out = util_fopen_write(k_zone_tmp);
    if (!out) return -1;
    bool ok = true;
    char text[512];
    // What the cache learned first, once each.
    for (int i = dns_cache_count() - 1; i >= 0; i--) {
        DnsRecord* r = const_cast<DnsRecord*>(dns_cache_at(i));
        if (r->written || r->cls != DNS_C_IN || r->type > 16) continue;
        if (dns_zone_format_record(r, r->ttl, text, sizeof text) < 0) continue;
        ok = ok && std::fputs(text, out) >= 0;
        r->written = true;
    }
    FILE* in = util_fopen_read(k_zone);
    if (in) {
        uint32_t age = file_age();
        char* line = nullptr;
        size_t cap = 0;
        ssize_t n;
        while ((n = getline(&line, &cap, in)) >= 0) {
            DnsRecord r;
            uint32_t left;
            if (dns_zone_parse_line(line, &r) < 0) {
                ok = ok &&
                     std::fwrite(line, 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
                if (n > 0 && line[n - 1] != '\n') ok = ok && std::fputc('\n', out) != EOF;
                continue;
            }
            if (!ttl_left(r.ttl, age, &left)) continue; // used up: dropped
            if (dns_zone_format_record(&r, left, text, sizeof text) < 0) continue;
            ok = ok && std::fputs(text, out) >= 0;
        }
        std::free(line);
        std::fclose(in);
    }
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        log_printf(LOG_DNS, LVL_WARNING, "Cannot write %s", k_zone_tmp);
        return -1;
    }
    std::remove(k_zone_bak);
    if (util_file_mtime(k_zone)) std::rename(k_zone, k_zone_bak);
    if (std::rename(k_zone_tmp, k_zone) != 0) return -1;
    s_saved_at = static_cast<uint32_t>(g_node_time);
    return 0;
}

uint32_t dns_zone_saved_at() {
    return s_saved_at;
}

void dns_zone_reset() {
    s_saved_at = 0;
}
