// The FTP server's commands: the start of a session, logging in, the
// path rules and the command table.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/mem.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/util.h"
#include "files/dos.h"
#include "files/ftp_common.h"
#include "files/files_quota.h"
#include "files/ftp_proxy.h"
#include "files/ftpd_internal.h"
#include "files/nftp.h"
#include "net/net.h"
#include "platform/platform.h"
#include "session/login_throttle.h"

namespace {
constexpr int MAX_WORDS = 10;
constexpr int HELP_TOPIC_MAX = 32;
constexpr int HELP_LINE_MAX = 80;
// A file whose time was set this long ago may not have it set again.
constexpr time_t MFMT_WINDOW_S = 3700;
constexpr int FAILED_PASSWORDS_MAX = 3;
constexpr int IDS_LOGIN_WEIGHT = 20;

using Handler = void (*)(FtpdSession* f, const char* word, int argc, char** argv, const char* vpath,
                         const char* rpath);

// Row flags.
constexpr uint8_t ARG = 1, // needs an argument
    PATH = 2,              // the argument is a path
    OPEN = 4;              // allowed before login

struct Row {
    const char* name;
    uint8_t flags;
    Handler run;
};

char* client_text(const FtpdSession* f, char* out) {
    ip_ntoa(out, f->client_addr);
    return out;
}

void h_not_implemented(FtpdSession* f, const char* word, int, char**, const char*, const char*) {
    ftpd_reply(f, "502 %s: Command not implemented\r", word);
}

void h_abor(FtpdSession* f, const char*, int, char**, const char*, const char*) {
    if (f->state > FTPD_RNTO) {
        ftpd_transfer_end(f, "226 Aborted\r");
        return;
    }
    ftpd_reply(f, "226 Aborted\r");
}

void h_cwd(FtpdSession* f, const char*, int, char**, const char* vpath, const char* rpath) {
    if (std::strcmp(vpath, "/") == 0 || dos_is_dir(rpath)) {
        std::snprintf(f->cwd, sizeof f->cwd, "%s", vpath);
        ftpd_reply(f, "250 OK. Current directory is \"%s\"\r", vpath);
        return;
    }
    ftpd_reply(f, "553 Directory \"%s\" not found\r", vpath);
}

void h_dele(FtpdSession* f, const char*, int, char**, const char*, const char* rpath) {
    int n = dos_has_wild(rpath) || !dos_is_dir(rpath) ? dos_delete_files(nullptr, rpath) : 0;
    if (n == 0)
        ftpd_reply(f, "550 Delete failed\r");
    else
        ftpd_reply(f, "250 %d file(s) deleted\r", n);
}

void h_feat(FtpdSession* f, const char*, int, char**, const char*, const char*) {
    ftpd_reply(f, "211-The following features are implemented:\r MDTM\r MFMT\r REST STREAM\r SIZE\r"
                  "211 End\r");
}

// HELP [topic]: HELP/FTP/<topic>.HLP. A topic is a plain name: nobody
// reads other files through it, logged in or not.
void h_help(FtpdSession* f, const char*, int argc, char** argv, const char*, const char*) {
    const char* topic = argc > 1 ? argv[1] : "FTP";
    if (std::strlen(topic) > HELP_TOPIC_MAX || std::strpbrk(topic, "/\\") ||
        std::strstr(topic, "..")) {
        ftpd_reply(f, "501 HELP: bad argument\r");
        return;
    }
    char path[64];
    std::snprintf(path, sizeof path, "HELP/FTP/%s.HLP", topic);
    FILE* file = util_fopen_read(path);
    if (!file) {
        char shown[HELP_TOPIC_MAX + 1];
        ftp_printable(topic, shown, sizeof shown);
        ftpd_reply(f, "510 No help for \"%s\"\r", shown);
        return;
    }
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        if (line[0] == ';' || line[0] == '#') continue;
        line[HELP_LINE_MAX] = 0;
        util_rtrim(line);
        ftpd_reply(f, "211-%s\r", line);
    }
    std::fclose(file);
    ftpd_reply(f, "211 End of help\r");
}

