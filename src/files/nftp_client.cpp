// The NFTP client and the nftp, getfile and putfile commands: the user's
// session reaches another node's command shell (a NET/ROM circuit, or TCP
// to a dotted address), asks it for its NFTP server and from the "220"
// banner on speaks NFTP, counting every transfer to exactly its announced
// bytes, also when it is aborted or a local file fails.
#include <cctype>
#include "base/command.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <strings.h>

#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "files/client_common.h"
#include "files/dos.h"
#include "files/dos_texts.h"
#include "files/ftp_client.h"
#include "files/ftp_common.h"
#include "files/ftp_texts.h"
#include "files/nftp.h"
#include "net/net.h"
#include "platform/platform.h"
#include "session/command.h"

namespace {
// A node's callsign or alias, or a dotted address (up to 15 characters).
constexpr int TARGET_MAX = 15;
constexpr int TELNET_PORT = 23;
constexpr unsigned HASH_UNIT = 256;
constexpr long long UPLOAD_HASH = 1000;

enum { NC_CLOSED = 0, NC_CONNECTING = 1, NC_CONNECTED = 2, NC_READY = 3 };

struct NftpClient;
using Step = void (*)(NftpClient* c);
using ReplyStep = void (*)(NftpClient* c, int code, const char* text);
using InputStep = void (*)(NftpClient* c, const char* line);

struct NftpClient {
    Session* session;
    char target[TARGET_MAX + 1];
    uint8_t state;
    char reply[STREAM_LINE_MAX + 1];
    int32_t reply_pos;
    int multi_code;
    char local_dir[FTPC_PATH_SIZE];
    char local_path[FTPC_PATH_SIZE];
    char remote_name[FTPC_PATH_SIZE];
    FILE* file;
    long long announced, count;
    bool ascii;
    int verbose;
    bool hash;
    unsigned hash_unit;
    bool tcp_login;
    bool to_screen;   // a listing or view: the data is shown
    bool discarding;  // aborted or failed: the data is counted and dropped
    bool abort_reply; // the ABOR's own answer follows the transfer's
    bool skip_lf;     // the LF behind a "150" line on TCP is no data
    int held;         // an upload byte the stream did not take, -1 none
    long long next_progress;
    time_t started_s;
    uint32_t started_ms;
    time_t last_data; // when the transfer's bytes last arrived
    Step wait;
    ReplyStep cont;
    InputStep input;
    Mbuf* queued; // lines run once the connection is ready (getfile, putfile)
    bool leaving;
};

using Row = ClientRow<NftpClient>;
extern const Row k_rows[];

Stream* link_of(NftpClient* c) {
    return &c->session->downlink;
}

void prompt(Out* os) {
    out_puts_colour(os, COL_PROMPT, "NFTP> ");
    out_flush(os);
}

void send_line(NftpClient* c, const char* format, ...) __attribute__((format(printf, 2, 3)));
void send_line(NftpClient* c, const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (c->verbose >= 3) {
        if (ftp_pass_word(text))
            out_puts_colour(sess_out(c->session), COL_INFO, "--> PASS ****\r");
        else
            out_printf_colour(sess_out(c->session), COL_INFO, "--> %s", text);
    }
    stream_puts(text, link_of(c));
    stream_flush(link_of(c));
}

void reply_wait(NftpClient* c);

void await(NftpClient* c, ReplyStep cont) {
    c->cont = cont;
    c->wait = reply_wait;
}

void show_reply(NftpClient* c, int code) {
    int shown = code ? code : c->multi_code;
    if (c->verbose > 1 || shown == 331 || shown >= 400)
        out_printf(sess_out(c->session), "%s\r", c->reply);
}

// One line from the server: its code (0 text), -1 when none is complete.
int read_reply(NftpClient* c, bool* final) {
    *final = false;
    int n = stream_gets(link_of(c), c->reply, &c->reply_pos);
    if (n < 0) return -1;
    return ftp_reply_line(c->reply, &c->multi_code, final);
}

void disconnect(NftpClient* c) {
    util_fclose(&c->file);
    Stream* s = link_of(c);
    stream_hang_up(s);
    c->state = NC_CLOSED;
    c->wait = nullptr;
    c->cont = nullptr;
    c->input = nullptr;
    txt_printf(sess_out(c->session), TXT_CONNECTION_CLOSED);
}

void run_line(NftpClient* c, char* line);

// The connection is gone: said once, and the client is back at its prompt.
void connection_failed(NftpClient* c) {
    txt_printf(sess_out(c->session), TXT_CONNECTION_FAILURE);
    util_fclose(&c->file);
    stream_close(link_of(c));
    c->state = NC_CLOSED;
    c->wait = nullptr;
    c->cont = nullptr;
    c->input = nullptr;
    mbuf_free_chain(&c->queued);
    prompt(sess_out(c->session));
}

// A receiving circuit has nothing outstanding, so no timer of its own
// notices a sender that has vanished. A live sender's next frame comes
// within the time the circuit gives a frame to be answered (every try of
// it): no byte for longer than that is taken as a lost connection.
bool sender_silent(NftpClient* c) {
    if (link_of(c)->kind != SK_L4) return false;
    long limit = static_cast<long>(g_cfg.l4_timeout) * (g_cfg.l4_retries + 1);
    return limit > 0 && plat_time_now() - c->last_data > limit;
}

// A queued line (getfile, putfile) once nothing is awaited.
bool run_queued(NftpClient* c) {
    Mbuf* b = static_cast<Mbuf*>(list_pop(&c->queued));
    if (!b) return false;
    char line[FTPC_LINE_MAX + 1];
    std::snprintf(line, sizeof line, "%s", reinterpret_cast<const char*>(b->data));
    mbuf_free(b);
    out_printf(sess_out(c->session), "%s\r", line);
    char shown[SESS_LINE_SIZE];
    ftp_log_text(line, shown, sizeof shown);
    sess_logf(c->session, "U  %s", shown);
    run_line(c, line);
    return true;
}

void reply_wait(NftpClient* c) {
    bool final = false;
    int code;
    while ((code = read_reply(c, &final)) >= 0) {
        show_reply(c, code);
        if (!final) continue;
        c->wait = nullptr;
        ReplyStep k = c->cont;
        c->cont = nullptr;
        if (k) k(c, code, c->reply);
        if (!c->wait && !c->input) prompt(sess_out(c->session));
        return;
    }
}

// ---- connecting ----

bool unsupported(const char* line) {
    char lower[STREAM_LINE_MAX + 1];
    std::snprintf(lower, sizeof lower, "%s", line);
    util_strlwr(lower);
    for (const char* word : {"unknown", "invalid", "no command", "error", "huh?"})
        if (std::strstr(lower, word)) return true;
    return false;
}

void banner_wait(NftpClient* c) {
    bool final;
    while (read_reply(c, &final) >= 0) {
        out_printf(sess_out(c->session), "%s\r", c->reply);
        if (std::strncmp(c->reply, "220 ", 4) == 0) {
            c->state = NC_READY;
            c->multi_code = 0;
            c->wait = nullptr;
            if (!run_queued(c)) prompt(sess_out(c->session));
            return;
        }
        if (unsupported(c->reply)) {
            out_printf_colour(sess_out(c->session), COL_ERROR, "Node '%s' doesn't support NFTP!\r",
                              c->target);
            disconnect(c);
            mbuf_free_chain(&c->queued);
            prompt(sess_out(c->session));
            return;
        }
    }
}

void connection_wait(NftpClient* c) {
    if (poll_link_state(stream_poll(link_of(c))) != LS_CONNECTED) return;
    c->state = NC_CONNECTED;
    txt_printf(sess_out(c->session), TXT_CONNECTED, c->target);
    if (c->tcp_login) send_line(c, "%s\r", util_call_base(g_nodecall));
    send_line(c, "NFTP %s\r", c->target);
    c->wait = banner_wait;
}

void connect(NftpClient* c) {
    Session* s = c->session;
    c->reply_pos = 0;
    c->multi_code = 0;
    if (net_is_dotted_quad(c->target)) {
        SockAddr far{};
        sock_addr_set_ipv4(&far, ip_aton(c->target), TELNET_PORT);
        int kind = SK_TCP;
        int h = stream_tcp_open(nullptr, &far, nullptr, &kind);
        if (h < 0) {
            txt_printf(sess_out(c->session), TXT_BUSY);
            prompt(sess_out(c->session));
            return;
        }
        stream_open(&s->downlink, kind, h, c->target, 0);
        c->tcp_login = true;
        txt_printf(sess_out(c->session), TXT_TRYING, c->target);
    } else if (sess_connect_node(s, c->target, 0) < 0) {
        prompt(sess_out(c->session));
        return;
    }
    c->state = NC_CONNECTING;
    c->wait = connection_wait;
}

// ---- transfers ----

void after_transfer(NftpClient* c, int code, const char*) {
    client_statistics(sess_out(c->session), c->count, c->started_s, c->started_ms, code == 226);
    if (c->abort_reply) {
        // The transfer's own end has come: the abort's answer follows.
        c->abort_reply = false;
        await(c, nullptr);
    }
}

void start_clock(NftpClient* c) {
    c->started_s = plat_time_now();
    c->started_ms = plat_tick_ms();
    c->count = 0;
}

// Takes announced bytes off the link: into the file, onto the screen, or
// nowhere once the transfer was aborted; the rest of a buffer stays for
// the reply lines.
void receive_pump(NftpClient* c) {
    Stream* s = link_of(c);
    while (c->count < c->announced) {
        Mbuf* b = s->input && s->input->count > 0 ? static_cast<Mbuf*>(list_pop(&s->input))
                                                  : stream_recv(s);
        if (!b) break;
        c->last_data = plat_time_now();
        int i = 0;
        if (c->skip_lf && b->count > 0) {
            c->skip_lf = false;
            if (b->data[0] == '\n') i = 1;
        }
        for (; i < b->count && c->count < c->announced; i++) {
            int ch = b->data[i];
            c->count++;
            if (c->discarding) continue;
            if (c->to_screen) {
                out_putc(sess_out(c->session), ch > 127 ? '.' : ch);
            } else if (std::fputc(ch, c->file) == EOF) {
                util_fclose(&c->file);
                txt_printf(sess_out(c->session), FTP_TEXT_BASE + 17);
                c->discarding = true;
            } else if (c->hash && c->count % c->hash_unit == 0) {
                out_putc(sess_out(c->session), '#');
            }
        }
        if (i < b->count) {
            b->data += i;
            b->count -= i;
            list_push_front(&s->input, b);
        } else {
            mbuf_free(b);
        }
    }
    if (c->count < c->announced) {
        if (sender_silent(c)) connection_failed(c);
        return;
    }
    if (c->hash && !c->to_screen) out_putc(sess_out(c->session), '\r');
    if (c->to_screen) out_putc(sess_out(c->session), '\r');
    if (c->file) {
        util_fclose(&c->file);
        out_printf_colour(sess_out(c->session), COL_INFO, "%lld bytes rcvd ok\r", c->count);
    }
    await(c, after_transfer);
}

// "150 OK N": the count after "150 OK ".
long long announced_count(const char* text) {
    return std::strlen(text) > 7 ? std::strtoll(text + 7, nullptr, 10) : 0;
}

void data_start(NftpClient* c, int code, const char* text) {
    if (code != 150) return;
    c->announced = announced_count(text);
    if (c->announced <= 0) {
        out_puts_colour(sess_out(c->session), COL_ERROR, "File size mismatch\r");
        await(c, nullptr);
        return;
    }
    c->discarding = false;
    c->skip_lf = stream_is_tcp(link_of(c)->kind) && link_of(c)->after_cr;
    start_clock(c);
    c->last_data = c->started_s;
    if (!c->to_screen) {
        c->file = std::fopen(c->local_path, "wb");
        if (!c->file) {
            txt_printf(sess_out(c->session), FTP_TEXT_BASE + 55, c->local_path);
            c->discarding = true;
        } else {
            txt_printf(sess_out(c->session), FTP_TEXT_BASE + 56, c->local_path);
        }
    }
    c->wait = receive_pump;
}

void send_pump(NftpClient* c) {
    Stream* s = link_of(c);
    long long step = c->announced >= 200020 ? c->announced / 20 : 10000;
    while (c->count < c->announced && (stream_poll(s) & SP_ROOM)) {
        if (c->held < 0) {
            int ch = c->file ? std::fgetc(c->file) : EOF;
            // A file that shrank is made up to the announced count, so the
            // server is not left waiting; the transfer counts as failed.
            if (ch == EOF) {
                util_fclose(&c->file);
                ch = 0;
                c->discarding = true;
            }
            c->held = ch;
        }
        if (stream_put_byte(c->held, s) < 0) break;
        c->held = -1;
        c->count++;
        if (c->hash && c->count % UPLOAD_HASH == 0) out_putc(sess_out(c->session), '#');
        if (c->count >= c->next_progress) {
            c->next_progress += step;
            time_t secs = plat_time_now() - c->started_s;
            if (c->hash) out_putc(sess_out(c->session), '\r');
            out_printf_colour(sess_out(c->session), COL_INFO,
                              "Sent %lld of %lld bytes (%lld%%) %lld bytes/sec\r", c->count,
                              c->announced, c->count * 100 / (c->announced + 1),
                              c->count / (static_cast<long long>(secs) + 1));
        }
    }
    stream_flush(s);
    if (c->count < c->announced) return;
    util_fclose(&c->file);
    if (c->hash) out_putc(sess_out(c->session), '\r');
    if (c->discarding) txt_printf(sess_out(c->session), FTP_TEXT_BASE + 14);
    await(c, after_transfer);
}

void upload_start(NftpClient* c, int code, const char* text) {
    if (code != 150) {
        util_fclose(&c->file);
        return;
    }
    c->announced = announced_count(text);
    if (c->announced <= 0 || !c->file) {
        util_fclose(&c->file);
        out_puts_colour(sess_out(c->session), COL_ERROR, "filesize mismatch or can't open file\r");
        return;
    }
    txt_printf(sess_out(c->session), FTP_TEXT_BASE + 57);
    start_clock(c);
    c->held = -1;
    c->discarding = false;
    c->next_progress = 0;
    c->wait = send_pump;
}

// ---- commands ----

void show_text_after_code(NftpClient* c, int, const char* text) {
    if (std::strlen(text) > 4) out_printf(sess_out(c->session), "%s\r", text + 4);
}

void done(NftpClient*, int, const char*) {}

int exchange(NftpClient* c, ReplyStep cont, const char* word, int first, int argc, char** argv) {
    char arg[CMD_LINE_MAX] = "";
    if (first < argc) cmd_join_words(arg, sizeof arg, first, argc, argv);
    if (arg[0])
        send_line(c, "%s %s\r", word, arg);
    else
        send_line(c, "%s\r", word);
    await(c, cont);
    return 1;
}

int c_help(NftpClient* c, int argc, char** argv) {
    client_help(sess_out(c->session), k_rows, argc, argv);
    return 0;
}

int c_abort(NftpClient* c, int, char**) {
    if (c->wait != receive_pump) return 0;
    txt_printf(sess_out(c->session), FTP_TEXT_BASE + 22);
    send_line(c, "ABOR\r");
    util_fclose(&c->file);
    c->discarding = true;
    c->abort_reply = true;
    return 1;
}

void after_type(NftpClient* c, int code, const char*) {
    if (code != 200) c->ascii = false;
    txt_printf(sess_out(c->session), FTP_TEXT_BASE + 58, c->ascii ? "ASCII" : "binary");
}

int c_type(NftpClient* c, int, char** argv) {
    c->ascii = strncasecmp(argv[0], "as", 2) == 0;
    send_line(c, "TYPE %c\r", c->ascii ? 'A' : 'I');
    await(c, after_type);
    return 1;
}

int c_bye(NftpClient* c, int, char**) {
    c->leaving = true;
    return 1;
}

int c_cd(NftpClient* c, int argc, char** argv) {
    return exchange(c, show_text_after_code, "CWD", 1, argc, argv);
}

int c_cdup(NftpClient* c, int, char**) {
    return exchange(c, show_text_after_code, "CDUP", 1, 0, nullptr);
}

int c_close(NftpClient* c, int, char**) {
    disconnect(c);
    return 0;
}

int c_simple(NftpClient* c, int argc, char** argv) {
    static constexpr struct {
        const char* row;
        const char* word;
    } WORDS[] = {{"delete", "DELE"}, {"mkdir", "MKD"}, {"rmdir", "RMD"}, {"pwd", "PWD"}};
    for (const auto& w : WORDS)
        if (strncasecmp(w.row, argv[0], std::strlen(argv[0])) == 0)
            return exchange(c, done, w.word, 1, argc, argv);
    return 0;
}

int c_list(NftpClient* c, int argc, char** argv) {
    c->to_screen = true;
    const char* word = (argv[0][0] == 'n' || argv[0][0] == 'N') ? "NLST" : "LIST";
    return exchange(c, data_start, word, 1, argc, argv);
}

int c_get(NftpClient* c, int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (std::strlen(argv[i]) > FTPC_PATH_SIZE - 1) {
            txt_printf(sess_out(c->session), TXT_ARGUMENT_LENGTH);
            return 0;
        }
    c->to_screen = strncasecmp(argv[0], "vi", 2) == 0;
    if (!c->to_screen) {
        if (argc > 2) {
            if (!dos_resolve_words(sess_out(c->session), c->local_dir, 2, 3, argv, c->local_path,
                                   sizeof c->local_path))
                return 0;
        } else {
            DosParts p{};
            dos_split_path(argv[1], &p);
            char name[DOS_PATH_SIZE];
            if (!dos_base_name(p, name, sizeof name) || !name[0] ||
                !dos_make_path(c->local_path, sizeof c->local_path, c->local_dir, name, "")) {
                txt_printf(sess_out(c->session), TXT_ARGUMENT_LENGTH);
                return 0;
            }
        }
    }
    txt_printf(sess_out(c->session), FTP_TEXT_BASE + 24);
    send_line(c, "RETR %s\r", argv[1]);
    await(c, data_start);
    return 1;
}

int c_hash(NftpClient* c, int argc, char** argv) {
    client_toggle(sess_out(c->session), &c->hash, argc, argv, FTP_TEXT_BASE + 35);
    return 0;
}

int c_lcd(NftpClient* c, int argc, char** argv) {
    client_lcd(sess_out(c->session), c->local_dir, sizeof c->local_dir, argc, argv);
    return 0;
}

int c_local(NftpClient* c, int argc, char** argv) {
    static constexpr struct {
        const char* row;
        void (*worker)(Out*, const char*, int, char**);
    } WORKERS[] = {{"ldel", dos_del},     {"ldir", dos_dir}, {"lmkdir", dos_mkdir},
                   {"lrmdir", dos_rmdir}, {"lren", dos_ren}, {"lview", dos_type}};
    bool ambiguous = false;
    const Row* row = client_find_row(k_rows, argv[0], &ambiguous);
    for (const auto& w : WORKERS)
        if (row && std::strcmp(w.row, row->name) == 0)
            w.worker(sess_out(c->session), c->local_dir, argc, argv);
    return 0;
}

int c_lpwd(NftpClient* c, int, char**) {
    txt_printf(sess_out(c->session), FTP_TEXT_BASE + 26, c->local_dir);
    return 0;
}

void after_mdtm(NftpClient* c, int code, const char* text) {
    if (code == 213) client_show_modtime(sess_out(c->session), text);
}

int c_modtime(NftpClient* c, int argc, char** argv) {
    return exchange(c, after_mdtm, "MDTM", 1, argc, argv);
}

int c_open(NftpClient* c, int, char** argv) {
    if (c->state != NC_CLOSED) {
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 27);
        return 0;
    }
    if (std::strlen(argv[1]) > TARGET_MAX) {
        txt_printf(sess_out(c->session), TXT_ARGUMENT_LENGTH);
        return 0;
    }
    std::snprintf(c->target, sizeof c->target, "%s", argv[1]);
    connect(c);
    return 1;
}

