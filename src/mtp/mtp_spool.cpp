// MTP messages in memory and on disk: the spool files under SPOOL/MTP, the
// message numbers (LASTMSG.SYS), the identifiers seen in the last 30 days
// (MIDS.SYS), the routes (ROUTES.SYS) and where an address leads.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/list.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/util.h"
#include "ip/ip_route.h"
#include "mtp/mtp.h"
#include "net/net.h"
#include "netrom/nr.h"
#include "platform/platform.h"

MtpState g_mtp;

namespace {

uint32_t now() {
    return static_cast<uint32_t>(g_node_time);
}

uint32_t today() {
    return now() / 86400u;
}

char* dup_text(const char* text) {
    size_t n = std::strlen(text) + 1;
    auto* p = static_cast<char*>(mem_alloc(n));
    if (p) std::memcpy(p, text, n);
    return p;
}

// The node callsign in the form identifiers carry it: "-n" becomes one
// upper-case hexadecimal digit.
void id_call(char* out, int size) {
    char call[16];
    util_strncpy(call, g_nodecall, sizeof call - 1);
    char* dash = std::strchr(call, '-');
    if (dash) {
        int ssid = std::atoi(dash + 1);
        if (ssid > 0 && ssid < 16)
            std::snprintf(dash, 2, "%X", ssid);
        else
            *dash = 0;
    }
    std::snprintf(out, static_cast<size_t>(size), "%s", call);
}

// The callsign of a name without its SSID or domain, upper-cased.
void base_call(const char* text, char* out, int size) {
    int n = 0;
    for (; text[n] && n < size - 1 && !std::strchr("-.@ ", text[n]); n++)
        out[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[n])));
    out[n] = 0;
}

bool is_dotted_quad(const char* text) {
    int dots = 0;
    for (const char* p = text; *p; p++) {
        if (*p == '.')
            dots++;
        else if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    }
    return dots == 3;
}

bool write_last_number() {
    char path[128];
    mtp_spool_path(path, sizeof path, "LASTMSG.SYS");
    FILE* f = plat_rewrite_open(path, "w");
    if (!f) return false;
    std::fprintf(f, "%u", g_mtp.last_number);
    return plat_rewrite_close(f, path) == 0;
}

void save_mids() {
    char path[128];
    mtp_spool_path(path, sizeof path, "MIDS.SYS");
    FILE* f = plat_rewrite_open(path, "w");
    if (!f) return;
    for (const MtpMid* m = g_mtp.mids; m; m = list_next(m))
        std::fprintf(f, "%04x %s\n", m->day, m->id);
    plat_rewrite_close(f, path);
}

// ---- the spool file of one message ----
void loaded_value(const char* word, const char* key, uint32_t* out, int base) {
    size_t n = std::strlen(key);
    if (strncasecmp(word, key, n) == 0)
        *out = static_cast<uint32_t>(std::strtoul(word + n, nullptr, base));
}

