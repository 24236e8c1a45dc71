// One pass of a session's machine: time limits, the kind's step, and the
// user's output flushed.
#include <cstdio>
#include <cstring>

#include "base/runtime.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/timer.h"
#include "base/util.h"
#include "net/net.h"
#include "session/command.h"
#include "session/login.h"
#include "session/login_throttle.h"
#include "session/session.h"

uint32_t g_sess_smtp_drops;

namespace {
int32_t now() {
    return static_cast<int32_t>(g_node_time);
}

// Bytes taken off the uplink's input so far: those fetched from the
// transport less those still waiting in its buffers.
uint32_t bytes_read(const Session* s) {
    uint32_t n = s->uplink.bytes_received;
    for (const Mbuf* b = s->uplink.input; b; b = list_next(b))
        n -= b->count > 0 ? static_cast<uint32_t>(b->count) : 0;
    return n;
}

// Work the session waits on besides its user's input: a connection being
// made for its user, the answer of the web proxy's server, what a closed
// downlink sent that is still to be passed on, a name being looked up, an
// operating-system command, a long text still to go. A user who has closed
// only their sending side still gets its result. A downlink that is up is
// a conversation, not an answer: a user who closes leaves it, and the
// downlink is disconnected. An application with connections of its own
// (the FTP proxy) decides itself when they are done.
bool waits_elsewhere(Session* s) {
    if (s->deferred || (s->flags & (SF_RESOLVING | SF_APP_WAITS)) || s->feeds ||
        cmd_shell_running(s))
        return true;
    bool relays = s->kind == KD_CCT || s->kind == KD_DLO || s->kind == KD_HTTP;
    if (!relays || !s->downlink.ops) return false;
    int ls = poll_link_state(stream_poll(&s->downlink));
    bool web_proxy = s->kind == KD_HTTP || s->service == SV_HTTP;
    bool answer_to_come = web_proxy && (ls == LS_CONNECTED || ls == LS_MANY_RETRIES);
    return ls == LS_CONNECTING || answer_to_come ||
           (ls == LS_FAR_CLOSED && stream_input_pending(&s->downlink));
}

// The user timed out or the uplink is gone: the session ends at once.
void end_uplink_gone(Session* s, bool timed_out, int link_state) {
    int kind = s->kind;
    sess_app_end(s);
    sess_log(s, timed_out ? "TO" : "DU");
    if (kind == KD_SMTP) g_sess_smtp_drops++;
    if (kind != KD_HTTP && kind != KD_CCT && util_bell_hour()) {
        util_tone(1200, 50);
        util_tone(880, 50);
    }
    if (g_sess_hooks.screen_state)
        g_sess_hooks.screen_state(s, !timed_out && link_state == LS_FAR_CLOSED ? SSCR_FAR_CLOSED
                                                                               : SSCR_TIMEOUT);
    stream_disconnect(&s->uplink);
    s->kind = KD_DEAD;
}

// A command that waits for a host name to resolve.
void run_deferred(Session* s) {
    SessDeferred* d = s->deferred;
    bool resolved = false;
    if (d && sess_read_command(s)) {
        // A new line abandons the wait; the line itself is not run.
        if (s->kind != KD_FTPC) txt_printf(sess_out(s), 104);
        txt_printf(sess_out(s), 21);
    } else if (d) {
        int32_t addr = dns_resolve(d->host);
        uint16_t waited = static_cast<uint16_t>(g_ticks - d->tick);
        if (addr == 0 && waited <= 540) return;
        if (addr == 0 || addr == -1) {
            if (s->service != SV_TPXY && s->kind != KD_FTPC) txt_printf(sess_out(s), 104);
            txt_printf(sess_out(s), 26, d->host);
        } else {
            memcpy(s->line, d->line, sizeof s->line);
            s->line[sizeof s->line - 1] = 0;
            resolved = true;
        }
    }
    s->flags &= ~SF_RESOLVING;
    mem_free(s->deferred);
    s->deferred = nullptr;
    if (resolved) {
        cmd_process_line(s, s->line);
        sess_uplink_flush(s);
    } else if (s->service == SV_TPXY) {
        s->kind = KD_CLOS;
    }
}

void run_cmd(Session* s) {
    while ((stream_poll(&s->uplink) & SP_ROOM) && s->replies) {
        Mbuf* b = static_cast<Mbuf*>(list_pop(&s->replies));
        // Text buffers may carry their terminating NUL: it is not sent.
        int n = b->count > 0 ? static_cast<int>(strnlen(reinterpret_cast<const char*>(b->data),
                                                        static_cast<size_t>(b->count)))
                             : 0;
        stream_write(&s->uplink, b->data, n);
        mbuf_free(b);
        stream_flush(&s->uplink);
    }
    if (!(stream_poll(&s->uplink) & SP_ROOM) || cmd_shell_running(s) || !sess_read_command(s))
        return;
    if (s->service != SV_HTRM && s->app_data) {
        sess_app_free(s);
        txt_printf(sess_out(s), 21);
        if (!s->line[0]) return;
    }
    cmd_process_line(s, s->line);
}

// Services whose downlink is not the user's own CONNECT.
bool service_is_bridge(int service) {
    return service == SV_PRXY || service == SV_NTPX || service == SV_APPL || service == SV_SOKH ||
           service == SV_RHP;
}

void downlink_connected(Session* s) {
    sess_log(s, "CD");
    if (s->listen_port) {
        StreamStatus st{};
        if (stream_status(&s->downlink, STATUS_GET, &st) >= 0 && st.remote_name[0]) {
            st.remote_name[sizeof st.remote_name - 1] = 0;
            snprintf(s->downlink.name, sizeof s->downlink.name, "%s", st.remote_name);
        }
        sess_port_mask_set(SESS_MASK_WATCH, s->listen_port, s->slot, false);
        s->listen_port = 0;
    }
    s->kind = KD_CCT;
    int state = 2;
    stream_status(&s->uplink, STATUS_NOTE_STATE, &state);
    stream_status(&s->uplink, STATUS_NOTE_TEXT, s->downlink.name);
    if (g_sess_hooks.screen_state) g_sess_hooks.screen_state(s, SSCR_CONNECTED);
    if (service_is_bridge(s->service)) return;
    if (!(s->flags & SF_QUIET)) txt_printf(sess_out(s), 104);
    if (s->service == SV_BBS)
        out_printf(sess_out(s), "Connected to %s\r", s->downlink.name);
    else
        txt_printf(sess_out(s), 94, s->downlink.name);
    if (s->service == SV_TPXY) s->uplink.mode &= static_cast<uint8_t>(~(SM_CRLF | SM_TELNET));
}

// Sessions a service started for its downlink alone: when the downlink
// fails or ends, so does the connection (the caller never sees the node's
// shell).
bool exists_for_downlink(const Session* s) {
    return s->service == SV_RHP || s->service == SV_PRXY || s->service == SV_SOCK ||
           ((s->service == SV_APPL || s->service == SV_SOKH) && !(s->flags & SF_RETURN_TO_NODE));
}

// Whether a downlink that failed while being opened was never made. Only a
// TCP connect may fail after its making (the far end accepted and reset
// at once, before a pass saw it connected): that is an end, not a failure.
bool never_made(Stream* downlink) {
    return !stream_is_tcp(downlink->kind) ||
           stream_status(downlink, STATUS_NEVER_MADE, nullptr) > 0;
}

void downlink_failed(Session* s, int link_state) {
    sess_log(s, "CF");
    int state = 0;
    stream_status(&s->uplink, STATUS_NOTE_STATE, &state);
    if (s->service == SV_APPL && never_made(&s->downlink)) {
        // An application that never answered is a failed connect like any
        // other: the station that called it is told and meets the node's
        // shell, as it would have calling the node (an application that
        // answered and then ended still ends the connection).
        s->flags = (s->flags & ~SF_QUIET) | SF_RETURN_TO_NODE;
    } else if (exists_for_downlink(s)) {
        s->kind = KD_CLOS;
        return;
    }
    char reason[64] = "";
    StreamStatus st{};
    if (link_state == LS_FAILED_REASON && stream_status(&s->downlink, STATUS_GET, &st) >= 0 &&
        st.remote_name[0]) {
        // A failing circuit reports who refused and why in its name field.
        st.remote_name[sizeof st.remote_name - 1] = 0;
        snprintf(reason, sizeof reason, " (%s)", st.remote_name);
    }
    out_printf(sess_out(s), "%sFailure with %s%s\r", g_node_prompt, s->downlink.name, reason);
    stream_disconnect(&s->downlink);
    stream_detach(&s->downlink);
    s->kind = s->service == SV_TPXY ? KD_CLOS : KD_CMD;
}

void run_dlo(Session* s) {
    int word = stream_poll(&s->downlink);
    int ls = poll_link_state(word);
    if (ls == LS_CONNECTING) {
        if (exists_for_downlink(s) || s->service == SV_NTPX) return;
        if (!(stream_poll(&s->uplink) & SP_ROOM) || !sess_read_command(s)) return;
        if (!s->listen_port) {
            stream_disconnect(&s->downlink);
            stream_detach(&s->downlink);
            txt_printf(sess_out(s), 104);
            txt_printf(sess_out(s), 21);
            sess_uplink_flush(s);
            if (s->service == SV_TPXY) {
                s->kind = KD_CLOS;
                return;
            }
            s->kind = KD_CMD;
        }
        cmd_process_line(s, s->line);
    } else if (ls == LS_CONNECTED || ls == LS_MANY_RETRIES ||
               (ls == LS_FAR_CLOSED && !(word & SP_GONE))) {
        // A far end that accepted and closed before this pass saw it
        // connected: the connection was made, and its end is handled as
        // any end, after what the far end sent.
        downlink_connected(s);
    } else {
        downlink_failed(s, ls);
    }
}

void run_cct(Session* s) {
    int ls = poll_link_state(stream_poll(&s->downlink));
    switch (ls) {
    case LS_CONNECTING:
        break;
    case LS_CONNECTED:
    case LS_MANY_RETRIES:
    case LS_FAR_CLOSED:
        sess_relay(s, 1);
        sess_relay(s, 0);
        // What the far end sent before it closed still reaches the user.
        if (ls == LS_FAR_CLOSED && s->held[0] < 0 && !stream_input_pending(&s->downlink))
            sess_downlink_ended(s);
        break;
    case LS_BACK_TO_NODE:
        s->flags |= SF_RETURN_TO_NODE;
        sess_downlink_ended(s);
        break;
    default:
        sess_downlink_ended(s);
        break;
    }
}

// A line for a kind whose handler lives in another module.
void run_line_kind(Session* s) {
    if (sess_getline(s) < 0) return;
    if (!g_sess_hooks.line_handler) {
        sess_back_to_node(s);
        return;
    }
    int was = s->kind;
    int kind = g_sess_hooks.line_handler(s, was, s->line);
    if (kind >= 0) s->kind = static_cast<uint8_t>(kind);
    // A finger query answers one line, then the user is done with it.
    if (was == KD_FING && s->kind != KD_DEAD) sess_back_to_node(s);
}

void run_heard_list(Session* s) {
    if (sess_getline(s) < 0) return;
    out_puts_colour(sess_out(s), -3, g_node_prompt);
    if (g_sess_hooks.line_handler) g_sess_hooks.line_handler(s, s->kind, s->line);
    sess_back_to_node(s);
}

void run_purge(Session* s) {
    while (stream_getc(&s->uplink) >= 0)
        s->relay_stamp[1] = g_ticks;
    if (static_cast<uint16_t>(g_ticks - s->relay_stamp[1]) < 37) return;
    s->line[0] = 0;
    s->line_pos = 0;
    s->kind = static_cast<uint8_t>(sess_login(s));
}

void run_login(Session* s) {
    // A held line is answered first; nothing more is read before that.
    if (!s->login_held && sess_getline(s) < 0) return;
    s->kind = static_cast<uint8_t>(sess_login(s));
}

void run_closing(Session* s) {
    if (!s->feeds && (stream_poll(&s->uplink) & SP_IDLE)) sess_disconnect(s);
}

// Output is flushed after the pass; then the connection closes.
void run_flush(Session* s) {
    s->kind = KD_CLOS;
}

void run_nothing(Session*) {}

// Kinds of the applications above the session layer run their poll hook.
void run_application(Session* s) {
    if (s->poll_hook && sess_poll_ends(s->poll_hook(s, s->app_data))) sess_back_to_node(s);
}

// Every kind in number order: its name, whether the user's idle limit
// applies (kinds that wait on something other than the user never time
// out), and what one pass of the session machine does in it.
struct SessKindRow {
    uint8_t kind;
    const char* name;
    bool idles;
    void (*run)(Session* s);
};
constexpr SessKindRow KINDS[] = {
    {KD_DEAD, "Dead", false, run_application},
    {KD_CMD, "Cmd", true, run_cmd},
    {KD_DLO, "DLO", true, run_dlo},
    {KD_CCT, "Cct", true, run_cct},
    {KD_DLC, "DLC", true, run_application},
    {KD_PING, "Ping", false, run_application},
    {KD_CLOS, "Clos", true, run_closing},
    {KD_ECHO, "Echo", true, sess_run_echo},
    {KD_DSCD, "Dscd", true, sess_run_discard},
    {KD_FING, "Fing", true, run_line_kind},
    {KD_TTYL, "Ttyl", true, run_application},
    {KD_CHAT, "Chat", false, run_application},
    {KD_LOG1, "Log1", true, run_login},
    {KD_LOG2, "Log2", true, run_login},
    {KD_FTP, "FTP", true, run_application},
    {KD_EDIT, "Edit", false, run_line_kind},
    {KD_SRC, "Src", false, run_application},
    {KD_AMSG, "Amsg", false, run_application},
    {KD_PMS, "PMS", true, run_application},
    {KD_ASRV, "Asrv", false, run_application},
    {KD_TALK, "Talk", false, run_application},
    {KD_DUMY, "Dumy", false, run_nothing},
    {KD_PURG, "Purg", false, run_purge},
    {KD_HTTP, "HTTP", true, run_application},
    {KD_SOKS, "SOKS", false, run_application},
    {KD_AGW, "AGW", false, run_application},
    {KD_TRCT, "Trct", true, run_application},
    {KD_FTPP, "FTPp", false, run_application},
    {KD_RHP, "RHP", true, run_application},
    {KD_CPCN, "CPCN", false, run_line_kind},
    {KD_NFTC, "NFTC", true, run_application},
    {KD_NFTS, "NFTS", true, run_application},
    {KD_FLSH, "FLSH", true, run_flush},
    {KD_CHGN, "CHGN", true, sess_run_chargen},
    {KD_SMSS, "SMSS", true, run_application},
    {KD_SMSC, "SMSC", true, run_application},
    {KD_FTPC, "FTPC", false, run_application},
    {KD_MORE, "MORE", false, run_line_kind},
    {KD_RIGC, "RIGC", true, run_application},
    {KD_RIGS, "RIGS", true, run_application},
    {KD_HLIB, "HLIB", true, run_application},
    {KD_MHSV, "MHSV", true, run_heard_list},
    {KD_DXSV, "DXSV", true, run_heard_list},
    {KD_MQTT, "MQTT", true, run_application},
    {KD_MQCL, "MQCL", false, run_application},
    {KD_SMTP, "SMTP", true, run_application},
    {KD_POP3, "POP3", true, run_application},
    {KD_WALL, "WALL", true, run_application},
    {KD_BLOG, "BLOG", true, run_application},
    {KD_MTPS, "MTPS", true, run_application},
    {KD_BBS, "BBS", true, run_application},
};
constexpr int KIND_COUNT = sizeof KINDS / sizeof KINDS[0];

constexpr bool in_kind_order() {
    for (int i = 0; i < KIND_COUNT; i++)
        if (KINDS[i].kind != i) return false;
    return KIND_COUNT == KD_BBS + 1;
}
static_assert(in_kind_order(), "one row per session kind, in number order");

// Numbers above the table are kinds of applications that bring their own.
const SessKindRow* kind_row(int kind) {
    return kind >= 0 && kind < KIND_COUNT ? &KINDS[kind] : nullptr;
}

bool kind_idles(int kind) {
    const SessKindRow* row = kind_row(kind);
    return !row || row->idles;
}

void run_kind(Session* s) {
    const SessKindRow* row = kind_row(s->kind);
    (row ? row->run : run_application)(s);
}
} // namespace

