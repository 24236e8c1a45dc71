#include "pms/pms_route.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/util.h"
#include "netrom/nr.h"
#include "pms/pms_file.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "pms/pms_wp.h"
#include "pms/smtp_queue.h"

namespace {
constexpr const char* DISTRIB = "DISTRIB.SYS";

// The start-up scan routes every stored message: quietly.
bool quiet() {
    return g_startup_flag != 0;
}

void refuse(int log_system, int level, int session, const PmsMessage* msg, const char* reason) {
    if (!quiet())
        log_printf(log_system, level, "[%d] Msg %d not forwardable - %s", session, msg->number,
                   reason);
}

void queueing(int log_system, int session, const char* action, const PmsMessage* msg,
              const char* kind, const char* target) {
    if (!quiet())
        log_printf(log_system, LVL_DEBUG, "[%d] %s Msg %d for %s %s", session, action, msg->number,
                   kind, target);
}

// One DISTRIB.SYS line split into its words; false at the end of the file.
struct DistribLine {
    char text[256];
    ArgWords<5> w;
    int n;
};

bool next_line(FILE* f, DistribLine* d) {
    while (pms_read_conf_line(d->text, sizeof d->text, f)) {
        d->n = util_parse_args(util_rtrim(d->text), d->w);
        if (d->n >= 4) return true;
    }
    return false;
}

bool base_equal(const char* a, const char* b) {
    char x[8];
    util_strncpy(x, util_call_base(a), 6);
    return strcasecmp(x, util_call_base(b)) == 0;
}

// What a line decides for a message: skip it, stop (don't forward), or take.
enum Decision { SKIP, STOP, TAKE };

Decision decide(const DistribLine& d, const PmsMessage* msg) {
    char type[2] = {msg->type, 0};
    if (util_wild_match(d.w[0], type) != 0) return SKIP;
    if (d.w[1][0] == '^') return util_wild_match(d.w[1] + 1, msg->to) == 0 ? STOP : SKIP;
    if (util_wild_match(d.w[1], msg->to) != 0) return SKIP;
    if (pms_at_match(d.w[2], msg->at) != 0) return SKIP;
    // Never back to the mailbox it came from, whatever SSID or case the
    // line or the origin carries.
    if (msg->origin[0] && base_equal(d.w[3], msg->origin)) return SKIP;
    long max = d.n >= 5 ? std::atol(d.w[4]) : 0;
    if (max > 0 && max < msg->size) return SKIP;
    return TAKE;
}

bool first_element_is(const char* at, const char* name) {
    size_t n = std::strlen(name);
    return n && strncasecmp(at, name, n) == 0 && (at[n] == 0 || at[n] == '.');
}

bool is_partner(const char* call) {
    PmsFwdPartner p{};
    bool found = pms_fwd_partner_find(call, &p) == 0;
    pms_fwd_partner_clear(&p);
    return found;
}

// Where routing sends a personal message awaiting forwarding, by its at
// field alone; everything else goes by DISTRIB.SYS.
enum class Way { NODE_NET, EMAIL, PARTNER, NODE, DISTRIB };

Way way_of(const PmsMessage* msg) {
    if (msg->type != PMS_TYPE_P) return Way::DISTRIB;
    if (strcasecmp(msg->at, PMS_NODE_NET) == 0) return Way::NODE_NET;
    if (util_stristr(msg->at, PMS_AMPR_DOMAIN) && strcasecmp(msg->at, g_cfg.domain) != 0)
        return Way::EMAIL;
    // A node address: a forwarding partner of its own (FWD.SYS names it)
    // takes it in its queue, which forwarding serves; other node addresses
    // wait in a node queue.
    if (std::strchr(msg->at, '-')) return is_partner(msg->at) ? Way::PARTNER : Way::NODE;
    return Way::DISTRIB;
}

void route_email(PmsMessage* msg, int log_system, int session) {
    bool loaded = msg->body != nullptr;
    if (!loaded && !pms_msg_load_body(msg)) return;
    char to[PMS_CALL_MAX + 1], from[PMS_CALL_MAX + 1], at[PMS_AT_MAX + 1];
    util_strlwr(std::strcpy(to, msg->to));
    util_strlwr(std::strcpy(from, msg->from));
    util_strlwr(std::strcpy(at, msg->at));
    // The message becomes e-mail only once the gateway has taken it, so a
    // refused hand-over leaves it as it was, to be routed again.
    if (smtp_gateway_send(to, at, from, msg->subject, msg->body)) {
        msg->type = PMS_TYPE_E;
        std::strcpy(msg->to, to);
        std::strcpy(msg->from, from);
        std::strcpy(msg->at, at);
        queueing(log_system, session, "Queued", msg, "SMTP", msg->at);
        msg->status = PMS_ST_DONE;
        pms_msg_write_header(msg);
    }
    if (!loaded) pms_msg_release_body(msg);
}
} // namespace

