// The FTP client's transfers: the data connection (passive, or a listener
// only the server may reach, announced by PORT), downloads and uploads with
// their pumps, listings, restarts, the optional MDTM and SIZE exchanges,
// multiple-file transfers and the statistics.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/sockaddr.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "files/client_common.h"
#include "files/dos.h"
#include "files/ftp_client.h"
#include "files/ftp_common.h"
#include "files/ftp_texts.h"
#include "net/net.h"
#include "platform/platform.h"
#include "session/command.h"

namespace {
constexpr uint32_t REPLY_WAIT_MS = 61000;
constexpr uint32_t CLOSE_WAIT_MS = 3000;
constexpr int BAR_MARKS = 50;
constexpr int BLOCK = 32768;

uint32_t now_ms() {
    return plat_tick_ms();
}

void conclude(FtpClientSession* c, int code);
void multi_next(FtpClientSession* c);
void read_name_list(FtpClientSession* c);

// ---- progress ----

void bar_start(FtpClientSession* c) {
    c->bar_marks = 0;
    if (!c->bar || c->remote_size <= 0) return;
    out_putc(sess_out(c->session), '|');
    for (int i = 0; i < BAR_MARKS; i++)
        out_putc(sess_out(c->session), '-');
    out_puts(sess_out(c->session), "|\r ");
}

void bar_step(FtpClientSession* c, long long before) {
    if (c->bar && c->remote_size > 0) {
        long long want = c->count * BAR_MARKS / c->remote_size;
        if (want > BAR_MARKS) want = BAR_MARKS;
        for (; c->bar_marks < want; c->bar_marks++)
            out_putc(sess_out(c->session), '#');
    } else if (c->hash && c->hash_unit) {
        for (long long k = before / c->hash_unit;
             k < c->count / static_cast<long long>(c->hash_unit); k++)
            out_putc(sess_out(c->session), '#');
    }
}

bool marks_shown(const FtpClientSession* c) {
    return c->hash || (c->bar && c->remote_size > 0);
}

// ---- the data connection ----

void close_data(FtpClientSession* c) {
    if (c->data.ops) stream_close(&c->data);
}

void stop_pump(FtpClientSession* c) {
    util_fclose(&c->file);
    close_data(c);
    c->pump = nullptr;
}

bool data_open(FtpClientSession* c) {
    close_data(c);
    SockAddr far{}, here{};
    uint32_t local = stream_tcp_addr(&c->ctrl, false);
    if (c->passive)
        sock_addr_set_ipv4(&far, c->server_addr, c->pasv_port);
    else
        sock_addr_set_ipv4(&far, c->server_addr, 0); // a listener for the server alone
    sock_addr_set_ipv4(&here, local, 0);
    int kind = SK_TCP;
    int h = stream_tcp_open(nullptr, &far, &here, &kind);
    if (h < 0) {
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 53);
        return false;
    }
    stream_open(&c->data, kind, h, "ftp-data", 0);
    return true;
}

void send_pending(FtpClientSession* c) {
    ftp_send(c, "%s", c->pending);
    ftp_await(c, c->pending_cont);
}

void after_port(FtpClientSession* c, int code, const char*) {
    if (code == 200) {
        send_pending(c);
        return;
    }
    close_data(c);
    ftp_multi_end(c, true);
}

// 227: the port from the reply's last two numbers; the data connection
// goes to the server the control connection reaches, whatever address
// the reply names.
void after_pasv(FtpClientSession* c, int code, const char* text) {
    if (code != 227) {
        if (c->verbose == 0)
            out_puts_colour(sess_out(c->session), COL_ERROR, "Server rejected PASV cmd\r");
        ftp_multi_end(c, true);
        return;
    }
    const char* p = text + 3;
    while (*p && (*p < '0' || *p > '9'))
        p++;
    unsigned h[4], p1 = 0, p2 = 0;
    if (std::sscanf(p, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p1, &p2) != 6 ||
        p1 > 255 || p2 > 255) {
        out_puts_colour(sess_out(c->session), COL_ERROR, "Malformed response\r");
        ftp_multi_end(c, true);
        return;
    }
    c->pasv_port = static_cast<uint16_t>(p1 << 8 | p2);
    if (!data_open(c)) {
        ftp_multi_end(c, true);
        return;
    }
    send_pending(c);
}

