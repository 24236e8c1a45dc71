#include "pms/pms_fwd.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "base/util.h"
#include "platform/platform.h"
#include "pms/pms_entry.h"
#include "pms/pms_file.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_route.h"
#include "pms/pms_screen.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"

PmsFwdSession* g_pms_fwd_sessions;
uint32_t g_pms_last_fwd_run;

namespace {
constexpr int CTRL_Z = 0x1A;
uint16_t s_next_number;

int n_of(const PmsFwdSession* f) {
    return f->number;
}

void log_d(const PmsFwdSession* f, const char* format, const char* text) {
    log_printf(LOG_PMSD, LVL_DEBUG, format, n_of(f), text);
}

// A line to the partner; logged unless shown is false (a connect script's
// S line, which may be a password).
void send_line(PmsFwdSession* f, const char* text, bool shown) {
    if (!f->connected) return;
    stream_puts(text, &f->conn);
    stream_putc('\r', &f->conn);
    stream_flush(&f->conn);
    f->last_activity = pms_now();
    log_d(f, "[%d] Sent: %s", shown ? text : "****");
}

// Lines about forwarding that the sysop asks for with LOG bit 0x400.
bool fwd_log_on() {
    return (g_log_flags & LOGF_SERVICES) != 0;
}

const char* queue_call(const PmsFwdSession* f) {
    return f->queue ? f->queue->call : "?";
}

int link_state(PmsFwdSession* f) {
    return f->connected ? poll_link_state(stream_poll(&f->conn)) : LS_NONE;
}

void free_work(PmsFwdSession* f) {
    mbuf_free_chain(&f->script);
    if (f->outgoing) mbuf_free(f->outgoing);
    f->outgoing = nullptr;
    if (f->incoming) pms_msg_free(f->incoming);
    f->incoming = nullptr;
    f->incoming_tail = nullptr;
}

void drop_connection(PmsFwdSession* f) {
    if (!f->connected) return;
    stream_disconnect(&f->conn);
    stream_close(&f->conn);
    f->connected = false;
}

// Lets go of the queue: a message proposed and not settled stays queued.
void release_queue(PmsFwdSession* f) {
    if (!f->queue) return;
    if (f->current >= 0) pms_fwd_job_requeue(f->queue->call, static_cast<uint32_t>(f->current));
    f->current = -1;
    f->queue->busy = 0;
    f->queue = nullptr;
}

void stop_process(PmsFwdSession* f) {
    f->step = PMS_STEP_NONE;
    proc_kill(f->name);
}

// ---- connect script ----

bool open_l2(PmsFwdSession* f, int port, const char* call) {
    Ax25SockAddr remote{}, local{};
    if (ax25_sockaddr_from_text(&remote, call, nullptr) < 0 ||
        ax25_sockaddr_from_text(&local, pms_call_base(), nullptr) < 0) {
        log_printf(LOG_PMSD, LVL_NOTICE, "[%d] Bad call '%s'", n_of(f), call);
        return false;
    }
    const StreamOps* ops = g_stream_ops[SK_L2];
    int h = ops && ops->open ? ops->open(nullptr, port, &remote, &local, 0) : -1;
    if (h < 0) {
        log_printf(LOG_PMSD, LVL_NOTICE, "[%d] Can't open L2 conn to '%s' on port %d", n_of(f),
                   call, port);
        return false;
    }
    char name[16];
    util_strncpy(name, call, sizeof name - 1);
    util_strupr(name);
    stream_open(&f->conn, SK_L2, h, name, 0);
    return true;
}

bool open_l4(PmsFwdSession* f, const char* node) {
    uint8_t node_call[7] = {}, user[7] = {};
    if (!g_sess_node_lookup || g_sess_node_lookup(node, node_call) <= 0 ||
        ax25_addr_from_text(user, pms_call_base()) != 1) {
        log_d(f, "[%d] Node %s unknown", node);
        return false;
    }
    SockAddr remote{}, local{};
    sock_addr_set_netrom(&remote, node_call, user, 0);
    sock_addr_set_netrom(&local, g_nodecall_addr, user, 0);
    const StreamOps* ops = g_stream_ops[SK_L4];
    int h = ops && ops->open ? ops->open(nullptr, 0, &remote, &local, 0) : -1;
    if (h < 0) {
        log_printf(LOG_PMSD, LVL_NOTICE, "[%d] Can't open L4 conn to node %s", n_of(f), node);
        return false;
    }
    char text[64];
    stream_open(&f->conn, SK_L4, h, sock_addr_text(&remote, text), 0);
    return true;
}

// The first "C" line: "C port call" over AX.25, "C node" over NET/ROM.
bool first_connect(PmsFwdSession* f, const char* line) {
    char copy[256];
    util_strncpy(copy, line, sizeof copy - 1);
    ArgWords<3> w;
    int n = util_parse_args(copy, w);
    bool ok = false;
    if (n < 2) {
        log_printf(LOG_PMSD, LVL_WARNING, "[%d] Invalid first connect", n_of(f));
    } else if (n == 2) {
        ok = open_l4(f, w[1]);
    } else {
        ok = open_l2(f, std::atoi(w[1]), w[2]);
    }
    if (!ok) return false;
    f->connected = true;
    log_d(f, "[%d] Connection to %s initiated", f->conn.name);
    f->last_activity = pms_now();
    f->current = -1;
    f->line_pos = 0;
    return true;
}

Mbuf* pop_script(PmsFwdSession* f) {
    return static_cast<Mbuf*>(list_pop(&f->script));
}

const char* script_text(const Mbuf* b) {
    return reinterpret_cast<const char*>(b->data);
}

// After a connect or a matched text: the script goes on, or, when it is
// done, the partner's SID is awaited.
void script_or_sid(PmsFwdSession* f) {
    if (f->script) {
        f->step = PMS_STEP_SCRIPT;
    } else {
        log_printf(LOG_PMSD, LVL_DEBUG, "[%d] Awaiting their SID", n_of(f));
        f->step = PMS_STEP_SID;
    }
}

void run_script(PmsFwdSession* f) {
    while (f->script) {
        const char* text = script_text(f->script);
        int letter = std::toupper(static_cast<unsigned char>(text[0]));
        // What an S line sends is often the answer to the partner's login
        // prompt, its password: the log shows that a line was sent.
        log_d(f, "[%d] Script: '%s'", letter == 'S' ? "S ****" : text);
        if (letter == 'C') {
            if (!f->connected) {
                bool ok = first_connect(f, text);
                mbuf_free(pop_script(f));
                if (!ok) return pms_fwd_end_queue(f);
                f->step = PMS_STEP_CONNECTING;
                return;
            }
            pms_fwd_send(f, text);
            mbuf_free(pop_script(f));
            f->step = PMS_STEP_CONNECT_TEXT;
            return;
        }
        if (letter == 'S') {
            if (f->connected) send_line(f, util_next_word(text), false);
            mbuf_free(pop_script(f));
            if (f->connected && !f->script) {
                f->step = PMS_STEP_SID;
                return;
            }
            continue;
        }
        if (letter == 'T') {
            f->timeout = std::atoi(text + 1);
            log_printf(LOG_PMSD, LVL_DEBUG, "[%d] Timeout set to %d secs", n_of(f), f->timeout);
        } else if (letter == 'W') {
            f->step = PMS_STEP_WAIT_TEXT;
            return;
        }
        mbuf_free(pop_script(f));
    }
    // Nothing to wait for: the script did not reach a partner.
    pms_fwd_end_queue(f);
}

void wait_connected(PmsFwdSession* f) {
    int state = link_state(f);
    if (state == LS_CONNECTED) {
        log_d(f, "[%d] Downlinked to %s", f->conn.name);
        f->last_activity = pms_now();
        return script_or_sid(f);
    }
    if (state == LS_CONNECTING && pms_now() - f->last_activity <= static_cast<uint32_t>(f->timeout))
        return;
    log_d(f, "[%d] Failed to downlink to %s", f->conn.name);
    pms_fwd_end_queue(f);
}

void wait_connect_text(PmsFwdSession* f) {
    static constexpr const char* TEXTS[] = {"connected to", "connectir ", "connectado ",
                                            "Verbonden met"};
    while (char* line = pms_fwd_recv(f))
        for (const char* t : TEXTS)
            if (util_stristr(line, t)) return script_or_sid(f);
}

void wait_text(PmsFwdSession* f) {
    while (char* line = pms_fwd_recv(f)) {
        const char* want = util_next_word(script_text(f->script));
        if (!std::strstr(line, want)) continue;
        log_d(f, "[%d] Matched: %s", line);
        mbuf_free(pop_script(f));
        return script_or_sid(f);
    }
}

// ---- queue and partner ----

bool fwd_file_exists() {
    char path[PMS_PATH_MAX];
    return plat_file_exists(pms_sysfile_path(path, sizeof path, "FWD.SYS"));
}

enum EntryResult { ENTRY_NO_FILE, ENTRY_NONE, ENTRY_FOUND };

// The FWD.SYS entry of the queue's partner valid now: its script.
EntryResult read_entry(PmsFwdSession* f) {
    FILE* file = pms_sysfile_open("FWD.SYS");
    if (!file) {
        log_d(f, "[%d] Error: can't open %s", "FWD.SYS");
        return ENTRY_NO_FILE;
    }
    char line[256];
    bool found = false;
    uint32_t now = pms_now();
    while (!found && pms_read_conf_line(line, sizeof line, file)) {
        util_rtrim(line);
        if (line[0] != '@') continue;
        util_strupr(line);
        ArgWords<5> w;
        int n = util_parse_args(line + 1, w);
        if (n < 2 || strcasecmp(w[0], f->queue->call) != 0 || w[1][0] != 'F') continue;
        // Days and hours are the next two lines, whatever they hold.
        PmsFwdPartner p{};
        if (pms_read_conf_line(line, sizeof line, file))
            util_strncpy(p.days, util_rtrim(line), sizeof p.days - 1);
        if (pms_read_conf_line(line, sizeof line, file))
            util_strncpy(p.hours, util_rtrim(line), sizeof p.hours - 1);
        bool now_valid = pms_fwd_partner_now(&p, now);
        Mbuf* tail = nullptr;
        while (pms_read_conf_line(line, sizeof line, file)) {
            util_rtrim(line);
            if (line[0] == '-') break;
            if (now_valid && line[0])
                pms_body_add(&f->script, line, static_cast<int>(std::strlen(line)), &tail);
        }
        found = now_valid;
    }
    std::fclose(file);
    return found ? ENTRY_FOUND : ENTRY_NONE;
}

void queue_step(PmsFwdSession* f) {
    if (!f->queue) {
        log_printf(LOG_PMSD, LVL_DEBUG, "[%d] No more queues", n_of(f));
        return stop_process(f);
    }
    f->connected = false;
    f->timeout = 120;
    if (f->queue->type == PMS_QUEUE_NODE) {
        log_printf(LOG_PMSD, LVL_DEBUG, "[%d] Ignoring queue for %s, type %d", n_of(f),
                   f->queue->call, f->queue->type);
        release_queue(f);
        return;
    }
    f->queue->busy = 1;
    log_d(f, "[%d] Starting %s queue", f->queue->call);
    EntryResult entry = read_entry(f);
    if (entry != ENTRY_FOUND) {
        if (entry == ENTRY_NONE) log_d(f, "[%d] No valid fwd entries for %s", f->queue->call);
        release_queue(f);
        return;
    }
    log_d(f, "[%d] Processing script for %s", f->queue->call);
    f->step = PMS_STEP_SCRIPT;
}

void poll_setup(PmsFwdSession* f) {
    log_printf(LOG_PMSD, LVL_INFO, "[%d] %s run initiated", n_of(f), "Polling");
    FILE* file = pms_sysfile_open("FWD.SYS");
    if (!file) {
        log_printf(LOG_PMSD, LVL_DEBUG, "Can't open '%s' for mode '%s'", "FWD.SYS", "r");
        return stop_process(f);
    }
    char line[256];
    int made = 0;
    while (pms_read_conf_line(line, sizeof line, file)) {
        if (line[0] != '@') continue;
        util_strupr(util_rtrim(line));
        ArgWords<5> w;
        if (util_parse_args(line + 1, w) < 2 || !std::strchr(w[1], 'P')) continue;
        if (f->filter[0] && strcasecmp(w[0], f->filter) != 0) continue;
        if (pms_fwd_queue_find(w[0], PMS_QUEUE_PARTNER)) continue;
        if (pms_fwd_queue_new(w[0], PMS_QUEUE_PARTNER)) made++;
    }
    std::fclose(file);
    if (!f->queue) {
        for (PmsFwdQueue* q = g_pms_queues; q && !f->queue; q = list_next(q))
            if (!q->busy && q->type == PMS_QUEUE_PARTNER &&
                (!f->filter[0] || strcasecmp(q->call, f->filter) == 0))
                f->queue = q;
    }
    if (!f->queue) {
        log_printf(LOG_PMSD, LVL_DEBUG, "[%d] Nothing to poll", n_of(f));
        return stop_process(f);
    }
    f->queue->busy = 1;
    if (made) log_printf(LOG_PMSD, LVL_DEBUG, "[%d] Polling %d system(s)", n_of(f), made);
    f->step = PMS_STEP_QUEUE;
}

// ---- the dialogue ----

void send_sid(PmsFwdSession* f) {
    char sid[32];
    std::snprintf(sid, sizeof sid, "[QN-%s-HM$]", PROGRAM_VERSION);
    pms_fwd_send(f, sid);
}

void reverse(PmsFwdSession* f) {
    log_d(f, "[%d] No more jobs for %s, so reversing", queue_call(f));
    f->current = -1;
    pms_fwd_send(f, "F>");
    f->step = PMS_STEP_REVERSE;
}

void propose(PmsFwdSession* f) {
    PmsMessage* msg = pms_fwd_next_job(f->queue, LOG_PMSD, n_of(f));
    if (!msg) return reverse(f);
    util_strncpy(f->subject, msg->subject, PMS_SUBJECT_MAX);
    if (f->outgoing) mbuf_free(f->outgoing);
    f->outgoing = mbuf_concat_text(msg->body);
    pms_msg_release_body(msg);
    if (!f->outgoing) {
        log_printf(LOG_PMSD, LVL_CRITICAL, "[%d] No memory", n_of(f));
        pms_fwd_job_failed(f->queue, msg->number);
        return stop_process(f);
    }
    f->send_pos = 0;
    char line[160];
    pms_fwd_send(f, pms_proposal_line(msg, f->features, line, sizeof line));
    f->current = msg->number;
    f->step = PMS_STEP_ANSWER;
}

void wait_sid(PmsFwdSession* f) {
    while (char* line = pms_fwd_recv(f)) {
        if (pms_is_sid(line)) {
            f->features = pms_sid_flags(line + 1);
            continue;
        }
        if (util_last_char(line) == '>') {
            send_sid(f);
            f->step = PMS_STEP_PROMPT;
            return;
        }
    }
}

void wait_prompt(PmsFwdSession* f) {
    while (char* line = pms_fwd_recv(f))
        if (std::strcmp(line, ">") == 0) return propose(f);
}

void wait_answer(PmsFwdSession* f) {
    while (char* line = pms_fwd_recv(f)) {
        if (!line[0]) continue;
        int c = std::toupper(static_cast<unsigned char>(line[0]));
        if (c == 'O') {
            pms_fwd_send(f, f->subject);
            f->send_pos = 0;
            f->last_sent = '\r';
            f->step = PMS_STEP_SENDING;
            return;
        }
        if (c == 'N') {
            // The partner has it already or will not take it: settled.
            if (fwd_log_on())
                log_printf(LOG_PMSD, LVL_DEBUG, "[%d] Msg %d refused by %s", n_of(f), f->current,
                           queue_call(f));
            f->step = PMS_STEP_PROMPT_AFTER;
            return;
        }
        // Anything else is no answer this dialogue knows: the message
        // stays queued for the next run.
        log_d(f, "[%d] Unexpected answer: %s", line);
        return pms_fwd_end_queue(f);
    }
}

void send_body(PmsFwdSession* f) {
    if (link_state(f) != LS_CONNECTED) {
        log_printf(LOG_PMSD, LVL_INFO, "[%d] Connection with %s failed", n_of(f), queue_call(f));
        return pms_fwd_end_queue(f);
    }
    const uint8_t* text = f->outgoing ? f->outgoing->data : nullptr;
    int length = f->outgoing ? f->outgoing->count - 1 : 0;
    while (f->send_pos < length && (stream_poll(&f->conn) & SP_ROOM)) {
        int c = text[f->send_pos++];
        if (c == '\n') c = '\r';
        stream_putc(c, &f->conn);
        f->last_sent = c;
        f->last_activity = pms_now();
    }
    if (f->send_pos >= length) {
        if (f->last_sent != '\r') stream_putc('\r', &f->conn);
        stream_puts("/EX\r", &f->conn);
        log_d(f, "[%d] Sent: %s", "/EX");
        mbuf_free(f->outgoing);
        f->outgoing = nullptr;
        f->step = PMS_STEP_PROMPT_AFTER;
        if (fwd_log_on())
            log_printf(LOG_PMSD, LVL_INFO, "[%d] Delivered msg %d to dest %s", n_of(f), f->current,
                       queue_call(f));
    }
    stream_flush(&f->conn);
}

void wait_prompt_after(PmsFwdSession* f) {
    while (char* line = pms_fwd_recv(f)) {
        if (std::strcmp(line, ">") != 0) continue;
        f->last_activity = pms_now();
        if (f->current >= 0) {
            uint32_t number = static_cast<uint32_t>(f->current);
            pms_fwd_job_done(f->queue, number);
            pms_msg_forwarded(number);
            f->subject[0] = 0;
            f->current = -1;
        }
        return propose(f);
    }
}

void refuse(PmsFwdSession* f, const char* reason) {
    char line[64];
    std::snprintf(line, sizeof line, "NO - %s", reason);
    pms_fwd_send(f, line);
    pms_fwd_send(f, "F>");
}

void reverse_line(PmsFwdSession* f, const char* line) {
    if (strcasecmp(line, "*** DONE") == 0) return pms_fwd_end_queue(f);
    PmsProposal p;
    int parsed = pms_parse_proposal(line, &p);
    if (parsed == 0) {
        log_printf(LOG_PMSD, LVL_DEBUG, "[%d] Aborted = invalid proposal", n_of(f));
        return pms_fwd_end_queue(f);
    }
    if (parsed < 0) return refuse(f, "Malformed");
    if (p.type != 'P' && p.type != 'B') return refuse(f, "Type");
    if (pms_reject_check(p.type, p.to, p.from, p.at, 0)) return refuse(f, "Rejected");
    if (p.mid[0] && pms_mid_find(p.mid)) return refuse(f, p.type == 'B' ? "BID" : "MID");
    PmsMessage* msg = pms_msg_new();
    if (!msg) return refuse(f, "Memory");
    char type[2] = {p.type, 0};
    pms_msg_fill(msg, type, p.to, p.at, p.from[0] ? p.from : f->conn.name, p.mid, queue_call(f));
    msg->status = !pms_msg_is_local(msg) && g_pms_cfg.relay_reverse ? PMS_ST_FWD : PMS_ST_NEW;
    log_printf(LOG_PMSD, LVL_DEBUG, "[%d] Rcvd proposal type: %c to: %s at: %s from: %s", n_of(f),
               msg->type, msg->to, msg->at, msg->from);
    f->incoming = msg;
    f->incoming_tail = nullptr;
    pms_fwd_send(f, "OK");
    f->step = PMS_STEP_SUBJECT;
}

void save_incoming(PmsFwdSession* f) {
    PmsMessage* msg = f->incoming;
    f->incoming = nullptr;
    f->incoming_tail = nullptr;
    log_printf(LOG_PMSD, LVL_DEBUG, "[%d] Saving msg %d", n_of(f), g_pms.highest + 1);
    pms_badwords_check(msg);
    pms_hold_check(msg, 0);
    if (pms_msg_save(msg, 1, LOG_PMSD, n_of(f)) < 0) {
        // Not stored: the partner must not take "F>" for a receipt.
        pms_msg_free(msg);
        return pms_fwd_end_queue(f);
    }
    pms_export_rules(msg);
    pms_route(msg, LOG_PMSD, n_of(f));
    pms_body_free(&msg->body);
    pms_fwd_send(f, "F>");
    f->step = PMS_STEP_REVERSE;
}

void receive(PmsFwdSession* f) {
    while (f->step >= PMS_STEP_REVERSE) {
        char* line = pms_fwd_recv(f);
        if (!line) return;
        if (f->step == PMS_STEP_REVERSE) {
            reverse_line(f, line);
        } else if (f->step == PMS_STEP_SUBJECT) {
            util_strncpy(f->incoming->subject, line, PMS_SUBJECT_MAX);
            f->step = PMS_STEP_BODY;
        } else {
            if (strcasecmp(line, "/EX") == 0) {
                save_incoming(f);
                continue;
            }
            size_t n = std::strlen(line);
            bool end = n > 0 && line[n - 1] == CTRL_Z;
            if (end) line[--n] = 0;
            if (!end || n > 0) {
                // A line of the full length is a piece of a longer one.
                if (end || n < STREAM_LINE_MAX) line[n++] = '\n';
                if (!pms_body_add(&f->incoming->body, line, static_cast<int>(n),
                                  &f->incoming_tail)) {
                    log_printf(LOG_PMSD, LVL_CRITICAL, "[%d] No memory", n_of(f));
                    return pms_fwd_end_queue(f);
                }
            }
            if (end) save_incoming(f);
        }
    }
}

void free_session(void* user) {
    PmsFwdSession* f = static_cast<PmsFwdSession*>(user);
    release_queue(f);
    free_work(f);
    drop_connection(f);
    list_remove(&g_pms_fwd_sessions, f);
    mem_free(f);
    pms_activity_end();
    if (!g_pms_fwd_sessions) pms_fwd_queues_purge();
}

// A partner queue with mail waiting that no session serves. Queues whose
// jobs are all done stay until the next purge, which does not run while
// a session does; a run started on one would take a slot from a partner
// with mail.
PmsFwdQueue* first_free_queue() {
    for (PmsFwdQueue* q = g_pms_queues; q; q = list_next(q))
        if (!q->busy && q->type == PMS_QUEUE_PARTNER &&
            pms_fwd_queue_pending(q->call, PMS_QUEUE_PARTNER) > 0)
            return q;
    return nullptr;
}
} // namespace

