// The FTP client's command table and the commands that are one request and
// its reply, the options, the local file commands and the status.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "files/dos.h"
#include "files/client_common.h"
#include "files/dos_texts.h"
#include "files/ftp_client.h"
#include "files/ftp_common.h"
#include "files/ftp_texts.h"
#include "session/command.h"

namespace {
using Row = ClientRow<FtpClientSession>;
extern const Row k_rows[];

// The words from first on, joined with blanks.
void joined(char* out, size_t size, int first, int argc, char** argv) {
    out[0] = 0;
    if (first < argc) cmd_join_words(out, size, first, argc, argv);
}

void done(FtpClientSession*, int, const char*) {}

// One command to the server, with its argument when there is one; the
// reply is shown as it comes.
int simple(FtpClientSession* c, const char* word, const char* arg = "") {
    if (*arg)
        ftp_send(c, "%s %s\r", word, arg);
    else
        ftp_send(c, "%s\r", word);
    ftp_await(c, done);
    return 1;
}

int c_help(FtpClientSession* c, int argc, char** argv) {
    client_help(sess_out(c->session), k_rows, argc, argv);
    return 0;
}

int c_script(FtpClientSession* c, int, char** argv) {
    if (c->script) {
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 29);
        return 0;
    }
    c->script = util_fopen_read(argv[1]);
    if (!c->script) txt_printf(sess_out(c->session), FTP_TEXT_BASE + 30, argv[1]);
    return 0;
}

int c_abort(FtpClientSession* c, int, char**) {
    if (c->state == FTPC_CLOSED) {
        txt_printf(sess_out(c->session), TXT_NOT_CONNECTED);
    } else if (c->state != FTPC_READY) {
        ftp_disconnect(c);
        txt_printf(sess_out(c->session), TXT_ATTEMPT_ABORTED);
    } else if (c->pump) {
        ftp_transfer_abort(c);
        return 1;
    } else {
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 23);
    }
    return 0;
}

int c_account(FtpClientSession* c, int argc, char** argv) {
    char arg[CMD_LINE_MAX];
    joined(arg, sizeof arg, 1, argc, argv);
    return simple(c, "ACCT", arg);
}

void after_type(FtpClientSession* c, int code, const char*) {
    if (code != 200) c->ascii = false;
    txt_printf(
        sess_out(c->session), FTP_TEXT_BASE + 58,
        txt_get(c->ascii ? FTP_TEXT_BASE + 59 : FTP_TEXT_BASE + 60, sess_language(c->session)));
}

int c_type(FtpClientSession* c, int argc, char** argv) {
    const char* name = c->ascii ? "ASCII" : "BINARY";
    char letter;
    if (strncasecmp(argv[0], "as", 2) == 0 || strncasecmp(argv[0], "bi", 2) == 0)
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[0][0])));
    else if (argc > 1)
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0])));
    else {
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 50, name);
        return 0;
    }
    c->ascii = letter == 'A';
    txt_printf(sess_out(c->session), FTP_TEXT_BASE + 50, c->ascii ? "ASCII" : "BINARY");
    ftp_send(c, "TYPE %c\r", c->ascii ? 'A' : 'I');
    ftp_await(c, after_type);
    return 1;
}

int c_bell(FtpClientSession* c, int argc, char** argv) {
    client_toggle(sess_out(c->session), &c->bell, argc, argv, FTP_TEXT_BASE + 33);
    return 0;
}

int c_bye(FtpClientSession* c, int, char**) {
    c->leaving = true;
    return 1;
}

int c_case(FtpClientSession* c, int argc, char** argv) {
    client_toggle(sess_out(c->session), &c->mcase, argc, argv, FTP_TEXT_BASE + 34);
    return 0;
}

int c_cd(FtpClientSession* c, int argc, char** argv) {
    char arg[CMD_LINE_MAX];
    joined(arg, sizeof arg, 1, argc, argv);
    return simple(c, "CWD", arg);
}

int c_cdup(FtpClientSession* c, int, char**) {
    return simple(c, "CDUP");
}

void after_quit(FtpClientSession* c, int, const char*) {
    ftp_disconnect(c);
}