const char* sess_kind_name(int kind) {
    const SessKindRow* row = kind_row(kind);
    if (row) return row->name;
    static char text[12];
    snprintf(text, sizeof text, "%d", kind);
    return text;
}

bool sess_time_is_up(const Session* s) {
    // An idle limit of 0 means none (rather than one second).
    if (kind_idles(s->kind) && s->idle_limit > 0 && now() - s->last_activity > s->idle_limit)
        return true;
    // Logging in has a time limit of its own: a connection left at the
    // prompt must not hold its session for the whole idle time.
    return (s->kind == KD_LOG1 || s->kind == KD_LOG2) && g_cfg.login_time > 0 &&
           now() - s->login_time >= g_cfg.login_time;
}

void sess_run(Session* s) {
    if (!s || s->kind == KD_DEAD) return;
    // When the user last sent anything, and was sent anything: the login
    // share asks.
    if (s->uplink.bytes_received != s->heard_bytes) {
        s->heard_bytes = s->uplink.bytes_received;
        s->heard_at = now();
    }
    if (s->uplink.bytes_sent != s->told_bytes) {
        s->told_bytes = s->uplink.bytes_sent;
        s->told_at = now();
    }
    int word = stream_poll(&s->uplink);
    int ls = poll_link_state(word);
    if (s == g_notify_session) s->last_activity = now();
    // A request or login that has not completed in its time: a client that
    // trickles a byte now and then is not idle, but proves nothing. What
    // has arrived is read first: a busy node must not blame the client.
    bool timed_out = sess_time_is_up(s) || (s->proof_deadline && now() >= s->proof_deadline &&
                                            !stream_input_pending(&s->uplink));
    if (s->uplink.tn_flooded) {
        ids_event(IDS_FAILURE, "%s sent only telnet negotiation: disconnected", s->uplink.name);
        end_uplink_gone(s, false, ls);
        return;
    }
    bool uplink_up = ls == LS_CONNECTING || ls == LS_CONNECTED || ls == LS_MANY_RETRIES;
    // A far end that has closed only its sending side still reads: what it
    // sent before is worked through and the answers go out. A far end that
    // is gone (reset, or it took nothing) reads no answer: the session ends
    // now, whatever it had sent, or a client that sends many lines and
    // leaves would hold a session until its idle time.
    bool half_closed = ls == LS_FAR_CLOSED && !(word & SP_GONE);
    if (timed_out || (!uplink_up && !half_closed)) {
        if (timed_out) login_share_timed_out(s);
        end_uplink_gone(s, timed_out, ls);
        return;
    }
    uint32_t read_before = half_closed ? bytes_read(s) : 0;
    uint32_t written_before = half_closed ? stream_bytes_written(&s->uplink) : 0;
    int was = s->kind;
    // A long text still to go is written first; the kind's step (and so
    // the next input) waits for its end.
    if (s->feeds && sess_feed_run(s)) {
    } else if (s->flags & SF_RESOLVING) {
        run_deferred(s);
    } else {
        run_kind(s);
        // A text the step began goes out in the same pass as far as the
        // connection takes it.
        if (s->feeds) sess_feed_run(s);
    }
    if (s->kind == KD_DEAD) return;
    // The first bytes of a stranger's connection to a service without a
    // login took its session past its door, as an anonymous one: it stays
    // when the share has room for it (what it was answered goes out).
    if (s->uplink.bytes_received && !s->share_heard && s->stranger && s->arrived &&
        !sess_service_begins_with_login(s->service) && !login_share_first_bytes(s)) {
        sess_close(s);
        return;
    }
    sess_uplink_flush(s);
    // A web reply that ends its session closes it in the pass that wrote it
    // once the transport has taken it all: the client waits for the close.
    if (was == KD_HTTP && s->kind == KD_CLOS) run_closing(s);
    if (s->kind == KD_DEAD) return;
    // After the far end's close the session ends once a pass has neither
    // read nor written anything and all it wrote has gone: the rest of the
    // input is never read, and nothing more is coming for the far end.
    // Output that waits for the far end to take it is progress to come (its
    // transport gives up on a far end that takes nothing), and so is work
    // the session waits on elsewhere.
    if (half_closed && bytes_read(s) == read_before &&
        stream_bytes_written(&s->uplink) == written_before && (stream_poll(&s->uplink) & SP_IDLE) &&
        !waits_elsewhere(s))
        end_uplink_gone(s, false, ls);
}
