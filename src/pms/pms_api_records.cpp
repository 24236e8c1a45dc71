// REST "/api/v1/mail": the mailbox's other records next to its messages:
// forwarding partners, queues, sessions, settings, users and white pages.
// Every write checks the caller's level first, then the id, then the body.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/command.h"
#include "base/json.h"
#include "base/list.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/transport.h"
#include "base/util.h"
#include "net/net.h"
#include "pms/pms_api.h"
#include "pms/pms_file.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_route.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "pms/pms_users.h"
#include "pms/pms_wp.h"
#include "session/session.h"
#include "web/html.h"
#include "web/web_api.h"

namespace {
constexpr int RC_FAIL = -1, RC_MEMORY = -2, RC_FORBIDDEN = -6, RC_DUPLICATE = -9,
              RC_NOT_FOUND = -10, RC_BAD = -11, RC_INVALID = -12;

// "_links" from rel, href, method triples (method null: none).
bool add_links(JsonNode* object, std::initializer_list<const char*> triples) {
    JsonNode* links = json_add_array(object, "_links");
    if (!links) return false;
    const char* const* p = triples.begin();
    for (size_t i = 0; i + 2 < triples.size(); i += 3)
        if (!json_add_link(links, p[i], p[i + 1], p[i + 2])) return false;
    return true;
}

const char* form(const char* name) {
    const char* v = form_var_value(name);
    return v && *v ? v : nullptr;
}

// A href of the form prefix + the lower-cased callsign.
void href_of(char* out, size_t size, const char* prefix, const char* call) {
    char lower[16];
    util_strncpy(lower, call, sizeof lower - 1);
    util_strlwr(lower);
    std::snprintf(out, size, "%s%s", prefix, lower);
}

// The first word of a text, at most 6 characters: a record's callsign.
void first_call(const char* text, char* out) {
    util_get_word(text, 6, out);
}

// ---- peers ----

// DISTRIB.SYS lines that route to the partner.
bool add_distributions(JsonNode* array, const char* call) {
    FILE* f = pms_sysfile_open("DISTRIB.SYS");
    if (!f) return true;
    char line[256];
    ArgWords<5> w;
    bool ok = true;
    int n;
    while (ok && (n = pms_distrib_read_line(f, line, w)) >= 0) {
        if (strcasecmp(w[3], call) != 0) continue;
        JsonNode* d = json_add_item(array);
        ok = d && json_add_string(d, "type", w[0]) && json_add_string(d, "to", w[1]) &&
             json_add_string(d, "at", w[2]);
        if (ok && n >= 5) ok = json_add_int(d, "maxSize", std::atoi(w[4]));
    }
    std::fclose(f);
    return ok;
}

JsonNode* peer_object(JsonNode* peers, const char* call) {
    for (JsonNode* p = peers->children; p; p = list_next(p)) {
        const char* c = json_get_value(p, "callsign");
        if (c && strcasecmp(c, call) == 0) return p;
    }
    JsonNode* p = json_add_item(peers);
    bool ok = p && json_add_string(p, "callsign", call);
    JsonNode* d = ok ? json_add_array(p, "distributions") : nullptr;
    ok = d && add_distributions(d, call) && json_add_array(p, "forwarding") &&
         json_add_int(p, "itemsQueued", pms_fwd_queue_pending(call, PMS_QUEUE_PARTNER));
    return ok ? p : nullptr;
}

// level: the caller's.
bool add_forwarding(JsonNode* peer, const PmsFwdPartner* e, int level) {
    JsonNode* f = json_add_item(json_find(peer, "forwarding"));
    bool ok = f && json_add_bool(f, "allowFwding", std::strchr(e->options, 'F') != nullptr) &&
              json_add_bool(f, "allowPolling", std::strchr(e->options, 'P') != nullptr) &&
              json_add_string(f, "days", e->days) && json_add_string(f, "hours", e->hours);
    // Connect scripts hold the partners' passwords: sysops only.
    if (!ok || level < LEVEL_SYSOP) return ok;
    JsonNode* script = json_add_array(f, "script");
    for (const Mbuf* b = e->script; ok && b; b = list_next(b))
        ok = script && json_add_string(script, nullptr, reinterpret_cast<const char*>(b->data));
    return ok && script;
}

int get_peers(JsonNode** out, const char* id, int level) {
    *out = json_new_object();
    JsonNode* peers = *out ? json_add_array(*out, "peers") : nullptr;
    if (!peers ||
        !add_links(*out, {"self", "/api/v1/mail/peers", nullptr, "up", "/api/v1/mail", nullptr}))
        return RC_MEMORY;
    FILE* f = pms_sysfile_open("FWD.SYS");
    if (!f) return 0;
    PmsFwdPartner e{};
    int rc = 0;
    while (rc == 0 && pms_fwd_partner_read(f, &e) == 0) {
        if (id && strcasecmp(e.call, id) != 0) continue;
        JsonNode* p = peer_object(peers, e.call);
        if (!p || !add_forwarding(p, &e, level)) rc = RC_MEMORY;
    }
    pms_fwd_partner_clear(&e);
    std::fclose(f);
    return rc;
}

// ---- queues ----

int get_queues(JsonNode** out, const char* pattern) {
    *out = json_new_object();
    if (!*out ||
        !add_links(*out, {"self", "/api/v1/mail/queues", nullptr, "up", "/api/v1/mail", nullptr}))
        return RC_MEMORY;
    JsonNode* queues = json_add_array(*out, "queues");
    if (!queues) return RC_MEMORY;
    for (const PmsFwdQueue* q = g_pms_queues; q; q = list_next(q)) {
        if (pattern && util_wild_match(pattern, q->call) != 0) continue;
        int32_t failures = 0;
        for (const PmsFwdJob* j = q->jobs; j; j = list_next(j))
            if (j->state != PMS_JOB_DONE) failures += j->fails;
        JsonNode* o = json_add_item(queues);
        bool ok = o && json_add_string(o, "peer", q->call) && json_add_int(o, "type", q->type) &&
                  json_add_ulong(o, "newest", q->newest) && json_add_int(o, "failures", failures);
        JsonNode* msgs = ok ? json_add_array(o, "msgs") : nullptr;
        if (!msgs) return RC_MEMORY;
        for (const PmsFwdJob* j = q->jobs; j; j = list_next(j)) {
            if (j->state == PMS_JOB_DONE) continue;
            JsonNode* m = json_add_item(msgs);
            ok = m && json_add_ulong(m, "msgnum", j->number) && json_add_int(m, "fails", j->fails);
            if (const PmsMessage* msg = ok ? pms_msg_find(j->number) : nullptr) {
                ok = json_add_string(m, "to", msg->to);
                if (ok && msg->at[0]) ok = json_add_string(m, "at", msg->at);
                ok = ok && json_add_string(m, "from", msg->from) &&
                     json_add_string(m, "subject", msg->subject) &&
                     json_add_ulong(m, "size", msg->size);
            }
            if (!ok) return RC_MEMORY;
        }
    }
    return 0;
}

int delete_queue(const char* peer, const char* job) {
    if (job) {
        long n = util_is_digits(job) ? std::atol(job) : 0;
        if (n <= 0 || n > PMS_NUMBER_MAX ||
            pms_fwd_job_cancel(peer, static_cast<uint32_t>(n), PMS_QUEUE_PARTNER) < 0)
            return RC_NOT_FOUND;
        api_notice("Job", job, "deleted");
        return 0;
    }
    if (pms_fwd_queue_cancel(peer, PMS_QUEUE_PARTNER) < 0) return RC_NOT_FOUND;
    api_notice("Queue", peer, "deleted");
    return 0;
}

// ---- sessions ----

bool add_time(JsonNode* o, const char* iso_name, const char* unix_name, uint32_t t) {
    return json_add_string(o, iso_name, util_fmt_iso8601(static_cast<time_t>(t))) &&
           json_add_ulong(o, unix_name, t);
}

int get_sessions(JsonNode** out, int level) {
    *out = json_new_object();
    if (!*out || !add_links(*out, {"self", "/api/v1/mail/sessions", nullptr, "up", "/api/v1/mail",
                                   nullptr, "jlist", "/api/v1/mail/sessions/recent", nullptr}))
        return RC_MEMORY;
    JsonNode* list = json_add_array(*out, "sessions");
    if (!list) return RC_MEMORY;
    uint32_t now = static_cast<uint32_t>(g_node_time);
    for (const Session* s = g_sessions; s; s = s->next) {
        if (s->kind != KD_PMS && s->kind != KD_BBS) continue;
        const char* user = s->uplink.name;
        // Where on the home network a web user sits is not for other users.
        if (level < LEVEL_SYSOP && stream_is_tcp(s->uplink.kind) && ip_is_private(ip_aton(user)))
            user = "private";
        JsonNode* o = json_add_item(list);
        bool ok = o && json_add_int(o, "id", s->number) && json_add_string(o, "user", user) &&
                  add_time(o, "since", "utSince", static_cast<uint32_t>(s->login_time)) &&
                  json_add_ulong(o, "secsOn", now - static_cast<uint32_t>(s->login_time)) &&
                  json_add_ulong(o, "secsIdle", now - static_cast<uint32_t>(s->last_activity)) &&
                  json_add_string(o, "linkType", stream_kind_name(s->uplink.kind));
        if (!ok) return RC_MEMORY;
    }
    return 0;
}

int get_recent(JsonNode** out) {
    *out = json_new_array();
    if (!*out) return RC_MEMORY;
    int count = 0;
    for (const PmsJlistEntry* e = g_pms_jlist; e && count < 25; e = list_next(e), count++) {
        JsonNode* o = json_add_item(*out);
        bool ok =
            o && json_add_string(o, "user", e->call) && json_add_ulong(o, "timesSeen", e->sessions);
        if (ok && e->first_seen) ok = add_time(o, "firstSeen", "utFirst", e->first_seen);
        ok = ok && add_time(o, "lastSeen", "utLast", e->last_on) &&
             json_add_ulong(o, "secs", e->last_duration) &&
             json_add_ulong(o, "totalSecs", e->total_time);
        if (!ok) return RC_MEMORY;
    }
    return 0;
}

int delete_session(Session* caller, const char* id) {
    int n = std::atoi(id);
    int rc = sess_kill(caller, n, KD_PMS);
    if (rc == RC_NOT_FOUND) return rc;
    if (rc < 0) rc = sess_kill(caller, n, KD_BBS);
    if (rc < 0) return rc;
    api_notice("Session", id, "deleted");
    return 0;
}

// ---- settings ----

int get_settings(JsonNode** out) {
    JsonNode* o = *out = json_new_object();
    if (!o) return RC_MEMORY;
    const PmsSettings& c = g_pms_cfg;
    bool ok = json_add_string(o, "mailboxCallsign", g_pmscall) &&
              json_add_string(o, "hierAddress", g_pmshaddr) &&
              json_add_string(o, "mailboxAlias", g_pmsalias) &&
              json_add_int(o, "mailboxQuality", g_cfg.pms_qual) &&
              json_add_string(o, "sysopCallsign", c.sysop_callsign) &&
              json_add_int(o, "housekeepInterval_h", c.housekeep_interval) &&
              json_add_int(o, "fwdInterval_s", c.forward_interval) &&
              json_add_int(o, "maxAgePR_d", c.max_age_pr) &&
              json_add_int(o, "maxAgePU_d", c.max_age_pu) &&
              json_add_int(o, "maxAgePF_d", c.max_age_pf) &&
              json_add_int(o, "maxAgeB_d", c.max_age_b) &&
              json_add_int(o, "maxAgeMid_d", c.max_age_mid) &&
              json_add_int(o, "autoRenumber", c.auto_renumber) &&
              json_add_bool(o, "killOnFwd", g_cfg.kill_on_fwd) &&
              json_add_bool(o, "fwdKickOnRcv", c.fwd_kick_on_rcv) &&
              json_add_bool(o, "allowKillByPop3", c.allow_kill_by_pop3) &&
              json_add_bool(o, "replaceHashes", c.replace_hash) &&
              json_add_bool(o, "enableHATEAOS", c.enable_hateoas);
    if (ok && c.wp_update_to) {
        JsonNode* list = json_add_array(o, "wpUpdateTo");
        ok = list != nullptr;
        for (const Mbuf* b = c.wp_update_to; ok && b; b = list_next(b)) {
            char call[81];
            int n = b->count < 80 ? b->count : 80;
            std::memcpy(call, b->data, static_cast<size_t>(n));
            call[n] = 0;
            JsonNode* item = json_add_item(list);
            ok = item && json_add_string(item, "peerCall", call);
        }
    }
    ok = ok &&
         add_links(o, {"self", "/api/v1/mail/settings", nullptr, "up", "/api/v1/mail", nullptr});
    return ok ? 0 : RC_MEMORY;
}

// ---- users ----

bool wp_filters_pass(const PmsWpEntry* e, const char* home, const char* route, const char* name,
                     const char* qth, const char* zip) {
    if (!e) return true; // a user without an entry passes them all
    return (!home || util_wild_match(home, e->home) == 0) &&
           (!route || util_stristr(e->route, route)) &&
           (!name || util_wild_match(name, e->name) == 0) &&
           (!qth || util_wild_match(qth, e->qth) == 0) &&
           (!zip || util_wild_match(zip, e->zip) == 0);
}

bool add_wp_fields(JsonNode* o, const PmsWpEntry* e) {
    return json_add_string(o, "homebbs", e->home) && json_add_string(o, "hroute", e->route) &&
           json_add_string(o, "name", e->name) && json_add_string(o, "qth", e->qth) &&
           json_add_string(o, "zip", e->zip);
}

int get_users(JsonNode** out, const char* id) {
    *out = json_new_object();
    if (!*out || !add_links(*out, {"self", "/api/v1/mail/users", nullptr, "up", "/api/v1/mail",
                                   nullptr, "create", "/api/v1/mail/users", "POST"}))
        return RC_MEMORY;
    JsonNode* list = json_add_array(*out, "users");
    if (!list) return RC_MEMORY;
    const char* pattern = form("callsign") ? form("callsign") : id;
    const char *home = form("homebbs"), *route = form("hroute"), *name = form("name"),
               *qth = form("qth"), *zip = form("zip");
    pms_users_load();
    int32_t found = 0, total = 0;
    for (const PmsUser* u = g_pms_users; u; u = list_next(u)) {
        total++;
        const PmsUserData& d = u->data;
        if (pattern && util_wild_match(pattern, d.call) != 0) continue;
        const PmsWpEntry* e = pms_wp_find(d.call);
        if (!wp_filters_pass(e, home, route, name, qth, zip)) continue;
        JsonNode* o = json_add_item(list);
        char href[64];
        href_of(href, sizeof href, "/api/v1/mail/users/", d.call);
        bool ok = o && json_add_string(o, "callsign", d.call) &&
                  json_add_ulong(o, "timesOn", d.times_on) &&
                  json_add_string(o, "lastOn", util_fmt_iso8601(d.last_on)) &&
                  json_add_ulong(o, "utLastOn", d.last_on) &&
                  json_add_int(o, "lastListed", d.last_listed) &&
                  json_add_ulong(o, "msgsPosted", d.msgs_sent) &&
                  json_add_ulong(o, "msgsRead", d.msgs_read);
        if (ok && e) ok = add_wp_fields(o, e);
        ok = ok &&
             add_links(o, {"self", href, nullptr, "edit", href, "PUT", "delete", href, "DELETE"});
        if (!ok) return RC_MEMORY;
        found++;
    }
    return json_add_int(*out, "recordsFound", found) && json_add_int(*out, "totalRecords", total)
               ? 0
               : RC_MEMORY;
}

int post_user(char* body) {
    static const char* const keys[] = {"callsign", "homebbs", "hroute", "name", "qth", "zip"};
    const char* v[6] = {};
    pms_json_pick(body, 6, keys, v);
    if (!v[0] || !v[0][0]) return RC_INVALID;
    char call[8];
    first_call(v[0], call);
    if (!call[0]) return RC_INVALID;
    pms_users_load();
    if (pms_user_find(call)) return RC_DUPLICATE;
    PmsUser* u = static_cast<PmsUser*>(mem_alloc(sizeof(PmsUser)));
    if (!u) return RC_MEMORY;
    util_strncpy(u->data.call, call, sizeof u->data.call - 1);
    PmsWpUpdate up{"U", v[1], v[2], v[3], v[4], v[5], pms_now()};
    if (pms_wp_update(call, &up) < 0 || pms_wp_save() < 0) {
        mem_free(u);
        return RC_FAIL;
    }
    list_append(&g_pms_users, u);
    pms_users_save();
    api_notice("User", u->data.call, "created");
    return 0;
}

int put_user(const char* id, char* body) {
    pms_users_load();
    if (!pms_user_find(id)) return RC_NOT_FOUND;
    static const char* const keys[] = {"homebbs", "hroute", "name", "qth", "zip"};
    const char* v[5] = {};
    if (pms_json_pick(body, 5, keys, v) == 0) return RC_BAD;
    PmsWpUpdate up{"U", v[0], v[1], v[2], v[3], v[4], pms_now()};
    if (pms_wp_update(id, &up) < 0 || pms_wp_save() < 0) return RC_FAIL;
    api_notice("User", id, "updated");
    return 0;
}

int delete_user(const char* id) {
    pms_users_load();
    if (pms_user_delete(id) < 0) return RC_NOT_FOUND;
    api_notice("User", id, "deleted");
    return 0;
}

// ---- white pages ----

int get_wpages(JsonNode** out, const char* id, const char* user, int level) {
    *out = json_new_object();
    if (!*out || !add_links(*out, {"self", "/api/v1/mail/wpages", nullptr, "up", "/api/v1/mail",
                                   nullptr, "create", "/api/v1/mail/wpages", "POST"}))
        return RC_MEMORY;
    JsonNode* list = json_add_array(*out, "wpages");
    if (!list) return RC_MEMORY;
    const char* pattern = form("callsign") ? form("callsign") : id;
    const char* source = form("source");
    const char *home = form("homebbs"), *route = form("hroute"), *name = form("name"),
               *qth = form("qth"), *zip = form("zip");
    bool sysop = level >= LEVEL_SYSOP;
    int32_t found = 0, total = 0;
    for (const PmsWpEntry* e = g_pms_wp; e; e = list_next(e)) {
        total++;
        char cls = pms_wp_class_letter(e);
        if (pattern && util_wild_match(pattern, e->call) != 0) continue;
        if (source && static_cast<char>(std::toupper(static_cast<unsigned char>(source[0]))) != cls)
            continue;
        if (!wp_filters_pass(e, home, route, name, qth, zip)) continue;
        JsonNode* o = json_add_item(list);
        char href[64];
        href_of(href, sizeof href, "/api/v1/mail/wpages/", e->call);
        char cls_text[2] = {cls, 0};
        bool ok = o && json_add_string(o, "callsign", e->call) &&
                  json_add_string(o, "source", cls_text) && add_wp_fields(o, e) &&
                  json_add_ulong(o, "tstamp", e->last_update) &&
                  json_add_string(o, "dated", util_fmt_iso8601(e->last_update));
        JsonNode* links = ok ? json_add_array(o, "_links") : nullptr;
        ok = links && json_add_link(links, "self", href, nullptr);
        if (ok && (sysop || (user && strcasecmp(user, e->call) == 0)))
            ok = json_add_link(links, "edit", href, "PUT");
        if (ok && sysop) ok = json_add_link(links, "delete", href, "DELETE");
        if (!ok) return RC_MEMORY;
        found++;
    }
    return json_add_int(*out, "recordsFound", found) && json_add_int(*out, "totalRecords", total)
               ? 0
               : RC_MEMORY;
}

bool class_ok(const char* source) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(source[0])));
    return c == 'G' || c == 'I' || c == 'U';
}