int pms_at_match(const char* pattern, const char* at) {
    if (std::strcmp(pattern, "*") == 0) return 0;
    if (std::strpbrk(pattern, "*?")) return util_glob_cmp_nocase(pattern, at);
    return util_stristr(at, pattern) ? 0 : 1;
}

int pms_msg_is_local(PmsMessage* msg) {
    if (!msg->at[0]) return 1;
    if (first_element_is(msg->at, pms_call_base())) return 1;
    // The node's own callsign, or the mailbox's, with its SSID is this
    // station too: no other mailbox would ever take such mail.
    if (first_element_is(msg->at, g_nodecall) || first_element_is(msg->at, g_pmscall)) return 1;
    if (g_pmsalias[0] && first_element_is(msg->at, g_pmsalias)) return 1;
    if (g_cfg.domain[0] && strcasecmp(msg->at, g_cfg.domain) == 0) {
        util_strlwr(msg->to);
        util_strlwr(msg->at);
        util_strlwr(msg->from);
        return 1;
    }
    return 0;
}

char pms_msg_initial_status(PmsMessage* msg) {
    return pms_msg_is_local(msg) ? PMS_ST_NEW : PMS_ST_FWD;
}

void pms_route(PmsMessage* msg, int log_system, int session) {
    if (msg->status != PMS_ST_FWD) return refuse(log_system, LVL_DEBUG, session, msg, "Status");
    if (!msg->at[0]) return refuse(log_system, LVL_DEBUG, session, msg, "No @");
    if (pms_msg_for_sysop(msg)) return refuse(log_system, LVL_DEBUG, session, msg, "For sysop");
    switch (way_of(msg)) {
    case Way::NODE_NET:
        for (NetromNode* n = g_nr_nodes; n; n = list_next(n))
            if (n->feature_count >= 2 && (n->features[1] & 0x03) == 0x03)
                pms_fwd_enqueue(msg, ax25_addr_text(n->call), PMS_QUEUE_NODE);
        return;
    case Way::EMAIL:
        return route_email(msg, log_system, session);
    case Way::PARTNER:
        queueing(log_system, session, "Queueing", msg, "neighbour", msg->at);
        pms_fwd_enqueue(msg, msg->at, PMS_QUEUE_PARTNER);
        return;
    case Way::NODE:
        queueing(log_system, session, "Queueing", msg, "node", msg->at);
        pms_fwd_enqueue(msg, msg->at, PMS_QUEUE_NODE);
        return;
    case Way::DISTRIB:
        break;
    }
    FILE* f = pms_sysfile_open(DISTRIB);
    if (!f) {
        if (!quiet())
            log_printf(log_system, LVL_NOTICE, "Can't open '%s' for mode '%s'", DISTRIB, "r");
        return;
    }
    bool queued = false, stopped = false;
    DistribLine d;
    while (!stopped && next_line(f, &d)) {
        Decision r = decide(d, msg);
        if (r == STOP) stopped = true;
        if (r != TAKE) continue;
        if (!quiet())
            log_printf(log_system, LVL_DEBUG, "Matched: %s %s %s %s", d.w[0], d.w[1], d.w[2],
                       d.w[3]);
        queueing(log_system, session, "Queueing", msg, "neighbour", d.w[3]);
        pms_fwd_enqueue(msg, d.w[3], PMS_QUEUE_PARTNER);
        queued = true;
        if (msg->type != PMS_TYPE_B) break;
    }
    std::fclose(f);
    if (queued) return;
    if (stopped) return refuse(log_system, LVL_INFO, session, msg, "Matched 'don't forward'");
    refuse(log_system, LVL_NOTICE, session, msg, "No matching DISTRIB.SYS entries");
    if (g_pms_cfg.error_report) pms_errlog_append("Msg %d no match in DISTRIB.SYS", msg->number);
}

