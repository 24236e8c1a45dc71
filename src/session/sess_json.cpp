// Sessions as JSON: session events, the /api/v1/sessions resource and its
// filters, the recent logins.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/authz.h"
#include "base/event.h"
#include "base/json.h"
#include "base/runtime.h"
#include "base/util.h"
#include "session/sess_list.h"
#include "session/session.h"

namespace {
constexpr int ERR_JSON = -1, ERR_NOMEM = -2, ERR_DENIED = -6, ERR_NOT_FOUND = -10,
              ERR_NO_NUMBER = -11;

bool matches(const char* pattern, const char* text) {
    return !pattern || !*pattern || util_wild_match(pattern, text ? text : "") == 0;
}

bool add_iso(JsonNode* o, const char* name, time_t t) {
    return json_add_string(o, name, util_fmt_iso8601(t)) != nullptr;
}

bool add_downlink(JsonNode* o, const Session* s, int viewer) {
    return json_add_string(o, "dlType", stream_kind_name(s->downlink.kind)) &&
           json_add_string(o, "cctType", s->downlink.kind == SK_L4 ? "circuit" : "downlink") &&
           json_add_string(o, "cctWith", sess_shown_name(s->downlink.name, viewer)) &&
           json_add_string(o, "cctState", s->kind == KD_DLO ? "connecting" : "established");
}

bool add_links(JsonNode* o, const Session* s) {
    char href[48];
    std::snprintf(href, sizeof href, "/api/v1/sessions/%d", s->number);
    JsonNode* links = json_add_array(o, "links");
    return links && json_add_link(links, "self", href, nullptr) &&
           json_add_link(links, "delete", href, "DELETE");
}

// A filter sees what the viewer sees: a pattern must not find out a
// hidden address a piece at a time.
bool live_passes(const Session* s, const SessFilters* f, int viewer) {
    if (!f) return true;
    return matches(f->type, sess_service_name(s->service)) &&
           matches(f->user, sess_shown_name(s->uplink.name, viewer)) &&
           matches(f->uplink, stream_kind_name(s->uplink.kind));
}

int session_number(const char* word) {
    if (!word || !util_is_number(word) || std::strlen(word) > 5) return 0;
    return std::atoi(word);
}
} // namespace

int sess_json(JsonNode* o, Session* s, int kind, bool links, int viewer) {
    if (!o || !s) return ERR_JSON;
    static constexpr const char* TYPES[3] = {"SessionEnds", "SessionBegins", "SessionStatus"};
    if (kind < 0 || kind > 2) return ERR_JSON;
    bool ok = json_add_string(o, "@type", TYPES[kind]) != nullptr;
    if (ok && kind != SESS_JSON_STATUS) ok = add_iso(o, "time", g_node_time);
    // An event reaches whoever listens: only a reader who may see
    // addresses (the sysop) learns who came or went.
    const char* user = kind == SESS_JSON_STATUS || authz_may_see_addresses(viewer)
                           ? sess_shown_name(s->uplink.name, viewer)
                           : SESS_EVENT_USER_HIDDEN;
    ok = ok && json_add_int(o, "id", s->number) &&
         json_add_string(o, "type", sess_service_name(s->service)) &&
         json_add_string(o, "link", stream_kind_name(s->uplink.kind)) &&
         json_add_string(o, "user", user);
    if (!ok) return ERR_NOMEM;
    if (kind != SESS_JSON_STATUS) return 0;
    ok = add_iso(o, "start", s->login_time) &&
         json_add_string(o, "idle",
                         util_fmt_age(static_cast<long>(g_node_time - s->last_activity))) &&
         json_add_string(o, "state", sess_kind_name(s->kind));
    if (ok && (s->kind == KD_DLO || s->kind == KD_CCT)) ok = add_downlink(o, s, viewer);
    if (ok && links) ok = add_links(o, s);
    return ok ? 0 : ERR_NOMEM;
}