MtpMessage* load_msg(uint32_t number, const char* path) {
    PlatFileInfo info{};
    FILE* f = plat_fopen_regular(path, &info);
    if (!f) return nullptr;
    char line[256];
    MtpMessage* m = nullptr;
    if (std::fgets(line, sizeof line, f)) {
        int n = static_cast<int>(std::strlen(line));
        while (n > 0 && static_cast<unsigned char>(line[n - 1]) <= ' ')
            line[--n] = 0;
        const char* to = nullptr;
        const char* from = nullptr;
        const char* id = nullptr;
        bool has_size = false;
        uint32_t v[1] = {}; // the body size
        MtpMessage fields{};
        int words = 0;
        for (char* w = std::strtok(line, " "); w && words < 20;
             w = std::strtok(nullptr, " "), words++) {
            if (!to && !strncasecmp(w, "to=", 3))
                to = w + 3;
            else if (!from && !strncasecmp(w, "from=", 5))
                from = w + 5;
            else if (!id && !strncasecmp(w, "id=", 3))
                id = w + 3;
            else if (!has_size && !strncasecmp(w, "size=", 5)) {
                has_size = true;
                v[0] = static_cast<uint32_t>(std::strtoul(w + 5, nullptr, 10));
            }
            loaded_value(w, "ts=", &fields.ts, 16);
            loaded_value(w, "rcvd=", &fields.rcvd, 16);
            loaded_value(w, "cmp=", &fields.cmp, 10);
            loaded_value(w, "seq=", &fields.seq, 10);
            loaded_value(w, "ack=", &fields.ack, 10);
            loaded_value(w, "qos=", &fields.qos, 10);
            loaded_value(w, "ttl=", &fields.ttl, 10);
            loaded_value(w, "dlv=", &fields.dlv, 10);
            loaded_value(w, "ndv=", &fields.ndv, 10);
            loaded_value(w, "rsn=", &fields.rsn, 10);
        }
        if (words > 3 && to && from && id && has_size && v[0] <= MTP_BODY_MAX &&
            (m = mtp_msg_alloc(v[0], to, from)) != nullptr) {
            uint8_t* body = m->body;
            char* to_copy = m->to;
            char* from_copy = m->from;
            const char* host = m->host;
            *m = fields;
            m->body = body;
            m->to = to_copy;
            m->from = from_copy;
            m->host = host;
            m->size = v[0];
            m->number = number;
            util_strncpy(m->id, id, MTP_ID_MAX);
            if (mtp_is_local(m->to)) m->flags |= MTP_F_LOCAL;
            // Trace lines up to the empty line, then the body.
            while (std::fgets(line, sizeof line, f)) {
                int k = static_cast<int>(std::strcspn(line, "\r\n"));
                line[k] = 0;
                if (!k) break;
                if (m->trace_count < MTP_TRACE_MAX && mbuf_enqueue_copy(&m->trace, line, k + 1))
                    m->trace_count++;
            }
            size_t got = std::fread(m->body, 1, m->size, f);
            if (got != m->size) {
                mtp_msg_free(m);
                m = nullptr;
            } else {
                m->body[m->size] = 0;
            }
        }
    }
    std::fclose(f);
    return m;
}

struct LoadCtx {
    uint32_t highest;
};

void load_name(const char* name, void* ctx) {
    if (!std::isdigit(static_cast<unsigned char>(name[0]))) return;
    const char* dot = std::strchr(name, '.');
    if (dot && !strcasecmp(dot + 1, "SYS")) return;
    uint32_t number = static_cast<uint32_t>(std::strtoul(name, nullptr, 10));
    auto* c = static_cast<LoadCtx*>(ctx);
    if (number > c->highest) c->highest = number;
    if (list_count(g_mtp.queue) >= MTP_QUEUE_MAX) return;
    char path[160];
    mtp_spool_path(path, sizeof path, name);
    if (MtpMessage* m = load_msg(number, path)) list_append(&g_mtp.queue, m);
}

} // namespace

void mtp_spool_path(char* out, int size, const char* name) {
    char node_path[160];
    std::snprintf(node_path, sizeof node_path, "%s/%s", MTP_DIR, name);
    plat_path(out, static_cast<size_t>(size), node_path);
}

MtpMessage* mtp_msg_alloc(uint32_t size, const char* to, const char* from) {
    if (size > MTP_BODY_MAX) return nullptr;
    auto* m = static_cast<MtpMessage*>(mem_alloc(sizeof(MtpMessage) + size + 2));
    if (!m) return nullptr;
    std::memset(m, 0, sizeof *m + size + 2);
    m->body = reinterpret_cast<uint8_t*>(m + 1);
    m->size = size;
    m->to = dup_text(to);
    m->from = dup_text(from);
    if (!m->to || !m->from) {
        mtp_msg_free(m);
        return nullptr;
    }
    const char* at = std::strchr(m->to, '@');
    m->host = at ? at + 1 : nullptr;
    return m;
}

void mtp_msg_free(MtpMessage* m) {
    if (!m) return;
    mem_free(m->to);
    mem_free(m->from);
    mbuf_free_chain(&m->trace);
    mem_free(m);
}

void mtp_msg_delete(MtpMessage* m) {
    char name[16], path[160];
    std::snprintf(name, sizeof name, "%u", m->number);
    mtp_spool_path(path, sizeof path, name);
    plat_remove_file(path);
    mtp_delivery_forget(m);
    list_remove(&g_mtp.queue, m);
    mtp_msg_free(m);
}