int post_wpage(char* body) {
    static const char* const keys[] = {"callsign", "source", "homebbs", "hroute",
                                       "name",     "qth",    "zip"};
    const char* v[7] = {};
    if (pms_json_pick(body, 7, keys, v) < 4) return RC_BAD;
    for (int i = 0; i < 4; i++)
        if (!v[i] || !v[i][0]) return RC_INVALID;
    if (!class_ok(v[1])) return RC_INVALID;
    char call[8];
    first_call(v[0], call);
    if (!call[0]) return RC_INVALID;
    if (pms_wp_find(call)) return RC_DUPLICATE;
    PmsWpEntry* e = pms_wp_new(call);
    if (!e) return RC_MEMORY;
    PmsWpUpdate up{v[1], v[2], v[3], v[4], v[5], v[6], pms_now()};
    pms_wp_apply(e, &up);
    if (pms_wp_save() < 0) return RC_FAIL;
    api_notice("WP entry", e->call, "created");
    return 0;
}

int put_wpage(const char* id, const char* user, char* body, int level) {
    if (level < LEVEL_SYSOP && (!user || strcasecmp(user, id) != 0)) return RC_FORBIDDEN;
    PmsWpEntry* e = pms_wp_find(id);
    if (!e) return RC_NOT_FOUND;
    static const char* const keys[] = {"source", "homebbs", "hroute", "name", "qth", "zip"};
    const char* v[6] = {};
    if (pms_json_pick(body, 6, keys, v) == 0) return RC_BAD;
    if (v[0] && !class_ok(v[0])) return RC_INVALID;
    for (const char* value : v)
        if (value && !value[0]) return RC_INVALID;
    PmsWpUpdate up{v[0], v[1], v[2], v[3], v[4], v[5], 0};
    pms_wp_apply(e, &up);
    if (pms_wp_save() < 0) return RC_FAIL;
    api_notice("WP entry", id, "updated");
    return 0;
}