int sess_json_list(JsonNode* array, const SessFilters* filters, bool links, int viewer) {
    if (!array) return ERR_JSON;
    int count = 0;
    for (Session* s = g_sessions; s; s = list_next(s)) {
        if (s->kind == KD_DEAD || !live_passes(s, filters, viewer)) continue;
        JsonNode* o = json_add_item(array);
        if (!o || sess_json(o, s, SESS_JSON_STATUS, links, viewer) < 0) return ERR_JSON;
        count++;
    }
    return count;
}

int sess_recent_json(JsonNode* o, const RecentLogin* r, int viewer) {
    bool ok = o && r && json_add_string(o, "type", sess_service_name(r->service)) &&
              json_add_string(o, "user", sess_shown_name(r->call, viewer)) &&
              add_iso(o, "logoff", r->logoff) && json_add_int(o, "secs", r->duration) &&
              json_add_ulong(o, "bytesFrom", r->bytes_in) &&
              json_add_ulong(o, "bytesTo", r->bytes_out);
    return ok ? 0 : ERR_JSON;
}

int sess_recent_json_list(JsonNode* array, const SessFilters* f, int viewer) {
    if (!array) return ERR_JSON;
    int count = 0;
    for (const RecentLogin* r = g_recent_logins; r; r = list_next(r)) {
        if (!r->call[0]) continue;
        if (f && (!matches(f->type, sess_service_name(r->service)) ||
                  !matches(f->user, sess_shown_name(r->call, viewer))))
            continue;
        JsonNode* o = json_add_item(array);
        if (!o || sess_recent_json(o, r, viewer) < 0) return ERR_JSON;
        count++;
    }
    return count;
}

int sess_event_json(JsonNode* tree, void* session, int direction) {
    return sess_json(tree, static_cast<Session*>(session),
                     direction ? SESS_JSON_BEGIN : SESS_JSON_END, false, LEVEL_GUEST);
}

int sess_event_json_sysop(JsonNode* tree, void* session, int direction) {
    return sess_json(tree, static_cast<Session*>(session),
                     direction ? SESS_JSON_BEGIN : SESS_JSON_END, false, LEVEL_SYSOP);
}

void sess_event_begins(Session* s) {
    evt_publish(EVT_SESSION, s, 1);
}

void sess_event_ends(Session* s) {
    evt_publish(EVT_SESSION, s, 0);
}

int sess_api_get(JsonNode** out, int argc, char** argv, const SessFilters* filters, int viewer) {
    *out = nullptr;
    JsonNode* root = nullptr;
    const char* word = argc > 2 ? argv[2] : nullptr;
    if (word && *word && strcasecmp(word, "recent") != 0) {
        Session* s = sess_find(session_number(word));
        if (!s) return ERR_NOT_FOUND;
        root = json_new_object();
        if (!root) return ERR_NOMEM;
        if (sess_json(root, s, SESS_JSON_STATUS, true, viewer) < 0) {
            json_free(root);
            return ERR_NOMEM;
        }
        *out = root;
        return 0;
    }
    bool recent = word && *word;
    root = json_new_object();
    JsonNode* array = root ? json_add_array(root, recent ? "jlist" : "sessions") : nullptr;
    int count = !array   ? ERR_NOMEM
                : recent ? sess_recent_json_list(array, filters, viewer)
                         : sess_json_list(array, filters, true, viewer);
    if (count < 0 || !json_add_int(root, "recordsFound", count)) {
        json_free(root);
        return count == ERR_JSON ? ERR_JSON : ERR_NOMEM;
    }
    *out = root;
    return 0;
}

int sess_api_delete(Session* caller, int level, int argc, char** argv, int* number) {
    if (!authz_may_change_settings(level)) return ERR_DENIED;
    int n = session_number(argc > 2 ? argv[2] : nullptr);
    if (n < 1) return ERR_NO_NUMBER;
    int rc = sess_kill(caller, n, 0);
    if (rc < 0) return rc;
    if (number) *number = n;
    return 0;
}
