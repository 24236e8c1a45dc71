#include "pms/pop3_server.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/timer.h"
#include "base/util.h"
#include "pms/pms_mail.h"
#include "pms/pms_store.h"
#include "pms/smtp_server.h"
#include "session/login_throttle.h"
#include "session/session.h"

namespace {
constexpr int ST_AUTH = 0, ST_TRANS = 1, ST_QUIT = 3;
constexpr const char* USERS_FILE = "POPUSERS.SYS";

constexpr const char* k_commands[] = {"APOP", "DELE", "LIST", "NOOP", "PASS", "QUIT", "RETR",
                                      "RSET", "STAT", "TOP",  "UIDL", "USER", nullptr};
enum {
    C_APOP,
    C_DELE,
    C_LIST,
    C_NOOP,
    C_PASS,
    C_QUIT,
    C_RETR,
    C_RSET,
    C_STAT,
    C_TOP,
    C_UIDL,
    C_USER
};

struct Pop3Message {
    Pop3Message* next;
    int index;
    unsigned number;
    long size;
    char mid[PMS_MID_MAX + 1];
    bool deleted;
};

struct Pop3Session {
    Session* session;
    char server_name[66];
    char user[PMS_CALL_MAX + 1];
    int state;
    Pop3Message* messages;
    // The client's address over TCP (0 otherwise). While an answer to PASS
    // waits out the failed logins before it, the password waits here and
    // nothing more is read.
    uint32_t client_addr;
    bool pass_held;
    uint16_t hold_from, hold_ticks;
    char password[81];
    // A mail being written (RETR, TOP): no line is read until it has ended.
    PmsMailRender mail;
};

// The most of a mail written at once: then the connection is asked for room
// again.
constexpr int MAIL_PIECE = 4096;
// RETR's count of body lines: all of them, however many.
constexpr long ALL_LINES = LONG_MAX;

int number_of(const Pop3Session* r) {
    return r->session ? r->session->number : 0;
}

void reply(Pop3Session* r, const char* format, ...) __attribute__((format(printf, 2, 3)));
void reply(Pop3Session* r, const char* format, ...) {
    Out* os = sess_out(r->session);
    char text[160];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf(LOG_POP3, LVL_DEBUG, "%d S %s", number_of(r), text);
    out_puts(os, text);
    out_putc(os, '\r');
}

void err(Pop3Session* r, const char* text) {
    reply(r, "-ERR %s", text);
}

// What POPUSERS.SYS says of a user name and password.
enum UserCheck { NO_ACCOUNT, WRONG_PASSWORD, RIGHT_PASSWORD };

UserCheck user_check(const char* user, const char* password) {
    if (!user[0]) return NO_ACCOUNT;
    FILE* f = util_fopen_read(USERS_FILE);
    if (!f) return NO_ACCOUNT;
    char line[82];
    UserCheck found = NO_ACCOUNT;
    while (found != RIGHT_PASSWORD && util_read_line(line, sizeof line, f)) {
        if (line[0] == ';' || line[0] == '#') continue;
        char name[9], word[81];
        if (std::sscanf(line, "%8s %80s", name, word) != 2 || strcasecmp(name, user) != 0) continue;
        found = strcasecmp(word, password) == 0 ? RIGHT_PASSWORD : WRONG_PASSWORD;
    }
    std::fclose(f);
    return found;
}

void free_list(Pop3Session* r) {
    while (Pop3Message* m = r->messages) {
        r->messages = m->next;
        mem_free(m);
    }
}

void build_list(Pop3Session* r) {
    Pop3Message** tail = &r->messages;
    int after = -1, index = 0;
    long size;
    char mid[PMS_MID_MAX + 1];
    while ((after = pms_pop3_next(after, r->user, &size, mid)) >= 0) {
        Pop3Message* m = static_cast<Pop3Message*>(mem_alloc(sizeof(Pop3Message)));
        if (!m) break;
        m->index = ++index;
        m->number = static_cast<unsigned>(after);
        m->size = size;
        util_strncpy(m->mid, mid, PMS_MID_MAX);
        *tail = m;
        tail = &m->next;
    }
}

// The entry of the second word, or null after saying why. Its message must
// still be the one listed (a renumbering or a removal since the login gives
// its number to another or to none).
Pop3Message* msg_arg(Pop3Session* r, int argc, char** argv) {
    int n = argc >= 2 ? std::atoi(argv[1]) : 0;
    if (n <= 0) {
        err(r, "Bad or missing argument");
        return nullptr;
    }
    for (Pop3Message* m = r->messages; m; m = m->next) {
        if (m->index != n) continue;
        const PmsMessage* stored = pms_msg_find(m->number);
        if (m->deleted || !stored || strcasecmp(stored->mid, m->mid) != 0 ||
            strcasecmp(stored->to, r->user) != 0)
            break;
        return m;
    }
    err(r, "No such message");
    return nullptr;
}

void quit(Pop3Session* r) {
    if (r->state == ST_TRANS)
        for (Pop3Message* m = r->messages; m; m = m->next) {
            const PmsMessage* stored = pms_msg_find(m->number);
            if (m->deleted && stored && strcasecmp(stored->mid, m->mid) == 0)
                pms_pop3_taken(m->number);
        }
    reply(r, "+OK Goodbye");
    r->state = ST_QUIT;
}

// Guesses cost time as telnet's do: once the address or the account has
// failed a few times, the answer waits 2, 4, 8 ... seconds; the account's
// count does not hold up an address its owner has logged in from. True
// while held.
bool pass_held(Pop3Session* r) {
    if (r->pass_held) {
        if (timer_ticks_since(r->hold_from) < r->hold_ticks) return true;
        r->pass_held = false;
        return false;
    }
    int delay = r->client_addr ? login_throttle_delay(r->client_addr) : 0;
    int for_account = login_throttle_account_delay(r->user, r->client_addr);
    if (for_account > delay) delay = for_account;
    if (delay <= 0) return false;
    r->pass_held = true;
    r->hold_from = g_ticks;
    // Whole ticks: the one under way does not count.
    r->hold_ticks = static_cast<uint16_t>(ms_to_ticks(static_cast<uint32_t>(delay) * 1000) + 1);
    log_printf(LOG_POP3, LVL_INFO, "%d Login answer delayed %d s", number_of(r), delay);
    return true;
}

void pass_answer(Pop3Session* r) {
    UserCheck check = user_check(r->user, r->password);
    std::memset(r->password, 0, sizeof r->password);
    if (check == RIGHT_PASSWORD) {
        login_throttle_passed(r->session, r->client_addr);
        login_throttle_account_passed(r->user, r->client_addr);
        sess_login_done(r->session);
        build_list(r);
        reply(r, "+OK Login successful");
        r->state = ST_TRANS;
    } else {
        if (r->client_addr) login_throttle_failed(r->client_addr);
        login_throttle_account_failed(r->user, check == WRONG_PASSWORD);
        err(r, "Access denied");
        r->state = ST_QUIT;
    }
}

void auth_cmd(Pop3Session* r, int cmd, int argc, char** argv) {
    switch (cmd) {
    case C_USER:
        if (argc < 2) {
            err(r, "Bad or missing argument");
            break;
        }
        util_strncpy(r->user, argv[1], PMS_CALL_MAX);
        reply(r, "+OK user");
        break;
    case C_PASS:
        util_strncpy(r->password, argc >= 2 ? argv[1] : "", sizeof r->password - 1);
        if (!pass_held(r)) pass_answer(r);
        break;
    case C_QUIT:
        quit(r);
        break;
    case C_APOP:
        err(r, "Not yet implemented");
        break;
    default:
        err(r, "expected APOP, USER, PASS or QUIT");
        break;
    }
}

// The messages not marked deleted: their count and octets.
void maildrop_size(const Pop3Session* r, int* count, long* total) {
    for (const Pop3Message* m = r->messages; m; m = m->next)
        if (!m->deleted) {
            ++*count;
            *total += m->size;
        }
}

void scan(Pop3Session* r, int argc, char** argv, bool uidl) {
    Out* os = sess_out(r->session);
    if (argc >= 2) {
        if (Pop3Message* m = msg_arg(r, argc, argv)) {
            if (uidl)
                out_printf(os, "+OK %d %s\r", m->index, m->mid);
            else
                out_printf(os, "+OK %d %ld\r", m->index, m->size);
        }
        return;
    }
    int count = 0;
    long total = 0;
    maildrop_size(r, &count, &total);
    reply(r, "+OK %d messages (%ld octets)", count, total);
    for (const Pop3Message* m = r->messages; m; m = m->next) {
        if (m->deleted) continue;
        if (uidl)
            out_printf(os, "%d %s\r", m->index, m->mid);
        else
            out_printf(os, "%d %ld\r", m->index, m->size);
    }
    out_puts(os, ".\r");
}

void trans_cmd(Pop3Session* r, int cmd, int argc, char** argv) {
    Out* os = sess_out(r->session);
    switch (cmd) {
    case C_STAT: {
        int count = 0;
        long total = 0;
        maildrop_size(r, &count, &total);
        reply(r, "+OK %d %ld", count, total);
        break;
    }
    case C_LIST:
        scan(r, argc, argv, false);
        break;
    case C_UIDL:
        scan(r, argc, argv, true);
        break;
    case C_DELE:
        if (Pop3Message* m = msg_arg(r, argc, argv)) {
            m->deleted = true;
            reply(r, "+OK Message %d deleted", m->index);
        }
        break;
    case C_RSET:
        for (Pop3Message* m = r->messages; m; m = m->next)
            m->deleted = false;
        reply(r, "+OK");
        break;
    case C_NOOP:
        reply(r, "+OK");
        break;
    case C_RETR:
        if (Pop3Message* m = msg_arg(r, argc, argv))
            if (pms_mail_render_start(os, &r->mail, m->number, ALL_LINES) < 0)
                err(r, "No such message");
        break;
    case C_TOP: {
        Pop3Message* m = msg_arg(r, argc, argv);
        if (!m) break;
        if (argc < 3 || !util_is_number(argv[2])) {
            err(r, "Bad or missing argument");
            break;
        }
        if (pms_mail_render_start(os, &r->mail, m->number, std::atol(argv[2])) < 0)
            err(r, "No such message");
        break;
    }
    case C_QUIT:
        quit(r);
        break;
    default:
        err(r, "Invalid command");
        break;
    }
}

// Writes the mail under way while the client's connection has room: true
// once it has ended.
bool mail_written(Pop3Session* r) {
    Session* s = r->session;
    while (r->mail.open && (stream_poll(&s->uplink) & SP_ROOM))
        pms_mail_render_step(sess_out(s), &r->mail, MAIL_PIECE);
    return !r->mail.open;
}

// The session log and a console watching the session get every command
// but no password: PASS's, nor the credentials of an AUTH a client tries
// (the server offers none, but a client may send its initial response).
const char* shown_command(const Session*, const char* line, char* out, size_t size) {
    ArgWords<2> words;
    char copy[STREAM_LINE_MAX + 1];
    util_strncpy(copy, line, sizeof copy - 1);
    if (util_parse_args(copy, words) > 0 && util_str_index(k_commands, words[0]) == C_PASS) {
        std::snprintf(out, size, "PASS ****");
        return out;
    }
    if (const char* auth = mail_auth_shown(line, out, size)) return auth;
    return util_loggable_command(line, out, size);
}

int pop3_poll(Session*, void* record) {
    Pop3Session* r = static_cast<Pop3Session*>(record);
    if (r->state == ST_QUIT) return SESS_POLL_DONE;
    Session* s = r->session;
    if (!mail_written(r)) return SESS_POLL_KEEP;
    if (r->pass_held) {
        if (pass_held(r)) return SESS_POLL_KEEP;
        pass_answer(r);
        out_flush(sess_out(s));
        return SESS_POLL_KEEP;
    }
    if (sess_getline(s) < 0) return SESS_POLL_KEEP;
    ArgWords<5> words;
    char line[STREAM_LINE_MAX + 1];
    util_strncpy(line, s->line, sizeof line - 1);
    int argc = util_parse_args(line, words);
    int cmd = argc ? util_str_index(k_commands, words[0]) : -1;
    sess_log_input(s);
    if (cmd < 0)
        err(r, "Unknown cmd");
    else if (r->state == ST_AUTH)
        auth_cmd(r, cmd, argc, words);
    else
        trans_cmd(r, cmd, argc, words);
    mail_written(r);
    out_flush(sess_out(s));
    return SESS_POLL_KEEP;
}

void pop3_close(void* record) {
    Pop3Session* r = static_cast<Pop3Session*>(record);
    if (!r) return;
    if (r->state != ST_QUIT) log_printf(LOG_POP3, LVL_DEBUG, "%d ended without QUIT", number_of(r));
    pms_mail_render_stop(&r->mail);
    free_list(r);
}
} // namespace

int pop3_service(Session* s) {
    Pop3Session* r = static_cast<Pop3Session*>(mem_alloc(sizeof(Pop3Session)));
    if (!r) return -2;
    r->session = s;
    s->app_data = r;
    s->poll_hook = pop3_poll;
    s->close_hook = pop3_close;
    s->input_shown = shown_command;
    bool tcp = stream_is_tcp(s->uplink.kind);
    r->client_addr = tcp ? login_remote_addr(s) : 0;
    util_strncpy(r->server_name, tcp && g_hostname[0] ? g_hostname : g_nodecall,
                 sizeof r->server_name - 1);
    out_printf(sess_out(s), "+OK %s POP3 ready\r", r->server_name);
    out_flush(sess_out(s));
    log_printf(LOG_POP3, LVL_DEBUG, "%s server started", r->server_name);
    return 0;
}