MtpMessage* mtp_msg_find(uint32_t number) {
    for (MtpMessage* m = g_mtp.queue; m; m = list_next(m))
        if (m->number == number) return m;
    return nullptr;
}

uint32_t mtp_next_number() {
    g_mtp.last_number++;
    if (!g_mtp.last_number) g_mtp.last_number = 1;
    write_last_number();
    return g_mtp.last_number;
}

void mtp_mid_new(MtpMessage* m) {
    char call[16];
    id_call(call, sizeof call);
    m->ts = now();
    m->number = mtp_next_number();
    char id[48];
    std::snprintf(id, sizeof id, "%8x%x%s", m->ts, m->number % 65535u, call);
    util_strncpy(m->id, id, MTP_ID_MAX);
}

bool mtp_word_ok(const char* text) {
    size_t n = 0;
    for (; text[n]; n++)
        if (static_cast<unsigned char>(text[n]) <= ' ' || text[n] == 0x7f || text[n] == '=')
            return false;
    return n <= 127;
}

void mtp_log_clean(char* text) {
    for (char* p = text; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20) *p = '.';
}

int mtp_items_format(char* out, int size, int n, const MtpItem* items, int count) {
    if (n < 0) n = 0;
    for (int i = 0; i < count && n < size - 1; i++)
        if (items[i].value)
            n += std::snprintf(out + n, static_cast<size_t>(size - n),
                               items[i].hex ? " %s=%x" : " %s=%u", items[i].key, items[i].value);
    return n < size ? n : size - 1;
}

int mtp_spool_format(const MtpMessage* m, char* out, int size) {
    int n = std::snprintf(out, static_cast<size_t>(size), "to=%s from=%s id=%s size=%u ts=%x",
                          m->to, m->from, m->id, m->size, m->ts);
    const MtpItem items[] = {
        {"rcvd", m->rcvd, true}, {"cmp", m->cmp, false}, {"seq", m->seq, false},
        {"ack", m->ack, false},  {"qos", m->qos, false}, {"ttl", m->ttl, false},
        {"dlv", m->dlv, false},  {"ndv", m->ndv, false}, {"rsn", m->rsn, false}};
    n = mtp_items_format(out, size, n, items, sizeof items / sizeof items[0]);
    if (n >= 0 && n < size) n += std::snprintf(out + n, static_cast<size_t>(size - n), "\n");
    for (const Mbuf* t = m->trace; t && n >= 0 && n < size; t = t->next)
        n += std::snprintf(out + n, static_cast<size_t>(size - n), "%s\n",
                           reinterpret_cast<const char*>(t->data));
    if (n >= 0 && n < size) n += std::snprintf(out + n, static_cast<size_t>(size - n), "\n");
    if (n < 0 || n + static_cast<int>(m->size) > size) return -1;
    std::memcpy(out + n, m->body, m->size);
    return n + static_cast<int>(m->size);
}

