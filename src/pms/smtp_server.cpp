#include "pms/smtp_server.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/util.h"
#include "ip/ip.h"
#include "net/acl.h"
#include "net/net.h"
#include "platform/platform.h"
#include "pms/pms_mail.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "pms/pms_users.h"
#include "pms/smtp_queue.h"
#include "session/passwd.h"
#include "session/login_throttle.h"
#include "session/session.h"

int g_smtp_mode = SMTP_MODE_ROUTE;
int g_smtp_max_users = 5;

namespace {
constexpr int LINE_MAX = 1000;
constexpr int PATH_MAX_LEN = 300;
constexpr int RCPT_MAX = 100;
constexpr uint32_t FLAG_EHLO = 0x1, FLAG_QUIT = 0x2;
constexpr const char* SEQUENCE_FILE = "MAIL/SEQUENCE.SYS";
constexpr const char* RQUEUE_DIR = "MAIL/RQUEUE";

constexpr const char* k_commands[] = {"NOOP", "HELO", "EHLO", "MAIL", "RCPT", "DATA",
                                      "RSET", "QUIT", "VRFY", "EXPN", "HELP", nullptr};
enum { C_NOOP, C_HELO, C_EHLO, C_MAIL, C_RCPT, C_DATA, C_RSET, C_QUIT, C_VRFY, C_EXPN, C_HELP };

struct SmtpServerSession {
    Session* session;
    int data_state; // 0 commands, 1 the mail text
    int route_mode;
    uint32_t flags;
    char server_name[66];
    char client_name[66];
    // The client's address over TCP (0 otherwise), and whether it may send
    // in the name of this node and its users.
    uint32_t client_addr;
    bool trusted;
    bool have_sender; // MAIL given ("<>" is a sender too: bounces)
    char sender[SMTP_ADDR_MAX + 1];
    Mbuf* recipients;
    int rcpt_count;
    FILE* text;
    long sequence;
    long text_size;
    bool too_big, write_failed;
    // The line being assembled: only CR LF ends a line, so a bare CR or LF
    // inside a line is text and never ends the mail.
    char line[LINE_MAX + 1];
    int line_len;
    bool line_cut; // the line so far was longer than the buffer: no line start
    bool after_cr;
    bool skip_lf; // the LF of the DATA line's CR LF may still be waiting
    // An AUTH line came: the lines after it may be a client's answers to
    // challenges (this server sends none, but a client may not wait).
    bool after_auth;
};

int s_open;

int number_of(const SmtpServerSession* r) {
    return r->session ? r->session->number : 0;
}

void reply(SmtpServerSession* r, const char* format, ...) __attribute__((format(printf, 2, 3)));
void reply(SmtpServerSession* r, const char* format, ...) {
    char text[160];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf(LOG_SMTP, LVL_DEBUG, "[%d] S %s", number_of(r), text);
    Out* os = sess_out(r->session);
    out_puts(os, text);
    out_putc(os, '\r');
    out_flush(os);
}

void reset_transaction(SmtpServerSession* r) {
    r->have_sender = false;
    r->sender[0] = 0;
    mbuf_free_chain(&r->recipients);
    r->rcpt_count = 0;
}

void close_text(SmtpServerSession* r) {
    if (r->text) std::fclose(r->text);
    r->text = nullptr;
}

// The address between '<' and '>': 0, or -1 when there is none or it is
// too long (or holds blanks or control characters).
int angle_address(const char* arg, char* out) {
    const char* lt = std::strchr(arg, '<');
    if (!lt) return -1;
    const char* gt = std::strchr(lt + 1, '>');
    if (!gt) return -1;
    size_t n = static_cast<size_t>(gt - lt - 1);
    if (n > SMTP_ADDR_MAX) return -1;
    for (const char* p = lt + 1; p < gt; p++)
        if (static_cast<unsigned char>(*p) <= ' ' || *p == '<' || *p == 0x7F) return -1;
    std::memcpy(out, lt + 1, n);
    out[n] = 0;
    return 0;
}

// MAIL FROM:<a> and RCPT TO:<b>: the keyword before the address.
bool has_keyword(const char* arg, const char* keyword) {
    return strncasecmp(arg, keyword, std::strlen(keyword)) == 0;
}

// Route mode takes mail for this mailbox and for hosts of the amateur-radio
// IP network; the network's suffix counts only at the end of the host part.
bool rcpt_acceptable(const SmtpServerSession* r, const char* address) {
    if (!r->route_mode || pms_mail_rcpt_local(address)) return true;
    const char* at = std::strrchr(address, '@');
    return at && at[1] && ip_is_net44_name(at + 1);
}

// Whether a sender address speaks for this node: no host, this node's host
// name or callsign as its host, or a local part that is one of this node's
// users (a mailbox user or a login of the node), whatever host follows.
bool sender_is_ours(const char* address) {
    char local[SMTP_ADDR_MAX + 1];
    util_strncpy(local, address, SMTP_ADDR_MAX);
    char* host = std::strchr(local, '@');
    if (host) *host++ = 0;
    if (!local[0]) return false; // the null sender of bounces
    char base[12];
    passwd_base_call(local, base, sizeof base);
    char password[80];
    if (pms_user_find(base) || passwd_lookup(base, password, sizeof password, false) ||
        passwd_lookup(base, password, sizeof password, true))
        return true;
    if (!host || !host[0]) return true;
    if (g_hostname[0] && strcasecmp(host, g_hostname) == 0) return true;
    char first[64];
    util_strncpy(first, host, sizeof first - 1);
    if (char* dot = std::strchr(first, '.')) *dot = 0;
    const char* own = pms_call_base();
    return (own[0] && strcasecmp(first, own) == 0) || strcasecmp(first, g_nodecall) == 0 ||
           strcasecmp(first, g_nodealias) == 0;
}

void cmd_mail(SmtpServerSession* r, const char* arg) {
    char address[SMTP_ADDR_MAX + 1];
    reset_transaction(r);
    if (!has_keyword(arg, "FROM:") || angle_address(arg, address) < 0) {
        reply(r, "501 Syntax error");
        return;
    }
    // The null sender of bounces and receipts is taken: such mail gets no
    // bounce of its own.
    if (address[0] && r->route_mode && !pms_mail_sender_ok(address)) {
        reply(r, "550 <%s> address unknown", address);
        return;
    }
    // Mail in the name of this node or of one of its users comes only from
    // where the sysop trusts; a stranger would otherwise be stored as them.
    if (!r->trusted && sender_is_ours(address)) {
        char shown[20];
        ip_ntoa(shown, r->client_addr);
        log_printf(LOG_SMTP, LVL_WARNING, "[%d] Sender <%s> refused from %s", number_of(r), address,
                   shown);
        reply(r, "550 <%s> address unknown", address);
        return;
    }
    util_strncpy(r->sender, address, SMTP_ADDR_MAX);
    r->have_sender = true;
    reply(r, "250 Ok");
}

void cmd_rcpt(SmtpServerSession* r, const char* arg) {
    if (!r->have_sender) {
        reply(r, "503 Need MAIL");
        return;
    }
    char address[SMTP_ADDR_MAX + 1];
    if (!has_keyword(arg, "TO:") || angle_address(arg, address) < 0 || !address[0]) {
        reply(r, "501 Syntax error");
        return;
    }
    if (!rcpt_acceptable(r, address)) {
        g_stats.smtp_msgs_refused++;
        reply(r, "550 <%s> address unknown", address);
        return;
    }
    if (r->rcpt_count >= RCPT_MAX ||
        !mbuf_enqueue_copy(&r->recipients, address, static_cast<int>(std::strlen(address)) + 1)) {
        reply(r, "452 No resources");
        return;
    }
    r->rcpt_count++;
    reply(r, "250 Ok");
}

void cmd_data(SmtpServerSession* r) {
    if (!r->have_sender) {
        reply(r, "503 Need MAIL");
        return;
    }
    if (!r->recipients) {
        reply(r, "503 Need RCPT");
        return;
    }
    close_text(r);
    r->text = std::tmpfile();
    if (!r->text) {
        reply(r, "452 I/O error");
        return;
    }
    r->sequence = smtp_next_seq();
    time_t now = pms_now();
    int n = std::fprintf(r->text, "Received: ");
    if (r->client_name[0]) n = std::fprintf(r->text, "from %s ", r->client_name);
    // Where the mail really came from, whatever name the client gave.
    char shown[20];
    ip_ntoa(shown, r->client_addr);
    if (n >= 0 && r->client_addr) n = std::fprintf(r->text, "([%s]) ", shown);
    if (n >= 0)
        n = std::fprintf(r->text, "by %s with SMTP\n\tid AA%ld ; %s\n", r->server_name,
                         r->sequence < 0 ? 0 : r->sequence, util_fmt_rfc822_date(&now));
    if (n < 0 || r->sequence < 0) {
        close_text(r);
        reply(r, "452 I/O error");
        return;
    }
    r->data_state = 1;
    r->text_size = 0;
    r->too_big = r->write_failed = false;
    r->line_len = 0;
    r->line_cut = false;
    r->after_cr = false;
    r->skip_lf = true;
    reply(r, "354 End data with <CR><LF>.<CR><LF>");
}

// A new file in MAIL/RQUEUE, made exclusively so that no other mail is
// written over.
FILE* create_exclusive(const char* name) {
    char path[PATH_MAX_LEN];
    std::snprintf(path, sizeof path, "%s/%s", RQUEUE_DIR, name);
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    if (!f) ::close(fd);
    return f;
}

bool relay_queue_write(SmtpServerSession* r) {
    char name[40];
    std::snprintf(name, sizeof name, "%ld.txt", r->sequence);
    FILE* out = create_exclusive(name);
    if (!out) return false;
    std::rewind(r->text);
    char chunk[4096];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, r->text)) > 0)
        ok = std::fwrite(chunk, 1, n, out) == n;
    if (std::fclose(out) != 0) ok = false;
    std::snprintf(name, sizeof name, "%ld.wrk", r->sequence);
    FILE* wrk = ok ? create_exclusive(name) : nullptr;
    if (!wrk) return false;
    std::fprintf(wrk, "From: %s\n", r->sender);
    for (const Mbuf* b = r->recipients; b; b = list_next(b))
        std::fprintf(wrk, "To: %s\n", reinterpret_cast<const char*>(b->data));
    return std::fclose(wrk) == 0 && ok;
}