// LIST and NLST: a directory lists its contents.
void h_list(FtpdSession* f, const char* word, int, char**, const char* vpath, const char* rpath) {
    char pattern[DOS_PATH_SIZE + 2];
    size_t n = std::strlen(rpath);
    if (n > 0 && rpath[n - 1] == '/')
        std::snprintf(pattern, sizeof pattern, "%s*", rpath);
    else if (!dos_has_wild(rpath) && dos_is_dir(rpath))
        std::snprintf(pattern, sizeof pattern, "%s/*", rpath);
    else
        std::snprintf(pattern, sizeof pattern, "%s", rpath);
    FILE* list = ftpd_list_file(pattern, strcasecmp(word, "LIST") == 0);
    if (!list) {
        ftpd_reply(f, "553 Directory \"%s\" not found\r", vpath);
        return;
    }
    f->file = list;
    ftpd_transfer_begin(f, FTPD_WAIT_SEND, strcasecmp(word, "LIST") == 0 ? "LIST" : "NLST", vpath);
}

void h_mdtm(FtpdSession* f, const char*, int, char**, const char*, const char* rpath) {
    char reply[64];
    ftpd_mdtm_reply(rpath, reply, sizeof reply);
    ftpd_reply(f, "%s", reply);
}

// MFMT <time> <path>: only a file written within the last hour or so may
// have its time set, in UTC.
void h_mfmt(FtpdSession* f, const char*, int, char** argv, const char* vpath, const char* rpath) {
    PlatFileInfo info{};
    if (plat_file_info(rpath, &info) != 0) {
        ftpd_reply(f, "550 File \"%s\" not found\r", vpath);
        return;
    }
    if (info.mtime <= plat_file_clock_now() - MFMT_WINDOW_S) {
        ftpd_reply(f, "550 %s: access denied\r", vpath);
        return;
    }
    time_t t = ftp_time_parse(argv[1]);
    if (t < 0 || plat_set_file_time(rpath, t) != 0) {
        ftpd_reply(f, "550 Error\r");
        return;
    }
    ftpd_reply(f, "213 Modified\r");
}

void h_mkd(FtpdSession* f, const char*, int, char**, const char* vpath, const char* rpath) {
    if (plat_make_dir(rpath) == 0)
        ftpd_reply(f, "257 \"%s\" Directory created\r", vpath);
    else
        ftpd_reply(f, "550 \"%s\" Directory couldn't be created\r", vpath);
}

void h_mode(FtpdSession* f, const char*, int, char** argv, const char*, const char*) {
    if (argv[1][0] == 's' || argv[1][0] == 'S')
        ftpd_reply(f, "200 Ok\r");
    else
        ftpd_reply(f, "504 %s: Unsupported option \"%.32s\"\r", "MODE", argv[1]);
}

void h_noop(FtpdSession* f, const char*, int, char**, const char*, const char*) {
    ftpd_reply(f, "200 Ok\r");
}

void h_user(FtpdSession* f, const char*, int, char** argv, const char*, const char*) {
    char addr[16], shown[48];
    client_text(f, addr);
    f->logged_in = false;
    f->flags &= static_cast<uint8_t>(~FTPD_F_SYSOP);
    if (std::strlen(argv[1]) > FTPD_USER_MAX)
        ids_event(IDS_FAILURE, "%s sent userid > 8 chars at FTP server login", addr);
    std::snprintf(f->user, sizeof f->user, "%.8s", argv[1]);
    util_strlwr(f->user);
    // The name becomes a folder name: nothing in it may lead elsewhere.
    bool sysop = false;
    bool known = ftp_user_challenge(sess_out(f->session), f->user, &f->challenge, &sysop);
    if (sysop) f->flags |= FTPD_F_SYSOP;
    if (!known) {
        ftp_printable(f->user, shown, sizeof shown);
        ids_event(IDS_FAILURE, "%s entered invalid user '%s' at FTP login", addr, shown);
    }
    ftpd_reply(f, "331 Awaiting PASS\r");
}

