// The FTP client's session: starting it, connecting and logging in, reading
// the server's replies, the poll, and leaving.
#include "files/ftp_client.h"
#include "base/command.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/sockaddr.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "files/client_common.h"
#include "files/dos.h"
#include "files/ftp_common.h"
#include "files/ftp_texts.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
constexpr int DEFAULT_TIMEOUT_S = 20;
constexpr int KEEPALIVE_S = 180;
constexpr int REPLY_COLOUR = 11, SENT_COLOUR = 13, SCRIPT_COLOUR = 14, TEXT_COLOUR = 15;
constexpr uint32_t RESOLVE_MS = 30000;

uint32_t now_ms() {
    return plat_tick_ms();
}

bool elapsed(uint32_t since, uint32_t ms) {
    return now_ms() - since >= ms;
}

// Shows a reply line as the verbosity and its code ask.
void show_reply(FtpClientSession* c, int code, const char* line) {
    int shown_code = code ? code : c->multi_code;
    bool whole = c->verbose >= 2 || shown_code == 331 || shown_code >= 400;
    if (whole) {
        if (sess_ansi_on(c->session)) out_set_colour(sess_out(c->session), REPLY_COLOUR);
        out_printf(sess_out(c->session), "%s\r", line);
        if (sess_ansi_on(c->session)) out_set_colour(sess_out(c->session), TEXT_COLOUR);
        return;
    }
    bool text_only = shown_code == 211 || shown_code == 250 || shown_code == 257 ||
                     (shown_code == 215 && !c->wait);
    if (!text_only) return;
    const char* text = code ? line + 3 : line;
    if (code && (*text == ' ' || *text == '-')) text++;
    if (*text) out_printf(sess_out(c->session), "%s\r", text);
}

void reply_wait(FtpClientSession* c);

// ---- FTPCLI.SYS ----

// The first line naming the host (by its short name or its host part):
// host, port, login texts and time-out.
void read_host_file(FtpClientSession* c, bool port_given) {
    FILE* f = util_fopen_read("FTPCLI.SYS");
    if (!f) return;
    char line[512];
    while (util_read_line(line, sizeof line, f)) {
        ArgWords<6> w;
        int n = util_parse_args(line, w);
        if (n < 2) continue;
        char host[FTPC_HOST_MAX + 1];
        std::snprintf(host, sizeof host, "%s", w[1]);
        char* colon = std::strchr(host, ':');
        if (colon) *colon = 0;
        if (strcasecmp(w[0], c->host) != 0 && strcasecmp(host, c->host) != 0) continue;
        std::snprintf(c->host, sizeof c->host, "%s", host);
        if (colon && !port_given) {
            long p = std::strtol(colon + 1, nullptr, 10);
            if (p > 0 && p < 65536) c->port = static_cast<uint16_t>(p);
        }
        char* slots[3] = {c->user, c->password, c->account};
        for (int i = 0; i < 3 && i + 2 < n; i++)
            if (std::strcmp(w[i + 2], "*") != 0)
                std::snprintf(slots[i], FTPC_LOGIN_MAX + 1, "%s", w[i + 2]);
        if (n > 5 && std::strcmp(w[5], "*") != 0) {
            long t = std::strtol(w[5], nullptr, 10);
            if (t > 0 && t < 86400) c->timeout = static_cast<int>(t);
        }
        break;
    }
    std::fclose(f);
}

// ---- connecting and the login dialogue ----

void after_syst(FtpClientSession* c, int code, const char* text);
void after_feat(FtpClientSession* c, int code, const char* text);

void send_syst(FtpClientSession* c) {
    ftp_send(c, "SYST\r");
    ftp_await(c, after_syst);
}

void after_acct(FtpClientSession* c, int, const char*) {
    send_syst(c);
}

void account_answer(FtpClientSession* c, const char* line) {
    ftp_send(c, "ACCT %s\r", line);
    ftp_await(c, after_acct);
}

void after_pass(FtpClientSession* c, int code, const char*) {
    if (code != 230 && code != 332) return;
    if (c->account[0]) {
        ftp_send(c, "ACCT %s\r", c->account);
        ftp_await(c, after_acct);
    } else if (code == 332) {
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 5);
        c->input = account_answer;
    } else {
        send_syst(c);
    }
}

void password_answer(FtpClientSession* c, const char* line) {
    ftp_send(c, "PASS %s\r", line);
    ftp_await(c, after_pass);
}

void after_user(FtpClientSession* c, int code, const char*) {
    if (code < 300 || code > 399) return;
    if (c->password[0]) {
        ftp_send(c, "PASS %s\r", c->password);
        ftp_await(c, after_pass);
        return;
    }
    txt_printf(sess_out(c->session), TXT_PASSWORD_PROMPT);
    c->input = password_answer;
}