void transfer_setup(FtpClientSession* c) {
    c->started_ms = now_ms();
    c->started_s = plat_time_now();
    c->final_code = 0;
    c->aborting = false;
    if (c->passive) {
        ftp_send(c, "PASV\r");
        ftp_await(c, after_pasv);
        return;
    }
    if (!data_open(c)) {
        ftp_multi_end(c, true);
        return;
    }
    if (!c->sendport) {
        send_pending(c);
        return;
    }
    uint32_t a = stream_tcp_addr(&c->ctrl, false);
    uint16_t port = 0;
    stream_tcp_addr(&c->data, false, &port);
    ftp_send(c, "PORT %u,%u,%u,%u,%u,%u\r", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
             port >> 8u, port & 0xFFu);
    ftp_await(c, after_port);
}

// ---- pumps ----

bool data_timed_out(FtpClientSession* c) {
    if (now_ms() - c->activity_ms < ftp_timeout_ms(c)) return false;
    if (!c->local_path[0] || marks_shown(c)) out_putc(sess_out(c->session), '\r');
    stop_pump(c);
    txt_printf(sess_out(c->session), FTP_TEXT_BASE + 16);
    return true;
}

void recv_data(FtpClientSession* c) {
    if (data_timed_out(c)) return;
    while (Mbuf* b = stream_recv(&c->data)) {
        c->activity_ms = now_ms();
        long long before = c->count;
        c->count += b->count;
        if (!c->file) {
            for (int i = 0; i < b->count; i++)
                if (b->data[i] != '\r')
                    out_putc(sess_out(c->session), b->data[i] > 127 ? '.' : b->data[i]);
            mbuf_free(b);
            continue;
        }
        // Text loses its CRs; anything else is written as it came.
        int n = 0;
        if (c->ascii || c->list_file) {
            for (int i = 0; i < b->count; i++)
                if (b->data[i] != '\r') b->data[n++] = b->data[i];
        } else {
            n = b->count;
        }
        bool ok =
            std::fwrite(b->data, 1, static_cast<size_t>(n), c->file) == static_cast<size_t>(n);
        mbuf_free(b);
        if (!ok) {
            stop_pump(c);
            txt_printf(sess_out(c->session), FTP_TEXT_BASE + 17);
            ftp_send(c, "ABOR\r");
            c->aborting = true;
            return;
        }
        bar_step(c, before);
    }
    int ls = poll_link_state(stream_poll(&c->data));
    if (ls == LS_CONNECTING || ls == LS_CONNECTED) return;
    if (!c->file || marks_shown(c)) out_putc(sess_out(c->session), '\r');
    if (c->file && c->count > 0) {
        c->files_in++;
        c->bytes_in += static_cast<unsigned long long>(c->count);
    }
    stop_pump(c);
}

void closing_wait(FtpClientSession* c) {
    int word = stream_poll(&c->data);
    bool gone = poll_link_state(word) != LS_CONNECTED;
    if ((word & SP_IDLE) || gone || now_ms() - c->closing_ms >= CLOSE_WAIT_MS) stop_pump(c);
}

// The next block of the file, in ASCII type with CR dropped and LF sent as
// CR LF; false at its end.
bool next_block(FtpClientSession* c, uint8_t* out, int* len) {
    static uint8_t raw[BLOCK];
    size_t n = std::fread(raw, 1, sizeof raw, c->file);
    *len = 0;
    for (size_t i = 0; i < n; i++) {
        if (c->ascii && raw[i] == '\r') continue;
        if (c->ascii && raw[i] == '\n') out[(*len)++] = '\r';
        out[(*len)++] = raw[i];
    }
    return n > 0;
}