// The area a user who is not a sysop works in: their own folder under the
// file transfer root, made when missing.
bool enter_home(FtpdSession* f) {
    char cwd[DOS_PATH_SIZE];
    if (!dos_getcwd(cwd, sizeof cwd)) return false;
    char root[DOS_PATH_SIZE * 2];
    if (g_nftproot[0] == '/')
        std::snprintf(root, sizeof root, "%s", g_nftproot);
    else
        std::snprintf(root, sizeof root, "%s/%s", cwd, g_nftproot);
    if (!dos_canonical(root, f->root, sizeof f->root)) return false;
    plat_mkdir(f->root);
    // The user sees the area as "/" and the name in lower case, whatever
    // case the folder's name has on disk (NFTP shares it).
    char folder[FTPD_USER_MAX + 1];
    if (!ftp_user_area(f->root, f->user, folder, sizeof folder)) return false;
    std::snprintf(f->folder, sizeof f->folder, "%s/%s", f->root, folder);
    std::snprintf(f->home, sizeof f->home, "/%s", f->user);
    std::snprintf(f->cwd, sizeof f->cwd, "%s", f->home);
    return true;
}

void login_failed(FtpdSession* f) {
    char addr[16], user[16];
    client_text(f, addr);
    if (strcasecmp(f->user, "root") == 0 || strncasecmp(f->user, "admin", 5) == 0) {
        f->flags |= FTPD_F_BAN;
        g_stats.ftp_malicious_logins++;
    }
    // The password typed is not shown: it is often the right one mistyped.
    ftp_printable(f->user, user, sizeof user);
    ids_event(IDS_FAILURE, "%s used an invalid password for FTP login as '%s'", addr, user);
    ftpd_reply(f, "530 Login failed\r");
    g_stats.ftp_failed_logins++;
    login_throttle_failed(f->client_addr);
    f->user[0] = 0;
    f->cwd[0] = 0;
    f->challenge = ChallengeStore{};
    f->flags &= static_cast<uint8_t>(~(FTPD_F_TRUSTED | FTPD_F_SYSOP));
    if (ids_track(f->client_addr, 0, IDS_LOGIN_WEIGHT) > 0 ||
        ++f->failed_passwords >= FAILED_PASSWORDS_MAX)
        f->flags |= FTPD_F_BAN;
    if (f->flags & FTPD_F_BAN) f->state = FTPD_BAN;
}

void h_pass(FtpdSession* f, const char*, int, char**, const char*, const char*) {
    // The password is the rest of the line: it may hold blanks.
    char given[SESS_LINE_SIZE];
    std::snprintf(given, sizeof given, "%s", util_next_word(util_skip_space(f->session->line)));
    util_rtrim(given);
    char password[PASSWD_PASS_MAX + 1];
    bool sysop = (f->flags & FTPD_F_SYSOP) != 0;
    bool found = f->user[0] && passwd_lookup(f->user, password, sizeof password, sysop) == 1;
    bool right = passwd_challenge_check(&f->challenge, given) || strcasecmp(given, password) == 0;
    bool ok = found &&
              ((f->flags & FTPD_F_TRUSTED) || (right && !login_password_refused(f->client_addr)));
    if (!ok) {
        login_failed(f);
        return;
    }
    if (sysop) {
        f->root[0] = f->home[0] = f->folder[0] = 0;
        if (!dos_getcwd(f->cwd, sizeof f->cwd)) std::strcpy(f->cwd, "/");
    } else if (!enter_home(f)) {
        ftpd_reply(f, "550 Home directory unavailable\r");
        return;
    }
    f->logged_in = true;
    sess_login_done(f->session);
    login_throttle_passed(f->session, f->client_addr);
    ftpd_reply(f, "230 Logged in as \"%s\"\r", f->user);
}

void h_pasv(FtpdSession* f, const char*, int, char**, const char*, const char*) {
    uint32_t addr = 0;
    uint16_t port = 0;
    if (!ftpd_passive_open(f, &addr, &port)) {
        ftpd_reply(f, "420 No resources\r");
        return;
    }
    ftpd_reply(f, "227 Entering Passive Mode. (%u,%u,%u,%u,%u,%u)\r", addr >> 24,
               (addr >> 16) & 0xFF, (addr >> 8) & 0xFF, addr & 0xFF, port >> 8u, port & 0xFFu);
}

