#include "pms/pms_entry.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/command.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/transport.h"
#include "base/util.h"
#include "pms/pms_fwd.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_route.h"
#include "pms/pms_screen.h"
#include "pms/pms_session.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "session/session.h"

namespace {
constexpr int CTRL_Z = 0x1A;
constexpr int TXT_PERMISSION = 17, TXT_NO_MEMORY = 20, TXT_ABORTED = 21, TXT_SYNTAX = 12,
              TXT_NOT_FOUND = 66;
constexpr int TXT_SUBJECT = 6005, TXT_ENTER_TEXT = 6006, TXT_SAVED = 6007, TXT_CANT_CREATE = 6017;

int session_number(const PmsSession* ps) {
    return ps->session ? ps->session->number : 0;
}

bool partner(const PmsSession* ps) {
    return (ps->mode & PMS_MODE_PARTNER) != 0;
}

// Removes the blanks around a text in place.
char* trim(char* text) {
    char* p = const_cast<char*>(util_skip_space(text));
    util_rtrim(p);
    return p;
}

bool has_blank(const char* text) {
    return std::strpbrk(text, " \t") != nullptr;
}

bool add_line(PmsMessage* msg, const char* text, size_t n, bool lf) {
    char line[SESS_LINE_SIZE + 2];
    if (n > SESS_LINE_SIZE) n = SESS_LINE_SIZE;
    std::memcpy(line, text, n);
    if (lf) line[n++] = '\n';
    return pms_body_add(&msg->body, line, static_cast<int>(n));
}

// The body of a make-from-file command: lines of up to 1023 characters
// with their line ends.
bool read_import_file(PmsSession* ps) {
    FILE* f = std::fopen(ps->import_source, "rb");
    if (!f) {
        txt_printf(pms_out(ps), TXT_NOT_FOUND, ps->import_source);
        return false;
    }
    char line[1024];
    Mbuf* tail = nullptr;
    while (std::fgets(line, sizeof line, f))
        if (!pms_body_add(&ps->draft->body, line, static_cast<int>(std::strlen(line)), &tail))
            break;
    std::fclose(f);
    return true;
}

void free_import(PmsSession* ps) {
    mem_free(ps->import_source);
    ps->import_source = nullptr;
}
} // namespace

int pms_parse_proposal(const char* line, PmsProposal* p) {
    *p = PmsProposal{};
    if (!line || (line[0] != 'S' && line[0] != 's')) return 0;
    p->type = static_cast<char>(std::toupper(static_cast<unsigned char>(line[1])));
    char text[256];
    util_strncpy(text, line, sizeof text - 1);
    int result = 1;
    if (char* dollar = std::strchr(text, '$')) {
        *dollar = 0;
        char* mid = trim(dollar + 1);
        // A MID longer than the field, or with blanks, is not one the
        // store could keep or recognise again.
        if (std::strlen(mid) > 12 || has_blank(mid)) result = -1;
        util_strncpy(p->mid, mid, sizeof p->mid - 1);
    }
    util_strupr(text);
    if (char* lt = std::strchr(text, '<')) {
        *lt = 0;
        util_strncpy(p->from, trim(lt + 1), sizeof p->from - 1);
    }
    if (char* at = std::strchr(text, '@')) {
        *at = 0;
        util_strncpy(p->at, trim(at + 1), sizeof p->at - 1);
    }
    if (std::strlen(text) > 2) util_strncpy(p->to, trim(text + 2), sizeof p->to - 1);
    // Addresses are single words: a blank inside one would break the
    // message's header line.
    if (!p->to[0] || has_blank(p->to) || has_blank(p->from) || has_blank(p->at)) return 0;
    return result;
}

void pms_send_line(Out* os, const char* text) {
    out_puts(os, text);
    out_putc(os, '\r');
    Session* s = out_sess(os);
    log_printf(LOG_PMS, LVL_DEBUG, "[%d] Sent: %s", s ? s->number : 0, text);
}

void pms_send_no(Out* os, const char* reason) {
    char line[80];
    std::snprintf(line, sizeof line, "NO - %s", reason);
    pms_send_line(os, line);
}