void send_data(FtpClientSession* c) {
    if (data_timed_out(c)) return;
    int ls = poll_link_state(stream_poll(&c->data));
    if (ls == LS_CONNECTING) return;
    if (ls != LS_CONNECTED) {
        stop_pump(c);
        return;
    }
    while (stream_poll(&c->data) & SP_ROOM) {
        static uint8_t block[BLOCK * 2];
        int len = 0;
        if (!next_block(c, block, &len)) {
            util_fclose(&c->file);
            if (marks_shown(c)) out_putc(sess_out(c->session), '\r');
            c->files_out++;
            c->bytes_out += static_cast<unsigned long long>(c->count);
            c->closing_ms = now_ms();
            c->pump = closing_wait;
            return;
        }
        if (len == 0) continue;
        Mbuf* b = mbuf_from_data(block, len);
        if (!b || stream_send(b, &c->data) < 0) {
            if (b) mbuf_free(b);
            stop_pump(c);
            return;
        }
        long long before = c->count;
        c->count += len;
        c->activity_ms = now_ms();
        bar_step(c, before);
    }
}

// ---- the transfer's end ----

void show_statistics(FtpClientSession* c, int code) {
    if (c->verbose >= 2)
        client_statistics(sess_out(c->session), c->count, c->started_s, c->started_ms,
                          code > 200 && code < 300);
}

void after_mfmt(FtpClientSession* c, int code, const char*) {
    if (code == 500 || code == 502) {
        c->features &= static_cast<uint8_t>(~FTPF_MFMT);
        if (c->verbose >= 2) txt_printf(sess_out(c->session), FTP_TEXT_BASE + 8, "MFMT");
    }
    if (c->multi) multi_next(c);
}

void transfer_wait(FtpClientSession* c) {
    bool final = false;
    int code;
    while (c->final_code == 0 && (code = ftp_read_reply(c, &final)) >= 0) {
        bool busy = c->file != nullptr;
        if (code > 400 || c->verbose >= 3 || (busy && code != 0))
            out_printf(sess_out(c->session), "%s\r", c->reply);
        if (!final || code <= 200) continue;
        if (c->aborting && code >= 400) {
            // The transfer's failure; the abort's own answer follows.
            c->aborting = false;
            stop_pump(c);
            continue;
        }
        c->final_code = code;
    }
    if (c->final_code == 0) {
        if (now_ms() - c->activity_ms < REPLY_WAIT_MS) return;
        if (c->bell) out_putc(sess_out(c->session), 7);
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 52);
        stop_pump(c);
        c->wait = nullptr;
        ftp_multi_end(c, true);
        ftp_prompt(sess_out(c->session));
        return;
    }
    if (c->final_code >= 400) stop_pump(c);
    // The final reply may come before the last data: it is kept until the
    // data has ended.
    if (c->pump) return;
    int final_code = c->final_code;
    c->final_code = 0;
    c->wait = nullptr;
    conclude(c, final_code);
    if (!c->wait && !c->input && !c->pump) ftp_prompt(sess_out(c->session));
}

void conclude(FtpClientSession* c, int code) {
    show_statistics(c, code);
    c->aborting = false;
    if (code < 400) {
        if (c->current) {
            mbuf_free(c->current);
            c->current = nullptr;
            c->multi_done++;
        }
        if (c->preserve && c->file_time > 0) {
            if (c->uploading && (c->features & FTPF_MFMT)) {
                char when[20];
                ftp_time_text(c->file_time, when, sizeof when);
                ftp_send(c, "MFMT %s %s\r", when, c->remote_name);
                ftp_await(c, after_mfmt);
                return;
            }
            if (!c->uploading && c->local_path[0]) plat_set_file_time(c->local_path, c->file_time);
        }
    }
    if (c->multi) {
        if (c->listing_names) read_name_list(c);
        multi_next(c);
        return;
    }
    if (c->bell) out_putc(sess_out(c->session), 7);
}

void begin_pump(FtpClientSession* c, FtpStep pump) {
    c->pump = pump;
    c->wait = transfer_wait;
    c->count = 0;
    c->activity_ms = now_ms();
}