// PORT h1,h2,h3,h4,p1,p2: only the client's own address, and no port of
// the system's range, so the server is nobody's tool against a third host.
void h_port(FtpdSession* f, const char*, int, char** argv, const char*, const char*) {
    unsigned v[6];
    char end = 0;
    if (std::sscanf(argv[1], "%u,%u,%u,%u,%u,%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                    &end) != 6) {
        ftpd_reply(f, "501 PORT: bad syntax\r");
        return;
    }
    for (unsigned x : v)
        if (x > 255) {
            ftpd_reply(f, "501 PORT: bad syntax\r");
            return;
        }
    uint32_t addr = v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3];
    uint16_t port = static_cast<uint16_t>(v[4] << 8 | v[5]);
    if (addr != f->client_addr || port < 1024) {
        ftpd_reply(f, "500 Illegal PORT command.\r");
        return;
    }
    ftpd_data_close(f);
    f->data_addr = addr;
    f->data_port = port;
    ftpd_reply(f, "200 PORT ok\r");
}

void h_pwd(FtpdSession* f, const char*, int, char**, const char*, const char*) {
    ftpd_reply(f, "257 \"%s%s\" is current directory\r", f->cwd[0] == '/' ? "" : "/", f->cwd);
}

void h_quit(FtpdSession* f, const char*, int, char**, const char*, const char*) {
    f->flags |= FTPD_F_QUIT;
}

void h_rest(FtpdSession* f, const char*, int, char** argv, const char*, const char*) {
    if (!util_is_number(argv[1])) {
        ftpd_reply(f, "501 REST: bad argument\r");
        return;
    }
    errno = 0;
    unsigned long long v = std::strtoull(argv[1], nullptr, 10);
    if (errno) {
        ftpd_reply(f, "501 REST: bad argument\r");
        return;
    }
    f->rest = v;
    ftpd_reply(f, "350 Restarting at %llu\r", v);
}

// RETR: regular files only; a restart must lie inside the file.
void h_retr(FtpdSession* f, const char*, int, char**, const char* vpath, const char* rpath) {
    PlatFileInfo info{};
    FILE* file = plat_fopen_regular(rpath, &info);
    if (!file) {
        ftpd_reply(f, "550 Can't open file \"%s\"\r", vpath);
        return;
    }
    long long size = f->ascii ? ftp_ascii_size(rpath) : info.size;
    if (f->rest && (size < 0 || f->rest >= static_cast<unsigned long long>(size) ||
                    (!f->ascii && fseeko(file, static_cast<off_t>(f->rest), SEEK_SET) != 0))) {
        std::fclose(file);
        ftpd_reply(f, "550 Cannot restart from %llu\r", static_cast<unsigned long long>(f->rest));
        return;
    }
    f->skip = f->ascii ? f->rest : 0;
    f->file = file;
    ftpd_transfer_begin(f, FTPD_WAIT_SEND, "RETR", vpath);
}

void h_rmd(FtpdSession* f, const char*, int, char**, const char* vpath, const char* rpath) {
    if (plat_remove_dir(rpath) == 0)
        ftpd_reply(f, "250 \"%s\" Directory deleted\r", vpath);
    else
        ftpd_reply(f, "550 Delete failed\r");
}

void h_rnfr(FtpdSession* f, const char*, int, char**, const char* vpath, const char* rpath) {
    if (!plat_file_exists(rpath)) {
        ftpd_reply(f, "550 File \"%s\" not found\r", vpath);
        return;
    }
    std::snprintf(f->target, sizeof f->target, "%s", rpath);
    f->state = FTPD_RNTO;
    ftpd_reply(f, "350 RNTO awaited\r");
}

void h_rnto(FtpdSession* f, const char*, int, char**, const char*, const char* rpath) {
    if (f->state != FTPD_RNTO) {
        ftpd_reply(f, "503 Use RNFR first\r");
        return;
    }
    f->state = FTPD_IDLE;
    ftpd_reply(f, "%s", ftp_rename_reply(f->target, rpath));
}

void h_size(FtpdSession* f, const char*, int, char**, const char* vpath, const char* rpath) {
    PlatFileInfo info{};
    long long size = -1;
    if (plat_file_info(rpath, &info) == 0 && info.regular)
        size = f->ascii ? ftp_ascii_size(rpath) : info.size;
    if (size < 0)
        ftpd_reply(f, "550 File \"%s\" not found\r", vpath);
    else
        ftpd_reply(f, "213 %lld\r", size);
}