// put and send: the local file is opened before STOR names its size, so
// the count sent is the count the server waits for.
int c_put(NftpClient* c, int argc, char** argv) {
    if (!dos_resolve_words(sess_out(c->session), c->local_dir, 1, 2, argv, c->local_path,
                           sizeof c->local_path))
        return 0;
    PlatFileInfo info{};
    if (plat_file_info(c->local_path, &info) != 0 || !info.regular) {
        txt_printf(sess_out(c->session), TXT_NOT_FOUND, c->local_path);
        return 0;
    }
    c->file = plat_fopen_regular(c->local_path, &info);
    if (!c->file) {
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 55, c->local_path);
        return 0;
    }
    char remote[DOS_PATH_SIZE];
    if (argc > 2) {
        std::snprintf(remote, sizeof remote, "%s", argv[2]);
    } else {
        DosParts p{};
        dos_split_path(c->local_path, &p);
        dos_base_name(p, remote, sizeof remote);
    }
    send_line(c, "STOR %lld %s\r", info.size, remote);
    await(c, upload_start);
    return 1;
}

void after_rest(NftpClient* c, int code, const char*) {
    txt_printf(sess_out(c->session), code == 350 ? FTP_TEXT_BASE + 12 : FTP_TEXT_BASE + 11);
}