void user_answer(FtpClientSession* c, const char* line) {
    ftp_send(c, "USER %s\r", line);
    ftp_await(c, after_user);
}

void after_syst(FtpClientSession* c, int code, const char* text) {
    if (c->verbose >= 1) {
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 6);
        const char* rest = std::strlen(text) > 4 ? text + 4 : "";
        if (code == 215 && *rest)
            out_puts(sess_out(c->session), rest);
        else
            txt_printf(sess_out(c->session), FTP_TEXT_BASE + 7);
        out_putc(sess_out(c->session), '\r');
    }
    ftp_send(c, "FEAT\r");
    c->feat_seen = false;
    ftp_await(c, after_feat);
}

void after_type_i(FtpClientSession*, int, const char*) {}

// Servers begin in ASCII type, the client in binary: the server is told,
// so that no file is changed on the way by a type nobody asked for.
void after_feat(FtpClientSession* c, int, const char*) {
    c->ascii = false;
    ftp_send(c, "TYPE I\r");
    ftp_await(c, after_type_i);
}

void greeting_wait(FtpClientSession* c) {
    bool final = false;
    int code;
    while ((code = ftp_read_reply(c, &final)) >= 0) {
        c->activity_ms = now_ms();
        if (c->verbose >= 2) show_reply(c, code, c->reply);
        if (!final || code != 220) continue;
        // Lines typed while the connection was made are not commands for it
        // (nor shown: they may be the answers to the prompts that follow).
        while (sess_getline(c->session) >= 0) {
        }
        c->state = FTPC_READY;
        c->wait = nullptr;
        if (c->user[0]) {
            ftp_login(c);
        } else {
            txt_printf(sess_out(c->session), TXT_USERNAME_PROMPT);
            c->input = user_answer;
        }
        return;
    }
    if (elapsed(c->activity_ms, ftp_timeout_ms(c))) {
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 52);
        ftp_disconnect(c);
        ftp_prompt(sess_out(c->session));
    }
}

void connect_wait(FtpClientSession* c) {
    int ls = poll_link_state(stream_poll(&c->ctrl));
    if (ls == LS_CONNECTED) {
        c->state = FTPC_CONNECTED;
        if (c->verbose >= 2) txt_printf(sess_out(c->session), TXT_CONNECTED, c->host);
        c->activity_ms = now_ms();
        c->wait = greeting_wait;
        return;
    }
    if (elapsed(c->opened_ms, ftp_timeout_ms(c))) {
        txt_printf(sess_out(c->session), TXT_CONNECT_TIMEOUT);
        ftp_disconnect(c);
        ftp_prompt(sess_out(c->session));
    }
}

void connect_to(FtpClientSession* c) {
    SockAddr far{};
    sock_addr_set_ipv4(&far, c->server_addr, c->port);
    int kind = SK_TCP;
    int h = stream_tcp_open(nullptr, &far, nullptr, &kind);
    if (h < 0) {
        txt_printf(sess_out(c->session), TXT_BUSY);
        c->state = FTPC_CLOSED;
        ftp_prompt(sess_out(c->session));
        return;
    }
    char name[40];
    std::snprintf(name, sizeof name, "%s:%u", net_ntoa(c->server_addr), c->port);
    stream_open(&c->ctrl, kind, h, name, 2);
    c->state = FTPC_CONNECTING;
    c->opened_ms = now_ms();
    c->multi_code = 0;
    c->cut = false;
    c->reply_pos = 0;
    txt_printf(sess_out(c->session), TXT_TRYING, name);
    c->wait = connect_wait;
}

void resolve_wait(FtpClientSession* c) {
    int32_t addr = dns_resolve(c->host);
    if (addr == 0 && !elapsed(c->opened_ms, RESOLVE_MS)) return;
    c->wait = nullptr;
    if (addr == 0 || addr == -1) {
        c->state = FTPC_CLOSED;
        txt_printf(sess_out(c->session), TXT_UNKNOWN_HOST, c->host);
        ftp_prompt(sess_out(c->session));
        return;
    }
    c->server_addr = static_cast<uint32_t>(addr);
    connect_to(c);
}

// ---- waiting for replies ----

// Lines of the FEAT answer name the features the server has.
void feat_line(FtpClientSession* c, int code, bool final) {
    if (!c->cont || c->cont != after_feat) return;
    if (code == 211 && !final && !c->feat_seen) {
        c->features = 0;
        c->feat_seen = true;
        return;
    }
    if (code != 0 || !c->feat_seen) return;
    const char* p = util_skip_space(c->reply);
    char name[32];
    std::snprintf(name, sizeof name, "%s", p);
    util_rtrim(name);
    if (strcasecmp(name, "MDTM") == 0) c->features |= FTPF_MDTM;
    if (strcasecmp(name, "SIZE") == 0) c->features |= FTPF_SIZE;
    if (strcasecmp(name, "MFMT") == 0) c->features |= FTPF_MFMT;
    if (strcasecmp(name, "REST STREAM") == 0) c->features |= FTPF_REST;
}

