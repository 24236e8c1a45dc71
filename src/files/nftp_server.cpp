// The NFTP server: a caller who has not logged in sees the public area as
// "/" and may fetch from it and add new files to it; a logged-in user also
// has an area of their own; a logged-in sysop sees the whole file system.
// A download announces its byte count and sends exactly that many bytes;
// an upload takes exactly the announced count into a temporary file that
// replaces the target only when complete.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "files/dos.h"
#include "files/files_quota.h"
#include "files/ftp_common.h"
#include "files/nftp.h"
#include "net/net.h"
#include "platform/platform.h"
#include "session/command.h"

namespace {
constexpr int MAX_WORDS = 10;
constexpr int USER_MAX = 9;
constexpr int FAILED_PASSWORDS_MAX = 3;
constexpr int IDS_LOGIN_WEIGHT = 20;
// Callers who have not logged in add files of at most this size, and only
// while this much room stays free beside them.
constexpr long long PUBLIC_FILE_MAX = 10LL * 1024 * 1024;
constexpr unsigned long long SPARE_KB = 1000;
// An upload asks for the disk's reserve again after so many bytes.
constexpr long long ROOM_STEP = 1024 * 1024;

enum State { ST_COMMANDS = 1, ST_RNTO = 2, ST_SENDING = 3, ST_RECEIVING = 4, ST_ENDING = 5 };
constexpr uint8_t F_LOGGED = 1, F_SYSOP = 2, F_TRUSTED = 4, F_ASCII = 8;

struct NftpServer {
    Session* session;
    char user[USER_MAX + 1];
    char area[USER_MAX + 1]; // the user's own folder under the root, once logged in
    uint8_t state;
    uint8_t flags;
    char root[DOS_PATH_SIZE];
    char cwd[DOS_PATH_SIZE];
    ChallengeStore challenge;
    char target[DOS_PATH_SIZE * 2];
    char temp[DOS_PATH_SIZE * 2 + 16];
    FILE* file;
    long long rest;
    long long announced, done;
    int held;          // a byte the stream did not take yet, -1 none
    bool write_failed; // an upload that can no longer be stored is still counted to its end
    bool over_quota;   // ... and the reason was the user's quota
    FilesAllowance quota;
    int failed_passwords;
};

// The real folder of a logged-in user's own area.
void own_area(const NftpServer* n, char* out, size_t size) {
    std::snprintf(out, size, "%s/%s", n->root, n->area);
}

NftpView view_of(const NftpServer* n) {
    bool logged = n->flags & F_LOGGED;
    return NftpView{n->root, logged ? n->area : "", logged && (n->flags & F_SYSOP)};
}

// A reply line to the caller's session.
void reply(NftpServer* n, const char* format, ...) __attribute__((format(printf, 2, 3)));
void reply(NftpServer* n, const char* format, ...) {
    char text[SESS_FORMAT_MAX];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    out_puts(sess_out(n->session), text);
}

// The argument words from first on, joined; false (after the reply) when
// they name no usable path.
bool resolve(NftpServer* n, const char* word, int first, int argc, char** argv, char* vpath,
             char* rpath) {
    char arg[CMD_LINE_MAX] = "";
    if (first < argc) cmd_join_words(arg, sizeof arg, first, argc, argv);
    for (char* p = arg; *p; p++)
        if (*p == '\\') *p = '/';
    if (std::strstr(arg, "../") || nftp_resolve(view_of(n), n->cwd, arg, vpath, DOS_PATH_SIZE,
                                                rpath, DOS_PATH_SIZE * 2) != NFTP_PATH_OK) {
        reply(n, "501 %s: bad argument\r", word);
        return false;
    }
    // A link the host's administrator put in an area must not lead out.
    if (view_of(n).sysop) return true;
    char area[DOS_PATH_SIZE * 2];
    std::snprintf(area, sizeof area, "%s/public", n->root);
    if (!dos_path_inside(rpath, area)) own_area(n, area, sizeof area);
    if (dos_really_inside(rpath, area)) return true;
    reply(n, "550 %s: access denied\r", vpath);
    return false;
}

// DELE, MKD, RMD, RNFR and RNTO: logged in, and a user only in their area.
bool may_change(NftpServer* n, const char* vpath, const char* rpath) {
    if (!(n->flags & F_LOGGED)) {
        reply(n, "530 Please log in with USER and PASS\r");
        return false;
    }
    if (nftp_may_modify(view_of(n), rpath)) return true;
    reply(n, "550 %s: access denied\r", vpath);
    return false;
}

// The bytes a download of the open file sends from the restart offset on:
// in ASCII type the characters that are not CR, the offset counted the
// same way. -1 when the offset is not inside the file.
long long download_count(NftpServer* n, long long size) {
    if (!(n->flags & F_ASCII)) {
        if (n->rest && n->rest >= size) return -1;
        if (fseeko(n->file, static_cast<off_t>(n->rest), SEEK_SET) != 0) return -1;
        return size - n->rest;
    }
    long long chars = 0, start = -1, pos = 0;
    int ch;
    while ((ch = std::fgetc(n->file)) != EOF) {
        if (ch == '\r') {
            pos++;
            continue;
        }
        if (chars == n->rest && start < 0) start = pos;
        chars++;
        pos++;
    }
    if (std::ferror(n->file) || (n->rest && n->rest >= chars)) return -1;
    if (fseeko(n->file, static_cast<off_t>(start < 0 ? pos : start), SEEK_SET) != 0) return -1;
    return chars - n->rest;
}

// Starts sending the open file; false (after the reply, the file closed)
// when it cannot be.
bool begin_download(NftpServer* n) {
    if (fseeko(n->file, 0, SEEK_END) != 0) {
        util_fclose(&n->file);
        reply(n, "451 Server error\r");
        return false;
    }
    long long size = ftello(n->file);
    std::rewind(n->file);
    long long count = size < 0 ? -1 : download_count(n, size);
    if (count < 0) {
        util_fclose(&n->file);
        reply(n, "550 Cannot restart from %lld\r", n->rest);
        return false;
    }
    n->announced = count;
    n->done = 0;
    n->held = -1;
    reply(n, "150 OK %lld\r", count);
    n->state = ST_SENDING;
    return true;
}

// ---- the commands ----

using Handler = void (*)(NftpServer* n, int argc, char** argv);

struct Row {
    const char* name;
    int min;
    Handler run;
    const char* syntax;
    const char* help;
};

extern const Row k_rows[];

void h_abor(NftpServer* n, int, char**) {
    if (n->state == ST_SENDING) {
        util_fclose(&n->file);
        n->state = ST_COMMANDS;
    }
    reply(n, "226 Aborted\r");
}

void h_cwd(NftpServer* n, int argc, char** argv) {
    char vpath[DOS_PATH_SIZE], rpath[DOS_PATH_SIZE * 2];
    if (!resolve(n, argv[0], 1, argc, argv, vpath, rpath)) return;
    if (std::strcmp(vpath, "/") == 0 || dos_is_dir(rpath)) {
        std::snprintf(n->cwd, sizeof n->cwd, "%s", vpath);
        reply(n, "250 OK. Current directory is \"%s\"\r", vpath);
        return;
    }
    reply(n, "553 Directory \"%s\" not found\r", vpath);
}

void h_cdup(NftpServer* n, int, char**) {
    char up[] = "..", word[] = "CDUP";
    char* argv[] = {word, up};
    h_cwd(n, 2, argv);
}

void h_dele(NftpServer* n, int argc, char** argv) {
    char vpath[DOS_PATH_SIZE], rpath[DOS_PATH_SIZE * 2];
    if (!resolve(n, argv[0], 1, argc, argv, vpath, rpath) || !may_change(n, vpath, rpath)) return;
    int count = dos_delete_files(nullptr, rpath);
    if (count)
        reply(n, "250 %d file(s) deleted\r", count);
    else
        reply(n, "550 Delete failed\r");
}

void h_exit(NftpServer* n, int, char**) {
    reply(n, "221 Goodbye\r");
    out_flush(sess_out(n->session));
    n->session->flags |= SF_RETURN_TO_NODE;
    n->state = ST_ENDING;
}

void h_help(NftpServer* n, int argc, char** argv) {
    if (argc < 2) {
        if (n->flags & F_LOGGED) {
            reply(n, "211-Cmds: ABOR APPE CWD  DELE EXIT HELP LIST MDTM MKD  NLST NOOP PASS\r");
            reply(n, "211-Cmds: PWD  QUIT REIN REST RETR RMD  RNFR RNTO STOR TYPE USER\r");
        } else {
            reply(n, "211-Cmds: ABOR CWD EXIT HELP LIST MDTM NLST NOOP\r");
            reply(n, "211-Cmds: PASS PWD QUIT REST RETR STOR TYPE USER\r");
            reply(n, "211-(Additional commands available after login)\r");
        }
        reply(n, "211-\r211 Use HELP <cmd> for syntax etc.\r");
        return;
    }
    for (const Row* r = k_rows; r->name; r++) {
        if (strcasecmp(r->name, argv[1]) != 0) continue;
        char name[16];
        std::snprintf(name, sizeof name, "%s", r->name);
        reply(n, "211%c%-9s %s\r", r->syntax ? '-' : ' ', util_strupr(name), r->help);
        if (r->syntax) {
            reply(n, "211 ");
            txt_printf(sess_out(n->session), TXT_SYNTAX, r->syntax);
        }
        return;
    }
    char shown[40];
    ftp_printable(argv[1], shown, sizeof shown);
    reply(n, "510 ");
    txt_printf(sess_out(n->session), TXT_BAD_ARGUMENT, shown);
}

// LIST and NLST: a directory lists its contents; the listing is sent like
// a file.
void h_list(NftpServer* n, int argc, char** argv) {
    char vpath[DOS_PATH_SIZE], rpath[DOS_PATH_SIZE * 2];
    if (!resolve(n, argv[0], 1, argc, argv, vpath, rpath)) return;
    char pattern[DOS_PATH_SIZE * 2 + 2];
    size_t len = std::strlen(rpath);
    if (len && rpath[len - 1] == '/')
        std::snprintf(pattern, sizeof pattern, "%s*", rpath);
    else if (!dos_has_wild(rpath) && dos_is_dir(rpath))
        std::snprintf(pattern, sizeof pattern, "%s/*", rpath);
    else
        std::snprintf(pattern, sizeof pattern, "%s", rpath);
    bool user_root = (n->flags & F_LOGGED) && !(n->flags & F_SYSOP) && std::strcmp(vpath, "/") == 0;
    bool long_form = strcasecmp(argv[0], "LIST") == 0 || user_root;
    n->file = ftpd_list_file(pattern, long_form);
    if (!n->file) {
        reply(n, "553 Directory \"%s\" not found\r", argc > 1 ? vpath : "/");
        return;
    }
    long long keep = n->rest;
    n->rest = 0;
    begin_download(n);
    n->rest = keep;
}

void h_mdtm(NftpServer* n, int argc, char** argv) {
    char vpath[DOS_PATH_SIZE], rpath[DOS_PATH_SIZE * 2], text[64];
    if (!resolve(n, argv[0], 1, argc, argv, vpath, rpath)) return;
    ftpd_mdtm_reply(rpath, text, sizeof text);
    reply(n, "%s", text);
}

void h_mkd(NftpServer* n, int argc, char** argv) {
    char vpath[DOS_PATH_SIZE], rpath[DOS_PATH_SIZE * 2];
    if (!resolve(n, argv[0], 1, argc, argv, vpath, rpath) || !may_change(n, vpath, rpath)) return;
    if (plat_make_dir(rpath) == 0)
        reply(n, "257 \"%s\" Directory created\r", vpath);
    else
        reply(n, "550 \"%s\" Directory couldn't be created\r", vpath);
}

void h_noop(NftpServer* n, int, char**) {
    reply(n, "200 Zzzzz...\r");
}

void login_failed(NftpServer* n) {
    char call[10], user[16];
    sess_user_call_of(n->session, call);
    // The password typed is not shown: it is often the right one mistyped.
    ftp_printable(n->user, user, sizeof user);
    ids_event(IDS_FAILURE, "%s used an invalid password for NFTP login as '%s'", call, user);
    reply(n, "530 Login failed\r");
    n->user[0] = 0;
    std::strcpy(n->cwd, "/");
    n->flags &= static_cast<uint8_t>(~(F_LOGGED | F_SYSOP));
    n->challenge = ChallengeStore{};
    uint32_t addr = stream_tcp_addr(&n->session->uplink, true);
    bool over = addr && ids_track(addr, 0, IDS_LOGIN_WEIGHT) > 0;
    // Guessing ends with the session: no caller gets unlimited tries.
    if (++n->failed_passwords >= FAILED_PASSWORDS_MAX || over) {
        if (over) ip_autoban(addr);
        n->session->flags &= ~SF_RETURN_TO_NODE;
        n->state = ST_ENDING;
    }
}

void h_pass(NftpServer* n, int, char**) {
    if (!n->user[0]) {
        reply(n, "332 Needs USER first!\r");
        return;
    }
    if (n->flags & F_LOGGED) {
        reply(n, "230 User already logged in\r");
        return;
    }
    char given[SESS_LINE_SIZE];
    std::snprintf(given, sizeof given, "%s", util_next_word(util_skip_space(n->session->line)));
    util_rtrim(given);
    bool sysop = n->flags & F_SYSOP;
    char password[PASSWD_PASS_MAX + 1];
    bool found = passwd_lookup(n->user, password, sizeof password, sysop) == 1;
    bool ok = found && ((n->flags & F_TRUSTED) || passwd_challenge_check(&n->challenge, given) ||
                        strcasecmp(given, password) == 0);
    if (!ok) {
        login_failed(n);
        return;
    }
    if (sysop) {
        if (!dos_getcwd(n->cwd, sizeof n->cwd)) std::strcpy(n->cwd, "/");
    } else {
        if (!ftp_user_area(n->root, n->user, n->area, sizeof n->area)) {
            reply(n, "550 Home directory unavailable\r");
            return;
        }
        std::strcpy(n->cwd, "/");
    }
    n->flags |= F_LOGGED;
    reply(n, "230 Logged in as \"%s\"\r", n->user);
}

void h_pwd(NftpServer* n, int, char**) {
    reply(n, "257 \"%s\" is current directory\r", n->cwd);
}

void h_quit(NftpServer* n, int, char**) {
    reply(n, "221 Goodbye\r");
    out_flush(sess_out(n->session));
    n->session->flags &= ~SF_RETURN_TO_NODE;
    n->state = ST_ENDING;
}

void h_rein(NftpServer* n, int, char**) {
    n->user[0] = 0;
    n->flags &= static_cast<uint8_t>(~(F_LOGGED | F_SYSOP | F_ASCII));
    std::strcpy(n->cwd, "/");
    reply(n, "220 Logged out (use USER and PASS to login)\r");
}

void h_rest(NftpServer* n, int, char** argv) {
    char* end = nullptr;
    long long v = std::strtoll(argv[1], &end, 10);
    if (v < 0 || end == argv[1] || *end) {
        char shown[40];
        ftp_printable(argv[1], shown, sizeof shown);
        reply(n, "501 %s: bad argument\r", shown);
        return;
    }
    n->rest = v;
    reply(n, "350 Restarting at %lld\r", v);
}

// RETR: regular files only, so the announced count is what is sent.
void h_retr(NftpServer* n, int argc, char** argv) {
    char vpath[DOS_PATH_SIZE], rpath[DOS_PATH_SIZE * 2];
    if (!resolve(n, argv[0], 1, argc, argv, vpath, rpath)) return;
    n->file = plat_fopen_regular(rpath, nullptr);
    if (!n->file) {
        reply(n, "550 Can't open file \"%s\"\r", vpath);
        return;
    }
    begin_download(n);
}

void h_rmd(NftpServer* n, int argc, char** argv) {
    char vpath[DOS_PATH_SIZE], rpath[DOS_PATH_SIZE * 2];
    if (!resolve(n, argv[0], 1, argc, argv, vpath, rpath) || !may_change(n, vpath, rpath)) return;
    if (plat_remove_dir(rpath) == 0)
        reply(n, "250 \"%s\" Directory deleted\r", vpath);
    else
        reply(n, "550 Delete failed\r");
}

void h_rnfr(NftpServer* n, int argc, char** argv) {
    char vpath[DOS_PATH_SIZE], rpath[DOS_PATH_SIZE * 2];
    if (!resolve(n, argv[0], 1, argc, argv, vpath, rpath) || !may_change(n, vpath, rpath)) return;
    if (!plat_file_exists(rpath)) {
        reply(n, "550 File \"%s\" not found\r", vpath);
        return;
    }
    std::snprintf(n->target, sizeof n->target, "%s", rpath);
    n->state = ST_RNTO;
    reply(n, "350 RNTO awaited\r");
}

void h_rnto(NftpServer* n, int argc, char** argv) {
    char vpath[DOS_PATH_SIZE], rpath[DOS_PATH_SIZE * 2];
    if (!resolve(n, argv[0], 1, argc, argv, vpath, rpath) || !may_change(n, vpath, rpath)) {
        n->state = ST_COMMANDS;
        return;
    }
    if (n->state != ST_RNTO) {
        reply(n, "503 Use RNFR first\r");
        return;
    }
    n->state = ST_COMMANDS;
    reply(n, "%s", ftp_rename_reply(n->target, rpath));
}

// Copies the target into the upload's temporary file (APPE): false on a
// read or write failure.
bool copy_old(FILE* to, const char* from) {
    FILE* f = plat_fopen_regular(from, nullptr);
    if (!f) return false;
    char block[8192];
    size_t got;
    bool ok = true;
    while (ok && (got = std::fread(block, 1, sizeof block, f)) > 0)
        ok = std::fwrite(block, 1, got, to) == got;
    ok = ok && !std::ferror(f);
    std::fclose(f);
    return ok;
}

// STOR and APPE <size> <name>: exactly size bytes follow "150 OK".
void store_begin(NftpServer* n, int argc, char** argv, bool append) {
    char vpath[DOS_PATH_SIZE], rpath[DOS_PATH_SIZE * 2];
    char* end = nullptr;
    long long size = argc > 2 ? std::strtoll(argv[1], &end, 10) : 0;
    if (size <= 0 || !end || *end || !resolve(n, argv[0], 2, argc, argv, vpath, rpath) ||
        dos_has_wild(rpath)) {
        if (size <= 0 || !end || *end) reply(n, "501 %s: bad argument\r", argv[0]);
        return;
    }
    bool logged = n->flags & F_LOGGED;
    if ((!logged && size > PUBLIC_FILE_MAX) ||
        dos_free_kb(rpath) < static_cast<unsigned long long>(size >> 10) + SPARE_KB ||
        !files_disk_room(rpath, static_cast<uint64_t>(size))) {
        reply(n, "552 Insufficient disk space\r");
        return;
    }
    PlatFileInfo info{};
    bool exists = plat_file_info(rpath, &info) == 0;
    // A user's own folder holds no more than the quota (a sysop has none).
    n->quota = FilesAllowance{};
    n->quota.left = -1;
    if (logged) {
        char area[DOS_PATH_SIZE * 2];
        own_area(n, area, sizeof area);
        uint64_t old = exists ? static_cast<uint64_t>(info.size) : 0;
        files_allowance_start(&n->quota, area, n->flags & F_SYSOP, append ? 0 : old);
        if (n->quota.left >= 0 && size > n->quota.left) {
            reply(n, "552 Exceeded storage allocation\r");
            return;
        }
        // An append's temporary file begins as a copy of the old one,
        // which goes when the new one takes its place.
        n->quota.replaced = old;
    }
    if (exists) {
        if (!info.regular || !plat_file_writable(rpath)) {
            reply(n, "550 %s: access denied\r", argv[0]);
            return;
        }
        if (!logged) {
            reply(n, "530-Unlogged users can't modify existing files\r");
            reply(n, "530 Please log in with USER and PASS\r");
            return;
        }
        if (!nftp_may_modify(view_of(n), rpath)) {
            reply(n, "550-You cannot modify existing public files\r");
            reply(n, "550 %s: access denied\r", vpath);
            return;
        }
    } else if (append) {
        append = false;
    }
    n->file = plat_temp_beside(rpath, n->temp, sizeof n->temp);
    if (!n->file) {
        reply(n, "420 No resources\r");
        return;
    }
    if (append && !copy_old(n->file, rpath)) {
        util_fclose(&n->file);
        plat_remove_file(n->temp);
        n->temp[0] = 0;
        reply(n, "552 Insufficient disk space\r");
        return;
    }
    std::snprintf(n->target, sizeof n->target, "%s", rpath);
    n->announced = size;
    n->done = 0;
    n->write_failed = n->over_quota = false;
    reply(n, "150 OK %lld\r", size);
    n->state = ST_RECEIVING;
    // A line end of the STOR line itself (CR LF) is not file data: nothing
    // the caller sent before our answer can be.
    Stream* up = &n->session->uplink;
    if (up->after_cr && up->input && up->input->count > 0 && up->input->data[0] == '\n') {
        up->input->data++;
        up->input->count--;
    }
}

void h_stor(NftpServer* n, int argc, char** argv) {
    store_begin(n, argc, argv, false);
}

void h_appe(NftpServer* n, int argc, char** argv) {
    if (argc < 3) {
        reply(n, "501 %s: syntax error\r", argv[0]);
        return;
    }
    store_begin(n, argc, argv, true);
}

void h_type(NftpServer* n, int argc, char** argv) {
    char text[64];
    bool ascii = n->flags & F_ASCII;
    ftp_type_reply(argc, argv, &ascii, text, sizeof text);
    n->flags = static_cast<uint8_t>(ascii ? n->flags | F_ASCII : n->flags & ~F_ASCII);
    reply(n, "%s", text);
}

void h_user(NftpServer* n, int, char** argv) {
    n->flags &= static_cast<uint8_t>(~(F_LOGGED | F_SYSOP | F_ASCII));
    std::snprintf(n->user, sizeof n->user, "%.9s", argv[1]);
    util_strupr(n->user);
    bool sysop = false;
    ftp_user_challenge(sess_out(n->session), n->user, &n->challenge, &sysop);
    if (sysop) n->flags |= F_SYSOP;
    reply(n, "331 Awaiting PASS\r");
}

// clang-format off
const Row k_rows[] = {
    {"abor", 1, h_abor, "ABOR", "Abort a transfer"},
    {"appe", 1, h_appe, "APPE <size> <filename>", "Append bytes to a file"},
    {"cdup", 1, h_cdup, "CDUP", "Change to parent directory"},
    {"cwd", 2, h_cwd, "CWD <directory>", "Change working directory"},
    {"dele", 2, h_dele, "DELE <filename>", "Delete file"},
    {"exit", 1, h_exit, "EXIT", "Exit NFTP server, back to node"},
    {"help", 1, h_help, "Help [commmand]", "Display cmd help"},
    {"list", 1, h_list, "LIST [directory]", "List files"},
    {"mdtm", 2, h_mdtm, "MDTM <filename>", "Check file modification date/time"},
    {"mkd", 2, h_mkd, "MKD <directory>", "Make new directory"},
    {"nlst", 1, h_list, "NLST [directory]", "List files (names only)"},
    {"noop", 1, h_noop, "NOOP", "No operation"},
    {"pass", 2, h_pass, "PASS <password>", "Enter your password"},
    {"pwd", 1, h_pwd, "PWD", "Print working directory"},
    {"quit", 1, h_quit, "QUIT", "Terminate NFTP & disconnect"},
    {"rein", 1, h_rein, "REIN", "Re-initialise to unlogged state"},
    {"rest", 2, h_rest, "REST <offset>", "Restart transfer at offset"},
    {"retr", 2, h_retr, "RETR <filename>", "Download file from server"},
    {"rmd", 2, h_rmd, "RMD <directory>", "Remove directory"},
    {"rnfr", 2, h_rnfr, "RNFR <filename>", "Rename file from"},
    {"rnto", 2, h_rnto, "RNTO <filename>", "Rename file to"},
    {"stor", 3, h_stor, "STOR <size> <filename>", "Upload file to server"},
    {"type", 2, h_type, "TYPE <Ascii | Binary>", "Set transfer type"},
    {"user", 2, h_user, "USER <callsign>", "Give your user name"},
    {nullptr, 0, nullptr, nullptr, nullptr},
};
// clang-format on

// The command in a line: what comes before its first letter is no part of it.
char* command_of(char* line) {
    while (*line && !std::isalpha(static_cast<unsigned char>(*line)))
        line++;
    util_rtrim(line);
    return line;
}

// The session log and a console watching the session get every command, a
// password hidden.
const char* shown_command(const Session*, const char* line, char* out, size_t size) {
    char copy[SESS_LINE_SIZE];
    std::snprintf(copy, sizeof copy, "%s", line);
    ftp_log_text(command_of(copy), out, size);
    return out;
}

void command_line(NftpServer* n, const char* line) {
    char copy[SESS_LINE_SIZE];
    std::snprintf(copy, sizeof copy, "%s", line);
    char* p = command_of(copy);
    // As a console watching the session sees it (the rest of a line cut
    // at the reader's bound is a line of its own here, hidden when the
    // first piece gave a password).
    sess_log_input(n->session);
    ArgWords<MAX_WORDS> argv;
    int argc = util_parse_args(p, argv);
    if (argc < 1) {
        reply(n, "500 Error\r");
        return;
    }
    const Row* row = nullptr;
    for (const Row* r = k_rows; r->name && !row; r++)
        if (strcasecmp(r->name, argv[0]) == 0) row = r;
    char word[40];
    ftp_printable(argv[0], word, sizeof word);
    if (!row) {
        reply(n, "502 %s: Command not implemented\r", word);
        return;
    }
    if (argc < row->min) {
        reply(n, "501 %s: syntax error\r", word);
        return;
    }
    if (n->state == ST_RNTO && row->run != h_rnto) {
        n->state = ST_COMMANDS;
        reply(n, "503 RNTO was expected\r");
        return;
    }
    row->run(n, argc, argv);
}

// ---- transfers ----

void send_file(NftpServer* n) {
    Stream* up = &n->session->uplink;
    bool ascii = n->flags & F_ASCII;
    while (n->state == ST_SENDING && (stream_poll(up) & SP_ROOM)) {
        if (n->held < 0) {
            if (n->done >= n->announced) {
                util_fclose(&n->file);
                n->rest = 0;
                n->state = ST_COMMANDS;
                stream_flush(up);
                reply(n, "226 File sent ok\r");
                break;
            }
            int ch = std::fgetc(n->file);
            if (ch == EOF) {
                // The file shrank under the transfer: the caller counts on
                // bytes that will never come, so the session cannot go on.
                util_fclose(&n->file);
                n->session->flags &= ~SF_RETURN_TO_NODE;
                n->state = ST_ENDING;
                break;
            }
            if (ascii && ch == '\r') continue;
            n->held = ascii && ch == '\n' ? '\r' : ch;
        }
        // The data passes no telnet or line-end translation.
        if (stream_put_byte(n->held, up) < 0) break;
        n->held = -1;
        n->done++;
    }
    n->session->last_activity = static_cast<int32_t>(g_node_time);
    stream_flush(up);
}

// The next buffer of raw input: what the line reader left, then the
// transport's.
Mbuf* next_input(Stream* up) {
    while (up->input && up->input->count <= 0)
        mbuf_free(static_cast<Mbuf*>(list_pop(&up->input)));
    if (up->input) return static_cast<Mbuf*>(list_pop(&up->input));
    Mbuf* b = stream_recv(up);
    if (b) up->bytes_received += static_cast<uint32_t>(b->count);
    return b;
}

void finish_upload(NftpServer* n) {
    bool ok = !n->write_failed && n->file && std::fclose(n->file) == 0;
    if (n->write_failed && n->file) std::fclose(n->file);
    n->file = nullptr;
    n->state = ST_COMMANDS;
    if (!ok) {
        if (n->temp[0]) plat_remove_file(n->temp);
        n->temp[0] = 0;
        reply(n, n->over_quota ? "552 Exceeded storage allocation\r"
                               : "552 Insufficient disk space\r");
        return;
    }
    if (plat_rename_replace(n->temp, n->target) != 0) {
        plat_remove_file(n->temp);
        n->temp[0] = 0;
        reply(n, "451 Local error\r");
        return;
    }
    n->temp[0] = 0;
    reply(n, "226 File rcvd ok\r");
}

void receive_file(NftpServer* n) {
    Stream* up = &n->session->uplink;
    bool ascii = n->flags & F_ASCII;
    Mbuf* b;
    // A bounded share each pass: the rest waits in the connection.
    int taken = 0;
    while (n->state == ST_RECEIVING && taken < FILES_UPLOAD_PER_PASS && (b = next_input(up))) {
        taken += b->count;
        n->session->last_activity = static_cast<int32_t>(g_node_time);
        // Other uploads may have taken the room found at the start: the
        // disk's reserve is asked again as this one goes on.
        if (!n->write_failed && n->done / ROOM_STEP != (n->done + b->count) / ROOM_STEP &&
            !files_disk_room(n->temp, ROOM_STEP))
            n->write_failed = true;
        // Past the quota, counted with the user's other uploads as they
        // stand: the upload is given up at once (its file goes, and with it
        // what it took), and the rest of its bytes is still counted.
        long long take = std::min<long long>(b->count, n->announced - n->done);
        char area[DOS_PATH_SIZE * 2];
        own_area(n, area, sizeof area);
        if (!n->write_failed &&
            !files_allowance_take(&n->quota, area, static_cast<uint64_t>(take))) {
            util_fclose(&n->file);
            plat_remove_file(n->temp);
            n->temp[0] = 0;
            n->write_failed = n->over_quota = true;
        }
        for (int i = 0; i < b->count && n->done < n->announced; i++) {
            int ch = b->data[i];
            n->done++;
            if (ascii && ch == '\n') continue;
            if (ascii && ch == '\r') ch = '\n';
            if (!n->write_failed && std::fputc(ch, n->file) == EOF) n->write_failed = true;
        }
        // Each buffer reaches the file whole, so that the next count of the
        // area sees it.
        if (!n->write_failed && std::fflush(n->file) != 0) n->write_failed = true;
        // Whatever came behind the announced bytes in that buffer goes.
        mbuf_free(b);
        if (n->done >= n->announced) finish_upload(n);
    }
}

int server_poll(Session*, void* data) {
    NftpServer* n = static_cast<NftpServer*>(data);
    switch (n->state) {
    case ST_COMMANDS:
    case ST_RNTO:
        // The rest of a line too long for the reader, hidden because its
        // first piece gave a password, is no command of its own: an answer
        // would repeat it.
        if (sess_getline(n->session) >= 0 && !(n->session->flags & SF_LINE_HIDDEN))
            command_line(n, n->session->line);
        break;
    case ST_SENDING:
        send_file(n);
        break;
    case ST_RECEIVING:
        receive_file(n);
        break;
    default:
        break;
    }
    return n->state == ST_ENDING ? SESS_POLL_DONE : SESS_POLL_KEEP;
}

void server_close(void* data) {
    NftpServer* n = static_cast<NftpServer*>(data);
    if (!n) return;
    util_fclose(&n->file);
    // An upload cut short leaves nothing behind.
    if (n->temp[0]) plat_remove_file(n->temp);
    n->temp[0] = 0;
}
} // namespace