// STOR: the data goes to a temporary file beside the target, which takes
// the target's place only once all of it has arrived.
void h_stor(FtpdSession* f, const char*, int, char**, const char* vpath, const char* rpath) {
    PlatFileInfo info{};
    bool exists = plat_file_info(rpath, &info) == 0;
    if ((exists && (!info.regular || !plat_file_writable(rpath))) || dos_has_wild(rpath)) {
        ftpd_reply(f, "550 Can't open file \"%s\"\r", vpath);
        return;
    }
    // A user's own folder (by the name it has on disk) holds no more than
    // the quota; the disk keeps its reserve whoever uploads.
    if (!files_allowance_start(&f->quota, f->folder, (f->flags & FTPD_F_SYSOP) || !f->home[0],
                               exists ? static_cast<uint64_t>(info.size) : 0)) {
        ftpd_reply(f, "552 Exceeded storage allocation\r");
        return;
    }
    if (!files_disk_room(rpath, 0)) {
        ftpd_reply(f, "552 Insufficient disk space\r");
        return;
    }
    f->received = f->room_until = 0;
    FILE* file = plat_temp_beside(rpath, f->temp, sizeof f->temp);
    if (!file) {
        ftpd_reply(f, "550 Can't open file \"%s\"\r", vpath);
        return;
    }
    std::snprintf(f->target, sizeof f->target, "%s", rpath);
    // A binary upload arrives in blocks far bigger than a stream buffer:
    // each goes to the file in one write, where a buffer would split any
    // block of an odd size into two.
    if (!f->ascii) std::setvbuf(file, nullptr, _IONBF, 0);
    f->file = file;
    f->cr_held = false;
    ftpd_transfer_begin(f, FTPD_WAIT_RECV, "STOR", vpath);
}

void h_stru(FtpdSession* f, const char*, int, char** argv, const char*, const char*) {
    if (argv[1][0] == 'f' || argv[1][0] == 'F')
        ftpd_reply(f, "200 Ok\r");
    else
        ftpd_reply(f, "504 %s: Unsupported option \"%.32s\"\r", "STRU", argv[1]);
}

void h_syst(FtpdSession* f, const char*, int, char**, const char*, const char*) {
    // The listings are in the DOS form; clients choose their parser by this.
    ftpd_reply(f, "215 Windows_NT\r");
}

void h_type(FtpdSession* f, const char*, int argc, char** argv, const char*, const char*) {
    char text[64];
    ftp_type_reply(argc, argv, &f->ascii, text, sizeof text);
    ftpd_reply(f, "%s", text);
}

// clang-format off
const Row k_rows[] = {
    {"abor", OPEN, h_abor},
    {"acct", ARG | OPEN, h_not_implemented},
    {"appe", 0, h_not_implemented},
    {"cdup", PATH, h_cwd},
    {"cwd", ARG | PATH, h_cwd},
    {"dele", ARG | PATH, h_dele},
    {"feat", 0, h_feat},
    {"help", OPEN, h_help},
    {"list", PATH, h_list},
    {"mdtm", ARG | PATH, h_mdtm},
    {"mfmt", ARG | PATH, h_mfmt},
    {"mkd", ARG | PATH, h_mkd},
    {"mode", ARG, h_mode},
    {"name", 0, h_not_implemented},
    {"nlst", PATH, h_list},
    {"noop", 0, h_noop},
    {"pass", ARG | OPEN, h_pass},
    {"pasv", 0, h_pasv},
    {"port", ARG, h_port},
    {"pwd", 0, h_pwd},
    {"quit", OPEN, h_quit},
    {"rein", 0, h_not_implemented},
    {"rest", ARG, h_rest},
    {"retr", ARG | PATH, h_retr},
    {"rmd", ARG | PATH, h_rmd},
    {"rnfr", ARG | PATH, h_rnfr},
    {"rnto", ARG | PATH, h_rnto},
    {"site", 0, h_not_implemented},
    {"size", ARG | PATH, h_size},
    {"smnt", 0, h_not_implemented},
    {"stat", 0, h_not_implemented},
    {"stor", ARG | PATH, h_stor},
    {"stou", 0, h_not_implemented},
    {"stru", ARG, h_stru},
    {"syst", 0, h_syst},
    {"type", ARG, h_type},
    {"user", ARG | OPEN, h_user},
    {"xmkd", ARG | PATH, h_mkd},
    {"xpwd", 0, h_pwd},
    {"xrmd", ARG | PATH, h_rmd},
};
// clang-format on

