#include "base/log.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/runtime.h"
#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "platform/platform.h"

LogSystem g_log_systems[LOG_SYSTEM_COUNT] = {
    {"AGWC", 0, "AGW Client Interface"},
    {"AGWH", 0, "AGW Host Interface"},
    {"ARDP", 0, "ARDOP Protocol"},
    {"AX25", 0, "AX25 Layer 2"},
    {"ATCP", 0, "AX25 over TCP"},
    {"BLOG", 0, "Sysop's Blog"},
    {"CHAT", 0, "Chat server"},
    {"CONS", 0, "Console operations"},
    {" DNS", 0, "Domain Name System"},
    {"FTPC", 0, "FTP Client"},
    {"FTPS", 0, "FTP Server"},
    {"HTTP", 0, "HTTP Server"},
    {"ITCP", 0, "Interface type TCP"},
    {"ITNC", 0, "Interface type TNC"},
    {"IGAT", 0, "APRS Internet Gateway (IGATE)"},
    {"INP3", 0, "INP3 'internode protocol'"},
    {"  IP", 0, "Internet Protocol"},
    {"MAPD", 0, "Node map update daemon"},
    {"MQTT", 0, "MQTT daemon, client & server"},
    {"MTPD", 0, "MTP Forwarding Daemon"},
    {"MTPS", 0, "MTP Server"},
    {"NRL3", 0, "Netrom layer 3"},
    {"NRL4", 0, "Netrom layer 4"},
    {" ODN", 0, "On Demand Networking"},
    {" PMS", 0, "Personal Message System"},
    {"PMSD", 0, "PMS forwarding Daemon"},
    {"POP3", 0, "POP3 Server"},
    {"PROC", 0, "Process launcher"},
    {"RDIO", 0, "Radio Control"},
    {" RHP", 0, "Remote Host Protocol API"},
    {"SESS", 0, "Sessions"},
    {"SMSD", 0, "Short Message System Daemon"},
    {"SMSS", 0, "Short Message System Server"},
    {"SMTP", 0, "SMTP server"},
    {"SYST", 0, "System (Quarnel kernel)"},
    {"TCPH", 0, "TCP on Host Stack"},
    {"TELN", 0, "Telnet"},
    {"VARA", 0, "VARA Protocol"},
    {"WALL", 0, "Message 'wall'"},
    {"WBSK", 0, "WebSockets"},
    {"  WX", 0, "Weather Services"},
};

uint32_t g_log_flags;
uint8_t g_log_disk_ok;
LogSink g_log_console_sink;
LogSink g_log_session_sink;
long long (*g_log_free_kb)() = util_free_kb_current;

static char s_text[LOG_TEXT_MAX + 1]; // shared by log_printf and log_msg

static constexpr const char* LEVEL_NAMES[] = {"OFF",     "ALERT",  "CRITICAL", "ERROR",
                                              "WARNING", "NOTICE", "INFO",     "DEBUG"};

// Which LOG flag bit raises which systems to INFO.
struct LogGroup {
    uint32_t bit;
    int systems[12];
    int count;
};
static constexpr LogGroup LOG_GROUPS[] = {
    {LOGF_SYSTEM, {LOG_AGWC, LOG_ITCP, LOG_ITNC, LOG_RDIO, LOG_SYST}, 5},
    {LOGF_AX25, {LOG_AX25}, 1},
    {LOGF_AXTCP, {LOG_ATCP}, 1},
    {LOGF_SERVICES, {LOG_DNS, LOG_IGAT, LOG_MAPD, LOG_MQTT, LOG_MTPD, LOG_PMSD, LOG_PROC, LOG_SMSD}, 8},
    {LOGF_ODN, {LOG_ODN}, 1},
    {LOGF_NETROM, {LOG_INP3, LOG_NRL3}, 2},
    {LOGF_CIRCUITS, {LOG_NRL4}, 1},
    {LOGF_TELNET, {LOG_TCPH, LOG_TELN}, 2},
    {LOGF_SESSIONS,
     {LOG_AGWH, LOG_ARDP, LOG_CHAT, LOG_CONS, LOG_FTPC, LOG_FTPS, LOG_HTTP, LOG_MTPS, LOG_PMS,
      LOG_SESS, LOG_SMSS, LOG_VARA},
     12},
};

static struct tm local_now() {
    struct tm tm {};
    plat_localtime(node_time_now(), &tm);
    return tm;
}