int c_close(FtpClientSession* c, int argc, char** argv) {
    if (c->state != FTPC_READY) return c_abort(c, argc, argv);
    ftp_send(c, "QUIT\r");
    ftp_await(c, after_quit);
    return 1;
}

int c_delete(FtpClientSession* c, int argc, char** argv) {
    char arg[CMD_LINE_MAX];
    joined(arg, sizeof arg, 1, argc, argv);
    return simple(c, "DELE", arg);
}

// HA[sh] [on | off | <bytes>[K|M]]
int c_hash(FtpClientSession* c, int argc, char** argv) {
    long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (n > 0) {
        if (std::strpbrk(argv[1], "kK")) n *= 1024;
        if (std::strpbrk(argv[1], "mM")) n *= 1048576;
        c->hash_unit = static_cast<uint32_t>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
        c->hash = true;
    } else {
        if (argc > 1) {
            int v = util_parse_on_off(argv[1]);
            if (v >= 0) c->hash = v == 1;
        } else {
            c->hash = !c->hash;
        }
    }
    client_hash_line(sess_out(c->session), c->hash, c->hash_unit, sess_language(c->session));
    return 0;
}

int c_idle(FtpClientSession* c, int argc, char** argv) {
    return simple(c, "SITE IDLE", argc > 1 ? argv[1] : "");
}

int c_keep(FtpClientSession* c, int argc, char** argv) {
    long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (n > 0) {
        c->keep_interval = static_cast<int>(n > 86400 ? 86400 : n);
        c->keepalive = true;
    } else if (argc > 1) {
        int v = util_parse_on_off(argv[1]);
        if (v >= 0) c->keepalive = v == 1;
    } else {
        c->keepalive = !c->keepalive;
    }
    client_on_off(sess_out(c->session), FTP_TEXT_BASE + 39, c->keepalive);
    if (c->keepalive)
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 40,
                   static_cast<unsigned>(c->keep_interval));
    out_putc(sess_out(c->session), '\r');
    return 0;
}

int c_lcd(FtpClientSession* c, int argc, char** argv) {
    client_lcd(sess_out(c->session), c->local_dir, sizeof c->local_dir, argc, argv);
    return 0;
}

int c_ldel(FtpClientSession* c, int argc, char** argv) {
    dos_del(sess_out(c->session), c->local_dir, argc, argv);
    return 0;
}

int c_ldir(FtpClientSession* c, int argc, char** argv) {
    dos_dir(sess_out(c->session), c->local_dir, argc, argv);
    return 0;
}

int c_lmkdir(FtpClientSession* c, int argc, char** argv) {
    dos_mkdir(sess_out(c->session), c->local_dir, argc, argv);
    return 0;
}

int c_lren(FtpClientSession* c, int argc, char** argv) {
    dos_ren(sess_out(c->session), c->local_dir, argc, argv);
    return 0;
}

int c_lrmdir(FtpClientSession* c, int argc, char** argv) {
    dos_rmdir(sess_out(c->session), c->local_dir, argc, argv);
    return 0;
}

int c_lview(FtpClientSession* c, int argc, char** argv) {
    dos_type(sess_out(c->session), c->local_dir, argc, argv);
    return 0;
}

int c_lpwd(FtpClientSession* c, int, char**) {
    txt_printf(sess_out(c->session), FTP_TEXT_BASE + 26, c->local_dir);
    return 0;
}

int c_mkdir(FtpClientSession* c, int argc, char** argv) {
    char arg[CMD_LINE_MAX];
    joined(arg, sizeof arg, 1, argc, argv);
    return simple(c, "MKD", arg);
}

int c_open(FtpClientSession* c, int argc, char** argv) {
    if (c->state != FTPC_CLOSED) {
        txt_printf(sess_out(c->session), FTP_TEXT_BASE + 27);
        return 0;
    }
    ftp_start_open(c, argc - 1, argv + 1);
    return 1;
}

int c_passive(FtpClientSession* c, int argc, char** argv) {
    client_toggle(sess_out(c->session), &c->passive, argc, argv, FTP_TEXT_BASE + 41);
    return 0;
}

int c_preserve(FtpClientSession* c, int argc, char** argv) {
    client_toggle(sess_out(c->session), &c->preserve, argc, argv, FTP_TEXT_BASE + 43);
    return 0;
}

