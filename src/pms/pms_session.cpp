#include "pms/pms_session.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/command.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/util.h"
#include "net/net.h"
#include "pms/pms_cmds.h"
#include "pms/pms_entry.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "pms/pms_wp.h"
#include "session/session.h"

namespace {
constexpr int TXT_INVALID = 8, TXT_DISABLED = 11, TXT_BUSY = 16, TXT_ABORTED = 21;
constexpr int TXT_WELCOME_PMS = 6000, TXT_NEW_MESSAGES = 6001, TXT_READ_PAUSE = 6016,
              TXT_READ_LIST = 6010, TXT_LIST_PAUSE = 6015, TXT_WELCOME_BBS = 6019;
constexpr const char* MAIN_PROMPT = "\r[%d] B,H,I,J,K,KM,L,LM,LN,M,N,R,SB,SP,SR,U,? >\r";
// The status screen's activity row of mailbox users.
constexpr int ACTIVITY_PMS = 3;

// The entry the next new mailbox session takes: 'P' or 'B', 0 unset.
char s_entry_mode;

int session_number(const PmsSession* ps) {
    return ps->session ? ps->session->number : 0;
}

bool partner(const PmsSession* ps) {
    return (ps->mode & PMS_MODE_PARTNER) != 0;
}

void activity(int change) {
    if (g_sess_hooks.activity) g_sess_hooks.activity(ACTIVITY_PMS, change);
}

int current_number(const PmsSession* ps) {
    return ps->current;
}

// A guest's callsign is marked so it never passes for the real station's.
void mark_guest(char* call) {
    size_t n = std::strlen(call);
    if (n < PMS_CALL_MAX) {
        call[n] = '~';
        call[n + 1] = 0;
    } else {
        call[0] = '~';
    }
}

void list_pause_answer(PmsSession* ps, int argc, char** words) {
    int c = argc ? std::toupper(static_cast<unsigned char>(words[0][0])) : 0;
    if (c == 0) {
        pms_list_continue(ps);
    } else if (c == 'A' || c == 'Q') {
        ps->mode &= ~PMS_MODE_LIST_PAUSED;
        txt_printf(pms_out(ps), TXT_ABORTED);
    } else if (c == 'R' || util_is_number(words[0])) {
        ps->mode &= ~PMS_MODE_LIST_PAUSED;
        util_strupr(words[0]);
        pms_cmd_read(ps, argc, words);
    }
}

void handle_sid(PmsSession* ps, const char* word) {
    if (!pms_is_sid(word)) return;
    ps->mode |= PMS_MODE_PARTNER;
    // A partner mailbox is disconnected when the mailbox ends, not put
    // back at the node's prompt.
    if (ps->session) ps->session->flags &= ~SF_RETURN_TO_NODE;
    ps->sid_flags = pms_sid_flags(word + 1);
    log_printf(LOG_PMS, LVL_DEBUG, "[%d] SID accepted, flags=%d", session_number(ps),
               ps->sid_flags);
    // The partner takes its mail on this connection when it turns the
    // exchange round ("F>"): no outgoing run is started for it meanwhile,
    // which could not connect (the link is this one) and would hold the
    // queue just when the turn comes.
    if (!ps->holds_queue && !pms_fwd_queue_busy(ps->user.call)) {
        pms_fwd_queue_lock(ps->user.call);
        ps->holds_queue = pms_fwd_queue_busy(ps->user.call) != 0;
    }
}
} // namespace

// ---- entry ----