int c_restart(NftpClient* c, int, char** argv) {
    if (c->ascii) txt_printf(sess_out(c->session), FTP_TEXT_BASE + 28);
    send_line(c, "REST %s\r", argv[1]);
    await(c, after_rest);
    return 1;
}

void after_rnto(NftpClient* c, int code, const char*) {
    if (code == 250)
        txt_printf(sess_out(c->session), DOS_TEXT_BASE + 14, 1);
    else if (c->verbose == 0)
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 32);
}

void after_rnfr(NftpClient* c, int code, const char*) {
    if (code != 350) {
        if (c->verbose == 0) txt_printf(sess_out(c->session), FTP_TEXT_BASE + 32);
        return;
    }
    send_line(c, "RNTO %s\r", c->remote_name);
    await(c, after_rnto);
}

int c_rename(NftpClient* c, int, char** argv) {
    std::snprintf(c->remote_name, sizeof c->remote_name, "%s", argv[2]);
    send_line(c, "RNFR %s\r", argv[1]);
    await(c, after_rnfr);
    return 1;
}

int c_status(NftpClient* c, int, char**) {
    Out* os = sess_out(c->session);
    switch (c->state) {
    case NC_CLOSED:
        txt_printf(os, TXT_NOT_CONNECTED);
        break;
    case NC_CONNECTING:
        txt_printf(os, TXT_CONNECTING, c->target);
        break;
    case NC_CONNECTED:
        txt_printf(os, TXT_CONNECTED, c->target);
        txt_printf(os, FTP_TEXT_BASE + 2);
        break;
    default: {
        char name[32];
        std::snprintf(name, sizeof name, "NFTP @ %s", c->target);
        txt_printf(os, TXT_CONNECTED, name);
        break;
    }
    }
    txt_printf(os, FTP_TEXT_BASE + 26, c->local_dir);
    txt_printf(os, FTP_TEXT_BASE + 50, c->ascii ? "ASCII" : "BINARY");
    client_hash_line(os, c->hash, c->hash_unit, sess_language(c->session));
    txt_printf(os, FTP_TEXT_BASE + 51, c->verbose, client_verbosity_name(c->verbose));
    return 0;
}