int c_progress(FtpClientSession* c, int argc, char** argv) {
    client_toggle(sess_out(c->session), &c->bar, argc, argv, FTP_TEXT_BASE + 44);
    return 0;
}

int c_prompt(FtpClientSession* c, int argc, char** argv) {
    client_toggle(sess_out(c->session), &c->prompting, argc, argv, FTP_TEXT_BASE + 45);
    return 0;
}

int c_pwd(FtpClientSession* c, int, char**) {
    return simple(c, "PWD");
}

int c_quote(FtpClientSession* c, int argc, char** argv) {
    char arg[CMD_LINE_MAX];
    joined(arg, sizeof arg, 1, argc, argv);
    return simple(c, arg);
}

int c_reset(FtpClientSession* c, int, char**) {
    c->wait = nullptr;
    c->cont = nullptr;
    c->input = nullptr;
    bool final;
    while (ftp_read_reply(c, &final) >= 0) {
    }
    c->multi_code = 0;
    ftp_multi_end(c, false);
    return 0;
}

void after_rnto(FtpClientSession* c, int code, const char*) {
    if (c->verbose == 0) {
        if (code == 250)
            txt_printf(sess_out(c->session), DOS_TEXT_BASE + 14, 1);
        else
            txt_printf(sess_out(c->session), FTP_TEXT_BASE + 32);
    }
}

void after_rnfr(FtpClientSession* c, int code, const char*) {
    if (code != 350) {
        if (c->verbose == 0) txt_printf(sess_out(c->session), FTP_TEXT_BASE + 32);
        return;
    }
    ftp_send(c, "RNTO %s\r", c->remote_name);
    ftp_await(c, after_rnto);
}

int c_rename(FtpClientSession* c, int, char** argv) {
    std::snprintf(c->remote_name, sizeof c->remote_name, "%s", argv[2]);
    ftp_send(c, "RNFR %s\r", argv[1]);
    ftp_await(c, after_rnfr);
    return 1;
}

int c_rhelp(FtpClientSession* c, int argc, char** argv) {
    return simple(c, "HELP", argc > 1 ? argv[1] : "");
}

int c_rmdir(FtpClientSession* c, int argc, char** argv) {
    char arg[CMD_LINE_MAX];
    joined(arg, sizeof arg, 1, argc, argv);
    return simple(c, "RMD", arg);
}

int c_rstatus(FtpClientSession* c, int, char**) {
    return simple(c, "STAT");
}

int c_runique(FtpClientSession* c, int argc, char** argv) {
    client_toggle(sess_out(c->session), &c->runique, argc, argv, FTP_TEXT_BASE + 46);
    return 0;
}

int c_site(FtpClientSession* c, int argc, char** argv) {
    char arg[CMD_LINE_MAX];
    joined(arg, sizeof arg, 1, argc, argv);
    return simple(c, "SITE", arg);
}

void after_size(FtpClientSession*, int, const char*) {}

int c_size(FtpClientSession* c, int, char** argv) {
    ftp_send(c, "SIZE %s\r", argv[1]);
    ftp_await(c, after_size);
    return 1;
}

int c_sndport(FtpClientSession* c, int argc, char** argv) {
    client_toggle(sess_out(c->session), &c->sendport, argc, argv, FTP_TEXT_BASE + 42);
    return 0;
}

int c_sunique(FtpClientSession* c, int argc, char** argv) {
    client_toggle(sess_out(c->session), &c->sunique, argc, argv, FTP_TEXT_BASE + 47);
    return 0;
}

int c_system(FtpClientSession* c, int, char**) {
    return simple(c, "SYST");
}

int c_timeout(FtpClientSession* c, int argc, char** argv) {
    long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (n > 0) c->timeout_default = c->timeout = static_cast<int>(n > 86400 ? 86400 : n);
    txt_printf(sess_out(c->session), FTP_TEXT_BASE + 48, c->timeout_default);
    if (c->state == FTPC_READY) txt_printf(sess_out(c->session), FTP_TEXT_BASE + 49, c->timeout);
    out_putc(sess_out(c->session), '\r');
    return 0;
}