const Row* find_row(const char* word) {
    for (const Row& r : k_rows)
        if (strcasecmp(r.name, word) == 0) return &r;
    return nullptr;
}

// The session log and a console watching the session get every command, a
// password hidden: whatever the reader takes for PASS (blanks or tabs
// around the word, quotes, any case), or a client's quoted "PASS", is
// shown as the word alone.
const char* shown_command(const Session*, const char* line, char* out, size_t size) {
    char copy[SESS_LINE_SIZE];
    std::snprintf(copy, sizeof copy, "%s", line);
    ArgWords<MAX_WORDS> argv;
    const Row* row = util_parse_args(copy, argv) > 0 ? find_row(argv[0]) : nullptr;
    if (row && row->run == h_pass)
        std::snprintf(out, size, "%.8s ****", argv[0]);
    else
        ftp_log_text(line, out, size);
    return out;
}

// The path argument of a command; false (after the reply) when refused.
bool path_of(FtpdSession* f, const char* word, int argc, char** argv, char* vpath, char* rpath) {
    char arg[SESS_LINE_SIZE] = "";
    bool listing = strcasecmp(word, "LIST") == 0 || strcasecmp(word, "NLST") == 0;
    if (strcasecmp(word, "CDUP") == 0) {
        std::strcpy(arg, "..");
    } else if (listing) {
        // A listing takes one argument; one that begins with "-" is a
        // client's listing option.
        if (argc > 1 && argv[1][0] != '-') std::snprintf(arg, sizeof arg, "%s", argv[1]);
    } else {
        int first = strcasecmp(word, "MFMT") == 0 ? 2 : 1;
        if (first < argc) cmd_join_words(arg, sizeof arg, first, argc, argv);
    }
    if (std::strlen(arg) + std::strlen(f->cwd) > DOS_PATH_MAX) {
        ftpd_reply(f, "501 %s: bad argument\r", word);
        return false;
    }
    FtpdView view{f->root, f->cwd, f->home, f->folder};
    int rc = ftpd_resolve(view, arg, vpath, DOS_PATH_SIZE, rpath, DOS_PATH_SIZE * 2);
    // A link the host's administrator put in the area must not lead out.
    if (rc == FTPD_PATH_OK && f->home[0] && !dos_really_inside(rpath, f->folder))
        rc = FTPD_PATH_DENIED;
    if (rc == FTPD_PATH_OK) return true;
    if (rc == FTPD_PATH_DENIED) {
        char user[16];
        ftp_printable(f->user, user, sizeof user);
        ids_event(IDS_ATTACK, "FTP: %s attempted directory escape!", user);
        g_stats.dir_climbs++;
        ftpd_reply(f, "550 %s: access denied\r", word);
    } else {
        ftpd_reply(f, rc == FTPD_PATH_DRIVE ? "550 %s: no such drive\r" : "501 %s: bad argument\r",
                   word);
    }
    return false;
}
} // namespace

int ftpd_resolve(const FtpdView& v, const char* arg, char* vpath, size_t vsize, char* rpath,
                 size_t rsize) {
    char typed[DOS_PATH_SIZE];
    int rc = dos_full_path(typed, sizeof typed, v.cwd && *v.cwd ? v.cwd : "/", arg ? arg : "");
    if (rc == DOS_PATH_DRIVE) return FTPD_PATH_DRIVE;
    if (rc != DOS_PATH_OK || !dos_canonical(typed, vpath, vsize)) return FTPD_PATH_LONG;
    // Wildcards stay where a user typed them; the home test holds for the
    // folder part and the names a pattern can reach lie inside it.
    if (v.home && *v.home && !dos_path_inside(vpath, v.home)) return FTPD_PATH_DENIED;
    const char* root = v.root ? v.root : "";
    int n;
    if (v.home && *v.home && v.folder && *v.folder)
        n = std::snprintf(rpath, rsize, "%s%s", v.folder, vpath + std::strlen(v.home));
    else
        n = std::snprintf(rpath, rsize, "%s%s", root,
                          *root && std::strcmp(vpath, "/") == 0 ? "" : vpath);
    if (n < 0 || static_cast<size_t>(n) >= rsize) return FTPD_PATH_LONG;
    return FTPD_PATH_OK;
}

void ftpd_reply(FtpdSession* f, const char* format, ...) {
    char text[SESS_FORMAT_MAX];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    out_puts(sess_out(f->session), text);
}

