// REST "/api/v1/mail": the root document and the messages. Who sees and
// changes what follows the mailbox's access rules (pms_access.h), so the
// web answers as the mailbox commands do.
#include "pms/pms_api.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/command.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/util.h"
#include "pms/pms_access.h"
#include "pms/pms_cmds.h"
#include "pms/pms_fwd.h"
#include "pms/pms_route.h"
#include "pms/pms_screen.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "pms/pms_wp.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"
#include "web/web_api.h"

namespace {
constexpr int RC_BAD = -11, RC_INVALID = -12, RC_NOT_FOUND = -10, RC_FORBIDDEN = -6, RC_MEMORY = -2;

const char* arg(int argc, char** argv, int i) {
    return i < argc && argv[i] && argv[i][0] ? argv[i] : nullptr;
}

bool letter_is(const char* want, char have) {
    return !want || std::toupper(static_cast<unsigned char>(want[0])) == have;
}

bool matches(const PmsMessage* m, const PmsMsgQuery* q) {
    if (q->before && m->received >= q->before) return false;
    if (q->after && m->received < q->after) return false;
    if (!letter_is(q->type, m->type) || !letter_is(q->status, m->status)) return false;
    if (q->to && util_wild_match(q->to, m->to) != 0) return false;
    if (q->at && util_wild_match(q->at, m->at) != 0) return false;
    if (q->from && util_wild_match(q->from, m->from) != 0) return false;
    if (q->subject && !util_stristr(m->subject, q->subject)) return false;
    return true;
}

bool add_filters(JsonNode* object, const PmsMsgQuery* q) {
    JsonNode* f = json_add_object(object, "filters");
    bool ok = f && json_add_int(f, "offset", q->offset) &&
              json_add_int(f, "maxitems", q->maxitems) && json_add_bool(f, "reverse", q->reverse);
    if (ok && q->before) ok = json_add_ulong(f, "before", q->before);
    if (ok && q->after) ok = json_add_ulong(f, "after", q->after);
    const struct {
        const char* name;
        const char* value;
    } texts[] = {{"type", q->type}, {"status", q->status}, {"to", q->to},
                 {"at", q->at},     {"from", q->from},     {"subject", q->subject}};
    for (const auto& t : texts)
        if (ok && t.value) ok = json_add_string(f, t.name, t.value) != nullptr;
    return ok;
}

PmsMessage* last_message() {
    PmsMessage* last = g_pms.messages;
    while (last && list_next(last))
        last = list_next(last);
    return last;
}

PmsMessage* prev_message(PmsMessage* m) {
    return m == g_pms.messages ? nullptr : reinterpret_cast<PmsMessage*>(m->links.prev);
}

const char* form(const char* name) {
    const char* v = form_var_value(name);
    return v && *v ? v : nullptr;
}

long form_number(const char* name, long fallback) {
    const char* v = form_var_value(name);
    return v ? std::atol(v) : fallback;
}

// The lists of GET /msgs/inbox, /inbox/unread, /unread and /outbox.
int mailbox_list(Session* caller, JsonNode** out, const char* user, const char* word,
                 const char* more) {
    PmsMsgQuery q{};
    if (std::strcmp(word, "inbox") == 0) {
        q.to = user;
        if (more && std::strcmp(more, "unread") == 0) q.status = "N";
    } else if (std::strcmp(word, "unread") == 0) {
        q.to = user;
        q.status = "N";
    } else if (std::strcmp(word, "outbox") == 0) {
        q.from = user;
    } else {
        return RC_NOT_FOUND;
    }
    *out = json_new_object();
    if (!*out) return RC_MEMORY;
    return pms_msg_query(*out, user, pms_api_level(caller), &q, g_pms_cfg.enable_hateoas) < 0
               ? RC_MEMORY
               : 0;
}

int get_msgs(Session* caller, JsonNode** out, const char* user, int argc, char** argv) {
    const char* id = arg(argc, argv, 3);
    if (!id) {
        PmsMsgQuery q{};
        q.maxitems = static_cast<int32_t>(form_number("maxitems", 500));
        q.offset = static_cast<int32_t>(form_number("offset", 0));
        q.reverse = form_number("reverse", 1) != 0;
        q.before = static_cast<uint32_t>(form_number("before", 0));
        q.after = static_cast<uint32_t>(form_number("after", 0));
        q.type = form("type");
        q.status = form("status");
        if (q.status && std::toupper(static_cast<unsigned char>(q.status[0])) == 'U')
            q.status = "N";
        q.to = form("to");
        q.at = form("at");
        q.from = form("from");
        q.subject = form("subject");
        *out = json_new_object();
        if (!*out) return RC_MEMORY;
        return pms_msg_query(*out, user, pms_api_level(caller), &q, g_pms_cfg.enable_hateoas) < 0
                   ? RC_MEMORY
                   : 0;
    }
    long n = util_is_digits(id) ? std::atol(id) : 0;
    if (n <= 0) return mailbox_list(caller, out, user, id, arg(argc, argv, 4));
    PmsMessage* m = n <= PMS_NUMBER_MAX ? pms_msg_find(static_cast<unsigned>(n)) : nullptr;
    // Held mail does not exist below sysop.
    if (!m || (m->status == PMS_ST_HELD && !pms_may_see_held(pms_api_level(caller))))
        return RC_NOT_FOUND;
    if (!pms_msg_text_visible(m, user, pms_api_level(caller))) return RC_FORBIDDEN;
    *out = json_new_object();
    if (!*out) return RC_MEMORY;
    return pms_msg_json_text(*out, m, static_cast<int>(form_number("hdrs", 0)), 1) < 0 ? RC_MEMORY
                                                                                       : 0;
}

int root(JsonNode** out) {
    *out = json_new_object();
    JsonNode* links = *out ? json_add_array(*out, "_links") : nullptr;
    if (!links) return RC_MEMORY;
    const struct {
        const char* rel;
        const char* href;
    } rows[] = {{"self", "/api/v1/mail"},
                {"messages", "/api/v1/mail/msgs"},
                {"peers", "/api/v1/mail/peers"},
                {"queues", "/api/v1/mail/queues"},
                {"sessions", "/api/v1/mail/sessions"},
                {"settings", "/api/v1/mail/settings"},
                {"users", "/api/v1/mail/users"},
                {"whitepages", "/api/v1/mail/wpages"}};
    for (const auto& r : rows)
        if (!json_add_link(links, r.rel, r.href, nullptr)) return RC_MEMORY;
    return 0;
}

// Text as body lines, each ending in its LF (text has room for one more
// character).
bool text_to_lines(Mbuf** body, char* text) {
    // CR LF and a lone CR end lines as LF does.
    char* out = text;
    for (const char* p = text; *p; p++) {
        if (*p == '\r') {
            *out++ = '\n';
            if (p[1] == '\n') p++;
        } else {
            *out++ = *p;
        }
    }
    *out = 0;
    size_t len = std::strlen(text);
    if (len && text[len - 1] != '\n') std::strcpy(text + len, "\n");
    Mbuf* tail = nullptr;
    while (*text) {
        size_t n = std::strcspn(text, "\n") + 1;
        if (!pms_body_add(body, text, static_cast<int>(n), &tail)) return false;
        text += n;
    }
    return true;
}

// "to" with an optional "@ at": the addressee and route address.
void split_to(const char* value, char* to, char* at) {
    char copy[256];
    util_strncpy(copy, value, sizeof copy - 1);
    util_strupr(copy);
    at[0] = 0;
    if (char* a = std::strchr(copy, '@')) {
        *a++ = 0;
        while (*a == ' ')
            a++;
        util_strncpy(at, a, PMS_AT_MAX);
    }
    char word[16];
    util_get_word(copy, 6, word);
    util_strncpy(to, util_call_base(word), PMS_CALL_MAX);
}

bool is_own_or_sysop(const char* to) {
    return strcasecmp(to, pms_call_base()) == 0 || strcasecmp(to, "SYSOP") == 0 ||
           (g_pms_cfg.sysop_callsign[0] && strcasecmp(to, g_pms_cfg.sysop_callsign) == 0);
}

// The message a sysop names by number in the path's fourth word: 0 with
// *m set, else the refusal.
int sysop_msg_arg(Session* caller, int argc, char** argv, PmsMessage** m) {
    if (pms_api_level(caller) < LEVEL_SYSOP) return RC_FORBIDDEN;
    const char* id = arg(argc, argv, 3);
    if (!id) return RC_BAD;
    long n = util_is_digits(id) ? std::atol(id) : 0;
    *m = n > 0 && n <= PMS_NUMBER_MAX ? pms_msg_find(static_cast<unsigned>(n)) : nullptr;
    return *m ? 0 : RC_NOT_FOUND;
}

int delete_msg(Session* caller, int argc, char** argv) {
    PmsMessage* m = nullptr;
    if (int rc = sysop_msg_arg(caller, argc, argv, &m)) return rc;
    char number[12];
    std::snprintf(number, sizeof number, "%d", m->number);
    pms_msg_kill(m);
    api_notice("Message", number, "deleted");
    return 0;
}

// A writable copy of a request body for the pair reader.
char* body_copy(const char* body) {
    size_t n = body ? std::strlen(body) : 0;
    char* copy = static_cast<char*>(mem_alloc(n + 1));
    if (copy) {
        if (n) std::memcpy(copy, body, n);
        copy[n] = 0;
    }
    return copy;
}
} // namespace