void password_answer(NftpClient* c, const char* line) {
    send_line(c, "PASS %s\r", line);
    await(c, done);
}

void after_user(NftpClient* c, int code, const char*) {
    if (code != 331) return;
    txt_printf(sess_out(c->session), TXT_PASSWORD_PROMPT);
    c->input = password_answer;
}

int c_user(NftpClient* c, int, char** argv) {
    send_line(c, "USER %s\r", argv[1]);
    await(c, after_user);
    return 1;
}

int c_verbose(NftpClient* c, int argc, char** argv) {
    client_verbose(sess_out(c->session), &c->verbose, argc, argv);
    return 0;
}

// clang-format off
const Row k_rows[] = {
    {"?", 1, false, c_help, "Display local cmd help", "? [command]"},
    {"abort", 1, true, c_abort, "Abort up/download", "AB[ort]"},
    {"ascii", 1, true, c_type, "Set ASCII transfer type", "AS[cii]"},
    {"binary", 1, true, c_type, "Set binary transfer type", "BI[nary]"},
    {"bye", 1, false, c_bye, "Close NFTP session & exit NFTP", "BY[e]"},
    {"cd", 2, true, c_cd, "Change remote directory", "CD <directory>"},
    {"cdup", 1, true, c_cdup, "Change remote directory to parent", "CDU[p]"},
    {"close", 1, true, c_close, "Close connection with server", "CL[ose]"},
    {"dir", 1, true, c_list, "List files in remote directory", "DI[r] [path]"},
    {"delete", 2, true, c_simple, "Delete file from remote directory", "DE[lete] <filename>"},
    {"get", 2, true, c_get, "Download a file", "G[et] <filename>"},
    {"hash", 1, false, c_hash, "Toggle printing `#' during data transfer", "HA[sh]"},
    {"help", 1, false, c_help, "Display local cmd help", "HE[lp] [command]"},
    {"lcd", 1, false, c_lcd, "Change local directory", "LCD [dir]"},
    {"ldel", 2, false, c_local, "Delete file in local directory", "LDE[l] <filename>"},
    {"ldir", 1, false, c_local, "List files in local directory", "LDI[r] [path]"},
    {"ls", 1, true, c_list, "List files in remote directory", "LS [path]"},
    {"list", 1, true, c_list, "List files in remote directory", "LI[st] [path]"},
    {"lmkdir", 2, false, c_local, "Make a local directory", "LM[kdir] <directory>"},
    {"lpwd", 1, false, c_lpwd, "Print working directory on local machine", "LP[wd]"},
    {"lrmdir", 2, false, c_local, "Remove a local directiory", "LR[mdir] <directory>"},
    {"lren", 3, false, c_local, "Rename a file in local directory", "LREN[ame] <from> <to>"},
    {"lview", 2, false, c_local, "View a file in local directory", "LV[iew] <filename>"},
    {"mkdir", 2, true, c_simple, "Make a directory on the server", "MK[dir] <directory>"},
    {"modtime", 2, true, c_modtime, "Show last modification time of remote file", "MO[dtime] <filename>"},
    {"nlist", 1, true, c_list, "Namelist files in remote directory", "NL[ist] [path]"},
    {"open", 2, false, c_open, "Connect to server", "O[pen] <nodecall>"},
    {"put", 2, true, c_put, "Upload a file", "PU[t] <filename>"},
    {"pwd", 1, true, c_simple, "Print working directory on remote machine", "PW[d]"},
    {"quit", 1, false, c_bye, "Close NFTP session & exit NFTP", "Q[uit]"},
    {"restart", 2, true, c_restart, "Restart transfer from <count>", "RES[tart] <bytes>"},
    {"recv", 2, true, c_get, "Download a file", "REC[v] <filename>"},
    {"rename", 3, true, c_rename, "Rename a file in remote directory", "REN[ame] <from> <to>"},
    {"rmdir", 2, true, c_simple, "Remove a directory from the server", "RM[dir] <directory>"},
    {"send", 2, true, c_put, "Upload a file", "SE[nd] <filename>"},
    {"status", 1, false, c_status, "Show current status", "ST[atus]"},
    {"user", 2, true, c_user, "Log-in with your callsign", "U[ser] <callsign>"},
    {"verbose", 1, false, c_verbose, "Control verbosity level", "VE[rbose] [0-3]"},
    {"view", 2, true, c_get, "View a file on server", "VI[ew] <filename>"},
    {nullptr, 0, false, nullptr, nullptr, nullptr},
};
// clang-format on