int c_user(FtpClientSession* c, int argc, char** argv) {
    std::snprintf(c->user, sizeof c->user, "%s", argv[1]);
    c->password[0] = c->account[0] = 0;
    if (argc > 2) std::snprintf(c->password, sizeof c->password, "%s", argv[2]);
    if (argc > 3) std::snprintf(c->account, sizeof c->account, "%s", argv[3]);
    ftp_login(c);
    return 1;
}

int c_verbose(FtpClientSession* c, int argc, char** argv) {
    client_verbose(sess_out(c->session), &c->verbose, argc, argv);
    return 0;
}

int c_status(FtpClientSession* c, int, char**) {
    Out* os = sess_out(c->session);
    int lang = sess_language(c->session);
    switch (c->state) {
    case FTPC_CLOSED:
        txt_printf(os, TXT_NOT_CONNECTED);
        break;
    case FTPC_CONNECTING:
    case FTPC_RESOLVING:
        txt_printf(os, TXT_CONNECTING, c->host);
        break;
    case FTPC_CONNECTED:
        txt_printf(os, TXT_CONNECTED, c->host);
        txt_printf(os, FTP_TEXT_BASE + 2);
        break;
    default:
        txt_printf(os, TXT_CONNECTED, c->host);
        if (c->pump)
            txt_printf(os, FTP_TEXT_BASE + 4);
        else if (c->wait)
            txt_printf(os, FTP_TEXT_BASE + 3);
        break;
    }
    txt_printf(os, FTP_TEXT_BASE + 26, c->local_dir);
    txt_printf(os, FTP_TEXT_BASE + 50, c->ascii ? "ASCII" : "BINARY");
    client_hash_line(os, c->hash, c->hash_unit, lang);
    client_on_off(os, FTP_TEXT_BASE + 44, c->bar);
    out_putc(os, '\r');
    txt_printf(os, FTP_TEXT_BASE + 51, c->verbose, client_verbosity_name(c->verbose));
    const struct {
        int text;
        bool value;
    } lines[] = {{41, c->passive}, {42, c->sendport}, {39, c->keepalive}, {45, c->prompting},
                 {46, c->runique}, {47, c->sunique},  {43, c->preserve}};
    for (const auto& l : lines) {
        client_on_off(os, FTP_TEXT_BASE + l.text, l.value);
        if (l.text == 39 && c->keepalive)
            txt_printf(os, FTP_TEXT_BASE + 40, static_cast<unsigned>(c->keep_interval));
        out_putc(os, '\r');
    }
    txt_printf(os, FTP_TEXT_BASE + 48, c->timeout_default);
    if (c->state == FTPC_READY) txt_printf(os, FTP_TEXT_BASE + 49, c->timeout);
    out_putc(os, '\r');
    txt_printf(os, FTP_TEXT_BASE + 31, c->files_in, static_cast<unsigned long>(c->bytes_in),
               txt_get(FTP_TEXT_BASE + 20, lang));
    txt_printf(os, FTP_TEXT_BASE + 31, c->files_out, static_cast<unsigned long>(c->bytes_out),
               txt_get(FTP_TEXT_BASE + 19, lang));
    return 0;
}