void reply_wait(FtpClientSession* c) {
    bool final = false;
    int code;
    while ((code = ftp_read_reply(c, &final)) >= 0) {
        c->activity_ms = now_ms();
        feat_line(c, code, final);
        show_reply(c, code, c->reply);
        if (!final) continue;
        c->last_code = code;
        c->wait = nullptr;
        FtpReplyStep k = c->cont;
        c->cont = nullptr;
        if (k) k(c, code, c->reply);
        if (!c->wait && !c->input && !c->pump) {
            ftp_prompt(sess_out(c->session));
            c->list_file = false;
        }
        return;
    }
}

// ---- keepalives and the script ----

void keepalive(FtpClientSession* c) {
    if (!c->keepalive || c->state != FTPC_READY ||
        !elapsed(c->last_sent_ms, static_cast<uint32_t>(c->keep_interval) * 1000u))
        return;
    if (c->wait && !c->pump) return;
    if (c->verbose >= 2) out_puts(sess_out(c->session), "Keepalive\r");
    bool idle = !c->wait;
    ftp_send(c, "NOOP\r");
    if (idle) ftp_await(c, nullptr);
}

bool script_line(FtpClientSession* c) {
    char line[FTPC_LINE_MAX + 1];
    if (!util_read_line(line, sizeof line, c->script)) {
        util_fclose(&c->script);
        return false;
    }
    util_rtrim(line);
    // Shown and logged as a typed line is: a console watching the session
    // sees what the user sees.
    char shown[SESS_LINE_SIZE];
    const char* text = ftp_shown_line(line, shown, sizeof shown);
    if (sess_ansi_on(c->session)) out_set_colour(sess_out(c->session), SCRIPT_COLOUR);
    out_printf(sess_out(c->session), "%s", text);
    if (sess_ansi_on(c->session)) out_set_colour(sess_out(c->session), TEXT_COLOUR);
    out_putc(sess_out(c->session), '\r');
    sess_logf(c->session, "U  %s", text);
    ftp_line(c, line);
    return true;
}

int ftp_poll(Session*, void* data) {
    FtpClientSession* c = static_cast<FtpClientSession*>(data);
    if (c->state != FTPC_CLOSED && c->state != FTPC_RESOLVING) {
        int ls = poll_link_state(stream_poll(&c->ctrl));
        if (ls != LS_CONNECTING && ls != LS_CONNECTED) {
            txt_printf(sess_out(c->session), TXT_CONNECTION_FAILURE);
            ftp_transfer_free(c);
            stream_close(&c->ctrl);
            c->state = FTPC_CLOSED;
            c->wait = nullptr;
            c->cont = nullptr;
            c->input = nullptr;
            ftp_prompt(sess_out(c->session));
        }
    }
    if (c->pump) c->pump(c);
    if (c->wait) {
        c->wait(c);
    } else if (c->state == FTPC_READY) {
        bool final;
        int code;
        while ((code = ftp_read_reply(c, &final)) >= 0)
            show_reply(c, code, c->reply);
    }
    keepalive(c);
    if (c->script && !c->wait && !c->input && !c->pump) {
        script_line(c);
    } else if (sess_getline(c->session) >= 0) {
        FtpInputStep answer = c->input;
        c->input = nullptr;
        if (answer) {
            answer(c, c->session->line);
        } else {
            sess_log_input(c->session);
            ftp_line(c, c->session->line);
        }
    }
    out_flush(sess_out(c->session));
    return c->leaving ? SESS_POLL_DONE : SESS_POLL_KEEP;
}

// A console watching the session and the log see no password: neither the
// answer to the password prompt, nor a line typed ahead of it (while the
// connection is made, before the prompts for the name and the password,
// or while the answer to USER that asks for it is awaited), nor one given
// with USER or QUOTE.
const char* shown_to_console(const Session* s, const char* line, char* out, size_t size) {
    const auto* c = static_cast<const FtpClientSession*>(s->app_data);
    bool ahead = c && (c->state == FTPC_RESOLVING || c->state == FTPC_CONNECTING ||
                       c->state == FTPC_CONNECTED || (c->cont == after_user && !c->password[0]));
    if (c && (c->input == password_answer || ahead)) {
        std::snprintf(out, size, "****");
        return out;
    }
    return ftp_shown_line(line, out, size);
}