bool nftp_real_path(const NftpView& v, const char* vpath, char* out, size_t size) {
    const char* rest = std::strcmp(vpath, "/") == 0 ? "" : vpath;
    int len;
    if (v.sysop)
        len = std::snprintf(out, size, "%s", vpath);
    else if (!v.user || !v.user[0])
        len = std::snprintf(out, size, "%s/public%s", v.root, rest);
    else if (dos_path_inside(vpath, "/public"))
        len = std::snprintf(out, size, "%s%s", v.root, vpath);
    else
        len = std::snprintf(out, size, "%s/%s%s", v.root, v.user, rest);
    return len >= 0 && static_cast<size_t>(len) < size;
}

int nftp_resolve(const NftpView& v, const char* cwd, const char* arg, char* vpath, size_t vsize,
                 char* rpath, size_t rsize) {
    size_t extra = v.sysop ? 0 : std::strlen(v.root) + 10;
    if (std::strlen(cwd) + std::strlen(arg) + extra >= DOS_PATH_SIZE) return NFTP_PATH_BAD;
    char typed[DOS_PATH_SIZE];
    if (dos_full_path(typed, sizeof typed, cwd, arg) != DOS_PATH_OK) return NFTP_PATH_BAD;
    // Canonical, so that no "/.." leaves the caller's view.
    if (!dos_canonical(typed, vpath, vsize)) return NFTP_PATH_BAD;
    return nftp_real_path(v, vpath, rpath, rsize) ? NFTP_PATH_OK : NFTP_PATH_BAD;
}