// clang-format off
const Row k_rows[] = {
    {"?", 1, false, c_help, "Display local cmd help", "? [command]"},
    {"<", 2, false, c_script, "Run a command script", "< <filename>"},
    {"abort", 1, false, c_abort, "Abort transfer or connection attempt", "AB[ort]"},
    {"account", 2, true, c_account, "Send account details to server", "AC[count] <account>"},
    {"append", 2, true, ftp_c_put, "Append a file", "AP[pend] <local-file> [remote-file]"},
    {"ascii", 1, true, c_type, "Set ASCII transfer type", "AS[cii]"},
    {"bell", 1, false, c_bell, "Sound bell when transfer completes", "BE[ll] [ on | off]"},
    {"binary", 1, true, c_type, "Set binary transfer type", "BI[nary]"},
    {"bye", 1, false, c_bye, "Close FTP session & exit FTP", "BY[e]"},
    {"case", 1, false, c_case, "Toggle MGET filename case mapping", "CA[se] [on | off]"},
    {"cd", 2, true, c_cd, "Change remote directory", "CD <directory>"},
    {"cdup", 1, true, c_cdup, "Change remote directory to parent", "CDU[p]"},
    {"close", 1, false, c_close, "Close connection with server", "CL[ose]"},
    {"dir", 1, true, ftp_c_list, "List files in remote directory", "DI[r] [path [local-file]]"},
    {"delete", 2, true, c_delete, "Delete file from remote directory", "DE[lete] <filename>"},
    {"get", 2, true, ftp_c_get, "Download a file", "G[et]  <remote-file> [local-file]"},
    {"hash", 1, false, c_hash, "Toggle printing `#' during data transfer", "HA[sh] [on | off | <bytes>[K|M]"},
    {"help", 1, false, c_help, "Display local cmd help", "HE[lp] [command]"},
    {"idle", 1, true, c_idle, "Display / set inactivity timer on server", "ID[le] [secs]"},
    {"keep", 1, false, c_keep, "Toggle keepalives", "K[eep] [on | off | secs]"},
    {"lcd", 1, false, c_lcd, "Change local directory", "LCD [dir]"},
    {"ldel", 2, false, c_ldel, "Delete file in local directory", "LDE[l] <local-file>"},
    {"ldir", 1, false, c_ldir, "List files in local directory", "LDI[r] [local-path]"},
    {"ls", 1, true, ftp_c_list, "List files in remote directory", "LS [path [local-file]]"},
    {"list", 1, true, ftp_c_list, "List files in remote directory", "LI[st] [path [local-file]]"},
    {"lmkdir", 2, false, c_lmkdir, "Make a local directory", "LM[kdir] <directory>"},
    {"lpwd", 1, false, c_lpwd, "Print working directory on local machine", "LP[wd]"},
    {"lrmdir", 2, false, c_lrmdir, "Remove a local directiory", "LR[mdir] <directory>"},
    {"lren", 3, false, c_lren, "Rename a file in local directory", "LREN[ame] <from> <to>"},
    {"lview", 2, false, c_lview, "View a file in local directory", "LV[iew] <filename>"},
    {"mdelete", 2, true, ftp_c_multi, "Delete multiple files from server", "MD[elete] <filespec> [filespec [...]]"},
    {"mget", 2, true, ftp_c_multi, "Download multiple files", "MG[et] <filespec> [filespec [...]]"},
    {"mkdir", 2, true, c_mkdir, "Make a directory on the server", "MK[dir] <directory>"},
    {"modtime", 2, true, ftp_c_modtime, "Show last modification time of remote file", "MO[dtime] <filename>"},
    {"mput", 2, true, ftp_c_multi, "Upload multiple files", "MP[ut] <filespec> [filespec [...]]"},
    {"newer", 2, true, ftp_c_newer, "Download file if it is newer than local copy", "NE[wer] <filename>"},
    {"nlist", 1, true, ftp_c_list, "Namelist files in remote directory", "NL[ist] [path [local-file]]"},
    {"open", 2, false, c_open, "Connect to server", "O[pen] <hostname | ipaddr> [tcp-port]"},
    {"passive", 1, false, c_passive, "Toggle passive transfer mode", "PA[ssive] [on | off]"},
    {"preserve", 1, false, c_preserve, "Preserve timestamps on file downloads", "PRE[serve] [on | off]"},
    {"progress", 1, false, c_progress, "Display transfer progress bar when possible", "PROG[ress] [on | off]"},
    {"prompt", 1, false, c_prompt, "Toggle interactive prompting on MGET etc.", "PROM[pt] [on | off]"},
    {"put", 2, true, ftp_c_put, "Upload a file", "PU[t] <local-file> [remote-file]"},
    {"pwd", 1, true, c_pwd, "Print working directory on remote machine", "PW[d]"},
    {"quit", 1, false, c_bye, "Close FTP session & exit FTP", "QUI[t]"},
    {"quote", 2, true, c_quote, "Send specified command to server", "QUO[te] <cmd> [arg [...]]"},
    {"reset", 1, true, c_reset, "Resynchronise command/reply sequencing", "RESE[t]"},
    {"restart", 2, true, ftp_c_restart, "Restart transfer from <count>", "REST[art] <bytes>"},
    {"recv", 2, true, ftp_c_get, "Download a file", "REC[v] <remote-file> [local-file]"},
    {"reget", 2, true, ftp_c_reget, "Restart failed GET from end of local file", "REG[et]  <remote-file> [local-file]"},
    {"rename", 3, true, c_rename, "Rename a file in remote directory", "REN[ame] <from> <to>"},
    {"rhelp", 1, true, c_rhelp, "Display help from server", "RH[elp] [command]"},
    {"rmdir", 2, true, c_rmdir, "Remove a directory from the server", "RM[dir] <directory>"},
    {"rstatus", 1, true, c_rstatus, "Show status of remote system", "RS[tatus]"},
    {"runique", 1, false, c_runique, "Toggle store unique for local files", "RU[nique] [on | off]"},
    {"send", 2, true, ftp_c_put, "Upload a file", "SE[nd] <local-file> [remote-file]"},
    {"site", 2, true, c_site, "Send site specific command to server", "SIT[e] <arg1> [arg2 [...]]"},
    {"size", 2, true, c_size, "Show size of remote file", "SIZ[e] <filename>"},
    {"sndport", 1, false, c_sndport, "Toggle usage of PORT cmd during transfers", "SN[dport]"},
    {"status", 1, false, c_status, "Show current status", "ST[atus]"},
    {"sunique", 1, false, c_sunique, "Toggle store unique for remote files", "SU[nique] [on | off]"},
    {"system", 1, true, c_system, "Show remote system type", "SY[stem]"},
    {"timeout", 1, false, c_timeout, "Display/set connection timeout", "TI[meout] [secs]"},
    {"type", 1, true, c_type, "Display/set transfer type", "TY[pe] [type]"},
    {"user", 2, true, c_user, "Send user information", "U[ser] <username> [password [account]]"},
    {"verbose", 1, false, c_verbose, "Control verbosity level", "VE[rbose] [0-3]"},
    {"view", 2, true, ftp_c_get, "View a file on server", "VI[ew] <filename>"},
    {nullptr, 0, false, nullptr, nullptr, nullptr},
};
// clang-format on

} // namespace