int pms_api_level(const Session* caller) {
    return caller ? static_cast<int>(caller->level) : static_cast<int>(LEVEL_TRUSTED);
}

int pms_api_session(const Session* caller) {
    return caller ? caller->number : 0;
}

int pms_msg_query(JsonNode* object, const char* user, int lv, const PmsMsgQuery* q,
                  int with_links) {
    if (!add_filters(object, q)) return RC_MEMORY;
    JsonNode* msgs = json_add_array(object, "msgs");
    if (!msgs) return RC_MEMORY;
    int32_t matched = 0, items = 0, total = 0;
    for (PmsMessage* m = g_pms.messages; m; m = list_next(m))
        total++;
    for (PmsMessage* m = q->reverse ? last_message() : g_pms.messages; m;
         m = q->reverse ? prev_message(m) : list_next(m)) {
        if (!pms_msg_listable(m, user, lv, false) || !matches(m, q)) continue;
        if (++matched < q->offset) continue;
        JsonNode* item = json_add_item(msgs);
        if (!item || pms_msg_json(item, m, nullptr, with_links) < 0) return RC_MEMORY;
        items++;
        if (q->maxitems > 0 && items >= q->maxitems) break;
    }
    if (!json_add_int(object, "recordsFound", items) ||
        !json_add_int(object, "totalRecords", total))
        return RC_MEMORY;
    return items;
}