int delete_wpage(const char* id) {
    PmsWpEntry* e = pms_wp_find(id);
    if (!e) return RC_NOT_FOUND;
    pms_wp_delete(e);
    api_notice("WP entry", id, "deleted");
    return 0;
}

const char* arg(int argc, char** argv, int i) {
    return i < argc && argv[i] && argv[i][0] ? argv[i] : nullptr;
}
} // namespace

int pms_json_pick(char* body, int n, const char* const* keys, const char** values) {
    int known = 0;
    char* cursor = body;
    char* key;
    char* value;
    for (int read = 0; read < n && cursor && (cursor = json_next_pair(cursor, &key, &value));
         read++) {
        for (int k = 0; k < n; k++)
            if (std::strcmp(key, keys[k]) == 0) {
                values[k] = value;
                known++;
                break;
            }
    }
    return known;
}

int pms_api_get_records(Session* caller, JsonNode** out, const char* user, int argc, char** argv) {
    const char* sub = argv[2];
    const char* id = arg(argc, argv, 3);
    int level = pms_api_level(caller);
    if (std::strcmp(sub, "queues") == 0) return get_queues(out, id);
    if (std::strcmp(sub, "peers") == 0) return get_peers(out, id, level);
    if (std::strcmp(sub, "sessions") == 0) {
        if (!id) return get_sessions(out, level);
        return std::strcmp(id, "recent") == 0 ? get_recent(out) : RC_NOT_FOUND;
    }
    if (std::strcmp(sub, "settings") == 0) return get_settings(out);
    if (std::strcmp(sub, "wpages") == 0) return get_wpages(out, id, user, level);
    if (std::strcmp(sub, "users") == 0) return get_users(out, id);
    return RC_NOT_FOUND;
}