// ---- downloads ----

// 150: the local file is opened (a restart continues it at its end).
void retr_start(FtpClientSession* c, int code, const char*) {
    if (code != 150 && code != 125) {
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 14);
        close_data(c);
        if (c->multi) multi_next(c);
        return;
    }
    c->uploading = false;
    if (c->local_path[0]) {
        if (c->runique && c->mdtm_purpose == 0 && !c->resume_at &&
            plat_file_exists(c->local_path)) {
            char unique[FTPC_PATH_SIZE + 4];
            bool found = false;
            for (int i = 1; i <= 99 && !found && std::strlen(c->local_path) + 3 < FTPC_PATH_SIZE;
                 i++) {
                std::snprintf(unique, sizeof unique, "%s_%02d", c->local_path, i);
                found = !plat_file_exists(unique);
            }
            if (!found) {
                close_data(c);
                txt_printf(sess_out(c->session), FTP_TEXT_BASE + 54, c->local_path);
                return;
            }
            std::memcpy(c->local_path, unique, sizeof c->local_path - 1);
            c->local_path[sizeof c->local_path - 1] = 0;
        }
        if (c->resume_at) {
            c->file = std::fopen(c->local_path, "r+b");
            if (c->file && fseeko(c->file, static_cast<off_t>(c->resume_at), SEEK_SET) != 0)
                util_fclose(&c->file);
        } else {
            c->file = std::fopen(c->local_path, "wb");
        }
        if (!c->file) {
            close_data(c);
            txt_printf(sess_out(c->session), FTP_TEXT_BASE + 55, c->local_path);
            return;
        }
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 56, c->local_path);
        bar_start(c);
    }
    begin_pump(c, recv_data);
}

void download_setup(FtpClientSession* c) {
    if (c->bar && (c->features & FTPF_SIZE)) {
        ftp_send(c, "SIZE %s\r", c->remote_name);
        ftp_await(c, [](FtpClientSession* k, int code, const char* text) {
            if (code == 500 || code == 502) {
                k->features &= static_cast<uint8_t>(~FTPF_SIZE);
                if (k->verbose >= 2) txt_printf(sess_out(k->session), FTP_TEXT_BASE + 8, "SIZE");
            } else if (code == 213) {
                k->remote_size = std::strtoll(text + 4, nullptr, 10);
            }
            transfer_setup(k);
        });
        return;
    }
    transfer_setup(c);
}

void after_mdtm(FtpClientSession* c, int code, const char* text) {
    if (code == 500 || code == 502) {
        c->features &= static_cast<uint8_t>(~FTPF_MDTM);
        if (c->verbose >= 2) txt_printf(sess_out(c->session), FTP_TEXT_BASE + 8, "MDTM");
        if (c->mdtm_purpose == 1) download_setup(c);
        return;
    }
    if (code != 213) {
        if (c->mdtm_purpose == 1) download_setup(c);
        return;
    }
    time_t t = ftp_time_parse(util_skip_space(text + 3));
    if (c->mdtm_purpose == 0) {
        client_show_modtime(sess_out(c->session), text);
        return;
    }
    c->file_time = t > 0 ? t : 0;
    if (c->mdtm_purpose == 2) {
        PlatFileInfo info{};
        if (plat_file_info(c->local_path, &info) != 0) {
            txt_printf(sess_out(c->session), TXT_ERROR);
            return;
        }
        if (info.mtime >= t) {
            txt_printf(sess_out(c->session), FTP_TEXT_BASE + 9);
            return;
        }
    }
    download_setup(c);
}

// get, recv, view and the downloads of mget, reget and newer.
void download(FtpClientSession* c, const char* remote, bool preserve_time) {
    std::snprintf(c->remote_name, sizeof c->remote_name, "%s", remote);
    c->remote_size = 0;
    c->file_time = 0;
    if (c->verbose >= 2) txt_printf(sess_out(c->session), FTP_TEXT_BASE + 24);
    std::snprintf(c->pending, sizeof c->pending, "RETR %s\r", remote);
    c->pending_cont = retr_start;
    if (preserve_time && (c->features & FTPF_MDTM)) {
        c->mdtm_purpose = 1;
        ftp_send(c, "MDTM %s\r", remote);
        ftp_await(c, after_mdtm);
        return;
    }
    download_setup(c);
}