int pms_msg_create_json(const char* user, int lv, int count, const JsonPair* pairs,
                        unsigned* number, int session, bool text_escaped) {
    if (count < 5) return RC_BAD;
    const char* from = json_pair_lookup("from", count, pairs);
    const char* to = json_pair_lookup("to", count, pairs);
    const char* type = json_pair_lookup("type", count, pairs);
    const char* subject = json_pair_lookup("subject", count, pairs);
    const char* text = json_pair_lookup("text", count, pairs);
    if (!from || !*from || !to || !*to || !type || !*type || !subject || !*subject || !text ||
        !*text) {
        log_printf(LOG_PMS, LVL_DEBUG, "Missing or empty JSON field");
        return RC_INVALID;
    }
    char t = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
    if (t != PMS_TYPE_P && t != PMS_TYPE_B) return RC_INVALID;
    if (t == PMS_TYPE_B && lv == LEVEL_GUEST) return RC_FORBIDDEN;
    char to_call[PMS_CALL_MAX + 1], at[PMS_AT_MAX + 1];
    split_to(to, to_call, at);
    if (!to_call[0]) return RC_INVALID;
    if (lv == LEVEL_GUEST && !is_own_or_sysop(to_call)) return RC_FORBIDDEN;
    // Below sysop a message is from whoever is logged in, whatever it says.
    char sender[PMS_CALL_MAX + 1];
    const char* who = lv >= LEVEL_SYSOP || !user || !user[0] ? from : user;
    char word[16];
    util_get_word(who, 15, word);
    util_strupr(word);
    util_strncpy(sender, util_call_base(word), PMS_CALL_MAX);
    if (!sender[0]) return RC_INVALID;
    size_t tlen = std::strlen(text);
    char* body = static_cast<char*>(mem_alloc(tlen + 10));
    if (!body) return RC_MEMORY;
    if (text_escaped)
        json_unescape(text, body, static_cast<int>(tlen + 10));
    else
        std::memcpy(body, text, tlen + 1);
    PmsMessage* msg = pms_msg_new();
    if (!msg) {
        mem_free(body);
        return RC_MEMORY;
    }
    char type_text[2] = {t, 0};
    pms_msg_fill(msg, type_text, to_call, at, sender, "", user && user[0] ? user : sender);
    util_strncpy(msg->subject, subject, PMS_SUBJECT_MAX);
    for (char* p = msg->subject; *p; p++)
        if (static_cast<unsigned char>(*p) < ' ') *p = ' ';
    if (msg->type != PMS_TYPE_B) pms_address_complete(msg);
    msg->status = msg->at[0] ? PMS_ST_FWD : PMS_ST_NEW;
    bool ok = text_to_lines(&msg->body, body);
    mem_free(body);
    if (!ok) {
        pms_msg_free(msg);
        return RC_MEMORY;
    }
    pms_badwords_check(msg);
    pms_hold_check(msg, 1);
    if (pms_msg_save(msg, 0, LOG_PMS, session) < 0) {
        pms_msg_free(msg);
        return RC_MEMORY;
    }
    *number = msg->number;
    pms_export_rules(msg);
    pms_route(msg, LOG_PMS, session);
    pms_body_free(&msg->body);
    if (g_pms_cfg.fwd_kick_on_rcv) pms_fwd_kick();
    return 0;
}