int pms_session_new(Session* s) {
    char entry = s_entry_mode;
    s_entry_mode = 0;
    if (!(g_mode & MODE_PMS) || !s) return -1;
    PmsSession* ps = static_cast<PmsSession*>(mem_alloc(sizeof(PmsSession)));
    if (!ps) return -2;
    s->app_data = ps;
    s->poll_hook = pms_session_poll;
    s->close_hook = pms_session_close;
    ps->session = s;
    util_strncpy(ps->user.call, util_call_base(s->uplink.name), PMS_CALL_MAX);
    util_strupr(ps->user.call);
    ps->connect_time = pms_now();
    if (sess_ansi_on(s)) {
        ps->mode |= PMS_MODE_ANSI_WAS_ON;
        ps->user.flags |= PMS_USER_COLOUR;
    }
    ps->user.page_length = 25;
    if (s->level != LEVEL_GUEST) {
        pms_user_get(&ps->user);
    } else {
        ps->user.flags |= PMS_USER_GUEST;
        mark_guest(ps->user.call);
    }
    Out* os = sess_out(s);
    out_printf(os, "[QN-%s-HM$]\r", PROGRAM_VERSION);
    if (pms_is_bbs() && entry != 'P') {
        txt_printf(os, TXT_WELCOME_BBS, pms_call_base());
    } else {
        txt_printf(os, TXT_WELCOME_PMS, pms_call_base());
        if (pms_is_bbs()) ps->mode |= PMS_MODE_NO_BULLETINS;
    }
    int n = pms_count_unread(ps->user.call);
    txt_printf(os, TXT_NEW_MESSAGES, n, n == 1 ? ' ' : 's');
    if (s->level != LEVEL_GUEST) {
        const PmsWpEntry* e = pms_wp_find(ps->user.call);
        if (!e || std::strcmp(e->home, "?") == 0)
            out_puts(os, "Please use the 'NH' command to set your 'home' BBS.\r");
    }
    out_printf_colour(os, -3, MAIN_PROMPT, 0);
    if (s->uplink.kind != SK_CON) sess_set_ansi(s, (ps->user.flags & PMS_USER_COLOUR) ? 1 : 0);
    activity(1);
    g_pms.activity++;
    return 0;
}

int pms_service_pms(Session* s) {
    s_entry_mode = 'P';
    return pms_session_new(s);
}

int pms_service_bbs(Session* s) {
    s_entry_mode = 'B';
    return pms_session_new(s);
}

int pms_cmd_pms(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    bool bbs = argc >= 2 && std::strcmp(argv[1], "b") == 0;
    if (argc >= 2 && !bbs) {
        if (sess_connect_node(s, argv[1], 2) >= 0 && s) {
            s->flags |= SF_RETURN_TO_NODE;
            sess_set_kind(s, KD_DLO);
        }
        return 0;
    }
    if (!(g_mode & MODE_PMS)) {
        txt_printf(ctx.out, TXT_DISABLED);
        return 0;
    }
    out_printf(ctx.out, "Connected to %s\r", bbs ? "BBS" : "PMS");
    s_entry_mode = bbs ? 'B' : 'P';
    if (!s || pms_session_new(s) < 0) {
        txt_printf(ctx.out, TXT_BUSY);
        return 0;
    }
    sess_set_kind(s, bbs ? KD_BBS : KD_PMS);
    s->flags |= SF_RETURN_TO_NODE;
    return 0;
}

// ---- the running session ----