void deliver(SmtpServerSession* r) {
    if (!r->route_mode) {
        if (relay_queue_write(r))
            reply(r, "250 Message delivered");
        else
            reply(r, "452 I/O error");
        return;
    }
    int delivered = 0;
    // Local recipients first: each becomes a mailbox message.
    for (Mbuf* b = r->recipients; b;) {
        Mbuf* next = list_next(b);
        const char* rcpt = reinterpret_cast<const char*>(b->data);
        if (!pms_mail_rcpt_local(rcpt)) {
            b = next;
            continue;
        }
        if (pms_mail_import(r->sender, rcpt, r->text, number_of(r)) < 0) {
            g_stats.smtp_msgs_failed++;
            reply(r, "452 I/O error");
            return;
        }
        g_stats.smtp_msgs_delivered++;
        delivered++;
        list_remove(&r->recipients, b);
        mbuf_free(b);
        r->rcpt_count--;
        b = next;
    }
    // The rest waits in the outgoing queue, one job per recipient.
    while (r->recipients) {
        Mbuf* b = r->recipients;
        const char* rcpt = reinterpret_cast<const char*>(b->data);
        const char* at = std::strrchr(rcpt, '@');
        const char* one[] = {rcpt};
        if (at && at[1] && smtp_queue_message(r->text, at + 1, r->sender, one, 1)) {
            g_stats.smtp_msgs_relayed++;
            delivered++;
        } else {
            g_stats.smtp_msgs_undelivered++;
        }
        list_remove(&r->recipients, b);
        mbuf_free(b);
        r->rcpt_count--;
    }
    if (delivered)
        reply(r, "250 Message delivered");
    else
        reply(r, "554 Transaction failed");
}