int pms_msg_edit_apply(PmsMessage* msg, const PmsMsgEdit* e, int session) {
    char t = e->type ? static_cast<char>(std::toupper(static_cast<unsigned char>(e->type[0]))) : 0;
    char s =
        e->status ? static_cast<char>(std::toupper(static_cast<unsigned char>(e->status[0]))) : 0;
    if (e->type && t != PMS_TYPE_B && t != PMS_TYPE_P) return RC_INVALID;
    if (e->status && (!s || !std::strchr("$FHNRUX", s))) return RC_INVALID;
    for (const char* v : {e->from, e->to, e->subject, e->text})
        if (v && !*v) return RC_INVALID;
    Mbuf* new_body = nullptr;
    if (e->text) {
        size_t tlen = std::strlen(e->text);
        char* copy = static_cast<char*>(mem_alloc(tlen + 2));
        if (!copy) return RC_MEMORY;
        std::memcpy(copy, e->text, tlen + 1);
        bool ok = text_to_lines(&new_body, copy);
        mem_free(copy);
        if (!ok) {
            pms_body_free(&new_body);
            return RC_MEMORY;
        }
        if (msg->body) pms_msg_release_body(msg);
        pms_body_free(&msg->body);
        msg->body = new_body;
        msg->size = pms_body_size(new_body);
    } else if (!pms_msg_load_body(msg)) {
        return RC_MEMORY;
    }
    if (e->type) msg->type = t;
    if (e->status) pms_msg_edit_status(msg, s);
    // Header fields are single words: a line end in one would split the
    // message file's header.
    char word[16];
    if (e->from) {
        pms_first_word(e->from, PMS_CALL_MAX, word);
        util_strupr(word);
        if (word[0]) util_strncpy(msg->from, word, PMS_CALL_MAX);
    }
    if (e->to) {
        pms_first_word(e->to, PMS_CALL_MAX, word);
        util_strupr(word);
        if (word[0]) util_strncpy(msg->to, word, PMS_CALL_MAX);
    }
    if (e->at) {
        char at[256];
        util_strncpy(at, e->at, sizeof at - 1);
        util_strupr(at);
        pms_msg_edit_at(msg, at);
    }
    if (e->subject) {
        util_strncpy(msg->subject, e->subject, PMS_SUBJECT_MAX);
        for (char* p = msg->subject; *p; p++)
            if (static_cast<unsigned char>(*p) < ' ') *p = ' ';
    }
    int rc = pms_msg_rewrite(msg);
    if (new_body)
        pms_body_free(&msg->body);
    else
        pms_msg_release_body(msg);
    pms_held_save();
    if (rc < 0) return RC_MEMORY;
    if (msg->status == PMS_ST_FWD) pms_route(msg, LOG_PMS, session);
    return 0;
}