int mtp_spool_write(MtpMessage* m) {
    // This node's trace line; a message that has passed too many nodes
    // keeps the first lines only.
    struct tm t {};
    plat_gmtime(static_cast<time_t>(now()), &t);
    char trace[160];
    int k = std::snprintf(trace, sizeof trace, "trace=%02d%02d%02d/%02d%02d%02dZ@%s%s",
                          t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                          g_nodecall, g_pmshaddr);
    if (m->trace_count < MTP_TRACE_MAX && k > 0 && k < static_cast<int>(sizeof trace) &&
        mbuf_enqueue_copy(&m->trace, trace, k + 1))
        m->trace_count++;
    int rc = 0;
    int room = MTP_BODY_MAX + 8192;
    auto* text = static_cast<char*>(mem_alloc(static_cast<size_t>(room)));
    int n = text ? mtp_spool_format(m, text, room) : -1;
    char name[16], path[160];
    std::snprintf(name, sizeof name, "%u", m->number);
    mtp_spool_path(path, sizeof path, name);
    FILE* f = n >= 0 ? plat_rewrite_open(path, "wb") : nullptr;
    if (!f || std::fwrite(text, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) rc = -1;
    if (f && plat_rewrite_close(f, path) != 0) rc = -1;
    mem_free(text);
    if (rc < 0) log_printf(LOG_MTPS, LVL_ERROR, "Can't write spool file %s", name);
    list_append(&g_mtp.queue, m);
    if (!mtp_mid_known(m->id)) mtp_mid_remember(m->id);
    g_mtp.cnt.msgs_rcvd++;
    log_printf(LOG_MTPS, LVL_INFO, "Message %u queued", m->number);
    if (!(m->flags & MTP_F_LOCAL)) mtp_delivery_poll();
    return rc;
}

int mtp_spool_load() {
    char path[128], text[32] = "";
    mtp_spool_path(path, sizeof path, "LASTMSG.SYS");
    if (FILE* f = std::fopen(path, "r")) {
        if (!std::fgets(text, sizeof text, f)) text[0] = 0;
        std::fclose(f);
    }
    g_mtp.last_number = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    LoadCtx ctx{0};
    char dir[128];
    plat_path(dir, sizeof dir, MTP_DIR);
    plat_dir_names(dir, load_name, &ctx);
    // A lost or stale LASTMSG.SYS must not hand out a number a spool file
    // still holds.
    if (ctx.highest > g_mtp.last_number) {
        g_mtp.last_number = ctx.highest;
        write_last_number();
    }
    return list_count(g_mtp.queue);
}

bool mtp_mid_known(const char* id) {
    for (const MtpMid* m = g_mtp.mids; m; m = list_next(m))
        if (!std::strcmp(m->id, id)) return true;
    return false;
}

void mtp_mid_remember(const char* id) {
    auto* m = mem_new<MtpMid>();
    if (!m) return;
    std::memset(m, 0, sizeof *m);
    m->day = today();
    util_strncpy(m->id, id, MTP_ID_MAX);
    list_push_front(&g_mtp.mids, m);
    // Forget what is older than the window, or beyond the table's bound,
    // while adding.
    int kept = 0;
    for (MtpMid* o = g_mtp.mids; o;) {
        MtpMid* next = list_next(o);
        if (today() - o->day >= static_cast<uint32_t>(MTP_MID_DAYS) || ++kept > MTP_MIDS_MAX) {
            list_remove(&g_mtp.mids, o);
            mem_free(o);
        }
        o = next;
    }
    save_mids();
}

int mtp_mids_load() {
    char path[128];
    mtp_spool_path(path, sizeof path, "MIDS.SYS");
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char line[128];
    int n = 0;
    while (n < MTP_MIDS_MAX && std::fgets(line, sizeof line, f)) {
        unsigned day;
        char id[64];
        if (std::sscanf(line, "%x %63s", &day, id) != 2) continue;
        if (today() - day >= static_cast<uint32_t>(MTP_MID_DAYS)) continue;
        auto* m = mem_new<MtpMid>();
        if (!m) break;
        std::memset(m, 0, sizeof *m);
        m->day = day;
        util_strncpy(m->id, id, MTP_ID_MAX);
        list_append(&g_mtp.mids, m); // the file is newest first
        n++;
    }
    std::fclose(f);
    return n;
}

int mtp_routes_load() {
    char path[128];
    mtp_spool_path(path, sizeof path, "ROUTES.SYS");
    FILE* f = std::fopen(path, "r");
    if (!f) return -10;
    list_free_all(&g_mtp.routes);
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        char dest[64], via[64];
        if (line[0] == ';' || std::sscanf(line, "%63s %63s", dest, via) != 2) continue;
        mtp_route_add(dest, via);
    }
    std::fclose(f);
    return 0;
}

int mtp_routes_save() {
    char path[128];
    mtp_spool_path(path, sizeof path, "ROUTES.SYS");
    FILE* f = plat_rewrite_open(path, "w");
    if (!f) return -6;
    for (const MtpRoute* r = g_mtp.routes; r; r = list_next(r))
        std::fprintf(f, "%s %s\n", r->dest, r->via);
    return plat_rewrite_close(f, path) == 0 ? 0 : -6;
}

int mtp_route_add(const char* dest, const char* via) {
    for (const MtpRoute* r = g_mtp.routes; r; r = list_next(r))
        if (!strcasecmp(r->dest, dest) && !strcasecmp(r->via, via)) return -9;
    auto* r = mem_new<MtpRoute>();
    if (!r) return -2;
    std::memset(r, 0, sizeof *r);
    util_strncpy(r->dest, dest, sizeof r->dest - 1);
    util_strncpy(r->via, via, sizeof r->via - 1);
    list_append(&g_mtp.routes, r);
    return 0;
}