void pms_fwd_send(PmsFwdSession* f, const char* text) {
    send_line(f, text, true);
}

char* pms_fwd_recv(PmsFwdSession* f) {
    if (!f->connected) return nullptr;
    int n = stream_gets(&f->conn, f->line, &f->line_pos);
    if (n >= 0) {
        f->line_pos = 0;
        f->last_activity = pms_now();
        log_d(f, "[%d] Rcvd: %s", f->line);
        return f->line;
    }
    bool idle = pms_now() - f->last_activity > PMS_FWD_IDLE;
    if (link_state(f) == LS_CONNECTED && !idle) return nullptr;
    // A partner that hangs up when its turn comes with nothing more to send
    // has ended the job as it should; any other end loses work.
    bool normal = !idle && f->step == PMS_STEP_REVERSE && !f->incoming;
    if (fwd_log_on())
        log_printf(LOG_PMSD, normal ? LVL_INFO : LVL_NOTICE, "[%d] %s aborts job %s", n_of(f),
                   idle ? "Timeout" : "Disc", queue_call(f));
    pms_fwd_end_queue(f);
    return nullptr;
}

void pms_fwd_end_queue(PmsFwdSession* f) {
    release_queue(f);
    drop_connection(f);
    free_work(f);
    f->step = PMS_STEP_QUEUE;
}