namespace {
// Commands a client opens a data connection for, known here or not (a
// client may try MLSD or APPE and fall back on LIST or STOR).
bool is_transfer_command(const char* line) {
    static const char* const k_words[] = {"appe", "list", "mlsd", "nlst", "retr", "stor", "stou"};
    const char* w = util_skip_space(line);
    size_t n = std::strcspn(w, " \t");
    for (const char* k : k_words)
        if (n == std::strlen(k) && strncasecmp(w, k, n) == 0) return true;
    return false;
}

void run_command(FtpdSession* f, const char* line) {
    char copy[SESS_LINE_SIZE];
    std::snprintf(copy, sizeof copy, "%s", line);
    ArgWords<MAX_WORDS> argv;
    int argc = util_parse_args(copy, argv);
    const Row* row = argc > 0 ? find_row(argv[0]) : nullptr;
    char shown[SESS_LINE_SIZE];
    sess_logf(f->session, "U  %s", shown_command(f->session, line, shown, sizeof shown));
    if (argc < 1) {
        ftpd_reply(f, "500 Error\r");
        return;
    }
    const char* word = argv[0];
    bool rnto = row && row->run == h_rnto;
    if (f->state == FTPD_RNTO && !rnto) {
        f->state = FTPD_IDLE;
        ftpd_reply(f, "503 RNTO was expected\r");
        return;
    }
    if (!row) {
        char shown[40];
        ftp_printable(word, shown, sizeof shown);
        ftpd_reply(f, "500 Unknown command \"%s\"\r", shown);
        return;
    }
    if (row->run != h_retr) f->rest = 0;
    // While data moves, only ABOR and QUIT are heard.
    if (f->state > FTPD_RNTO && row->run != h_abor && row->run != h_quit) return;
    if (!f->logged_in && !(row->flags & OPEN)) {
        ftpd_reply(f, "530 Please log in with USER and PASS\r");
        return;
    }
    bool mfmt = row->run == h_mfmt;
    if (((row->flags & ARG) && argc < 2) || (mfmt && argc < 3)) {
        ftpd_reply(f, "501 %s: syntax error\r", row->name);
        return;
    }
    char vpath[DOS_PATH_SIZE] = "", rpath[DOS_PATH_SIZE * 2] = "";
    if ((row->flags & PATH) && !path_of(f, word, argc, argv, vpath, rpath)) return;
    row->run(f, word, argc, argv, vpath, rpath);
}
} // namespace

void ftpd_command(FtpdSession* f, const char* line) {
    g_proto_activity[PROTO_FTP] |= 0x01;
    bool was_idle = f->state <= FTPD_RNTO;
    run_command(f, line);
    // A data connection serves the one transfer it was opened for. When a
    // transfer command is refused, the listener and whatever the client
    // connected to it for that command close: otherwise the next transfer
    // is handed a connection the client has already given up.
    if (was_idle && f->state <= FTPD_RNTO && is_transfer_command(line)) ftpd_data_close(f);
}

int ftpd_service(Session* s, int, const StreamStatus*) {
    FtpdSession* f = mem_new<FtpdSession>();
    if (!f) return KD_CLOS;
    f->session = s;
    s->app_data = f;
    s->input_shown = shown_command;
    if (s->level > LEVEL_USER) f->flags |= FTPD_F_TRUSTED;
    f->client_addr = stream_tcp_addr(&s->uplink, true);
    f->data_addr = f->client_addr;
    f->data_port = 20;
    f->state = FTPD_IDLE;
    ftpd_reply(f, "220 %s FTP ready\r", g_hostname[0] ? g_hostname : "Quarnel");
    return KD_FTP;
}

void ftpd_install() {
    // NFTP and the FTP proxy set their sessions' hooks in their starts.
    static constexpr SessServiceEntry k_rows[] = {
        {SV_FTPS, ftpd_service, ftpd_poll, ftpd_close},
        {SV_NFTP, sess_start_as<nftp_service_server, KD_NFTS>, nullptr, nullptr},
        {SV_FTPX, sess_start_as<ftpx_service, KD_FTPP>, nullptr, nullptr},
    };
    for (const SessServiceEntry& row : k_rows)
        sess_service_register(&row);
    sess_service_awaits_login(SV_FTPS);
}