// The local file of a download: the remote name's name and extension in
// the local directory, or the second argument resolved there.
bool local_target(FtpClientSession* c, const char* remote, int argc, char** argv) {
    if (argc > 2)
        return dos_resolve_words(sess_out(c->session), c->local_dir, 2, 3, argv, c->local_path,
                                 sizeof c->local_path);
    DosParts p{};
    dos_split_path(remote, &p);
    char name[DOS_PATH_SIZE];
    if (!dos_base_name(p, name, sizeof name) || !name[0] ||
        !dos_make_path(c->local_path, sizeof c->local_path, c->local_dir, name, "")) {
        txt_printf(sess_out(c->session), TXT_ARGUMENT_LENGTH);
        return false;
    }
    return true;
}

bool too_long(Out* os, int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (std::strlen(argv[i]) > FTPC_PATH_SIZE - 1) {
            txt_printf(os, TXT_ARGUMENT_LENGTH);
            return true;
        }
    return false;
}

// ---- uploads ----

void stor_start(FtpClientSession* c, int code, const char*) {
    if (code != 150 && code != 125) {
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 14);
        close_data(c);
        if (c->multi) multi_next(c);
        return;
    }
    PlatFileInfo info{};
    c->file = plat_fopen_regular(c->local_path, &info);
    if (!c->file) {
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 55, c->local_path);
        close_data(c);
        return;
    }
    c->uploading = true;
    txt_printf(sess_out(c->session), FTP_TEXT_BASE + 57);
    c->remote_size = info.size;
    bar_start(c);
    begin_pump(c, send_data);
}

// An upload of a local path under a remote name.
void upload(FtpClientSession* c, const char* word, const char* remote) {
    PlatFileInfo info{};
    if (plat_file_info(c->local_path, &info) != 0 || !info.regular) {
        txt_printf(sess_out(c->session), TXT_NOT_FOUND, c->local_path);
        ftp_multi_end(c, true);
        return;
    }
    c->file_time = c->preserve ? info.mtime : 0;
    std::snprintf(c->remote_name, sizeof c->remote_name, "%s", remote);
    std::snprintf(c->pending, sizeof c->pending, "%s %s\r", word, remote);
    c->pending_cont = stor_start;
    transfer_setup(c);
}

// ---- multiple transfers ----

const char* multi_word(const FtpClientSession* c) {
    return c->multi == FTPM_GET ? "MGET" : c->multi == FTPM_PUT ? "MPUT" : "MDEL";
}

int multi_done_text(const FtpClientSession* c) {
    return c->multi == FTPM_GET   ? FTP_TEXT_BASE + 20
           : c->multi == FTPM_PUT ? FTP_TEXT_BASE + 19
                                  : TXT_DELETED;
}

const char* name_of(const Mbuf* b) {
    return reinterpret_cast<const char*>(b->data);
}

void after_dele(FtpClientSession* c, int code, const char*) {
    if (code == 250 && c->current) {
        mbuf_free(c->current);
        c->current = nullptr;
        c->multi_done++;
    }
    multi_next(c);
}

// Does the name at the head of the list; it counts as not done until it
// succeeds.
void multi_do(FtpClientSession* c) {
    Mbuf* b = static_cast<Mbuf*>(list_pop(&c->names));
    if (!b) return;
    c->current = b;
    const char* name = name_of(b);
    if (c->multi == FTPM_DELETE) {
        ftp_send(c, "DELE %s\r", name);
        ftp_await(c, after_dele);
        return;
    }
    if (c->multi == FTPM_GET) {
        DosParts p{};
        dos_split_path(name, &p);
        char local[DOS_PATH_SIZE];
        dos_base_name(p, local, sizeof local);
        if (c->mcase) util_strlwr(local);
        dos_make_path(c->local_path, sizeof c->local_path, c->local_dir, local, "");
        c->resume_at = 0;
        c->mdtm_purpose = 0;
        download(c, name, c->preserve);
        return;
    }
    std::snprintf(c->local_path, sizeof c->local_path, "%s", name);
    DosParts p{};
    dos_split_path(name, &p);
    char remote[DOS_PATH_SIZE];
    dos_base_name(p, remote, sizeof remote);
    upload(c, c->sunique ? "STOU" : "STOR", remote);
}