// Trailing blanks and control characters go.
static void rtrim(char* s) {
    size_t n = strlen(s);
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ')
        s[--n] = 0;
}

int log_get_level(int system) {
    return system >= 0 && system < LOG_SYSTEM_COUNT ? g_log_systems[system].level : 0;
}

const char* log_level_name(int level) {
    if (level < 0) return LEVEL_NAMES[0];
    if (level > LVL_DEBUG) return LEVEL_NAMES[LVL_DEBUG];
    return LEVEL_NAMES[level];
}

void log_apply_flags() {
    for (int i = 0; i < LOG_SYSTEM_COUNT; i++) {
        int level = 0;
        if (g_log_flags & LOGF_DEBUG)
            level = LVL_DEBUG;
        else
            for (const LogGroup& g : LOG_GROUPS)
                if (g_log_flags & g.bit)
                    for (int k = 0; k < g.count; k++)
                        if (g.systems[k] == i) level = LVL_INFO;
        if (level > g_log_systems[i].level) g_log_systems[i].level = level;
    }
}

void log_check_disk() {
    long long kb = g_log_free_kb ? g_log_free_kb() : util_free_kb_current();
    g_log_disk_ok = kb > 1000 ? 1 : 0;
}

long long g_log_daily_max = 64LL * 1024 * 1024;

// A log line is one line: what came from outside (a typed name, a request
// line) may neither start another nor reach the terminal of whoever reads
// the file.
static long write_line(FILE* f, const char* stamp, const char* text) {
    char shown[LOG_TEXT_MAX * 2 + 1];
    util_visible(text, shown, sizeof shown, false);
    int n = fprintf(f, "%s %s\n", stamp ? stamp : "", shown);
    return n > 0 ? n : 0;
}

namespace {
const char k_file_cut[] = "--- log cut: this file is full, nothing more is written to it ---";

// True when the file (open for reading and appending, size bytes long)
// ends with the line that says it was cut.
bool ends_cut(FILE* f, long long size) {
    constexpr long tail = sizeof k_file_cut; // the text and its line end
    char last[sizeof k_file_cut + 1] = "";
    if (size < tail || fseek(f, static_cast<long>(size - tail), SEEK_SET) != 0) return false;
    if (fread(last, 1, tail, f) != static_cast<size_t>(tail)) return false;
    return memcmp(last, k_file_cut, tail - 1) == 0 && last[tail - 1] == '\n';
}
} // namespace

long log_append_line(const char* path, const char* stamp, const char* text) {
    if (!g_log_disk_ok || !path) return 0;
    char p[512];
    plat_path(p, sizeof p, path);
    FILE* f = fopen(p, "a+");
    if (!f) return 0;
    // Every file the node logs to stops at the cap, whatever floods it, with
    // one line that says so: the disk is shared with everything else the
    // node keeps. A file moved away, or a new day's name, starts afresh.
    long long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    char shown[LOG_TEXT_MAX * 2 + 1];
    util_visible(text ? text : "", shown, sizeof shown, false);
    long long line = static_cast<long long>(strlen(stamp ? stamp : "") + strlen(shown) + 2);
    long n = 0;
    if (size >= 0 && size + line <= g_log_daily_max)
        n = write_line(f, stamp, text);
    else if (size >= 0 && !ends_cut(f, size) && fseek(f, 0, SEEK_END) == 0)
        n = write_line(f, stamp, k_file_cut);
    fclose(f);
    return n;
}

// The day's log stays open from one line to the next: a busy node writes
// several lines a request. Before each line the path is looked at once; a
// new day, a file moved away or removed, or another working folder opens
// the file the path now names.
namespace {
struct DailyLog {
    FILE* f;
    char path[32];
    uint64_t device, inode;
};
DailyLog s_daily;

void daily_close() {
    if (s_daily.f) fclose(s_daily.f);
    s_daily = DailyLog{};
}

// The open file for path (info: what the path names now, if it exists).
FILE* daily_file(const char* path, bool exists, const PlatFileInfo& info) {
    if (s_daily.f && exists && strcmp(s_daily.path, path) == 0 && info.device == s_daily.device &&
        info.inode == s_daily.inode)
        return s_daily.f;
    daily_close();
    char p[512];
    plat_path(p, sizeof p, path);
    FILE* f = fopen(p, "ae"); // not inherited by the programs the node starts
    PlatFileInfo now{};
    if (!f) return nullptr;
    if (plat_file_info(path, &now) != 0) {
        fclose(f);
        return nullptr;
    }
    s_daily.f = f;
    snprintf(s_daily.path, sizeof s_daily.path, "%s", path);
    s_daily.device = now.device;
    s_daily.inode = now.inode;
    return f;
}

long daily_append(const char* path, bool exists, const PlatFileInfo& info, const char* stamp,
                  const char* text) {
    if (!g_log_disk_ok) return 0;
    FILE* f = daily_file(path, exists, info);
    if (!f) return 0;
    long n = write_line(f, stamp, text);
    if (fflush(f) != 0) daily_close(); // tried afresh with the next line
    return n;
}
} // namespace