int pms_api_write_records(Session* caller, int method, const char* user, int argc, char** argv,
                          char* body) {
    const char* sub = argv[2];
    const char* id = arg(argc, argv, 3);
    int level = pms_api_level(caller);
    bool sysop = level >= LEVEL_SYSOP;
    bool wpages = std::strcmp(sub, "wpages") == 0;
    bool users = std::strcmp(sub, "users") == 0;
    if (method == PMS_API_POST) {
        if (!wpages && !users) return RC_NOT_FOUND;
        if (!sysop) return RC_FORBIDDEN;
        return wpages ? post_wpage(body) : post_user(body);
    }
    if (method == PMS_API_PUT) {
        if (!wpages && !users) return RC_NOT_FOUND;
        // A user may change the own white-pages entry.
        if (!sysop && users) return RC_FORBIDDEN;
        if (!id) return RC_BAD;
        return wpages ? put_wpage(id, user, body, level) : put_user(id, body);
    }
    bool sessions = std::strcmp(sub, "sessions") == 0, queues = std::strcmp(sub, "queues") == 0;
    if (!wpages && !users && !sessions && !queues) return RC_NOT_FOUND;
    if (!sysop) return RC_FORBIDDEN;
    if (!id) return RC_BAD;
    if (wpages) return delete_wpage(id);
    if (users) return delete_user(id);
    if (sessions) return delete_session(caller, id);
    return delete_queue(id, arg(argc, argv, 4));
}

