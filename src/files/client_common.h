// What the FTP and NFTP clients share: their command rows, finding the row
// of an abbreviated word, the help listing, on/off options and the local
// directory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <cstring>
#include <strings.h>

#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "files/ftp_texts.h"

// One row of a client's command table; the table ends with a null name.
// A row prints to the client's own session.
template <typename Client> struct ClientRow {
    const char* name;
    int min;                                      // words, the command word included
    bool conn;                                    // needs the connection ready
    int (*run)(Client* c, int argc, char** argv); // 1 when an exchange was started
    const char* help;
    const char* syntax;
};

// The row a typed word names: an exact name, the only row it begins, or
// "cd" (so "c" is cd); null when none or, with *ambiguous set, several.
template <typename Client>
const ClientRow<Client>* client_find_row(const ClientRow<Client>* rows, const char* word,
                                         bool* ambiguous) {
    *ambiguous = false;
    const ClientRow<Client>* found = nullptr;
    size_t n = std::strlen(word);
    for (const ClientRow<Client>* r = rows; r->name; r++) {
        if (strncasecmp(r->name, word, n) != 0) continue;
        if (strcasecmp(r->name, word) == 0) return r;
        if (found) {
            *ambiguous = true;
            continue;
        }
        found = r;
        if (std::strcmp(r->name, "cd") == 0) return r;
    }
    return *ambiguous ? nullptr : found;
}

// The words a typed command line may have.
constexpr int CLIENT_WORDS_MAX = 10;

// The row of a typed line, its words in argv (CLIENT_WORDS_MAX of them) and
// *argc; null when the line has been answered here (to os): no words, an unknown
// command or too few words (the prompt follows), or an ambiguous word.
template <typename Client>
const ClientRow<Client>* client_line_row(Out* os, const ClientRow<Client>* rows, char* line,
                                         ArgWords<CLIENT_WORDS_MAX>& argv, int* argc,
                                         void (*prompt)(Out* os)) {
    *argc = util_parse_args(line, argv);
    if (*argc < 1) {
        txt_printf(os, TXT_ERROR);
        prompt(os);
        return nullptr;
    }
    bool ambiguous = false;
    const ClientRow<Client>* r = client_find_row(rows, argv[0], &ambiguous);
    if (ambiguous) {
        txt_printf(os, FTP_TEXT_BASE + 1);
        return nullptr;
    }
    if (!r) {
        txt_printf(os, TXT_BAD_COMMAND);
        prompt(os);
        return nullptr;
    }
    if (*argc < r->min) {
        if (r->syntax)
            txt_printf(os, TXT_SYNTAX, r->syntax);
        else
            txt_printf(os, TXT_SYNTAX_ERROR);
        prompt(os);
        return nullptr;
    }
    return r;
}

// "?" and "help": the names five to a line, or one command's help and syntax.
template <typename Client>
void client_help(Out* os, const ClientRow<Client>* rows, int argc, char** argv) {
    if (argc < 2) {
        txt_printf(os, FTP_TEXT_BASE + 25);
        int n = 0;
        for (const ClientRow<Client>* r = rows; r->name; r++) {
            out_printf(os, "  %-10s", r->name);
            if (++n % 5 == 0) out_putc(os, '\r');
        }
        if (n % 5) out_putc(os, '\r');
        char word[16];
        std::snprintf(word, sizeof word, "%s", argv[0]);
        txt_printf(os, TXT_HELP_HINT, util_strupr(word));
        return;
    }
    for (const ClientRow<Client>* r = rows; r->name; r++) {
        if (strncasecmp(r->name, argv[1], std::strlen(argv[1])) != 0) continue;
        char name[16];
        std::snprintf(name, sizeof name, "%s", r->name);
        out_printf(os, "%-9s %s\r", util_strupr(name), r->help);
        txt_printf(os, TXT_SYNTAX, r->syntax);
        return;
    }
    txt_printf(os, TXT_BAD_ARGUMENT, argv[1]);
}

// The helpers below print to os.
// A text and "ON" or "OFF" (no line end).
void client_on_off(Out* os, int text, bool value);
// An option: "on" or "off" sets it, no argument flips it; shown after.
void client_toggle(Out* os, bool* value, int argc, char** argv, int text);
// The hash-mark line: text 5035, ON with the unit or OFF, and a CR.
void client_hash_line(Out* os, bool on, unsigned unit, int language);
// "silent", "quiet", "normal" or "noisy".
const char* client_verbosity_name(int level);
// VERBOSE: a level 0..3 (a number out of range is taken as the nearest)
// is set, then the level is shown.
void client_verbose(Out* os, int* level, int argc, char** argv);
// LCD: a directory resolved against the local directory becomes it; the
// local directory is shown either way.
void client_lcd(Out* os, char* local_dir, size_t size, int argc, char** argv);
// The statistics line of a transfer (text 5015) and whether it succeeded.
void client_statistics(Out* os, long long count, time_t started_s, uint32_t started_ms, bool ok);
// The local directory a client starts in: the node's SPOOL folder.
void client_spool_dir(char* out, size_t size);
// A "213 YYYYMMDDhhmmss" reply as text 5010 in local time.
void client_show_modtime(Out* os, const char* reply);