void run_line(NftpClient* c, char* line) {
    ArgWords<CLIENT_WORDS_MAX> argv;
    int argc = 0;
    const Row* r = client_line_row(sess_out(c->session), k_rows, line, argv, &argc, prompt);
    if (!r) return;
    int refusal = r->conn && c->state != NC_READY                         ? TXT_NOT_CONNECTED
                  : r->conn && (c->wait || c->input) && r->run != c_abort ? TXT_BUSY
                                                                          : 0;
    if (refusal) {
        txt_printf(sess_out(c->session), refusal);
        prompt(sess_out(c->session));
        return;
    }
    if (r->run(c, argc, argv) == 0 && !c->leaving) prompt(sess_out(c->session));
}

int client_poll(Session*, void* data) {
    NftpClient* c = static_cast<NftpClient*>(data);
    Stream* s = link_of(c);
    if (c->state != NC_CLOSED && s->ops) {
        int ls = poll_link_state(stream_poll(s));
        if (ls != LS_CONNECTING && ls != LS_CONNECTED) connection_failed(c);
    }
    if (c->wait) c->wait(c);
    if (!c->wait && !c->input && c->state == NC_READY && c->queued) run_queued(c);
    if (sess_getline(c->session) >= 0) {
        InputStep answer = c->input;
        c->input = nullptr;
        if (answer) {
            answer(c, c->session->line);
        } else {
            sess_log_input(c->session);
            run_line(c, c->session->line);
        }
    }
    out_flush(sess_out(c->session));
    return c->leaving ? SESS_POLL_DONE : SESS_POLL_KEEP;
}