void pms_fwd_tick(void* session) {
    PmsFwdSession* f = static_cast<PmsFwdSession*>(session);
    g_pms.log_system = LOG_PMSD;
    switch (f->step) {
    case PMS_STEP_POLL_SETUP:
        poll_setup(f);
        break;
    case PMS_STEP_QUEUE:
        queue_step(f);
        break;
    case PMS_STEP_SCRIPT:
        run_script(f);
        break;
    case PMS_STEP_CONNECTING:
        wait_connected(f);
        break;
    case PMS_STEP_CONNECT_TEXT:
        wait_connect_text(f);
        break;
    case PMS_STEP_WAIT_TEXT:
        wait_text(f);
        break;
    case PMS_STEP_SID:
        wait_sid(f);
        break;
    case PMS_STEP_PROMPT:
        wait_prompt(f);
        break;
    case PMS_STEP_ANSWER:
        wait_answer(f);
        break;
    case PMS_STEP_SENDING:
        send_body(f);
        break;
    case PMS_STEP_PROMPT_AFTER:
        wait_prompt_after(f);
        break;
    case PMS_STEP_REVERSE:
    case PMS_STEP_SUBJECT:
    case PMS_STEP_BODY:
        receive(f);
        break;
    default:
        stop_process(f);
        break;
    }
}

