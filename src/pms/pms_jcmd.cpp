// JSON command lines in a mailbox session: a program sends one JSON object
// a line ("cmd": list, read, send, kill, status or bye) and gets JSON back.
// Access is the session's: the same rules as the mailbox commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/errtext.h"
#include "base/json.h"
#include "base/log.h"
#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "pms/pms_access.h"
#include "pms/pms_api.h"
#include "pms/pms_session.h"
#include "pms/pms_store.h"
#include "session/session.h"
#include "web/web.h"

namespace {
constexpr int RC_NOT_FOUND = -10, RC_INVALID = -12, RC_FORBIDDEN = -6, RC_MEMORY = -2;

const char* member(const JsonNode* o, const char* name) {
    const char* v = json_get_value(o, name);
    return v && *v ? v : nullptr;
}

long number_member(const JsonNode* o, const char* name, long fallback) {
    const char* v = json_get_value(o, name);
    return v ? std::atol(v) : fallback;
}

int session_number(const PmsSession* ps) {
    return ps->session ? ps->session->number : 0;
}

int send_tree(const PmsSession* ps, JsonNode* tree) {
    int rc = sess_send_json(ps->session, tree);
    return rc < 0 ? RC_MEMORY : 0;
}

int cmd_list(PmsSession* ps, const JsonNode* o) {
    PmsMsgQuery q{};
    q.maxitems = static_cast<int32_t>(number_member(o, "maxitems", 500));
    q.offset = static_cast<int32_t>(number_member(o, "offset", 0));
    const char* reverse = json_get_value(o, "reverse");
    q.reverse = reverse && strcasecmp(reverse, "true") == 0;
    q.before = static_cast<uint32_t>(number_member(o, "before", 0));
    q.after = static_cast<uint32_t>(number_member(o, "after", 0));
    q.type = member(o, "type");
    q.status = member(o, "status");
    if (q.status && (q.status[0] == 'U' || q.status[0] == 'u')) q.status = "N";
    q.to = member(o, "to");
    q.at = member(o, "at");
    q.from = member(o, "from");
    q.subject = member(o, "subject");
    JsonNode* tree = json_new_object();
    if (!tree) return RC_MEMORY;
    if (pms_msg_query(tree, ps->user.call, pms_level(ps), &q, 0) < 0) {
        json_free(tree);
        return RC_MEMORY;
    }
    return send_tree(ps, tree);
}

PmsMessage* message_of(const JsonNode* o) {
    const char* id = member(o, "id");
    long n = id && util_is_digits(id) ? std::atol(id) : 0;
    return n > 0 && n <= PMS_NUMBER_MAX ? pms_msg_find(static_cast<unsigned>(n)) : nullptr;
}

int cmd_read(PmsSession* ps, const JsonNode* o) {
    PmsMessage* m = message_of(o);
    int level = pms_level(ps);
    if (!m || (m->status == PMS_ST_HELD && !pms_may_see_held(level))) return RC_NOT_FOUND;
    if (!pms_msg_text_visible(m, ps->user.call, level)) return RC_FORBIDDEN;
    JsonNode* tree = json_new_object();
    if (!tree) return RC_MEMORY;
    if (pms_msg_json_text(tree, m, static_cast<int>(number_member(o, "hdrs", 0)), 0) < 0) {
        json_free(tree);
        return RC_MEMORY;
    }
    return send_tree(ps, tree);
}

int cmd_send(PmsSession* ps, const JsonNode* o) {
    static const char* const keys[] = {"from", "to", "type", "subject", "text"};
    JsonPair pairs[5];
    for (int i = 0; i < 5; i++) {
        const char* v = member(o, keys[i]);
        if (!v) {
            log_printf(LOG_PMS, LVL_DEBUG, "Missing or empty JSON field");
            return RC_INVALID;
        }
        pairs[i].key = const_cast<char*>(keys[i]);
        pairs[i].value = const_cast<char*>(v);
    }
    unsigned number = 0;
    int rc = pms_msg_create_json(ps->user.call, pms_level(ps), 5, pairs, &number,
                                 session_number(ps), false);
    if (rc < 0) return rc;
    char id[12];
    std::snprintf(id, sizeof id, "%u", number);
    sess_api_reply(sess_out(ps->session), "message", id, "created");
    return 0;
}

int cmd_kill(PmsSession* ps, const JsonNode* o) {
    int level = pms_level(ps);
    if (level == LEVEL_GUEST) return RC_FORBIDDEN;
    if (!member(o, "id")) return RC_INVALID;
    PmsMessage* m = message_of(o);
    if (!m || (m->status == PMS_ST_HELD && !pms_may_see_held(level))) return RC_NOT_FOUND;
    // A bulletin too goes only by its sender, its addressee or a sysop.
    if (!pms_msg_access(m, ps->user.call, level)) return RC_FORBIDDEN;
    char id[12];
    std::snprintf(id, sizeof id, "%d", m->number);
    pms_msg_kill(m);
    sess_api_reply(sess_out(ps->session), "Message", id, "deleted");
    return 0;
}

int cmd_status(PmsSession* ps) {
    Out* os = pms_out(ps);
    int msgs = 0, priv = 0, bull = 0;
    uint32_t oldest = pms_now(), newest = 0;
    int level = pms_level(ps);
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m)) {
        // Held mail is not counted for those who may not see it.
        if (m->status == PMS_ST_HELD && !pms_may_see_held(level)) continue;
        msgs++;
        if (m->type == PMS_TYPE_B)
            bull++;
        else
            priv++;
        if (m->received < oldest) oldest = m->received;
        if (m->received > newest) newest = m->received;
    }
    out_printf(os, "{\"msgs\": %d, \"priv\": %d, \"bull\": %d", msgs, priv, bull);
    out_printf(os, ", \"oldest\": %u, \"newest\": %u}\r", oldest, newest);
    return 0;
}