// A console watching the session and the log see no password: neither the
// answer to the password prompt (nor a line typed ahead of it, while the
// answer to USER that asks for it is awaited) nor one given with PASS.
const char* shown_to_console(const Session* s, const char* line, char* out, size_t size) {
    const auto* c = static_cast<const NftpClient*>(s->app_data);
    if (c && (c->input == password_answer || c->cont == after_user))
        std::snprintf(out, size, "****");
    else
        ftp_log_text(line, out, size);
    return out;
}

void client_close(void* data) {
    NftpClient* c = static_cast<NftpClient*>(data);
    if (!c) return;
    util_fclose(&c->file);
    mbuf_free_chain(&c->queued);
    Stream* s = link_of(c);
    stream_hang_up(s);
}

// The client in the caller's session, connecting to target, with lines to
// run once the server is ready: false after saying why it cannot start.
bool client_start(CmdCtx& ctx, const char* target, const char* const* lines, int count) {
    Out* os = ctx.out;
    Session* s = ctx.caller;
    if (!s) return false;
    if (s->level <= LEVEL_SYSOP) {
        txt_printf(os, TXT_DENIED);
        return false;
    }
    uint8_t call[7];
    bool known =
        net_is_dotted_quad(target) || (g_sess_node_lookup && g_sess_node_lookup(target, call) >= 0);
    if (!known || std::strlen(target) > TARGET_MAX) {
        txt_printf(os, TXT_UNKNOWN_HOST, target);
        return false;
    }
    NftpClient* c = mem_new<NftpClient>();
    if (!c) {
        txt_printf(os, TXT_BUSY);
        return false;
    }
    sess_app_end(s);
    c->session = s;
    c->held = -1;
    s->app_data = c;
    s->poll_hook = client_poll;
    s->input_shown = shown_to_console;
    s->close_hook = client_close;
    s->kind = KD_NFTC;
    s->flags |= SF_RETURN_TO_NODE;
    client_spool_dir(c->local_dir, sizeof c->local_dir);
    c->verbose = 2;
    c->hash = true;
    c->hash_unit = HASH_UNIT;
    for (int i = 0; i < count; i++)
        mbuf_enqueue_copy(&c->queued, lines[i], static_cast<int>(std::strlen(lines[i])) + 1);
    std::snprintf(c->target, sizeof c->target, "%s", target);
    connect(c);
    return true;
}

