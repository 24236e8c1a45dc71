// DOMAIN.SYS: the hand-written zone file, which also keeps what the
// resolver learned across restarts. A record's TTL counts from the file's
// last write, so the file's age is taken off every TTL read from it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mem.h"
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

// Seconds since a file written at mtime (0 when missing or in the future).
uint32_t age_of(time_t m) {
    if (m == 0 || g_node_time <= m) return 0;
    return static_cast<uint32_t>(g_node_time - m);
}

// Seconds since DOMAIN.SYS was written (0 when it is missing or in the future).
uint32_t file_age() {
    return age_of(util_file_mtime(k_zone));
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

// ---- the zone held in memory ----
// While the stack runs, the records are kept in memory, in file order, with
// an index by name, and stand for the file as long as the file is the one
// they were read from: same device, inode, size, and modification and change
// times to the nanosecond, read with the same default domain. A file written
// in the second of its reading or the one before is read again at every
// lookup until it has been still for longer: a second write of the same size
// within one tick of the file system's clock (a jiffy, or a whole second or
// two on some file systems) would leave every stamp as it was.
constexpr time_t k_racy_s = 1;

// A record as the file gives it (only A, CNAME and MX are read).
struct ZoneRec {
    char name[DNS_NAME_MAX + 1];
    char data[DNS_NAME_MAX + 1];
    uint32_t ttl, addr;
    uint16_t type, pref;
    int32_t next; // the next record of the same name, in file order; -1 none
};

struct ZoneStamp {
    long long size;
    time_t mtime, ctime;
    long mtime_ns, ctime_ns;
    uint64_t device, inode;
    char domain[sizeof g_cfg.domain];
};

struct Zone {
    ZoneStamp stamp; // of the file read
    bool read;       // stamp is set: recs stand for that file (unless too_big)
    bool racy;       // changed too recently to be trusted: read it again
    bool too_big;    // not held (too many records, no memory): read at each lookup
    ZoneRec* recs;
    int count, cap;
    int32_t* index; // first record of each name by hash, -1 empty
    int index_size; // a power of two, at least twice count
};
Zone s_zone;
ZoneStamp s_warned; // the file last reported as not held
bool s_warned_set;
uint32_t s_zone_reads;

void zone_free() {
    mem_free_ptr(s_zone.recs);
    mem_free_ptr(s_zone.index);
    s_zone = Zone{};
}

uint32_t name_hash(const char* name) {
    uint32_t h = 2166136261u;
    for (const char* p = name; *p; p++)
        h = (h ^ static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(*p)))) * 16777619u;
    return h;
}

ZoneStamp stamp_of(const PlatFileInfo& info) {
    ZoneStamp z{};
    z.size = info.size;
    z.mtime = info.mtime;
    z.mtime_ns = info.mtime_ns;
    z.ctime = info.ctime;
    z.ctime_ns = info.ctime_ns;
    z.device = info.device;
    z.inode = info.inode;
    std::snprintf(z.domain, sizeof z.domain, "%s", g_cfg.domain);
    return z;
}

bool same_stamp(const ZoneStamp& a, const ZoneStamp& b) {
    return a.size == b.size && a.mtime == b.mtime && a.mtime_ns == b.mtime_ns &&
           a.ctime == b.ctime && a.ctime_ns == b.ctime_ns && a.device == b.device &&
           a.inode == b.inode && std::strcmp(a.domain, b.domain) == 0;
}

bool zone_add(const DnsRecord& r) {
    if (s_zone.count == s_zone.cap) {
        if (s_zone.cap >= DNS_ZONE_RECORDS_MAX) return false;
        int cap = s_zone.cap ? s_zone.cap * 2 : 64;
        if (cap > DNS_ZONE_RECORDS_MAX) cap = DNS_ZONE_RECORDS_MAX;
        auto* recs = static_cast<ZoneRec*>(mem_alloc(sizeof(ZoneRec) * static_cast<size_t>(cap)));
        if (!recs) return false;
        if (s_zone.count)
            std::memcpy(recs, s_zone.recs, sizeof(ZoneRec) * static_cast<size_t>(s_zone.count));
        mem_free(s_zone.recs);
        s_zone.recs = recs;
        s_zone.cap = cap;
    }
    ZoneRec& z = s_zone.recs[s_zone.count++];
    std::memcpy(z.name, r.name, sizeof z.name);
    std::memcpy(z.data, r.data, sizeof z.data);
    z.ttl = r.ttl;
    z.addr = r.addr;
    z.type = r.type;
    z.pref = r.pref;
    z.next = -1;
    return true;
}

// Links each record behind the last earlier one of its name.
bool zone_index() {
    int size = 16;
    while (size < s_zone.count * 2)
        size *= 2;
    size_t bytes = sizeof(int32_t) * static_cast<size_t>(size);
    s_zone.index = static_cast<int32_t*>(mem_alloc(bytes));
    auto* tails = static_cast<int32_t*>(mem_alloc(bytes)); // the last record of each chain
    if (!s_zone.index || !tails) {
        mem_free(tails);
        return false;
    }
    s_zone.index_size = size;
    std::memset(s_zone.index, 0xFF, bytes);
    uint32_t mask = static_cast<uint32_t>(size - 1);
    for (int i = 0; i < s_zone.count; i++) {
        ZoneRec& r = s_zone.recs[i];
        uint32_t slot = name_hash(r.name) & mask;
        while (s_zone.index[slot] >= 0 && strcasecmp(s_zone.recs[s_zone.index[slot]].name, r.name))
            slot = (slot + 1) & mask;
        if (s_zone.index[slot] < 0)
            s_zone.index[slot] = i;
        else
            s_zone.recs[tails[slot]].next = i;
        tails[slot] = i;
    }
    mem_free(tails);
    return true;
}