void reply_error(Out* os, int code) {
    int r = -code;
    const char* reason = txt_reason_text(r);
    if (r >= 1 && r <= 28 && reason)
        out_printf(os, "{\"error\": \"%d (%s)\"}\r", r, reason);
    else
        out_printf(os, "{\"error\": \"%d\"}\r", r);
}
} // namespace

int pms_jcmd_line(PmsSession* ps, char* line) {
    Out* os = pms_out(ps);
    JsonNode* o = json_parse(line);
    if (!o) {
        char text[300];
        char reason[200];
        int n = json_quote_string(g_error_text, nullptr);
        // The parser's reason goes inside a JSON string: quoted, never raw.
        if (n > 0 && n < static_cast<int>(sizeof reason)) {
            json_quote_string(g_error_text, reason);
        } else {
            std::strcpy(reason, "\"\"");
        }
        reason[std::strlen(reason) - 1] = 0;
        std::snprintf(text, sizeof text, "{\"error\": \"JSON Parse error: %s\"}", reason + 1);
        out_printf(os, "%s\r", text);
        out_flush(os);
        log_printf(LOG_PMS, LVL_NOTICE, "[%d] %s", session_number(ps), text);
        return 0;
    }
    const char* cmd = json_get_value(o, "cmd");
    int rc = 0;
    if (!cmd) {
        out_puts(os, "{\"error\": \"Missing cmd\"}\r");
    } else if (strcasecmp(cmd, "bye") == 0) {
        json_free(o);
        out_flush(os);
        return -1;
    } else if (std::strcmp(cmd, "list") == 0) {
        rc = cmd_list(ps, o);
    } else if (std::strcmp(cmd, "read") == 0) {
        rc = cmd_read(ps, o);
    } else if (std::strcmp(cmd, "send") == 0) {
        rc = cmd_send(ps, o);
    } else if (std::strcmp(cmd, "kill") == 0) {
        rc = cmd_kill(ps, o);
    } else if (std::strcmp(cmd, "status") == 0) {
        rc = cmd_status(ps);
    } else {
        out_puts(os, "{\"error\": \"Unknown cmd\"}\r");
    }
    if (rc < 0) reply_error(os, rc);
    out_flush(os);
    json_free(o);
    return 0;
}
