// The resolver: the cache of records (most recently added first), the name
// servers, and the pending queries, each a cooperative process that sends
// the question again until a reply fills the cache, every server has been
// tried or half a minute has passed.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/netutil.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/timer.h"
#include "ip/dns.h"
#include "net/net.h"
#include "platform/platform.h"

void (*g_dns_resolved_hook)(const char* name, uint32_t addr);

namespace {
// ---- cache ----
constexpr int k_cache_room = 256;
DnsRecord s_records[k_cache_room];
// Indexes into s_records, most recently added first.
int s_order[k_cache_room];
int s_count;
uint32_t s_last_aged; // uptime second of the last aging
uint32_t s_accessed;

int cache_limit() {
    int n = g_cfg.dcache;
    return n < 0 ? 0 : n > k_cache_room - 1 ? k_cache_room - 1 : n;
}

int free_slot() {
    bool used[k_cache_room] = {};
    for (int i = 0; i < s_count; i++)
        used[s_order[i]] = true;
    for (int i = 0; i < k_cache_room; i++)
        if (!used[i]) return i;
    return -1;
}

void remove_at(int i) {
    std::memmove(s_order + i, s_order + i + 1,
                 sizeof s_order[0] * static_cast<size_t>(s_count - i - 1));
    s_count--;
}

void age_cache() {
    uint32_t now = g_uptime_seconds;
    uint32_t elapsed = now - s_last_aged;
    s_last_aged = now;
    s_accessed = now;
    if (!elapsed) return;
    for (int i = 0; i < s_count;) {
        DnsRecord& r = s_records[s_order[i]];
        if (r.ttl == 0) {
            i++;
            continue;
        }
        if (r.ttl <= elapsed) {
            remove_at(i); // ran out: gone, not "never expires"
            continue;
        }
        r.ttl -= elapsed;
        i++;
    }
}

bool is_dotted(const char* text, uint32_t* addr) {
    if (!net_is_dotted_quad(text)) return false;
    *addr = ip_aton(text);
    return true;
}

// ---- servers ----
DnsServer s_servers[DNS_SERVERS_MAX];
int s_server_count;

bool suffix_matches(const char* name, const char* suffix) {
    size_t n = std::strlen(name), k = std::strlen(suffix);
    if (k == 0 || k > n) return false;
    if (strcasecmp(name + n - k, suffix) != 0) return false;
    // Whole labels only: "ex.org." does not end "box.org.".
    return k == n || name[n - k - 1] == '.' || suffix[0] == '.';
}

// ---- queries sent, for telling a reply from a forgery ----
struct Sent {
    bool used;
    uint16_t id;
    uint16_t tick;
    uint32_t server;
    char name[DNS_NAME_MAX + 1];
};
constexpr int k_sent_max = 64;
Sent s_sent[k_sent_max];

uint16_t new_id() {
    uint16_t id = 0;
    if (!plat_random_bytes(&id, sizeof id)) id = static_cast<uint16_t>(g_ticks * 40503u);
    return id;
}

void note_sent(uint16_t id, uint32_t server, const char* name) {
    Sent* slot = nullptr;
    for (Sent& s : s_sent) {
        if (!s.used || timer_ticks_since(s.tick) > DNS_QUERY_LIFE) {
            slot = &s;
            break;
        }
        if (!slot || timer_ticks_since(s.tick) > timer_ticks_since(slot->tick)) slot = &s;
    }
    *slot = Sent{true, id, g_ticks, server, {}};
    std::snprintf(slot->name, sizeof slot->name, "%s", name);
}

// ---- pending queries ----
struct DnsQuery {
    bool used;
    char name[DNS_NAME_MAX + 1];
    char proc[PROC_NAME_MAX + 1];
    uint32_t addr;
    uint16_t start, last_send, wait;
    uint32_t server; // address of the server last sent to
    int last_result;
    uint8_t tries;
    bool by_suffix;
};
constexpr int k_queries_max = 32;
DnsQuery s_queries[k_queries_max];
uint32_t s_query_serial;

DnsQuery* query_find(const char* name) {
    for (DnsQuery& q : s_queries)
        if (q.used && strcasecmp(q.name, name) == 0) return &q;
    return nullptr;
}

void query_stop(void* user) {
    static_cast<DnsQuery*>(user)->used = false;
}

void query_end(DnsQuery* q) {
    proc_kill(q->proc); // its stop function frees the entry
}

int server_index(uint32_t addr) {
    for (int i = 0; i < s_server_count; i++)
        if (s_servers[i].addr == addr) return i;
    return -1;
}

void query_send(DnsQuery* q, DnsServer* s) {
    q->server = s->addr;
    q->wait = s->wait;
    q->last_result = dns_send_query(s, q->name);
    q->last_send = g_ticks;
}

void query_poll(void* user) {
    DnsQuery* q = static_cast<DnsQuery*>(user);
    uint32_t addr = 0, ttl = 0;
    if (dns_cache_lookup(q->name, &addr, &ttl) == 0) {
        log_printf(LOG_DNS, LVL_DEBUG, "Resolved '%s' to %s", q->name, net_ntoa(addr));
        q->addr = addr;
        if (addr && g_dns_resolved_hook) g_dns_resolved_hook(q->name, addr);
        query_end(q);
        return;
    }
    if (timer_ticks_since(q->start) > DNS_QUERY_LIFE) {
        log_printf(LOG_DNS, LVL_DEBUG, "Timeout resolving '%s'", q->name);
        dns_cache_add_negative(q->name, DNS_C_IN, DNS_T_A, DNS_FAIL_TTL);
        query_end(q);
        return;
    }
    if (timer_ticks_since(q->last_send) < q->wait) return;
    int i = server_index(q->server);
    DnsServer* s = i >= 0 ? &s_servers[i] : nullptr;
    if (q->last_result >= 0 && s) {
        q->tries++;
        s->retries++;
        if (q->tries > 3) {
            log_printf(LOG_DNS, LVL_DEBUG, "No reply from %s for '%s'", net_ntoa(s->addr), q->name);
            s->failures++;
            DnsServer* next = nullptr;
            if (!q->by_suffix)
                for (int k = i + 1; k < s_server_count && !next; k++)
                    if (!s_servers[k].domain[0]) next = &s_servers[k];
            s = next;
            q->tries = 0;
        }
    }
    if (!s) {
        log_printf(LOG_DNS, LVL_DEBUG, "Failed to resolve '%s'", q->name);
        dns_cache_add_negative(q->name, DNS_C_IN, DNS_T_A, DNS_FAIL_TTL);
        query_end(q);
        return;
    }
    query_send(q, s);
}

int32_t start_query(const char* name) {
    if (query_find(name)) return 0;
    DnsQuery* q = nullptr;
    for (DnsQuery& c : s_queries)
        if (!c.used) {
            q = &c;
            break;
        }
    if (!q) return -1;
    *q = DnsQuery{};
    std::snprintf(q->name, sizeof q->name, "%s", name);
    std::snprintf(q->proc, sizeof q->proc, "DNS%lx", static_cast<unsigned long>(++s_query_serial));
    if (proc_register(q->proc, query_poll, q, query_stop) < 0) return -1;
    q->used = true;
    DnsServer* s = dns_server_for(name);
    // The first server of the list stands in for a general one even when it
    // has a suffix of its own: only one picked by its suffix ends the query.
    q->by_suffix = s && s->domain[0] && suffix_matches(name, s->domain);
    log_printf(LOG_DNS, LVL_DEBUG, "Resolving '%s' using %s", name, net_ntoa(s->addr));
    q->start = g_ticks;
    query_send(q, s);
    return 0;
}

// The host's resolver, used only while no name server is listed. It runs in
// the background (net/dns_host.cpp) and is given the name as written, so
// that its own search rules apply ("localhost" stays "localhost"); what it
// finds is cached under the qualified name for ten minutes.
constexpr uint32_t k_host_answer_ttl = 600;

int32_t host_resolve(const char* full, const char* as_written) {
    char bare[DNS_NAME_MAX + 1];
    std::snprintf(bare, sizeof bare, "%s", as_written);
    size_t n = std::strlen(bare);
    if (n > 1 && bare[n - 1] == '.') bare[n - 1] = 0;
    int32_t a = dns_host_lookup(bare);
    if (a == 0 || a == -1) return a;
    DnsRecord r{};
    std::snprintf(r.name, sizeof r.name, "%s", full);
    r.type = DNS_T_A;
    r.cls = DNS_C_IN;
    r.ttl = k_host_answer_ttl;
    r.addr = static_cast<uint32_t>(a);
    dns_cache_add(&r);
    dns_save_domain(false);
    if (g_dns_resolved_hook) g_dns_resolved_hook(full, r.addr);
    return a;
}
} // namespace

