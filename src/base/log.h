// Levelled log by subsystem and level, the boot log, named logs and packet
// captures. All files live under LOG in the working directory.
#pragma once
#include <cstdint>

enum LogSys {
    LOG_AGWC,
    LOG_AGWH,
    LOG_ARDP,
    LOG_AX25,
    LOG_ATCP,
    LOG_BLOG,
    LOG_CHAT,
    LOG_CONS,
    LOG_DNS,
    LOG_FTPC,
    LOG_FTPS,
    LOG_HTTP,
    LOG_ITCP,
    LOG_ITNC,
    LOG_IGAT,
    LOG_INP3,
    LOG_IP,
    LOG_MAPD,
    LOG_MQTT,
    LOG_MTPD,
    LOG_MTPS,
    LOG_NRL3,
    LOG_NRL4,
    LOG_ODN,
    LOG_PMS,
    LOG_PMSD,
    LOG_POP3,
    LOG_PROC,
    LOG_RDIO,
    LOG_RHP,
    LOG_SESS,
    LOG_SMSD,
    LOG_SMSS,
    LOG_SMTP,
    LOG_SYST,
    LOG_TCPH,
    LOG_TELN,
    LOG_VARA,
    LOG_WALL,
    LOG_WBSK,
    LOG_WX,
    LOG_SYSTEM_COUNT
};

enum LogLevel {
    LVL_OFF,
    LVL_ALERT,
    LVL_CRITICAL,
    LVL_ERROR,
    LVL_WARNING,
    LVL_NOTICE,
    LVL_INFO,
    LVL_DEBUG
};

struct LogSystem {
    char tag[5];
    int32_t level;
    const char* description;
};

extern LogSystem g_log_systems[LOG_SYSTEM_COUNT];
extern uint32_t g_log_flags;  // LOG keyword / command; 0 switches all logging off

// Bits of g_log_flags. A group bit raises its systems to INFO at start-up
// (log_apply_flags); the bits marked "also" are tested where they act.
constexpr uint32_t LOGF_ON = 0x0001;       // the LOG command's on/off switch
constexpr uint32_t LOGF_SESSIONS = 0x0004; // applications, console and sessions
constexpr uint32_t LOGF_TELNET = 0x0008;   // host TCP and telnet
constexpr uint32_t LOGF_CIRCUITS = 0x0010; // NET/ROM layer 4; also session log lines
constexpr uint32_t LOGF_NETROM = 0x0040;   // NET/ROM layer 3 and INP3
constexpr uint32_t LOGF_ODN = 0x0080;      // the open directory of IP-link peers
constexpr uint32_t LOGF_IDS = 0x0100;      // intrusion events to LOG/yymmdd_IDS.LOG
constexpr uint32_t LOGF_CAPTURE = 0x0200;  // AX.25 frames and IP datagrams to the capture files
constexpr uint32_t LOGF_SERVICES = 0x0400; // network services; also the process trace
constexpr uint32_t LOGF_AXTCP = 0x0800;    // also the AXTCP driver's lines
constexpr uint32_t LOGF_AX25 = 0x1000;     // also the link-layer lines
constexpr uint32_t LOGF_SYSTEM = 0x2000;   // system, interfaces and radios
constexpr uint32_t LOGF_DEBUG = 0x4000;    // every system at DEBUG; also the memory line
extern uint8_t g_log_disk_ok; // free disk space above 1000 KB

void log_printf(int system, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void log_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_write(const char* text);
int log_get_level(int system);
const char* log_level_name(int level);
void log_apply_flags();
void log_check_disk();
void log_boot(const char* text);
void main_banner(const char* word);
void log_to_file(const char* path, const char* text);
void log_named(const char* name, const char* text, int daily);
// The bytes written, 0 when nothing was.
long log_append_line(const char* path, const char* stamp, const char* text);
// The daily log, and every other file the node logs to, stops growing at
// this many bytes, with one line saying so (a capture file stops without
// one); the next day's file, or one moved away, starts afresh.
extern long long g_log_daily_max;
void log_pcap(int linktype, const uint8_t* data, int length);

// Where log lines go besides the daily file: the console's log pane and the
// sessions that follow the live log. Null until those exist.
using LogSink = void (*)(int system, int level, const char* text);
extern LogSink g_log_console_sink;
extern LogSink g_log_session_sink;
// Source of the free space (KB) the disk gate reads; tests replace it.
extern long long (*g_log_free_kb)();

// Floods of one event: 1 when a line of this kind (any pointer that stands
// for the event, usually its format) from this source is to be written now,
// 0 when it repeats one written less than a minute ago and was only counted.
// The lines of one kind are also held to a budget a minute for the sources
// of one /24 (a source text that begins with an IPv4 address) and for all
// sources together. log_repeat_flush writes "<last text> ... repeated N
// times" for every source's window that has closed, and "... repeated N
// times from a.b.c.0/24" or "... from all sources" for a group's (all:
// every window, at shutdown); the node calls it once a second.
int log_repeat_check(int system, int level, const void* kind, const char* source,
                     const char* text);
// The same with the first burst lines of each minute written, not only the
// first: for events a sysop wants to see one by one while they come at a
// human pace (a browser's requests).
int log_repeat_check_burst(int system, int level, const void* kind, const char* source,
                           const char* text, uint32_t burst);
// The same, with the summaries written by writer (null: log_printf) where
// the caller writes its lines.
using LogRepeatWriter = void (*)(int system, int level, const char* text);
int log_repeat_check_to(int system, int level, const void* kind, const char* source,
                        const char* text, uint32_t burst, LogRepeatWriter writer);
void log_repeat_flush(int all);

// A log text holds at most this many characters.
constexpr int LOG_TEXT_MAX = 1023;
// Link types of the packet captures.
constexpr int PCAP_LINK_AX25 = 3, PCAP_LINK_RAW_IP = 101;