void ftp_close(void* data) {
    FtpClientSession* c = static_cast<FtpClientSession*>(data);
    if (!c) return;
    ftp_transfer_free(c);
    util_fclose(&c->script);
    stream_hang_up(&c->ctrl);
}
} // namespace

void ftp_login(FtpClientSession* c) {
    ftp_send(c, "USER %s\r", c->user);
    ftp_await(c, after_user);
}

void ftp_send(FtpClientSession* c, const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (c->verbose >= 3) {
        bool colour = sess_ansi_on(c->session);
        if (colour) out_set_colour(sess_out(c->session), SENT_COLOUR);
        // A password is never shown.
        if (ftp_pass_word(text))
            out_puts(sess_out(c->session), "--> PASS ****\r");
        else
            out_printf(sess_out(c->session), "--> %s", text);
        if (colour) out_set_colour(sess_out(c->session), TEXT_COLOUR);
    }
    stream_puts(text, &c->ctrl);
    stream_flush(&c->ctrl);
    c->last_sent_ms = now_ms();
}

void ftp_await(FtpClientSession* c, FtpReplyStep cont) {
    c->cont = cont;
    c->wait = reply_wait;
}

void ftp_prompt(Out* os) {
    out_puts_colour(os, COL_PROMPT, "FTP> ");
    out_flush(os);
}

void ftp_disconnect(FtpClientSession* c) {
    ftp_transfer_free(c);
    stream_hang_up(&c->ctrl);
    c->state = FTPC_CLOSED;
    c->wait = nullptr;
    c->cont = nullptr;
    c->input = nullptr;
    txt_printf(sess_out(c->session), TXT_CONNECTION_CLOSED);
}

uint32_t ftp_timeout_ms(const FtpClientSession* c) {
    return static_cast<uint32_t>(c->timeout > 0 ? c->timeout : DEFAULT_TIMEOUT_S) * 1000u;
}

int ftp_read_reply(FtpClientSession* c, bool* final) {
    *final = false;
    int n = stream_gets(&c->ctrl, c->reply, &c->reply_pos);
    if (n < 0) return -1;
    bool remainder = c->cut;
    c->cut = n == STREAM_LINE_MAX;
    // The rest of a line too long to keep is text, whatever it begins with.
    if (remainder) return 0;
    return ftp_reply_line(c->reply, &c->multi_code, final);
}

void ftp_start_open(FtpClientSession* c, int argc, char** argv) {
    if (std::strlen(argv[0]) > FTPC_HOST_MAX) {
        txt_printf(sess_out(c->session), TXT_ARGUMENT_LENGTH);
        ftp_prompt(sess_out(c->session));
        return;
    }
    c->user[0] = c->password[0] = c->account[0] = 0;
    c->timeout = c->timeout_default;
    c->features = FTPF_ALL;
    std::snprintf(c->host, sizeof c->host, "%s", argv[0]);
    c->port = 21;
    bool port_given = false;
    if (argc > 1) {
        long p = std::strtol(argv[1], nullptr, 10);
        if (p > 0 && p < 65536) {
            c->port = static_cast<uint16_t>(p);
            port_given = true;
        }
    }
    read_host_file(c, port_given);
    c->opened_ms = now_ms();
    int32_t addr = dns_resolve(c->host);
    if (addr == -1) {
        txt_printf(sess_out(c->session), TXT_UNKNOWN_HOST, c->host);
        ftp_prompt(sess_out(c->session));
        return;
    }
    if (addr == 0) {
        c->state = FTPC_RESOLVING;
        txt_printf(sess_out(c->session), TXT_RESOLVING, c->host);
        c->wait = resolve_wait;
        return;
    }
    c->server_addr = static_cast<uint32_t>(addr);
    connect_to(c);
}

int ftp_cmd_ftp(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    FtpClientSession* c = mem_new<FtpClientSession>();
    if (!c) {
        txt_printf(ctx.out, TXT_BUSY);
        return 0;
    }
    sess_app_end(s);
    c->session = s;
    s->app_data = c;
    s->poll_hook = ftp_poll;
    s->close_hook = ftp_close;
    s->input_shown = shown_to_console;
    s->kind = KD_FTPC;
    s->flags |= SF_RETURN_TO_NODE;
    client_spool_dir(c->local_dir, sizeof c->local_dir);
    c->verbose = 2;
    c->bar = true;
    c->sendport = true;
    c->prompting = true;
    c->hash_unit = 1024;
    c->keep_interval = KEEPALIVE_S;
    c->timeout_default = c->timeout = DEFAULT_TIMEOUT_S;
    if (argc > 1) {
        ftp_start_open(c, argc - 1, argv + 1);
    } else {
        txt_printf(ctx.out, FTP_TEXT_BASE);
        ftp_prompt(ctx.out);
    }
    return 0;
}