void end_of_text(SmtpServerSession* r) {
    r->data_state = 0;
    g_stats.smtp_msgs_rcvd++;
    if (r->too_big)
        reply(r, "552 Message too large");
    else if (r->write_failed || std::fflush(r->text) != 0)
        reply(r, "452 I/O error");
    else
        deliver(r);
    close_text(r);
    if (r->route_mode) reset_transaction(r);
}

void text_write(SmtpServerSession* r, const char* data, size_t n) {
    r->text_size += static_cast<long>(n);
    if (r->text_size > SMTP_DATA_MAX) {
        r->too_big = true;
        return;
    }
    if (!r->too_big && std::fwrite(data, 1, n, r->text) != n) r->write_failed = true;
}

// One complete line of the text (its CR LF removed), or a piece of a longer
// one (cut: no line end follows yet).
void text_line(SmtpServerSession* r, bool cut) {
    r->line[r->line_len] = 0;
    const char* p = r->line;
    if (!r->line_cut) {
        if (!cut && std::strcmp(p, ".") == 0) {
            r->line_len = 0;
            end_of_text(r);
            return;
        }
        if (p[0] == '.') p++;
    }
    text_write(r, p, std::strlen(p));
    if (!cut) text_write(r, "\n", 1);
    r->line_cut = cut;
    r->line_len = 0;
}

