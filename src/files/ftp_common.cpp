// Listings, FTP file times and the other pieces the FTP and NFTP code share.
#include "files/ftp_common.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/output.h"
#include "base/util.h"
#include "files/dos_path.h"
#include "platform/platform.h"
#include "session/passwd.h"

namespace {
// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

int digits(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (!std::isdigit(static_cast<unsigned char>(p[i]))) return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

void write_long_entry(FILE* f, const DosEntry& e) {
    struct tm t {};
    plat_localtime(e.mtime, &t);
    int hour = t.tm_hour > 12 ? t.tm_hour - 12 : t.tm_hour;
    char size[24];
    if (e.dir)
        std::snprintf(size, sizeof size, "<DIR>");
    else
        std::snprintf(size, sizeof size, "%14lld", e.size);
    std::fprintf(f, "%.2d-%.2d-%.2d  %02d:%02d%cM       %-14s %s\n", t.tm_mon + 1, t.tm_mday,
                 t.tm_year + 1900, hour, t.tm_min, t.tm_hour < 12 ? 'A' : 'P', size, e.name);
}
} // namespace

FILE* ftpd_list_file(const char* pattern, bool long_form) {
    DosList list = dos_list(pattern, true);
    if (list.count < 0) return nullptr;
    FILE* f = std::tmpfile();
    if (!f) {
        dos_list_free(&list);
        return nullptr;
    }
    int files = 0, dirs = 0;
    for (int i = 0; i < list.count; i++) {
        const DosEntry& e = list.entries[i];
        (e.dir ? dirs : files)++;
        if (long_form)
            write_long_entry(f, e);
        else
            std::fprintf(f, "%s%s\n", e.name, e.dir ? "/" : "");
    }
    if (long_form) {
        char total[32], free_bytes[32];
        char dir[DOS_PATH_SIZE];
        std::snprintf(dir, sizeof dir, "%s", pattern);
        if (char* slash = std::strrchr(dir, '/')) slash[1] = 0;
        util_fmt_thousands(total, sizeof total, static_cast<unsigned long>(list.total));
        util_fmt_thousands(free_bytes, sizeof free_bytes,
                           static_cast<unsigned long>(dos_free_kb(dir) * 1024));
        std::fprintf(f, "\n%10d file(s) %15s bytes", files, total);
        std::fprintf(f, "\n%10d dir(s) %16s bytes free\n", dirs, free_bytes);
    }
    dos_list_free(&list);
    if (std::fflush(f) != 0) {
        std::fclose(f);
        return nullptr;
    }
    std::rewind(f);
    return f;
}

void ftp_time_text(time_t t, char* out, size_t size) {
    struct tm u {};
    plat_gmtime(t, &u);
    // The fields are in range already; the remainders only show the
    // compiler that YYYYMMDDHHMMSS fits.
    auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
    std::snprintf(out, size, "%04u%02u%02u%02u%02u%02u",
                  static_cast<unsigned>(u.tm_year + 1900) % 10000u, two(u.tm_mon + 1),
                  two(u.tm_mday), two(u.tm_hour), two(u.tm_min), two(u.tm_sec));
}

time_t ftp_time_parse(const char* text) {
    if (!text || std::strlen(text) < 14) return -1;
    if (text[14] && text[14] != '.') return -1;
    int year = digits(text, 4), month = digits(text + 4, 2), day = digits(text + 6, 2);
    int hour = digits(text + 8, 2), minute = digits(text + 10, 2), second = digits(text + 12, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60)
        return -1;
    long long days =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

void ftpd_mdtm_reply(const char* path, char* out, size_t size) {
    PlatFileInfo info{};
    if (plat_file_info(path, &info) != 0) {
        std::snprintf(out, size, "550 Unavailable\r");
        return;
    }
    if (info.mtime <= 17999) {
        std::snprintf(out, size, "550 Error\r");
        return;
    }
    char when[20];
    ftp_time_text(info.mtime, when, sizeof when);
    std::snprintf(out, size, "213 %s\r", when);
}

long long ftp_ascii_size(const char* path) {
    FILE* f = plat_fopen_regular(path, nullptr);
    if (!f) return -1;
    static char block[16384];
    long long n = 0;
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0)
        for (size_t i = 0; i < got; i++)
            n += block[i] == '\r' ? 0 : block[i] == '\n' ? 2 : 1;
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? -1 : n;
}

void ftp_printable(const char* in, char* out, size_t size) {
    if (!out || size == 0) return;
    size_t n = 0;
    for (; in && in[n] && n + 1 < size; n++) {
        unsigned char c = static_cast<unsigned char>(in[n]);
        out[n] = c >= ' ' && c < 0x7F ? static_cast<char>(c) : '?';
    }
    out[n] = 0;
}

const char* ftp_pass_word(const char* line) {
    // The reader splits words at blanks and the controls TAB to CR; a quote
    // in front (a client's QUOTE "PASS ...") is no part of the word.
    constexpr const char* white_quote = " \t\n\v\f\r\"";
    const char* word = line + std::strspn(line, white_quote);
    size_t n = std::strcspn(word, white_quote);
    bool more = word[n + std::strspn(word + n, white_quote)] != 0;
    return n == 4 && strncasecmp(word, "PASS", 4) == 0 && more ? word : nullptr;
}

void ftp_log_text(const char* line, char* out, size_t size) {
    if (const char* word = ftp_pass_word(line))
        std::snprintf(out, size, "%.4s ****", word);
    else
        ftp_printable(line, out, size);
}

bool ftp_user_challenge(Out* os, char* user, ChallengeStore* challenge, bool* sysop) {
    for (char* p = user; *p; p++)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '-') *p = '_';
    *challenge = ChallengeStore{};
    char password[PASSWD_PASS_MAX + 1];
    *sysop = passwd_lookup(user, password, sizeof password, true) == 1;
    if (!*sysop && passwd_lookup(user, password, sizeof password, false) != 1) return false;
    passwd_challenge_print(os, password, challenge, "331- ");
    return true;
}