void multi_answer(FtpClientSession* c, const char* line) {
    char a = static_cast<char>(std::toupper(static_cast<unsigned char>(*util_skip_space(line))));
    if (a == 'Y') {
        multi_do(c);
    } else if (a == 'N') {
        // Skipped: it stays among the names not done.
        list_append(&c->skipped, list_pop(&c->names));
        multi_next(c);
    } else {
        txt_printf(sess_out(c->session), TXT_ERROR);
        out_printf(sess_out(c->session), "%s %s?\r", multi_word(c), name_of(c->names));
        c->input = multi_answer;
    }
}

// A name list received: its lines are names to do.
void read_name_list(FtpClientSession* c) {
    FILE* f = std::fopen(c->multi_list, "rb");
    if (f) {
        char line[FTPC_PATH_SIZE];
        while (std::fgets(line, sizeof line, f)) {
            util_rtrim(line);
            const char* name = util_skip_space(line);
            if (*name) mbuf_enqueue_copy(&c->names, name, static_cast<int>(std::strlen(name)) + 1);
        }
        std::fclose(f);
    }
    plat_remove_file(c->multi_list);
}

void multi_list_next(FtpClientSession* c) {
    Mbuf* pattern = static_cast<Mbuf*>(list_pop(&c->patterns));
    if (!pattern) {
        c->listing_names = false;
        multi_next(c);
        return;
    }
    std::snprintf(c->local_path, sizeof c->local_path, "%s", c->multi_list);
    std::snprintf(c->pending, sizeof c->pending, "NLST %s\r", name_of(pattern));
    mbuf_free(pattern);
    c->pending_cont = retr_start;
    c->list_file = true;
    c->resume_at = 0;
    c->mdtm_purpose = 0;
    transfer_setup(c);
}

void queue_local_files(FtpClientSession* c, const char* given) {
    char path[DOS_PATH_SIZE];
    if (dos_full_path(path, sizeof path, c->local_dir, given) != DOS_PATH_OK) return;
    DosParts p{};
    if (dos_is_dir(path)) {
        if (std::snprintf(p.dir, sizeof p.dir, "%s/", path) >= static_cast<int>(sizeof p.dir))
            return;
    } else
        dos_split_path(path, &p);
    if (!p.name[0]) std::strcpy(p.name, "*");
    if (!p.ext[0]) std::strcpy(p.ext, ".*");
    char pattern[DOS_PATH_SIZE];
    if (!dos_make_path(pattern, sizeof pattern, p.dir, p.name, p.ext)) return;
    DosList list = dos_list(pattern, false);
    for (int i = 0; i < list.count; i++) {
        char full[DOS_PATH_SIZE + 256];
        int n = std::snprintf(full, sizeof full, "%s%s", p.dir, list.entries[i].name);
        if (n > 0 && n < FTPC_PATH_SIZE) mbuf_enqueue_copy(&c->names, full, n + 1);
    }
    dos_list_free(&list);
}

void multi_next(FtpClientSession* c) {
    // A name that did not succeed is among those not done.
    if (c->current) {
        list_append(&c->skipped, c->current);
        c->current = nullptr;
    }
    if (c->listing_names) {
        multi_list_next(c);
        return;
    }
    if (!c->names) {
        ftp_multi_end(c, true);
        return;
    }
    if (c->prompting) {
        out_printf(sess_out(c->session), "%s %s?\r", multi_word(c), name_of(c->names));
        c->input = multi_answer;
        return;
    }
    multi_do(c);
}
} // namespace