int pms_fwd_running() {
    return list_count(g_pms_fwd_sessions);
}

int pms_fwd_start(const char* call, int mode) {
    g_pms_last_fwd_run = pms_now();
    if (pms_fwd_running() >= g_pms_cfg.max_fwds) return -1;
    if (!g_pms_fwd_sessions) pms_fwd_queues_purge();
    if (!g_pms_queues && !fwd_file_exists()) return -1;
    PmsFwdQueue* q = nullptr;
    if (call && call[0]) {
        q = pms_fwd_queue_find(call, PMS_QUEUE_PARTNER);
        if (q && q->busy) return -1;
        if (!q && !(mode & PMS_FWD_POLL)) return -1;
    } else if (mode == PMS_FWD_FORWARD) {
        q = first_free_queue();
        if (!q) return -1;
    }
    PmsFwdSession* f = static_cast<PmsFwdSession*>(mem_alloc(sizeof(PmsFwdSession)));
    if (!f) return -2;
    f->number = s_next_number++;
    std::snprintf(f->name, sizeof f->name, "PMSD%x", f->number);
    f->current = -1;
    f->mode = mode;
    if (call) util_strncpy(f->filter, call, sizeof f->filter - 1);
    if (q && mode != PMS_FWD_POLL) {
        // Taken now, so that the next start in the same run takes another.
        q->busy = 1;
        f->queue = q;
    }
    if (proc_register(f->name, pms_fwd_tick, f, free_session) < 0) {
        if (f->queue) f->queue->busy = 0;
        mem_free(f);
        return -1;
    }
    list_append(&g_pms_fwd_sessions, f);
    g_pms.activity++;
    if (!f->queue) {
        f->step = PMS_STEP_POLL_SETUP;
    } else {
        log_printf(LOG_PMSD, LVL_INFO, "[%d] %s run initiated", n_of(f), "Forwarding");
        f->step = PMS_STEP_QUEUE;
    }
    return 0;
}

void pms_fwd_kick() {
    while (pms_fwd_start(nullptr, PMS_FWD_FORWARD) == 0) {
    }
}

int pms_fwd_stop_all() {
    int n = 0;
    while (g_pms_fwd_sessions) {
        proc_kill(g_pms_fwd_sessions->name);
        n++;
    }
    return n;
}