void data_input(SmtpServerSession* r) {
    Session* s = r->session;
    int ch;
    while (r->data_state == 1 && (ch = stream_getc(&s->uplink)) >= 0) {
        if (r->skip_lf) {
            r->skip_lf = false;
            if (ch == '\n') continue;
        }
        if (r->after_cr) {
            r->after_cr = false;
            if (ch == '\n') {
                text_line(r, false);
                continue;
            }
            // A bare CR is text.
            r->line[r->line_len++] = '\r';
            if (r->line_len == LINE_MAX) text_line(r, true);
        }
        if (ch == '\r') {
            r->after_cr = true;
            continue;
        }
        if (ch == 0) continue;
        r->line[r->line_len++] = static_cast<char>(ch);
        if (r->line_len == LINE_MAX) text_line(r, true);
    }
}

// A SASL mechanism's name: letters, digits, '-' and '_', at most 20.
bool mechanism_name(const char* word) {
    size_t n = std::strlen(word);
    return n > 0 && n <= 20 &&
           std::strspn(word, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                             "abcdefghijklmnopqrstuvwxyz0123456789-_") == n;
}

} // namespace

const char* mail_auth_shown(const char* line, char* out, size_t size) {
    char copy[SESS_LINE_SIZE];
    std::snprintf(copy, sizeof copy, "%s", line);
    ArgWords<3> words;
    int argc = util_parse_args(copy, words);
    if (argc == 0 || strcasecmp(words[0], "AUTH") != 0) return nullptr;
    bool named = argc > 1 && mechanism_name(words[1]);
    std::snprintf(out, size, "%s%s%s%s", words[0], named ? " " : "", named ? words[1] : "",
                  argc > (named ? 2 : 1) ? " ****" : "");
    return out;
}

namespace {
// The log and a console watching the session show every command line but
// no credentials, as the reader reads the words: AUTH keeps its mechanism
// and hides what follows it (mail_auth_shown), and each line after it that
// is no command of this server is hidden whole (an AUTH LOGIN's name and
// password, an AUTH PLAIN's answer). *auth (when given) says whether the
// lines after this one may still be answers.
const char* shown_line(const SmtpServerSession* r, const char* line, char* out, size_t size,
                       bool* auth = nullptr) {
    char copy[SESS_LINE_SIZE];
    std::snprintf(copy, sizeof copy, "%s", line);
    ArgWords<3> words;
    int argc = util_parse_args(copy, words);
    bool answer = r->after_auth && (argc == 0 || util_str_index(k_commands, words[0]) < 0);
    if (auth) *auth = answer;
    if (const char* shown = mail_auth_shown(line, out, size)) {
        if (auth) *auth = true;
        return shown;
    }
    if (answer) {
        std::snprintf(out, size, "****");
        return out;
    }
    return line;
}

const char* shown_to_console(const Session* s, const char* line, char* out, size_t size) {
    return shown_line(static_cast<const SmtpServerSession*>(s->app_data), line, out, size);
}

void log_command(SmtpServerSession* r, const char* line) {
    char shown[SESS_LINE_SIZE];
    const char* text = shown_line(r, line, shown, sizeof shown, &r->after_auth);
    log_printf(LOG_SMTP, LVL_DEBUG, "[%d] R %s", number_of(r), text);
}

void command_line(SmtpServerSession* r) {
    Session* s = r->session;
    if (sess_getline(s) < 0) return;
    log_command(r, s->line);
    ArgWords<2> words;
    int argc = util_parse_args(s->line, words);
    int cmd = argc ? util_str_index(k_commands, words[0]) : -1;
    if (cmd < 0) {
        reply(r, "500 Unrecognised command");
        return;
    }
    // A client that speaks SMTP is in: mail comes without a login, as an
    // anonymous session while those have room.
    if (!login_share_anonymous(s)) {
        reply(r, "421 Service not available, closing transmission channel");
        r->flags |= FLAG_QUIT;
        return;
    }
    sess_login_done(s);
    const char* arg = argc > 1 ? words[1] : nullptr;
    bool alone_ok =
        cmd == C_NOOP || cmd == C_DATA || cmd == C_RSET || cmd == C_QUIT || cmd == C_HELP;
    if (!arg && !alone_ok) {
        reply(r, "501 Syntax error");
        return;
    }
    switch (cmd) {
    case C_NOOP:
        reply(r, "250 Ok");
        break;
    case C_EHLO:
        r->flags |= FLAG_EHLO;
        [[fallthrough]];
    case C_HELO: {
        size_t n = std::strlen(arg);
        if (n < 2 || n > 64) {
            reply(r, cmd == C_EHLO ? "550 Rejected" : "501 Syntax error");
            break;
        }
        util_get_word(arg, 64, r->client_name);
        reply(r, "250 %s", r->server_name);
        break;
    }
    case C_MAIL:
        cmd_mail(r, arg);
        break;
    case C_RCPT:
        cmd_rcpt(r, arg);
        break;
    case C_DATA:
        cmd_data(r);
        break;
    case C_RSET:
        reset_transaction(r);
        reply(r, "250 System reset");
        break;
    case C_QUIT:
        reply(r, "221 Closing");
        r->flags |= FLAG_QUIT;
        break;
    case C_HELP:
        reply(r, "211 DATA EHLO HELO HELP MAIL NOOP QUIT RCPT RSET");
        break;
    default: // VRFY, EXPN: nothing is told about users
        reply(r, "502 Command not implemented");
        break;
    }
}

int smtp_srv_poll(Session*, void* record) {
    SmtpServerSession* r = static_cast<SmtpServerSession*>(record);
    if (r->flags & FLAG_QUIT) return SESS_POLL_DONE;
    if (r->data_state == 1)
        data_input(r);
    else
        command_line(r);
    return SESS_POLL_KEEP;
}

void smtp_srv_close(void* record) {
    SmtpServerSession* r = static_cast<SmtpServerSession*>(record);
    if (!r) return;
    if (!(r->flags & FLAG_QUIT))
        log_printf(LOG_SMTP, LVL_DEBUG, "[%d] ended without QUIT", number_of(r));
    reset_transaction(r);
    close_text(r);
    if (s_open > 0) s_open--;
    if (g_stats.smtp_srv_now > 0) g_stats.smtp_srv_now--;
}
} // namespace