bool pms_msg_forwardable(const PmsMessage* msg) {
    if (msg->status != PMS_ST_FWD || !msg->at[0] || msg->type != PMS_TYPE_P ||
        pms_msg_for_sysop(msg))
        return true;
    switch (way_of(msg)) {
    case Way::NODE_NET:
    case Way::EMAIL:
    case Way::PARTNER:
        return true;
    case Way::NODE:
        return false;
    case Way::DISTRIB:
        break;
    }
    FILE* f = pms_sysfile_open(DISTRIB);
    if (!f) return false;
    int routes = pms_distrib_routes(msg, f);
    std::fclose(f);
    return routes == 1;
}

void pms_address_complete(PmsMessage* msg) {
    if (msg->type == PMS_TYPE_B) return;
    if (msg->at[0]) {
        if (std::strpbrk(msg->at, ".-")) return;
        if (strcasecmp(msg->at, pms_call_base()) == 0) {
            msg->at[0] = 0;
            return;
        }
        const PmsWpEntry* e = pms_wp_find(msg->at);
        if (e && std::strcmp(e->route, "?") != 0)
            std::snprintf(msg->at, sizeof msg->at, "%.6s%s", e->home, e->route);
        return;
    }
    const PmsWpEntry* e = pms_wp_find(msg->to);
    if (!e || std::strcmp(e->home, "?") == 0 || strcasecmp(e->home, pms_call_base()) == 0) return;
    std::snprintf(msg->at, sizeof msg->at, "%.6s%s", e->home,
                  std::strcmp(e->route, "?") != 0 ? e->route : "");
}

int pms_distrib_routes(const PmsMessage* msg, FILE* f) {
    DistribLine d;
    while (next_line(f, &d)) {
        Decision r = decide(d, msg);
        if (r == STOP) return 0;
        if (r == TAKE) return 1;
    }
    return 0;
}

int pms_unroutable_list(Mbuf** list) {
    FILE* f = pms_sysfile_open(DISTRIB);
    if (!f) return -1;
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m)) {
        if (!m->at[0] || (m->type == PMS_TYPE_P && strcasecmp(m->at, PMS_NODE_NET) == 0)) continue;
        char line[PMS_AT_MAX + 4];
        std::snprintf(line, sizeof line, "%c %s", m->type, m->at);
        bool known = false;
        for (const Mbuf* b = *list; b && !known; b = list_next(b))
            known = strcasecmp(reinterpret_cast<const char*>(b->data), line) == 0;
        if (known) continue;
        std::rewind(f);
        if (!pms_distrib_routes(m, f))
            mbuf_enqueue_copy(list, line, static_cast<int>(std::strlen(line)) + 1);
    }
    std::fclose(f);
    return 0;
}

int pms_distrib_read_line(FILE* f, char* buffer, ArgWords<5>& words) {
    while (pms_read_conf_line(buffer, 256, f)) {
        int n = util_parse_args(util_strupr(util_rtrim(buffer)), words);
        if (n >= 4) return n;
    }
    return -1;
}

bool pms_node_offers_mail(const char* name) {
    const NetromNode* n = node_find_name(name);
    return n && n->feature_count >= 2 && (n->features[0] & 0x10) && (n->features[1] & 0x13);
}