int pms_session_poll(Session*, void* record) {
    PmsSession* ps = static_cast<PmsSession*>(record);
    g_pms.log_system = LOG_PMS;
    if (ps->state == PMS_IN_STOPPED) return SESS_POLL_DONE;
    if (ps->state == PMS_IN_RVS_SEND) return pms_rvs_send(ps) < 0 ? SESS_POLL_DONE : SESS_POLL_KEEP;
    Session* s = ps->session;
    if (ps->mode & PMS_MODE_READ_WAITING) {
        if (!(stream_poll(&s->uplink) & SP_ROOM)) return SESS_POLL_KEEP;
        pms_read_page(ps);
        pms_prompt(ps);
        out_flush(sess_out(s));
        return SESS_POLL_KEEP;
    }
    if (sess_getline(s) < 0) return SESS_POLL_KEEP;
    char* line = s->line;
    if (ps->state != PMS_IN_BODY) {
        // As a console watching the session sees it: no password.
        char shown[STREAM_LINE_MAX + 8];
        log_printf(LOG_PMS, LVL_DEBUG, "[%d] Rcvd: %s", session_number(ps),
                   sess_line_shown(s, shown, sizeof shown));
    }
    // The rest of a command line too long for the reader, hidden because
    // its first piece gave a password, is that password's rest: no command
    // of its own, whose answer would repeat it.
    if (ps->state == PMS_IN_COMMAND && (s->flags & SF_LINE_HIDDEN)) return SESS_POLL_KEEP;
    int rc = 0;
    switch (ps->state) {
    case PMS_IN_COMMAND:
        return pms_session_input(ps, line) < 0 ? SESS_POLL_DONE : SESS_POLL_KEEP;
    case PMS_IN_SUBJECT:
        pms_entry_subject(ps, line);
        break;
    case PMS_IN_BODY:
        rc = pms_entry_body_line(ps, line);
        break;
    case PMS_IN_RVS_ANSWER:
        rc = pms_rvs_answer(ps, line);
        break;
    case PMS_IN_RVS_WAIT:
        rc = pms_rvs_wait(ps, line);
        break;
    case PMS_IN_HDR_EDIT:
        pms_hdr_edit_input(ps, line);
        break;
    case PMS_IN_WP_EDIT:
        pms_wp_edit_input(ps, line);
        break;
    default:
        break;
    }
    out_flush(sess_out(s));
    return rc < 0 ? SESS_POLL_DONE : SESS_POLL_KEEP;
}

int pms_session_input(PmsSession* ps, char* line) {
    Session* s = ps->session;
    if (std::strlen(line) >= STREAM_LINE_MAX) {
        ids_event(IDS_ATTACK, "%s attempted buffer overflow in %s session", s->uplink.name, "PMS");
        g_cmd_overflow_count++;
    }
    if ((ps->mode & PMS_MODE_READ_PAUSED) || ps->list_remaining > 0) {
        pms_read_pause_answer(ps, line);
        pms_prompt(ps);
        out_flush(sess_out(s));
        return 0;
    }
    size_t n = std::strlen(line);
    if (!partner(ps) && n >= 2 && line[0] == '{' && line[n - 1] == '}')
        return pms_jcmd_line(ps, line);
    ArgWords<10> words;
    int argc = util_parse_args(line, words);
    if (ps->mode & PMS_MODE_LIST_PAUSED) {
        list_pause_answer(ps, argc, words);
        pms_prompt(ps);
        out_flush(sess_out(s));
        return 0;
    }
    if (argc == 0) {
        txt_printf(sess_out(s), TXT_INVALID, "", "?");
        pms_prompt(ps);
        out_flush(sess_out(s));
        return 0;
    }
    util_strupr(words[0]);
    if (partner(ps) && std::strcmp(words[0], "F>") != 0 && words[0][0] != 'S') return -1;
    int result = 0;
    switch (words[0][0]) {
    case 'F':
        if (partner(ps)) {
            bool taken = pms_fwd_queue_busy(ps->user.call) && !ps->holds_queue;
            if (taken || !pms_rvs_propose(ps)) return -1;
        } else {
            result = pms_cmd_dispatch(ps, argc, words);
        }
        break;
    case 'S':
        // From a partner every "S" line is a proposal: one of a type this
        // mailbox does not take is refused, not run as a command.
        if (partner(ps) || !words[0][1] || words[0][1] == 'B' || words[0][1] == 'P')
            pms_entry_proposal(ps, argc, words);
        else if (words[0][1] == 'R' && !words[0][2])
            result = pms_reply_start(ps, argc, words);
        else
            result = pms_cmd_dispatch(ps, argc, words);
        break;
    case 'X':
        break;
    case '[':
        handle_sid(ps, words[0]);
        break;
    default:
        // A bare number reads that message.
        if (util_is_number(words[0]))
            result = pms_cmd_read(ps, argc, words);
        else
            result = pms_cmd_dispatch(ps, argc, words);
        break;
    }
    if (ps->state == PMS_IN_COMMAND && result != PMS_CMD_PROMPTED) pms_prompt(ps);
    out_flush(sess_out(s));
    return 0;
}