long smtp_next_seq() {
    char dir[PATH_MAX_LEN];
    plat_path(dir, sizeof dir, "MAIL");
    plat_mkdir(dir);
    char path[PATH_MAX_LEN];
    plat_path(path, sizeof path, SEQUENCE_FILE);
    long seq = 0;
    bool unreadable = false;
    if (FILE* f = std::fopen(path, "r")) {
        unreadable = std::fscanf(f, "%ld", &seq) != 1;
        std::fclose(f);
    } else {
        unreadable = errno != ENOENT;
    }
    // An unreadable number would start again at 0 and write over queued
    // mail: no number then. One out of range starts the numbers again.
    if (unreadable) return -1;
    if (seq < 0 || seq > 99999999) seq = 0;
    seq++;
    char tmp[PATH_MAX_LEN + 8];
    std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
    FILE* f = std::fopen(tmp, "w");
    if (!f) return -1;
    bool ok = std::fprintf(f, "%ld\n", seq) > 0;
    if (std::fclose(f) != 0) ok = false;
    if (!ok || std::rename(tmp, path) != 0) {
        std::remove(tmp);
        return -1;
    }
    return seq;
}

int smtp_srv_data_state(const Session* s) {
    if (!s || s->kind != KD_SMTP || !s->app_data || s->close_hook != smtp_srv_close) return -1;
    return static_cast<const SmtpServerSession*>(s->app_data)->data_state;
}

int smtp_service_server(Session* s) {
    if (s_open >= g_smtp_max_users || !sess_pool_admits(s, SV_SMTP, g_smtp_max_users)) return -1;
    SmtpServerSession* r = static_cast<SmtpServerSession*>(mem_alloc(sizeof(SmtpServerSession)));
    if (!r) return -2;
    r->session = s;
    s->app_data = r;
    s->poll_hook = smtp_srv_poll;
    s->close_hook = smtp_srv_close;
    s->input_shown = shown_to_console;
    r->route_mode = g_smtp_mode;
    bool tcp = stream_is_tcp(s->uplink.kind);
    // Over TCP only loopback and the addresses ACCESS.SYS trusts; other
    // transports name their caller by callsign at the link layer.
    r->client_addr = tcp ? login_remote_addr(s) : 0;
    r->trusted = !tcp || (r->client_addr && acl_addr_trusted(r->client_addr));
    util_strncpy(r->server_name, tcp && g_hostname[0] ? g_hostname : g_nodecall,
                 sizeof r->server_name - 1);
    if (!tcp) g_stats.smtp_srv_l4++;
    s_open++;
    g_stats.smtp_srv_now++;
    g_stats.smtp_srv_total++;
    out_printf(sess_out(s), "220 %s SMTP ready\r", r->server_name);
    out_flush(sess_out(s));
    log_printf(LOG_SMTP, LVL_DEBUG, "[%d] Server %s started", s->number, r->server_name);
    return 0;
}