// ---- names ----
int dns_qualify(const char* name, const char* domain, char* out) {
    char buf[2 * DNS_NAME_MAX + 4];
    size_t n = std::strlen(name);
    if (n == 0 || n > DNS_NAME_MAX) return -1;
    if (!std::strchr(name, '.'))
        std::snprintf(buf, sizeof buf, "%s.%s", name, domain ? domain : "");
    else
        std::snprintf(buf, sizeof buf, "%s", name);
    n = std::strlen(buf);
    if (n && buf[n - 1] != '.') {
        buf[n++] = '.';
        buf[n] = 0;
    }
    if (n > DNS_NAME_MAX) return -1;
    std::memcpy(out, buf, n + 1);
    return 0;
}

// ---- cache ----
DnsRecord* dns_cache_find(const char* name, uint16_t cls, uint16_t type) {
    age_cache();
    for (int i = 0; i < s_count; i++) {
        DnsRecord& r = s_records[s_order[i]];
        if (r.cls == cls && (type == 0 || r.type == type) && strcasecmp(r.name, name) == 0)
            return &r;
    }
    return nullptr;
}

void dns_cache_add(const DnsRecord* rec) {
    age_cache();
    for (int i = 0; i < s_count; i++) {
        const DnsRecord& r = s_records[s_order[i]];
        if (r.cls == rec->cls && r.type == rec->type && strcasecmp(r.name, rec->name) == 0) {
            remove_at(i);
            break;
        }
    }
    int limit = cache_limit();
    if (limit == 0) return;
    while (s_count >= limit)
        s_count--; // the oldest goes back to the free list
    int slot = free_slot();
    if (slot < 0) return;
    s_records[slot] = *rec;
    std::memmove(s_order + 1, s_order, sizeof s_order[0] * static_cast<size_t>(s_count));
    s_order[0] = slot;
    s_count++;
}