Out* pms_out(const PmsSession* ps) {
    return sess_out(ps->session);
}

void pms_prompt(PmsSession* ps) {
    // The prompt follows the text still to be written.
    if (ps->mode & PMS_MODE_READ_WAITING) return;
    Out* os = pms_out(ps);
    int n = current_number(ps);
    if (partner(ps))
        out_puts(os, ">\r");
    else if (ps->mode & PMS_MODE_OLR)
        out_puts(os, "OLR>");
    else if (ps->mode & PMS_MODE_READ_PAUSED)
        txt_printf(os, TXT_READ_PAUSE, n);
    else if (ps->list_remaining > 0)
        txt_printf(os, TXT_READ_LIST, n);
    else if (ps->mode & PMS_MODE_LIST_PAUSED)
        txt_printf(os, TXT_LIST_PAUSE, n);
    else
        out_printf_colour(os, -3, MAIN_PROMPT, n);
}

int pms_rvs_propose(PmsSession* ps) {
    PmsFwdQueue* q = pms_fwd_queue_find(ps->user.call, PMS_QUEUE_PARTNER);
    if (!q) {
        log_printf(LOG_PMS, LVL_DEBUG, "[%d] No msgs queued for %s", session_number(ps),
                   ps->user.call);
        return 0;
    }
    PmsMessage* msg = pms_fwd_next_job(q, LOG_PMS, session_number(ps));
    if (!msg) {
        log_printf(LOG_PMS, LVL_DEBUG, "[%d] No (unlocked) jobs for %s", session_number(ps),
                   ps->user.call);
        return 0;
    }
    q->busy = 1;
    ps->holds_queue = true;
    char line[160];
    pms_send_line(pms_out(ps), pms_proposal_line(msg, ps->sid_flags, line, sizeof line));
    ps->proposed = msg->number;
    ps->state = PMS_IN_RVS_ANSWER;
    return 1;
}

void pms_session_close(void* record) {
    PmsSession* ps = static_cast<PmsSession*>(record);
    if (!ps) return;
    Session* s = ps->session;
    if (s) sess_set_ansi(s, (ps->mode & PMS_MODE_ANSI_WAS_ON) ? 1 : 0);
    uint32_t now = pms_now();
    if (!(ps->user.flags & PMS_USER_GUEST)) {
        ps->user.last_on = now;
        ps->user.times_on++;
        ps->user.total_time += now > ps->connect_time ? now - ps->connect_time : 0;
        pms_user_put(&ps->user);
        pms_users_save();
        pms_jlist_record(ps->user.call, ps->connect_time, now, s ? s->uplink.bytes_sent : 0,
                         s ? s->uplink.bytes_received : 0, static_cast<uint32_t>(ps->read_count),
                         static_cast<uint32_t>(ps->sent_count));
        pms_jlist_save();
    }
    mem_free(ps->import_source);
    ps->import_source = nullptr;
    pms_text_release(&ps->reading_text);
    pms_entry_abort(ps);
    if (ps->state == PMS_IN_RVS_ANSWER || ps->state == PMS_IN_RVS_SEND) {
        // The partner left in the middle of a reverse exchange: the message
        // stays queued for it.
        pms_msg_release_body(pms_msg_find(static_cast<unsigned>(ps->proposed)));
        pms_fwd_job_requeue(ps->user.call, static_cast<uint32_t>(ps->proposed));
    } else if (ps->state == PMS_IN_RVS_WAIT) {
        pms_fwd_job_requeue(ps->user.call, static_cast<uint32_t>(ps->proposed));
    }
    if (ps->holds_queue) pms_fwd_queue_unlock(ps->user.call);
    pms_activity_end();
    activity(0);
}