void pms_entry_proposal(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    char line[CMD_LINE_MAX];
    cmd_join_words(line, sizeof line, 0, argc, argv);
    PmsProposal p;
    int parsed = pms_parse_proposal(line, &p);
    if (partner(ps)) {
        if (parsed != 1) return pms_send_no(os, "Malformed");
        if (p.type != ' ' && p.type != 'B' && p.type != 'P') return pms_send_no(os, "Type");
        if (pms_reject_check(p.type, p.to, p.from, p.at, 0)) return pms_send_no(os, "Rejected");
    } else {
        if (p.from[0] || p.mid[0]) {
            pms_send_no(os, "Protocol violation (no SID)");
            ps->state = PMS_IN_STOPPED;
            return;
        }
        if (parsed < 0 || (parsed == 0 && p.to[0])) {
            txt_printf(os, TXT_SYNTAX);
            return;
        }
    }
    if (ps->session && ps->session->level == LEVEL_GUEST &&
        (p.type == 'B' || p.from[0] ||
         (p.to[0] && strcasecmp(p.to, pms_call_base()) != 0 && strcasecmp(p.to, "SYSOP") != 0))) {
        if (partner(ps)) return pms_send_no(os, "Denied");
        txt_printf(os, TXT_PERMISSION);
        return;
    }
    if (p.mid[0] && pms_mid_find(p.mid)) return pms_send_no(os, p.type == 'B' ? "BID" : "MID");
    PmsMessage* msg = pms_msg_new();
    if (!msg) {
        if (partner(ps)) return pms_send_no(os, "Memory");
        txt_printf(os, TXT_NO_MEMORY);
        return;
    }
    char type[2] = {p.type, 0};
    pms_msg_fill(msg, type, p.to[0] ? p.to : pms_call_base(), p.at,
                 p.from[0] ? p.from : ps->user.call, p.mid, ps->user.call);
    if (!partner(ps) && msg->type != PMS_TYPE_B) pms_address_complete(msg);
    msg->status = pms_msg_initial_status(msg);
    if (!partner(ps) && !pms_entry_route_known(os, msg)) {
        pms_msg_free(msg);
        return;
    }
    pms_entry_abort(ps);
    ps->draft = msg;
    if (partner(ps)) {
        pms_send_line(os, "OK");
    } else {
        out_printf(os, "To: %s @ %s\r", msg->to, msg->at[0] ? msg->at : pms_call_base());
        txt_printf(os, TXT_SUBJECT);
    }
    ps->state = PMS_IN_SUBJECT;
}

bool pms_entry_route_known(Out* os, const PmsMessage* msg) {
    if (pms_msg_forwardable(msg)) return true;
    out_printf_colour(os, COL_ERROR, "No route to %s: this mailbox cannot forward mail there\r",
                      msg->at);
    return false;
}

void pms_entry_abort(PmsSession* ps) {
    if (!ps->draft) return;
    pms_msg_free(ps->draft);
    ps->draft = nullptr;
}

void pms_entry_subject(PmsSession* ps, const char* line) {
    if (!ps->draft) {
        ps->state = PMS_IN_COMMAND;
        return;
    }
    if (!partner(ps) && !line[0]) {
        pms_entry_abort(ps);
        free_import(ps);
        txt_printf(pms_out(ps), TXT_ABORTED);
        ps->state = PMS_IN_COMMAND;
        pms_prompt(ps);
        return;
    }
    util_strncpy(ps->draft->subject, line, PMS_SUBJECT_MAX);
    log_printf(LOG_PMS, LVL_DEBUG, "[%d] RcvdSubj: %s", session_number(ps), ps->draft->subject);
    if (ps->import_source) {
        if (read_import_file(ps)) {
            pms_entry_save(ps, 0);
        } else {
            pms_entry_abort(ps);
            ps->state = PMS_IN_COMMAND;
            pms_prompt(ps);
        }
        free_import(ps);
        return;
    }
    if (!partner(ps)) txt_printf(pms_out(ps), TXT_ENTER_TEXT);
    ps->state = PMS_IN_BODY;
}

int pms_entry_body_line(PmsSession* ps, char* line) {
    if (!ps->draft) {
        ps->state = PMS_IN_COMMAND;
        return 0;
    }
    size_t n = std::strlen(line);
    if (strcasecmp(line, "/EX") == 0) return pms_entry_save(ps, partner(ps));
    if (n > 0 && line[n - 1] == CTRL_Z) {
        if (n > 1 && !add_line(ps->draft, line, n - 1, true)) {
            pms_entry_abort(ps);
            return partner(ps) ? -1 : 0;
        }
        return pms_entry_save(ps, partner(ps));
    }
    if (!partner(ps) && strcasecmp(line, "/QQ") == 0) {
        pms_entry_abort(ps);
        txt_printf(pms_out(ps), TXT_ABORTED);
        ps->state = PMS_IN_COMMAND;
        pms_prompt(ps);
        return 0;
    }
    // A line of the full length is a piece of a longer line: the rest
    // follows without a line end in between.
    if (!add_line(ps->draft, line, n, n < STREAM_LINE_MAX)) {
        pms_entry_abort(ps);
        if (partner(ps)) return -1;
        txt_printf(pms_out(ps), TXT_NO_MEMORY);
        ps->state = PMS_IN_COMMAND;
        pms_prompt(ps);
    }
    return 0;
}