void ftp_multi_end(FtpClientSession* c, bool report) {
    if (!c->multi) return;
    if (c->current) list_append(&c->skipped, c->current);
    c->current = nullptr;
    list_append_chain(&c->skipped, c->names);
    c->names = nullptr;
    int lang = sess_language(c->session);
    if (report) {
        const char* word = txt_get(multi_done_text(c), lang);
        if (c->skipped) {
            txt_printf(sess_out(c->session), FTP_TEXT_BASE + 18, word);
            for (const Mbuf* b = c->skipped; b; b = b->next)
                out_printf(sess_out(c->session), "%s\r", name_of(b));
        }
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 21, c->multi_done, word);
    }
    mbuf_free_chain(&c->skipped);
    mbuf_free_chain(&c->patterns);
    if (c->multi_list[0]) plat_remove_file(c->multi_list);
    c->multi_list[0] = 0;
    c->multi = FTPM_NONE;
    c->listing_names = false;
}

void ftp_transfer_free(FtpClientSession* c) {
    stop_pump(c);
    mbuf_free_chain(&c->names);
    mbuf_free_chain(&c->skipped);
    mbuf_free_chain(&c->current);
    mbuf_free_chain(&c->patterns);
    if (c->multi_list[0]) plat_remove_file(c->multi_list);
    c->multi_list[0] = 0;
    c->multi = FTPM_NONE;
}

void ftp_transfer_abort(FtpClientSession* c) {
    txt_printf(sess_out(c->session), FTP_TEXT_BASE + 22);
    ftp_send(c, "ABOR\r");
    c->aborting = true;
    stop_pump(c);
    c->wait = transfer_wait;
}

int ftp_c_get(FtpClientSession* c, int argc, char** argv) {
    if (too_long(sess_out(c->session), argc, argv)) return 0;
    bool view = strncasecmp(argv[0], "vi", 2) == 0;
    c->local_path[0] = 0;
    if (!view && !local_target(c, argv[1], argc, argv)) return 0;
    c->resume_at = 0;
    c->mdtm_purpose = 0;
    download(c, argv[1], c->preserve && !view);
    return 1;
}

int ftp_c_put(FtpClientSession* c, int argc, char** argv) {
    if (too_long(sess_out(c->session), argc, argv)) return 0;
    if (!dos_resolve_words(sess_out(c->session), c->local_dir, 1, 2, argv, c->local_path,
                           sizeof c->local_path))
        return 0;
    char remote[DOS_PATH_SIZE];
    if (argc > 2) {
        std::snprintf(remote, sizeof remote, "%s", argv[2]);
    } else {
        DosParts p{};
        dos_split_path(c->local_path, &p);
        dos_base_name(p, remote, sizeof remote);
    }
    const char* word = strncasecmp(argv[0], "ap", 2) == 0 ? "APPE" : c->sunique ? "STOU" : "STOR";
    upload(c, word, remote);
    return 1;
}

int ftp_c_list(FtpClientSession* c, int argc, char** argv) {
    const char* word = (argv[0][0] == 'n' || argv[0][0] == 'N') ? "NLST" : "LIST";
    if (argc > 1)
        std::snprintf(c->pending, sizeof c->pending, "%s %s\r", word, argv[1]);
    else
        std::snprintf(c->pending, sizeof c->pending, "%s\r", word);
    c->local_path[0] = 0;
    if (argc > 2) {
        if (!dos_resolve_words(sess_out(c->session), c->local_dir, 2, 3, argv, c->local_path,
                               sizeof c->local_path))
            return 0;
        c->list_file = true;
    }
    c->resume_at = 0;
    c->mdtm_purpose = 0;
    c->remote_size = 0;
    c->pending_cont = retr_start;
    transfer_setup(c);
    return 1;
}