const char* ftp_shown_line(const char* line, char* out, size_t size) {
    // The words as the command reads them, its row as the client finds it.
    char copy[SESS_LINE_SIZE];
    util_strncpy(copy, line, sizeof copy - 1);
    ArgWords<CLIENT_WORDS_MAX> argv;
    int argc = util_parse_args(copy, argv);
    bool ambiguous = false;
    const Row* r = argc > 0 ? client_find_row(k_rows, argv[0], &ambiguous) : nullptr;
    if (r && r->run == c_user && argc > 2) {
        std::snprintf(out, size, "%s %s ****", argv[0], argv[1]);
        return out;
    }
    // QUOTE sends the rest as it is: a PASS is hidden as the server's log
    // hides it.
    char sent[CMD_LINE_MAX];
    if (r && r->run == c_quote && argc > 1) {
        joined(sent, sizeof sent, 1, argc, argv);
        if (const char* word = ftp_pass_word(sent)) {
            std::snprintf(out, size, "%s %.4s ****", argv[0], word);
            return out;
        }
    }
    return line;
}

void ftp_line(FtpClientSession* c, char* line) {
    ArgWords<CLIENT_WORDS_MAX> argv;
    int argc = 0;
    const Row* r = client_line_row(sess_out(c->session), k_rows, line, argv, &argc, ftp_prompt);
    if (!r) return;
    if (r->conn && c->state != FTPC_READY) {
        txt_printf(sess_out(c->session), TXT_NOT_CONNECTED);
        ftp_prompt(sess_out(c->session));
        return;
    }
    bool busy = c->wait || c->pump || c->input;
    if (r->conn && busy && r->run != c_abort && r->run != c_reset) {
        txt_printf(sess_out(c->session), TXT_BUSY);
        ftp_prompt(sess_out(c->session));
        return;
    }
    // A handler that started an exchange leaves the prompt to its end.
    if (r->run(c, argc, argv) == 0 && !c->leaving) ftp_prompt(sess_out(c->session));
}