int pms_entry_save(PmsSession* ps, int from_partner) {
    PmsMessage* msg = ps->draft;
    if (!msg) return 0;
    int session = session_number(ps);
    pms_badwords_check(msg);
    pms_hold_check(msg, !from_partner);
    ps->draft = nullptr;
    ps->state = PMS_IN_COMMAND;
    if (pms_msg_save(msg, from_partner, LOG_PMS, session) < 0) {
        pms_msg_free(msg);
        // Nothing was stored: a partner must not take our next prompt as
        // the message's receipt, so the connection ends and it keeps it.
        if (from_partner) return -1;
        txt_printf(pms_out(ps), TXT_CANT_CREATE, "message");
        pms_prompt(ps);
        return 0;
    }
    pms_export_rules(msg);
    pms_body_free(&msg->body);
    if (!from_partner) txt_printf(pms_out(ps), TXT_SAVED, static_cast<unsigned>(msg->number));
    ps->sent_count++;
    ps->user.msgs_sent++;
    pms_prompt(ps);
    pms_route(msg, LOG_PMS, session);
    if (g_pms_cfg.fwd_kick_on_rcv) pms_fwd_kick();
    return 0;
}

// ---- reverse forwarding on an inbound session ----

namespace {
// The partner took or refused the proposed message: its job is finished,
// then the next one is proposed (none left: the exchange ends, -1).
int settle_and_propose_next(PmsSession* ps) {
    pms_fwd_job_cancel(ps->user.call, static_cast<uint32_t>(ps->proposed), PMS_QUEUE_PARTNER);
    pms_msg_forwarded(static_cast<unsigned>(ps->proposed));
    ps->rvs_next = nullptr;
    ps->state = PMS_IN_COMMAND;
    return pms_rvs_propose(ps) ? 0 : -1;
}
} // namespace

int pms_rvs_answer(PmsSession* ps, const char* line) {
    PmsMessage* msg = pms_msg_find(static_cast<unsigned>(ps->proposed));
    if (!msg) {
        log_printf(LOG_PMS, LVL_NOTICE, "[%d] Msg %d missing, aborting rvs fwding",
                   session_number(ps), ps->proposed);
        return -1;
    }
    if (strncasecmp(line, "OK", 2) == 0) {
        // Loaded when it was proposed, unless an edit let go of it since.
        if (!msg->body && !pms_msg_load_body(msg)) return -1;
        pms_send_line(pms_out(ps), msg->subject);
        ps->rvs_next = msg->body;
        ps->rvs_body = msg->body;
        ps->rvs_generation = pms_body_generation();
        ps->rvs_lines = 0;
        ps->rvs_offset = 0;
        ps->rvs_last = '\r';
        ps->state = PMS_IN_RVS_SEND;
        return 0;
    }
    // "NO - BID", "N - BID" and the like: the partner has it or will not
    // take it.
    if (line[0] == 'N' || line[0] == 'n') {
        pms_msg_release_body(msg);
        return settle_and_propose_next(ps);
    }
    log_printf(LOG_PMS, LVL_NOTICE, "[%d] Invalid Response!", session_number(ps));
    return -1;
}

namespace {
// The most of a line sent before the connection is asked for room again.
constexpr int RVS_PIECE = 4096;
} // namespace

int pms_rvs_send(PmsSession* ps) {
    Session* s = ps->session;
    while (sess_getline(s) >= 0) {
    }
    PmsMessage* msg = pms_msg_find(static_cast<unsigned>(ps->proposed));
    if (!msg) return -1;
    if (ps->rvs_body != msg->body || ps->rvs_generation != pms_body_generation()) {
        // The text was let go of or replaced (an edit) while the partner
        // waited for room: go on after the lines already sent.
        if (!msg->body && !pms_msg_load_body(msg)) return -1;
        ps->rvs_next = static_cast<const Mbuf*>(list_nth(msg->body, ps->rvs_lines));
        // The line there may be shorter now.
        if (ps->rvs_next) {
            size_t length = std::strlen(reinterpret_cast<const char*>(ps->rvs_next->data));
            if (static_cast<size_t>(ps->rvs_offset) > length)
                ps->rvs_offset = static_cast<int32_t>(length);
        }
    }
    while (stream_poll(&s->uplink) & SP_ROOM) {
        if (!ps->rvs_next) {
            // A text without a final line end still gets one before "/EX".
            if (ps->rvs_last != '\n' && ps->rvs_last != '\r') out_putc(sess_out(s), '\r');
            out_puts(sess_out(s), "/EX\r");
            pms_msg_release_body(msg);
            ps->state = PMS_IN_RVS_WAIT;
            return 0;
        }
        // A line longer than all the connection keeps goes a part at a
        // time, each as the partner takes it.
        const char* from = reinterpret_cast<const char*>(ps->rvs_next->data) + ps->rvs_offset;
        int n = static_cast<int>(strnlen(from, RVS_PIECE));
        out_write_lf_as_cr(sess_out(s), from, n);
        if (n) ps->rvs_last = static_cast<unsigned char>(from[n - 1]);
        ps->rvs_offset += n;
        if (from[n]) continue;
        ps->rvs_offset = 0;
        ps->rvs_next = list_next(ps->rvs_next);
        ps->rvs_lines++;
    }
    ps->rvs_body = msg->body;
    ps->rvs_generation = pms_body_generation();
    return 0;
}

int pms_rvs_wait(PmsSession* ps, const char* line) {
    if (std::strcmp(line, "F>") != 0) return 0;
    return settle_and_propose_next(ps);
}
