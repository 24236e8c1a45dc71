// The delivery clients: each is a cooperative process that takes the jobs
// of one host, resolves it (or falls back to a relay), connects to port 25
// and hands over every job waiting for that host on the one connection.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/stats.h"
#include "base/util.h"
#include "ip/ip.h"
#include "net/net.h"
#include "pms/pms_store.h"
#include "pms/smtp_queue.h"
#include "pms/smtp_server.h"
#include "session/session.h"

namespace {
constexpr uint16_t SMTP_PORT = 25;
constexpr int TEXT_LINE_MAX = 997;
// Text lines sent in one step at most, so one long mail does not hold up
// the rest of the node.
constexpr int LINES_PER_STEP = 64;
// Refused recipients quoted in one bounce at most.
constexpr int TRANSCRIPT_MAX = 32;
constexpr uint32_t FLAG_GATEWAY = 0x1;
// Jobs one connection hands over at most.
constexpr int TRIED_MAX = 32;

enum ClientState {
    ST_NONE,
    ST_RESOLVE,
    ST_GREETING,
    ST_HELO,
    ST_MAIL,
    ST_RCPT,
    ST_DATA,
    ST_TEXT,
    ST_DONE,
    ST_CLOSING
};

struct SmtpClient {
    ListNode links;
    int number;
    char process[16];
    int state;
    Stream conn;
    bool connected;
    uint32_t started, activity;
    SmtpReplyLine reply;
    char helo[66];
    bool bounce_enabled;
    char job[SMTP_JOB_NAME_MAX + 1];
    char host[SMTP_JOB_ADDR_MAX + 1];
    char sender[SMTP_JOB_ADDR_MAX + 1];
    Mbuf* rcpts;
    const Mbuf* next_rcpt; // the next recipient to name (one RCPT per reply)
    FILE* text;
    Mbuf* transcript;
    int transcript_count;
    bool accepted;
    uint32_t flags;
    // Jobs this connection has tried: each once, however often a later
    // one is left for another run.
    char tried[TRIED_MAX][SMTP_JOB_NAME_MAX + 1];
    int tried_count;
};

SmtpClient* s_clients;
uint32_t s_slots; // bit n: client number n runs
uint32_t s_last_run;

uint32_t now() {
    return pms_now();
}

void log_c(const SmtpClient* c, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void log_c(const SmtpClient* c, int level, const char* format, ...) {
    char text[600];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf(LOG_SMTP, level, "[%d] %s", c->number, text);
}

// The client ends after the step that stopped it (the process is freed
// then, so no step uses a freed client).
void stop(SmtpClient* c) {
    c->state = ST_NONE;
}

// The job in hand failed for this run: why, in its .err file and the log.
void fail(SmtpClient* c, int level, const char* reason) {
    log_c(c, level, "%s", reason);
    if (c->job[0]) smtp_job_error(c->job, reason);
}

void close_text(SmtpClient* c) {
    if (c->text) std::fclose(c->text);
    c->text = nullptr;
}

bool tried(const SmtpClient* c, const char* name) {
    for (int i = 0; i < c->tried_count; i++)
        if (std::strcmp(c->tried[i], name) == 0) return true;
    return false;
}

// The first job that waits, has recipients, was not tried on this
// connection and (once the client has a host) goes to the client's host.
bool job_next(SmtpClient* c) {
    mbuf_free_chain(&c->rcpts);
    c->next_rcpt = nullptr;
    c->job[0] = 0;
    if (c->tried_count >= TRIED_MAX) return false;
    for (SmtpJob* j = g_smtp_jobs; j; j = list_next(j)) {
        if (j->in_progress || !j->recipients || tried(c, j->name)) continue;
        if (c->host[0] && strcasecmp(j->host, c->host) != 0) continue;
        Mbuf* copy = nullptr;
        bool ok = true;
        for (const Mbuf* b = j->recipients; ok && b; b = list_next(b))
            ok = mbuf_enqueue_copy(&copy, b->data, b->count) != nullptr;
        if (!ok) {
            mbuf_free_chain(&copy);
            return false;
        }
        if (!c->host[0]) util_strncpy(c->host, j->host, SMTP_JOB_ADDR_MAX);
        util_strncpy(c->sender, j->sender, SMTP_JOB_ADDR_MAX);
        c->rcpts = copy;
        j->in_progress = 1;
        util_strncpy(c->tried[c->tried_count++], j->name, SMTP_JOB_NAME_MAX);
        util_strncpy(c->job, j->name, SMTP_JOB_NAME_MAX);
        return true;
    }
    return false;
}

void release_job(SmtpClient* c) {
    if (c->job[0]) smtp_job_release(c->job);
}

void drop_transcript(SmtpClient* c) {
    mbuf_free_chain(&c->transcript);
    c->transcript_count = 0;
}

bool take_job(SmtpClient* c) {
    release_job(c);
    drop_transcript(c);
    if (!job_next(c)) return false;
    log_c(c, LVL_INFO, "Attempting job %s", c->job);
    return true;
}

void send_line(SmtpClient* c, const char* format, ...) __attribute__((format(printf, 2, 3)));
void send_line(SmtpClient* c, const char* format, ...) {
    char text[600];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_c(c, LVL_DEBUG, "Sent: %s", text);
    stream_puts(text, &c->conn);
    stream_puts("\r\n", &c->conn);
    stream_flush(&c->conn);
}

void quit(SmtpClient* c) {
    send_line(c, "QUIT");
    c->state = ST_CLOSING;
}

void note_failure(SmtpClient* c) {
    if (c->transcript_count >= TRANSCRIPT_MAX) return;
    if (mbuf_enqueue_copy(&c->transcript, c->reply.text,
                          static_cast<int>(std::strlen(c->reply.text)) + 1))
        c->transcript_count++;
}

bool timed_out(const SmtpClient* c) {
    return now() - c->activity > static_cast<uint32_t>(g_smtp_cfg.timeout_secs);
}

// One line from the server: true with it in c->reply. A client that waits
// too long, or whose server went away, stops.
bool read_line(SmtpClient* c) {
    int ch;
    while ((ch = stream_getc(&c->conn)) >= 0) {
        if (!smtp_reply_take(&c->reply, ch)) continue;
        c->activity = now();
        log_c(c, LVL_DEBUG, "Rcvd: %s", c->reply.text);
        return true;
    }
    int ls = poll_link_state(stream_poll(&c->conn));
    if (ls == LS_FAR_CLOSED || ls == LS_NONE) {
        if (c->state == ST_CLOSING) {
            stop(c);
            return false;
        }
        if (c->state == ST_GREETING) g_stats.smtp_cli_conn_fail++;
        fail(c, LVL_NOTICE, c->state == ST_GREETING ? "Can't open connection" : "Connection lost");
        stop(c);
        return false;
    }
    if (timed_out(c)) {
        if (c->state == ST_CLOSING) {
            stop(c);
            return false;
        }
        bool greeting = c->state == ST_GREETING;
        if (greeting)
            g_stats.smtp_cli_conn_fail++;
        else
            g_stats.smtp_cli_timeouts++;
        fail(c, LVL_NOTICE, greeting ? "Timeout awaiting connect" : "Timeout");
        stop(c);
    }
    return false;
}

// The class of the next final reply (2..5), or 0 while none has come.
int reply_class(SmtpClient* c) {
    while (c->state != ST_NONE && read_line(c)) {
        int kind = smtp_reply_kind(c->reply.text);
        if (kind == SMTP_REPLY_MORE) continue;
        if (kind == SMTP_REPLY_CLOSING) {
            if (c->job[0]) smtp_job_error(c->job, c->reply.text);
            quit(c);
            return 0;
        }
        if (kind == 4 || kind == 5) smtp_job_error(c->job, c->reply.text);
        return kind;
    }
    return 0;
}

void bounce(SmtpClient* c);

SmtpJob* job_in_hand(const SmtpClient* c) {
    return c->job[0] ? smtp_job_find(c->job) : nullptr;
}

// MAIL FROM for the job in hand; the null sender stays null.
void send_mail_from(SmtpClient* c) {
    send_line(c, "MAIL FROM:<%s>", c->sender);
    c->state = ST_MAIL;
}

// The job in hand is left for a later run; the next one for the host, if
// any, follows after a RSET.
void next_job(SmtpClient* c) {
    close_text(c);
    if (take_job(c)) {
        send_line(c, "RSET");
        c->state = ST_HELO;
    } else {
        quit(c);
    }
}

void send_next_rcpt(SmtpClient* c) {
    const char* rcpt = reinterpret_cast<const char*>(c->next_rcpt->data);
    c->next_rcpt = list_next(c->next_rcpt);
    send_line(c, "RCPT TO:<%s>", rcpt);
}

void st_resolve(SmtpClient* c) {
    int32_t addr = dns_resolve(c->host);
    bool late = now() - c->started >= static_cast<uint32_t>(g_smtp_cfg.resolve_secs);
    if (addr == 0 && !late) return;
    if (addr == 0 || addr == -1) {
        log_c(c, LVL_NOTICE, "Failed to resolve '%s'", c->host);
        uint32_t gw = ip_is_net44_name(c->host) ? g_smtp_cfg.ampr_gateway : g_smtp_cfg.inet_gateway;
        // Through a relay the job's last problem stays the one worth reading.
        if (!gw) {
            smtp_job_error(c->job, "Can't resolve host");
            g_stats.smtp_cli_resolve_fail++;
            stop(c);
            return;
        }
        c->flags |= FLAG_GATEWAY;
        addr = static_cast<int32_t>(gw);
        log_c(c, LVL_INFO, "Using gateway %s", net_ntoa(gw));
    } else {
        log_c(c, LVL_INFO, "Resolved %s to %s", c->host, net_ntoa(static_cast<uint32_t>(addr)));
    }
    uint32_t a = static_cast<uint32_t>(addr);
    log_c(c, LVL_INFO, "Connecting to %s:%u", net_ntoa(a), SMTP_PORT);
    SockAddr far{};
    sock_addr_set_ipv4(&far, a, SMTP_PORT);
    int kind = SK_TCP;
    int h = stream_tcp_open(nullptr, &far, nullptr, &kind);
    if (h < 0) {
        fail(c, LVL_NOTICE, "Can't open connection");
        g_stats.smtp_cli_init_fail++;
        stop(c);
        return;
    }
    char name[40];
    std::snprintf(name, sizeof name, "%s:%u", net_ntoa(a), SMTP_PORT);
    stream_open(&c->conn, kind, h, name, 0);
    c->connected = true;
    c->activity = now();
    c->state = ST_GREETING;
}

void st_greeting(SmtpClient* c) {
    int cls = reply_class(c);
    if (!cls) return;
    if (cls != 2) return quit(c);
    send_line(c, "HELO %s", c->helo);
    c->state = ST_HELO;
}

void st_helo(SmtpClient* c) {
    int cls = reply_class(c);
    if (!cls) return;
    if (cls != 2) return quit(c);
    send_mail_from(c);
}

void st_mail(SmtpClient* c) {
    int cls = reply_class(c);
    if (!cls) return;
    if (cls != 2) return quit(c);
    c->accepted = false;
    c->next_rcpt = c->rcpts;
    c->state = ST_RCPT;
    send_next_rcpt(c);
}

// One reply per RCPT, each read before the next is named: a server that
// does not pipeline (and says so when a client does) gets one at a time.
void st_rcpt(SmtpClient* c) {
    int cls = reply_class(c);
    if (!cls) return;
    if (cls == 2) {
        c->accepted = true;
    } else if (cls == 5) {
        note_failure(c);
    } else {
        return next_job(c); // tried again in a later run
    }
    if (c->next_rcpt) return send_next_rcpt(c);
    if (!c->accepted) {
        if (c->transcript) bounce(c);
        smtp_job_delete(job_in_hand(c));
        c->job[0] = 0;
        return next_job(c);
    }
    char path[300];
    c->text = std::fopen(smtp_job_path(path, sizeof path, c->job, "txt"), "r");
    if (!c->text) return next_job(c);
    send_line(c, "DATA");
    c->state = ST_DATA;
}

void st_data(SmtpClient* c) {
    int cls = reply_class(c);
    if (!cls) return;
    if (cls != 3) return quit(c);
    c->state = ST_TEXT;
}

// The text as a server reads it: every line ends in CR LF, a line that
// begins with '.' gets another in front, a line too long for one is cut.
void st_text(SmtpClient* c) {
    char line[TEXT_LINE_MAX + 2];
    for (int n = 0; n < LINES_PER_STEP && (stream_poll(&c->conn) & SP_ROOM); n++) {
        if (!std::fgets(line, sizeof line - 1, c->text)) {
            close_text(c);
            stream_puts("\r\n.\r\n", &c->conn);
            stream_flush(&c->conn);
            c->state = ST_DONE;
            return;
        }
        size_t len = std::strlen(line);
        if (len && line[len - 1] == '\n') line[--len] = 0;
        // A carriage return in the text would end lines differently for
        // different servers.
        char* out = line;
        for (const char* p = line; *p; p++)
            if (*p != '\r') *out++ = *p;
        *out = 0;
        if (line[0] == '.') stream_putc('.', &c->conn);
        stream_puts(line, &c->conn);
        stream_puts("\r\n", &c->conn);
    }
    stream_flush(&c->conn);
}

void st_done(SmtpClient* c) {
    int cls = reply_class(c);
    if (!cls) return;
    if (cls == 2) {
        if (c->flags & FLAG_GATEWAY)
            g_stats.smtp_cli_forwarded++;
        else
            g_stats.smtp_cli_delivered++;
        log_c(c, LVL_INFO, "Job %s delivered", c->job);
    } else if (cls == 5) {
        note_failure(c);
    }
    if (cls == 2 || cls == 5) {
        close_text(c);
        if (c->transcript) bounce(c);
        smtp_job_delete(job_in_hand(c));
        c->job[0] = 0;
        if (take_job(c)) return send_mail_from(c);
        return quit(c);
    }
    next_job(c);
}

void st_closing(SmtpClient* c) {
    while (c->state == ST_CLOSING && read_line(c)) {
        // The answer to QUIT ends the client at once.
        if (std::strncmp(c->reply.text, "221", 3) == 0) stop(c);
    }
}

void step(SmtpClient* c) {
    switch (c->state) {
    case ST_RESOLVE:
        return st_resolve(c);
    case ST_GREETING:
        return st_greeting(c);
    case ST_HELO:
        return st_helo(c);
    case ST_MAIL:
        return st_mail(c);
    case ST_RCPT:
        return st_rcpt(c);
    case ST_DATA:
        return st_data(c);
    case ST_TEXT:
        return st_text(c);
    case ST_DONE:
        return st_done(c);
    case ST_CLOSING:
        return st_closing(c);
    default:
        break;
    }
}

void client_tick(void* user) {
    SmtpClient* c = static_cast<SmtpClient*>(user);
    if (c->connected) stream_flush(&c->conn);
    step(c);
    if (c->state == ST_NONE) proc_kill(c->process);
}

void client_free(void* user) {
    SmtpClient* c = static_cast<SmtpClient*>(user);
    mbuf_free_chain(&c->rcpts);
    drop_transcript(c);
    close_text(c);
    release_job(c);
    if (g_stats.smtp_cli_now > 0) g_stats.smtp_cli_now--;
    if (c->connected) {
        stream_flush(&c->conn);
        stream_disconnect(&c->conn);
        stream_close(&c->conn);
    }
    s_slots &= ~(1u << c->number);
    list_remove(&s_clients, c);
    mem_free(c);
}

// "Failed mail" to the sender of the job in hand, quoting the refusals
// and the text. Bounces go from the null sender, so that a bounce that
// cannot be delivered makes no bounce of its own.
void bounce(SmtpClient* c) {
    if (!c->sender[0]) return;
    char path[300];
    FILE* in = std::fopen(smtp_job_path(path, sizeof path, c->job, "txt"), "r");
    if (!in) return;
    FILE* out = std::tmpfile();
    if (!out) {
        std::fclose(in);
        return;
    }
    time_t t = now();
    long id = smtp_next_seq();
    std::fprintf(out, "Date: %s\n", util_fmt_rfc822_date(&t));
    std::fprintf(out, "Message-Id: <%ld@%s>\n", id < 0 ? 0 : id, c->helo);
    std::fprintf(out, "From: MAILER_DAEMON@%s\n", c->helo);
    std::fprintf(out, "To: %s\n", c->sender);
    std::fprintf(out, "Subject: Failed mail\n\n");
    std::fprintf(out, "  ===== Transcript follows =====\n\n");
    for (const Mbuf* b = c->transcript; b; b = list_next(b))
        std::fprintf(out, "%s\n", reinterpret_cast<const char*>(b->data));
    std::fprintf(out, "\n  ===== Unsent message follows =====\n");
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        std::fwrite(chunk, 1, n, out);
    std::fclose(in);
    if (c->bounce_enabled) {
        const char* at = std::strrchr(c->sender, '@');
        const char* host = at && at[1] ? at + 1 : g_hostname;
        const char* to[] = {c->sender};
        if (smtp_queue_message(out, host, "", to, 1)) {
            g_stats.smtp_cli_returned++;
            log_c(c, LVL_INFO, "Job %s returned to %s", c->job, c->sender);
        }
    }
    std::fclose(out);
}
} // namespace

int smtp_client_start() {
    SmtpClient* c = mem_new<SmtpClient>();
    if (!c) return -2;
    c->number = -1;
    if (!job_next(c)) {
        log_printf(LOG_SMTP, LVL_DEBUG, "[-] Nothing to do");
        mem_free(c);
        return -1;
    }
    const char* reason = nullptr;
    for (int i = 0; i < g_smtp_cfg.max_clients && i < 32; i++)
        if (!(s_slots & (1u << i))) {
            c->number = i;
            break;
        }
    if (c->number < 0) {
        reason = "Error starting client";
    } else {
        std::snprintf(c->process, sizeof c->process, "SMTP%d", c->number);
        if (proc_register(c->process, client_tick, c, client_free) < 0)
            reason = "Can't start process";
    }
    if (reason) {
        release_job(c);
        smtp_job_error(c->job, reason);
        log_printf(LOG_SMTP, LVL_WARNING, "[-] %s", reason);
        mbuf_free_chain(&c->rcpts);
        mem_free(c);
        return -1;
    }
    list_append(&s_clients, c);
    g_stats.smtp_cli_now++;
    g_stats.smtp_cli_total++;
    s_slots |= 1u << c->number;
    c->bounce_enabled = g_smtp_mode == SMTP_MODE_ROUTE;
    util_strncpy(c->helo, g_hostname[0] ? g_hostname : g_nodecall, sizeof c->helo - 1);
    log_c(c, LVL_INFO, "Client started");
    c->state = ST_RESOLVE;
    c->started = c->activity = now();
    log_c(c, LVL_DEBUG, "Resolving '%s'", c->host);
    log_c(c, LVL_INFO, "Attempting job %s", c->job);
    return 0;
}

int smtp_kick() {
    int started = 0;
    while (list_count(s_clients) < g_smtp_cfg.max_clients && smtp_client_start() == 0)
        started++;
    return started;
}

void smtp_tick() {
    uint32_t t = now();
    if (s_last_run && t - s_last_run < static_cast<uint32_t>(g_smtp_cfg.retry_secs)) return;
    smtp_kick();
    s_last_run = t;
}

int smtp_clients_running() {
    return list_count(s_clients);
}

void smtp_clients_stop() {
    while (s_clients)
        proc_kill(s_clients->process);
    s_last_run = 0;
}

void smtp_clients_each(void (*f)(const SmtpClientView* view, void* user), void* user) {
    for (const SmtpClient* c = s_clients; c; c = list_next(c)) {
        SmtpClientView v{c->number, c->process, c->started, c->connected ? c->conn.name : "",
                         c->job};
        f(&v, user);
    }
}

bool smtp_reply_take(SmtpReplyLine* r, int ch) {
    if (ch == '\n') {
        r->text[r->len] = 0;
        r->len = 0;
        util_rtrim(r->text);
        return r->text[0] != 0;
    }
    if (ch == '\r' || ch == 0) return false;
    if (r->len < SMTP_REPLY_MAX) r->text[r->len++] = static_cast<char>(ch);
    return false;
}

int smtp_reply_kind(const char* line) {
    for (int i = 0; i < 3; i++)
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return SMTP_REPLY_MORE;
    // "250-" goes on; a server's chatter that only begins with digits
    // ("2500 lines") is no reply either.
    if (line[3] && line[3] != ' ') return SMTP_REPLY_MORE;
    if (std::strncmp(line, "421", 3) == 0) return SMTP_REPLY_CLOSING;
    int cls = line[0] - '0';
    return cls >= 2 && cls <= 5 ? cls : SMTP_REPLY_MORE;
}