void log_write(const char* text) {
    if (!g_log_flags) return;
    struct tm tm = local_now();
    char path[32], stamp[16];
    snprintf(path, sizeof path, "LOG/%02d%02d%02d.log", tm.tm_year % 100, tm.tm_mon + 1,
             tm.tm_mday);
    snprintf(stamp, sizeof stamp, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Whatever floods the log, a day's file has a size it stops at: the
    // disk is shared with everything else the node keeps. The cut is
    // noted once; a new day, or the file moved away, starts afresh.
    static char s_day[32];
    static long long s_day_bytes;
    static bool s_day_cut;
    PlatFileInfo info{};
    bool exists = plat_file_info(path, &info) == 0;
    long long size = exists ? info.size : 0;
    if (strcmp(path, s_day) != 0 || size < s_day_bytes) {
        snprintf(s_day, sizeof s_day, "%s", path);
        s_day_cut = false;
    }
    s_day_bytes = size;
    if (s_day_cut) return;
    if (size + static_cast<long long>(strlen(text)) + 16 > g_log_daily_max) {
        s_day_cut = true;
        s_day_bytes += daily_append(path, exists, info, stamp,
                                    "--- log cut: today's log is full, nothing more is "
                                    "written to it until tomorrow ---");
        return;
    }
    daily_append(path, exists, info, stamp, text);
}

void log_printf(int system, int level, const char* format, ...) {
    if (!g_log_flags) return;
    bool known = system >= 0 && system < LOG_SYSTEM_COUNT;
    if (known && level > g_log_systems[system].level) return;
    int n = snprintf(s_text, sizeof s_text, "%d %s: ", level,
                     known ? g_log_systems[system].tag : "???");
    if (n < 0 || n >= static_cast<int>(sizeof s_text)) return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(s_text + n, sizeof s_text - n, format, ap);
    va_end(ap);
    rtrim(s_text);
    // The live copies go to the console and to sysops' terminals as they
    // are: control characters are made visible first.
    char shown[LOG_TEXT_MAX + 1];
    util_visible(s_text, shown, sizeof shown, false);
    log_write(shown);
    if (g_log_console_sink) g_log_console_sink(system, level, shown);
    if (g_log_session_sink) g_log_session_sink(system, level, shown);
}

void log_msg(const char* format, ...) {
    if (!g_log_flags) return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(s_text, sizeof s_text, format, ap);
    va_end(ap);
    rtrim(s_text);
    log_write(s_text);
}

void log_to_file(const char* path, const char* text) {
    struct tm tm = local_now();
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02d%02d%02d %02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    log_append_line(path, stamp, text);
}

void log_named(const char* name, const char* text, int daily) {
    if (!name) return;
    char path[300];
    if (!daily) {
        snprintf(path, sizeof path, "LOG/%s", name);
        log_to_file(path, text);
        return;
    }
    struct tm tm = local_now();
    char stamp[16];
    snprintf(path, sizeof path, "LOG/%02d%02d%02d%s", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
             name);
    snprintf(stamp, sizeof stamp, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    log_append_line(path, stamp, text);
}

void log_boot(const char* text) {
    struct tm tm {};
    plat_localtime(plat_time_now(), &tm);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
             tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
    log_append_line("LOG/BOOTLOG.TXT", stamp, text);
}

void main_banner(const char* word) {
    char text[400];
    snprintf(text, sizeof text, "--- %s version %s %s ---",
             g_program_path ? g_program_path : PROGRAM_NAME, PROGRAM_VERSION, word ? word : "");
    log_write(text);
    log_boot(text);
}
