// Helpers of the FTP and NFTP clients.
#include "files/client_common.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "files/dos.h"
#include "files/dos_texts.h"
#include "files/ftp_common.h"
#include "platform/platform.h"

void client_on_off(Out* os, int text, bool value) {
    txt_printf(os, text);
    txt_printf(os, value ? 4 : 5);
}

void client_toggle(Out* os, bool* value, int argc, char** argv, int text) {
    if (argc > 1) {
        int v = util_parse_on_off(argv[1]);
        if (v >= 0) *value = v == 1;
    } else {
        *value = !*value;
    }
    client_on_off(os, text, *value);
    out_putc(os, '\r');
}

void client_hash_line(Out* os, bool on, unsigned unit, int language) {
    client_on_off(os, FTP_TEXT_BASE + 35, on);
    if (on)
        txt_printf(os, FTP_TEXT_BASE + 36, unit,
                   txt_get(unit <= 50 ? FTP_TEXT_BASE + 38 : FTP_TEXT_BASE + 37, language));
    out_putc(os, '\r');
}

const char* client_verbosity_name(int level) {
    static constexpr const char* NAMES[] = {"silent", "quiet", "normal", "noisy"};
    return NAMES[level < 0 ? 0 : level > 3 ? 3 : level];
}

void client_verbose(Out* os, int* level, int argc, char** argv) {
    if (argc > 1) {
        long n = std::strtol(argv[1], nullptr, 10);
        *level = n < 0 ? 0 : n > 3 ? 3 : static_cast<int>(n);
    }
    txt_printf(os, FTP_TEXT_BASE + 51, *level, client_verbosity_name(*level));
}

void client_lcd(Out* os, char* local_dir, size_t size, int argc, char** argv) {
    if (argc > 1) {
        char path[DOS_PATH_SIZE], canonical[DOS_PATH_SIZE];
        if (!dos_resolve_words(os, local_dir, 1, argc, argv, path, sizeof path)) return;
        if (dos_is_dir(path) && dos_canonical(path, canonical, sizeof canonical)) {
            std::snprintf(local_dir, size, "%s", canonical);
        } else {
            out_printf(os, "%s - ", path);
            txt_printf(os, DOS_TEXT_BASE + 2);
        }
    }
    txt_printf(os, FTP_TEXT_BASE + 26, local_dir);
}

void client_statistics(Out* os, long long count, time_t started_s, uint32_t started_ms, bool ok) {
    time_t secs = plat_time_now() - started_s;
    unsigned long rate;
    if (secs > 9) {
        rate = static_cast<unsigned long>(count / secs);
    } else {
        uint32_t ms = plat_tick_ms() - started_ms;
        rate = static_cast<unsigned long>(count * 1000 / (ms ? ms : 1));
    }
    txt_printf(os, FTP_TEXT_BASE + 15, static_cast<int>(count), static_cast<int>(secs),
               static_cast<unsigned>(rate));
    txt_printf(os, ok ? FTP_TEXT_BASE + 13 : FTP_TEXT_BASE + 14);
}

void client_spool_dir(char* out, size_t size) {
    char cwd[DOS_PATH_SIZE];
    int n = std::snprintf(out, size, "%s/SPOOL", dos_getcwd(cwd, sizeof cwd) ? cwd : ".");
    if (n < 0 || static_cast<size_t>(n) >= size) std::snprintf(out, size, ".");
}

void client_show_modtime(Out* os, const char* reply) {
    time_t t = ftp_time_parse(util_skip_space(reply + 3));
    if (t < 0) return;
    struct tm when {};
    plat_localtime(t, &when);
    char text[32];
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &when);
    txt_printf(os, FTP_TEXT_BASE + 10, text);
}