bool names_this_node(const char* target) {
    if (strcasecmp(target, g_nodecall) == 0 || strcasecmp(target, g_nodealias) == 0) return true;
    return net_is_dotted_quad(target) && ip_is_local(ip_aton(target));
}

// getfile and putfile: one command, then bye.
int one_transfer(CmdCtx& ctx, const char* word, int argc, char** argv) {
    char line[CMD_LINE_MAX + 8];
    char rest[CMD_LINE_MAX] = "";
    cmd_join_words(rest, sizeof rest, 2, argc, argv);
    std::snprintf(line, sizeof line, "%s %s", word, rest);
    const char* lines[] = {line, "bye"};
    client_start(ctx, argv[1], lines, 2);
    return 0;
}
} // namespace

int nftp_cmd(CmdCtx& ctx, int, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    if (names_this_node(argv[1])) {
        txt_printf(ctx.out, TXT_TRYING, "server");
        if (nftp_service_server(s) < 0) txt_printf(ctx.out, TXT_BUSY);
        return 0;
    }
    client_start(ctx, argv[1], nullptr, 0);
    return 0;
}

int nftp_cmd_getfile(CmdCtx& ctx, int argc, char** argv) {
    return one_transfer(ctx, "get", argc, argv);
}

int nftp_cmd_putfile(CmdCtx& ctx, int argc, char** argv) {
    return one_transfer(ctx, "put", argc, argv);
}