void dns_cache_add_negative(const char* name, uint16_t cls, uint16_t, uint32_t ttl) {
    DnsRecord r{};
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.cls = cls;
    r.type = DNS_T_A;
    r.ttl = ttl;
    log_printf(LOG_DNS, LVL_DEBUG, "Adding negative record for '%s', ttl=%d", r.name,
               static_cast<int>(ttl));
    dns_cache_add(&r);
}

int dns_cache_lookup(const char* name, uint32_t* addr, uint32_t* ttl) {
    char want[DNS_NAME_MAX + 1];
    std::snprintf(want, sizeof want, "%s", name);
    for (int step = 0; step <= DNS_CHAIN_MAX; step++) {
        const DnsRecord* r = dns_cache_find(want, DNS_C_IN, DNS_T_A);
        if (r) {
            *addr = r->addr;
            *ttl = r->ttl;
            return 0;
        }
        r = dns_cache_find(want, DNS_C_IN, DNS_T_CNAME);
        if (!r) r = dns_cache_find(want, DNS_C_IN, DNS_T_MX);
        if (!r) return -1;
        if (r->type == DNS_T_MX && is_dotted(r->data, addr)) {
            *ttl = r->ttl;
            return 0;
        }
        std::snprintf(want, sizeof want, "%s", r->data);
    }
    return -1; // a chain that loops or runs too long
}

int dns_lookup(const char* name, uint32_t* addr, uint32_t* ttl) {
    if (dns_cache_lookup(name, addr, ttl) == 0) return 0;
    if (dns_zone_lookup(name, addr, ttl) < 0) return -1;
    DnsRecord r{};
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.type = DNS_T_A;
    r.cls = DNS_C_IN;
    r.ttl = *ttl;
    r.addr = *addr;
    r.written = true; // it came from the file
    dns_cache_add(&r);
    return 0;
}

void dns_cache_touch(uint32_t addr) {
    for (int i = 0; i < s_count; i++) {
        DnsRecord& r = s_records[s_order[i]];
        if (r.type == DNS_T_A && r.addr == addr) {
            if (r.ttl && r.ttl < 60) r.ttl = 60;
            return;
        }
    }
}

int dns_cache_count() {
    age_cache();
    return s_count;
}

const DnsRecord* dns_cache_at(int index) {
    return index >= 0 && index < s_count ? &s_records[s_order[index]] : nullptr;
}

uint32_t dns_cache_accessed() {
    return s_accessed;
}

void dns_cache_clear() {
    s_count = 0;
    s_last_aged = g_uptime_seconds;
}

// ---- servers ----
int dns_server_add(uint32_t addr, const char* domain, int source_port) {
    char suffix[DNS_NAME_MAX] = "";
    if (domain && *domain) {
        size_t n = std::strlen(domain);
        if (n > 62) return -1;
        std::snprintf(suffix, sizeof suffix, "%s%s", domain, domain[n - 1] == '.' ? "" : ".");
    }
    if (!addr || server_index(addr) >= 0 || s_server_count >= DNS_SERVERS_MAX) return -1;
    DnsServer& s = s_servers[s_server_count++];
    s = DnsServer{};
    s.addr = addr;
    s.srtt = 18;
    s.wait = 36;
    s.source_port = static_cast<uint16_t>(source_port);
    std::snprintf(s.domain, sizeof s.domain, "%s", suffix);
    dns_endpoints_update();
    return 0;
}