bool ftp_user_area(const char* root, const char* user, char* out, size_t size) {
    char name[DOS_PATH_SIZE], path[DOS_PATH_SIZE * 2];
    std::snprintf(name, sizeof name, "%s", user);
    util_strupr(name);
    auto is_dir = [&](const char* folder) {
        std::snprintf(path, sizeof path, "%s/%s", root, folder);
        PlatFileInfo info{};
        return plat_file_info(path, &info) == 0 && info.directory;
    };
    char found[DOS_PATH_SIZE];
    const char* folder = name;
    if (!is_dir(name)) {
        if (plat_find_file_nocase(root, name, found, sizeof found) && is_dir(found)) {
            folder = found;
        } else {
            std::snprintf(path, sizeof path, "%s/%s", root, name);
            if (plat_mkdir(path) != 0) return false;
        }
    }
    int n = std::snprintf(out, size, "%s", folder);
    return n >= 0 && static_cast<size_t>(n) < size;
}

const char* ftp_rename_reply(const char* from, const char* to) {
    return plat_rename_noreplace(from, to) == 0 ? "250 File renamed\r"
                                                : "553 Invalid target filename\r";
}

void ftp_type_reply(int argc, char** argv, bool* ascii, char* out, size_t size) {
    switch (std::toupper(static_cast<unsigned char>(argv[1][0]))) {
    case 'A':
        *ascii = true;
        break;
    case 'B':
    case 'I':
        *ascii = false;
        break;
    case 'L':
        if (argc < 3 || argv[2][0] != '8') {
            std::snprintf(out, size, "501 Logical bytesize 8 only\r");
            return;
        }
        *ascii = false;
        break;
    default: {
        char shown[40];
        ftp_printable(argv[1], shown, sizeof shown);
        std::snprintf(out, size, "501 Unknown type \"%s\"\r", shown);
        return;
    }
    }
    std::snprintf(out, size, "200 Type OK\r");
}

int ftp_reply_line(const char* r, int* multi, bool* final) {
    *final = false;
    bool numbered = r[0] >= '1' && r[0] <= '5' && std::isdigit(static_cast<unsigned char>(r[1])) &&
                    std::isdigit(static_cast<unsigned char>(r[2]));
    int code = numbered ? (r[0] - '0') * 100 + (r[1] - '0') * 10 + (r[2] - '0') : 0;
    if (*multi) {
        if (code != *multi || r[3] == '-') return 0;
        *multi = 0;
        *final = true;
        return code;
    }
    if (!numbered) return 0;
    if (r[3] == '-')
        *multi = code;
    else
        *final = true;
    return code;
}