// ---- the node map's mailbox report ----

int pms_json_peers(JsonNode* report) {
    JsonNode* peers = json_add_array(report, "peers");
    if (!peers) return RC_MEMORY;
    FILE* f = pms_sysfile_open("FWD.SYS");
    if (!f) return 0;
    PmsFwdPartner e{};
    int rc = 0;
    while (rc == 0 && pms_fwd_partner_read(f, &e) == 0) {
        bool seen = false;
        for (const JsonNode* p = peers->children; p && !seen; p = list_next(p))
            seen = strcasecmp(p->value, e.call) == 0;
        if (!seen && !json_add_string(peers, nullptr, e.call)) rc = RC_MEMORY;
    }
    pms_fwd_partner_clear(&e);
    std::fclose(f);
    return rc;
}

int pms_json_queues(JsonNode* report) {
    JsonNode* list = json_add_array(report, "mailQueues");
    if (!list) return RC_MEMORY;
    for (const PmsFwdQueue* q = g_pms_queues; q; q = list_next(q)) {
        int32_t count = 0;
        uint32_t bytes = 0;
        for (const PmsFwdJob* j = q->jobs; j; j = list_next(j)) {
            if (j->state == PMS_JOB_DONE) continue;
            count++;
            if (const PmsMessage* m = pms_msg_find(j->number))
                bytes += static_cast<uint32_t>(m->size);
        }
        JsonNode* o = json_add_item(list);
        if (!o || !json_add_string(o, "peerCall", q->call) ||
            !json_add_int(o, "numQueued", count) || !json_add_ulong(o, "bytesQueued", bytes))
            return RC_MEMORY;
    }
    return 0;
}