int dns_server_add_words(int argc, char** argv) {
    if (argc < 1 || !net_is_dotted_quad(argv[0])) return -1;
    return dns_server_add(ip_aton(argv[0]), argc > 1 ? argv[1] : nullptr, 0);
}

int dns_server_drop(uint32_t addr, int source_port) {
    int i = server_index(addr);
    if (i < 0) return -1;
    if (source_port && s_servers[i].source_port != source_port) return -1;
    std::memmove(s_servers + i, s_servers + i + 1,
                 sizeof s_servers[0] * static_cast<size_t>(s_server_count - i - 1));
    s_server_count--;
    dns_endpoints_update(); // the last one gone closes the resolver's host socket
    return 0;
}

DnsServer* dns_server_find(uint32_t addr) {
    int i = server_index(addr);
    return i >= 0 ? &s_servers[i] : nullptr;
}

DnsServer* dns_server_for(const char* name) {
    for (int i = 0; i < s_server_count; i++)
        if (s_servers[i].domain[0] && suffix_matches(name, s_servers[i].domain))
            return &s_servers[i];
    return s_server_count ? &s_servers[0] : nullptr;
}

int dns_server_count() {
    return s_server_count;
}

DnsServer* dns_server_at(int index) {
    return index >= 0 && index < s_server_count ? &s_servers[index] : nullptr;
}

int dns_is_server_traffic(uint32_t source, uint32_t dest) {
    return server_index(source) >= 0 || server_index(dest) >= 0;
}

void dns_server_answered(DnsServer* s, uint16_t sent_tick) {
    uint32_t sample = timer_ticks_since(sent_tick);
    s->srtt = static_cast<uint16_t>((7u * s->srtt + sample) / 8);
    uint32_t wait = 2u * s->srtt + 18;
    s->wait = static_cast<uint16_t>(wait > 0xFFFF ? 0xFFFF : wait);
    s->since_reply = 0;
    s->replies++;
}

int dns_reply_expected(uint32_t server, uint16_t id, const DnsQuestion* q, uint16_t* sent_tick) {
    if (q->type != DNS_T_A || q->cls != DNS_C_IN) return 0;
    for (Sent& s : s_sent) {
        if (!s.used || s.id != id || s.server != server || strcasecmp(s.name, q->name) != 0)
            continue;
        if (timer_ticks_since(s.tick) > DNS_QUERY_LIFE) continue;
        s.used = false;
        *sent_tick = s.tick;
        return 1;
    }
    return 0;
}

// ---- queries ----
bool dns_query_pending(const char* name) {
    return query_find(name) != nullptr;
}

int dns_query_count() {
    int n = 0;
    for (const DnsQuery& q : s_queries)
        n += q.used ? 1 : 0;
    return n;
}

int32_t dns_resolve_name(const char* name) {
    if (!name) return -1;
    if (*name == '[') name++;
    uint32_t addr = 0;
    if (net_is_dotted_quad(name)) {
        addr = ip_aton(name);
        return addr == 0 || addr == 0xFFFFFFFFu ? -1 : static_cast<int32_t>(addr);
    }
    char full[DNS_NAME_MAX + 1];
    if (dns_qualify(name, g_cfg.domain, full) < 0) return -1;
    uint32_t ttl = 0;
    // Callers ask again on every tick while a query runs: the zone file was
    // read when it started, and is not read again for each of them.
    bool found = dns_cache_lookup(full, &addr, &ttl) == 0 ||
                 (!query_find(full) && dns_lookup(full, &addr, &ttl) == 0);
    if (found) return addr == 0 || addr == 0xFFFFFFFFu ? -1 : static_cast<int32_t>(addr);
    if (!s_server_count) return host_resolve(full, name);
    return start_query(full);
}

int dns_send_query_id(DnsServer* server, const char* name, uint16_t id);

int dns_send_query(DnsServer* server, const char* name) {
    uint16_t id = new_id();
    int rc = dns_send_query_id(server, name, id);
    if (rc >= 0) {
        note_sent(id, server->addr, name);
        server->queries++;
        if (server->since_reply < 255) server->since_reply++;
    }
    return rc;
}

void dns_resolver_reset() {
    for (DnsQuery& q : s_queries)
        if (q.used) proc_kill(q.proc);
    for (DnsQuery& q : s_queries)
        q = DnsQuery{};
    for (Sent& s : s_sent)
        s = Sent{};
    s_server_count = 0;
    dns_cache_clear();
    s_accessed = 0;
}