int pms_msg_update_json(PmsMessage* msg, int count, const JsonPair* pairs, int session) {
    PmsMsgEdit e{};
    bool any = false;
    for (int i = 0; i < count; i++) {
        const char* k = pairs[i].key;
        const char* v = pairs[i].value;
        const char** slot = std::strcmp(k, "from") == 0      ? &e.from
                            : std::strcmp(k, "status") == 0  ? &e.status
                            : std::strcmp(k, "to") == 0      ? &e.to
                            : std::strcmp(k, "type") == 0    ? &e.type
                            : std::strcmp(k, "subject") == 0 ? &e.subject
                            : std::strcmp(k, "text") == 0    ? &e.text
                                                             : nullptr;
        if (slot) {
            *slot = v;
            any = true;
        }
    }
    if (!any) return RC_BAD;
    // "to" may carry the route address after an "@": an address without
    // one clears the route.
    char to[256];
    char* body = nullptr;
    if (e.to) {
        util_strncpy(to, e.to, sizeof to - 1);
        char* a = std::strchr(to, '@');
        if (a) *a++ = 0;
        while (a && *a == ' ')
            a++;
        e.at = a ? a : "";
        e.to = to;
    }
    if (e.text) {
        size_t tlen = std::strlen(e.text);
        body = static_cast<char*>(mem_alloc(tlen + 10));
        if (!body) return RC_MEMORY;
        json_unescape(e.text, body, static_cast<int>(tlen + 10));
        e.text = body;
    }
    int rc = pms_msg_edit_apply(msg, &e, session);
    mem_free(body);
    return rc;
}

int pms_api_get(Session* caller, JsonNode** out, const char* user, int argc, char** argv) {
    const char* sub = arg(argc, argv, 2);
    if (!sub) return root(out);
    if (std::strcmp(sub, "msgs") == 0) return get_msgs(caller, out, user, argc, argv);
    return pms_api_get_records(caller, out, user, argc, argv);
}

namespace {
// Writes to the other records on a copy of the body.
int write_records(Session* caller, int method, const char* user, int argc, char** argv,
                  const char* body) {
    char* copy = body_copy(body);
    if (!copy) return RC_MEMORY;
    int rc = pms_api_write_records(caller, method, user, argc, argv, copy);
    mem_free(copy);
    return rc;
}
} // namespace

int pms_api_post(Session* caller, const char* user, int argc, char** argv, const char* body) {
    const char* sub = arg(argc, argv, 2);
    if (!sub) return RC_NOT_FOUND;
    if (std::strcmp(sub, "msgs") != 0)
        return write_records(caller, PMS_API_POST, user, argc, argv, body);
    char* copy = body_copy(body);
    if (!copy) return RC_MEMORY;
    JsonPair pairs[5];
    int n = json_pairs_read(copy, pairs, 5);
    unsigned number = 0;
    int rc = pms_msg_create_json(user, pms_api_level(caller), n, pairs, &number,
                                 pms_api_session(caller));
    mem_free(copy);
    if (rc < 0) return rc;
    char id[12];
    std::snprintf(id, sizeof id, "%u", number);
    api_notice("Message", id, "created");
    return 0;
}

int pms_api_put(Session* caller, const char* user, int argc, char** argv, const char* body) {
    const char* sub = arg(argc, argv, 2);
    if (!sub) return RC_NOT_FOUND;
    if (std::strcmp(sub, "msgs") != 0)
        return write_records(caller, PMS_API_PUT, user, argc, argv, body);
    PmsMessage* m = nullptr;
    if (int rc = sysop_msg_arg(caller, argc, argv, &m)) return rc;
    char number[12];
    std::snprintf(number, sizeof number, "%d", m->number);
    char* copy = body_copy(body);
    if (!copy) return RC_MEMORY;
    JsonPair pairs[6];
    int count = json_pairs_read(copy, pairs, 6);
    int rc = pms_msg_update_json(m, count, pairs, pms_api_session(caller));
    mem_free(copy);
    if (rc < 0) return rc;
    api_notice("Message", number, "updated");
    return 0;
}

int pms_api_delete(Session* caller, const char* user, int argc, char** argv) {
    const char* sub = arg(argc, argv, 2);
    if (!sub) return RC_NOT_FOUND;
    if (std::strcmp(sub, "msgs") == 0) return delete_msg(caller, argc, argv);
    return pms_api_write_records(caller, PMS_API_DELETE, user, argc, argv, nullptr);
}

void pms_api_install() {
    static constexpr ApiOps k_ops = {pms_api_get, pms_api_post, pms_api_put, pms_api_delete};
    http_api_register("/api/v1/mail", &k_ops);
}