bool nftp_may_modify(const NftpView& v, const char* rpath) {
    if (v.sysop) return true;
    if (!v.user || !v.user[0]) return false;
    char area[DOS_PATH_SIZE * 2];
    std::snprintf(area, sizeof area, "%s/%s", v.root, v.user);
    return dos_path_inside(rpath, area);
}

int nftp_service_server(Session* s) {
    NftpServer* n = mem_new<NftpServer>();
    if (!n) return -2;
    char cwd[DOS_PATH_SIZE], root[DOS_PATH_SIZE * 2];
    if (g_nftproot[0] == '/')
        std::snprintf(root, sizeof root, "%s", g_nftproot);
    else
        std::snprintf(root, sizeof root, "%s/%s", dos_getcwd(cwd, sizeof cwd) ? cwd : "",
                      g_nftproot);
    if (!dos_canonical(root, n->root, sizeof n->root)) {
        mem_free(n);
        return -2;
    }
    sess_app_end(s);
    n->session = s;
    n->held = -1;
    s->app_data = n;
    s->poll_hook = server_poll;
    s->close_hook = server_close;
    s->input_shown = shown_command;
    if (s->level > LEVEL_USER) n->flags |= F_TRUSTED;
    s->kind = KD_NFTS;
    n->state = ST_COMMANDS;
    plat_mkdir(n->root);
    char pub[DOS_PATH_SIZE * 2];
    std::snprintf(pub, sizeof pub, "%s/public", n->root);
    plat_mkdir(pub);
    std::strcpy(n->cwd, "/");
    reply(n, "220 %s NFTP ready - Restrictions apply\r", g_nodecall);
    return 0;
}