int mtp_route_delete(const char* dest, const char* via) {
    for (MtpRoute* r = g_mtp.routes; r; r = list_next(r))
        if (!strcasecmp(r->dest, dest) && !strcasecmp(r->via, via)) {
            list_remove(&g_mtp.routes, r);
            mem_free(r);
            return 0;
        }
    return -10;
}

bool mtp_route_find(const char* address, char* out, int size) {
    const MtpRoute* hit = nullptr;
    const MtpRoute* fallback = nullptr;
    for (const MtpRoute* r = g_mtp.routes; r && !hit; r = list_next(r)) {
        if (!strcasecmp(r->dest, "default"))
            fallback = r;
        else if (strcasestr(address, r->dest))
            hit = r;
    }
    if (!hit) hit = fallback;
    if (!hit) return false;
    // A next hop the node table does not know makes the address
    // unroutable: no other route is tried.
    const NetromNode* n = node_find_name(hit->via);
    if (!n) return false;
    std::snprintf(out, static_cast<size_t>(size), "%s", hit->via);
    return true;
}

bool mtp_is_local(const char* address) {
    const char* at = address ? std::strchr(address, '@') : nullptr;
    if (!at) return false;
    const char* host = at + 1;
    if (is_dotted_quad(host)) return ip_is_local(ip_aton(host)) != 0;
    if (g_hostname[0] && !strcasecmp(host, g_hostname)) return true;
    // The node's own callsign exactly: another station whose call merely
    // begins with it is not this node.
    char a[16], b[16];
    base_call(host, a, sizeof a);
    base_call(g_nodecall, b, sizeof b);
    return a[0] && !std::strcmp(a, b);
}

bool mtp_is_routable(const char* address) {
    const char* at = address ? std::strchr(address, '@') : nullptr;
    if (!at) return false;
    char host[256];
    util_strncpy(host, at + 1, sizeof host - 1);
    if (is_dotted_quad(host)) {
        uint32_t a = ip_aton(host);
        bool net44 = (a >> 24) == 44 && (a & 0xFFC00000u) != 0x2CC00000u;
        return net44 && ip_route_lookup(a) != nullptr;
    }
    if (strcasestr(host, ".ampr.org")) return false;
    char* dot = std::strchr(host, '.');
    if (dot) *dot = 0;
    char a[16], b[16];
    base_call(host, a, sizeof a);
    base_call(g_nodecall, b, sizeof b);
    if (!strcasecmp(host, g_nodecall) || (a[0] && !std::strcmp(a, b))) return false;
    char via[16];
    // Routes are matched on the host part: a user name must not pick one.
    return node_find_name(host) != nullptr || mtp_route_find(at + 1, via, sizeof via);
}

bool mtp_next_hop(const char* host, char* out, int size) {
    char name[40];
    int n = 0;
    while (host[n] && host[n] != ' ' && n < static_cast<int>(sizeof name) - 1) {
        name[n] = host[n];
        n++;
    }
    name[n] = 0;
    if (char* dot = std::strchr(name, '.')) *dot = 0;
    if (const NetromNode* node = node_find_name(name)) {
        std::snprintf(out, static_cast<size_t>(size), "%s", ax25_addr_text(node->call));
        return true;
    }
    return mtp_route_find(host, out, size);
}

int mtp_init() {
    if (!(g_mode & MODE_NETROM)) return 0;
    char dir[128];
    plat_path(dir, sizeof dir, "SPOOL");
    plat_mkdir(dir);
    plat_path(dir, sizeof dir, MTP_DIR);
    plat_mkdir(dir);
    mtp_spool_load();
    mtp_mids_load();
    mtp_routes_load();
    return 0;
}

void mtp_shutdown() {
    mtp_delivery_stop_all();
    list_free_all(&g_mtp.routes);
    list_free_all(&g_mtp.mids);
    while (MtpMessage* m = static_cast<MtpMessage*>(list_pop(&g_mtp.queue)))
        mtp_msg_free(m);
    g_mtp.last_number = 0;
    g_mtp.processes = 0;
}