int pms_json_unroutable(JsonNode* report) {
    JsonNode* list = json_add_array(report, "unroutable");
    if (!list) return RC_MEMORY;
    Mbuf* pairs = nullptr;
    pms_unroutable_list(&pairs); // without DISTRIB.SYS nothing is listed
    int rc = 0;
    for (const Mbuf* b = pairs; rc == 0 && b; b = list_next(b)) {
        // "T at": the type letter, a blank, the route address.
        const char* text = reinterpret_cast<const char*>(b->data);
        char type[2] = {text[0], 0};
        JsonNode* o = json_add_item(list);
        if (!o || !json_add_string(o, "type", type) ||
            !json_add_string(o, "at", text[0] && text[1] ? text + 2 : ""))
            rc = RC_MEMORY;
    }
    mbuf_free_chain(&pairs);
    return rc;
}

int pms_json_recent(JsonNode* report, uint32_t since, int limit) {
    JsonNode* list = json_add_array(report, "messages");
    if (!list) return RC_MEMORY;
    PmsMessage* m = g_pms.messages;
    while (m && list_next(m))
        m = list_next(m);
    int count = 0;
    for (; m && m->received >= since;
         m = m == g_pms.messages ? nullptr : reinterpret_cast<PmsMessage*>(m->links.prev)) {
        JsonNode* o = json_add_item(list);
        char to[PMS_CALL_MAX + PMS_AT_MAX + 2];
        std::snprintf(to, sizeof to, "%s%s%s", m->to, m->at[0] ? "@" : "", m->at);
        bool ok = o && json_add_string(o, "mid", m->mid) &&
                  json_add_string(o, "rcvd", util_fmt_iso8601(m->received)) &&
                  json_add_string(o, "to", to);
        JsonNode* routing = ok ? json_add_array(o, "routing") : nullptr;
        if (!routing || !pms_msg_load_body(m)) return RC_MEMORY;
        for (const Mbuf* b = m->body; ok && b && b != pms_body_skip_rlines(m->body);
             b = list_next(b)) {
            char line[160];
            util_strncpy(line, reinterpret_cast<const char*>(b->data), sizeof line - 1);
            util_rtrim(line);
            ok = json_add_string(routing, nullptr, line) != nullptr;
        }
        pms_msg_release_body(m);
        if (!ok) return RC_MEMORY;
        // The limit is compared after each item: at most limit + 1 go.
        if (++count > limit) break;
    }
    return 0;
}