int ftp_c_restart(FtpClientSession* c, int, char** argv) {
    if (c->ascii) txt_printf(sess_out(c->session), FTP_TEXT_BASE + 28);
    ftp_send(c, "REST %s\r", argv[1]);
    ftp_await(c, [](FtpClientSession* k, int code, const char*) {
        if (code == 350) {
            txt_printf(sess_out(k->session), FTP_TEXT_BASE + 12);
        } else if (code == 500 || code == 502) {
            k->features &= static_cast<uint8_t>(~FTPF_REST);
            txt_printf(sess_out(k->session), FTP_TEXT_BASE + 8, "REST");
        } else {
            txt_printf(sess_out(k->session), FTP_TEXT_BASE + 11);
        }
    });
    return 1;
}

// reget: the local file's size is where the server starts; what arrives
// is written behind what the file already holds.
int ftp_c_reget(FtpClientSession* c, int argc, char** argv) {
    if (too_long(sess_out(c->session), argc, argv) || !local_target(c, argv[1], argc, argv))
        return 0;
    c->mdtm_purpose = 0;
    PlatFileInfo info{};
    c->resume_at = plat_file_info(c->local_path, &info) == 0 && info.regular ? info.size : 0;
    if (c->resume_at <= 0) {
        c->resume_at = 0;
        download(c, argv[1], c->preserve);
        return 1;
    }
    std::snprintf(c->remote_name, sizeof c->remote_name, "%s", argv[1]);
    ftp_send(c, "REST %lld\r", c->resume_at);
    ftp_await(c, [](FtpClientSession* k, int code, const char*) {
        if (code != 350) {
            k->resume_at = 0;
            txt_printf(sess_out(k->session), FTP_TEXT_BASE + 11);
            return;
        }
        char remote[FTPC_PATH_SIZE];
        std::snprintf(remote, sizeof remote, "%s", k->remote_name);
        download(k, remote, false);
    });
    return 1;
}

int ftp_c_newer(FtpClientSession* c, int argc, char** argv) {
    if (too_long(sess_out(c->session), argc, argv) || !local_target(c, argv[1], argc, argv))
        return 0;
    c->resume_at = 0;
    if (!plat_file_exists(c->local_path) || !(c->features & FTPF_MDTM)) {
        c->mdtm_purpose = 0;
        download(c, argv[1], c->preserve);
        return 1;
    }
    std::snprintf(c->remote_name, sizeof c->remote_name, "%s", argv[1]);
    std::snprintf(c->pending, sizeof c->pending, "RETR %s\r", argv[1]);
    c->pending_cont = retr_start;
    c->mdtm_purpose = 2;
    ftp_send(c, "MDTM %s\r", argv[1]);
    ftp_await(c, after_mdtm);
    return 1;
}

int ftp_c_modtime(FtpClientSession* c, int, char** argv) {
    c->mdtm_purpose = 0;
    ftp_send(c, "MDTM %s\r", argv[1]);
    ftp_await(c, after_mdtm);
    return 1;
}

// mget, mput, mdelete.
int ftp_c_multi(FtpClientSession* c, int argc, char** argv) {
    ftp_transfer_free(c);
    char k = static_cast<char>(std::tolower(static_cast<unsigned char>(argv[0][1])));
    c->multi = k == 'g' ? FTPM_GET : k == 'p' ? FTPM_PUT : FTPM_DELETE;
    c->multi_done = 0;
    if (c->multi == FTPM_PUT) {
        for (int i = 1; i < argc; i++)
            queue_local_files(c, argv[i]);
        multi_next(c);
        return c->multi || c->wait || c->input ? 1 : 0;
    }
    for (int i = 1; i < argc; i++)
        mbuf_enqueue_copy(&c->patterns, argv[i], static_cast<int>(std::strlen(argv[i])) + 1);
    if (std::snprintf(c->multi_list, sizeof c->multi_list, "%s/.ftpnames%u", c->local_dir,
                      static_cast<unsigned>(c->session->number)) >=
        static_cast<int>(sizeof c->multi_list)) {
        c->multi_list[0] = 0;
        txt_printf(sess_out(c->session), TXT_ARGUMENT_LENGTH);
        ftp_transfer_free(c);
        return 0;
    }
    c->listing_names = true;
    multi_list_next(c);
    return 1;
}