// Reads the file into memory; false when it cannot be held (the caller then
// reads the file itself).
bool zone_load() {
    zone_free();
    PlatFileInfo info{};
    FILE* f = plat_fopen_regular(k_zone, &info);
    if (!f) return false;
    s_zone_reads++;
    s_zone.stamp = stamp_of(info);
    s_zone.read = true;
    s_zone.racy = plat_file_clock_now() <= info.mtime + k_racy_s;
    char* line = nullptr;
    size_t cap = 0;
    bool held = true;
    while (held && getline(&line, &cap, f) >= 0) {
        DnsRecord r;
        if (dns_zone_parse_line(line, &r) == 0) held = zone_add(r);
    }
    std::free(line);
    std::fclose(f);
    bool full = !held && s_zone.count == DNS_ZONE_RECORDS_MAX;
    if (held) held = zone_index();
    if (held) return true;
    mem_free_ptr(s_zone.recs);
    mem_free_ptr(s_zone.index);
    s_zone.count = s_zone.cap = s_zone.index_size = 0;
    s_zone.too_big = true;
    if (!s_warned_set || !same_stamp(s_warned, s_zone.stamp)) {
        if (full)
            log_printf(LOG_DNS, LVL_WARNING, "%s holds more than %d records: read at each lookup",
                       k_zone, DNS_ZONE_RECORDS_MAX);
        else
            log_printf(LOG_DNS, LVL_WARNING, "No memory to hold %s: read at each lookup", k_zone);
    }
    s_warned = s_zone.stamp;
    s_warned_set = true;
    return false;
}

enum { ZONE_NONE, ZONE_HELD, ZONE_FILE };

// How the zone is read now: absent, from memory, or from the file. *mtime
// is the file's modification time.
int zone_current(time_t* mtime) {
    PlatFileInfo info{};
    if (plat_file_info(k_zone, &info) != 0) {
        if (s_zone.read) zone_free();
        return ZONE_NONE;
    }
    *mtime = info.mtime;
    if (!dns_running()) return ZONE_FILE; // nothing is kept outside start-up and shut-down
    if (!s_zone.read || s_zone.racy || !same_stamp(s_zone.stamp, stamp_of(info))) {
        if (!zone_load()) return s_zone.too_big ? ZONE_FILE : ZONE_NONE;
        *mtime = s_zone.stamp.mtime;
    }
    return s_zone.too_big ? ZONE_FILE : ZONE_HELD;
}

DnsRecord record_of(const ZoneRec& z) {
    DnsRecord r{};
    std::memcpy(r.name, z.name, sizeof r.name);
    std::memcpy(r.data, z.data, sizeof r.data);
    r.type = z.type;
    r.cls = DNS_C_IN;
    r.ttl = z.ttl;
    r.addr = z.addr;
    r.pref = z.pref;
    r.written = true;
    return r;
}

// Calls fn(rec, ttl left) for each record of the file in order until it
// returns true: true when one did. With a name, only for the records of
// that name (without regard to case).
template <typename Fn> bool each_record(Fn fn, const char* name = nullptr) {
    time_t mtime = 0;
    int how = zone_current(&mtime);
    if (how == ZONE_NONE) return false;
    uint32_t age = age_of(mtime);
    if (how == ZONE_HELD) {
        int32_t i = 0;
        if (name) {
            uint32_t mask = static_cast<uint32_t>(s_zone.index_size - 1);
            uint32_t slot = name_hash(name);
            while ((i = s_zone.index[slot & mask]) >= 0 &&
                   strcasecmp(s_zone.recs[i].name, name) != 0)
                slot++;
        }
        for (; i >= 0 && i < s_zone.count; i = name ? s_zone.recs[i].next : i + 1) {
            uint32_t left;
            if (ttl_left(s_zone.recs[i].ttl, age, &left) && fn(record_of(s_zone.recs[i]), left))
                return true;
        }
        return false;
    }
    FILE* f = util_fopen_read(k_zone);
    if (!f) return false;
    char* line = nullptr;
    size_t cap = 0;
    bool done = false;
    while (!done && getline(&line, &cap, f) >= 0) {
        DnsRecord r;
        uint32_t left;
        if (dns_zone_parse_line(line, &r) == 0 && ttl_left(r.ttl, age, &left) &&
            (!name || strcasecmp(r.name, name) == 0))
            done = fn(r, left);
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
        each_record(
            [&](const DnsRecord& r, uint32_t left) {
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
            },
            want);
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

uint32_t dns_zone_reads() {
    return s_zone_reads;
}

uint32_t dns_zone_saved_at() {
    return s_saved_at;
}

void dns_zone_reset() {
    s_saved_at = 0;
    zone_free();
}
