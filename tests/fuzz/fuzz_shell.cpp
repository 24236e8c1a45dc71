// The node shell: one typed line through cmd_process_line for a session at
// any access level, or a command file's line through the table, the command
// word taken from a row of the node table and the rest of the line from the
// input. So every command of the table parses mutated arguments, at every
// level, as any user on a radio port could type them.
//
// Rows that would leave the process or the machine are not run: operating
// system commands, EXIT, RESTART, REBOOT, START and STOP, outgoing TCP
// (TELNET, TTYLINK, FINGER, FTP...), WAIT, and the stand-ins for modules not
// built. CONNECT and CX have their argument parser (connect_parse) run. The
// node's interfaces send nowhere; NET/ROM runs with its tables reset, and
// the configuration is read afresh before each input, so port settings,
// aliases and log levels one input changes do not carry over.
//
// Input: [bits 0..2: access level 0..4, 5..7 a command-file line]
//        [row index] the rest of the line (NUL, CR and LF become blanks)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "base/log.h"
#include "base/settings.h"
#include "base/util.h"
#include "netrom/netrom.h"
#include "session/command.h"
#include "session/session.h"
#include "support.h"
#include "support/fake_stream.h"

namespace {
FakeTransport* s_tcp;

const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID radio\nINTERFACENUM 1\nENDPORT\n"
              "INTERFACE 2\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 2\nID second\nINTERFACENUM 2\nENDPORT\n";

// Commands that end the process, run programs, wait in real time or open
// connections off this machine.
constexpr const char* k_not_run[] = {
    "shell",   "exit",    "restart", "reboot", "^start",  "^stop",   "telnet",
    "ttylink", "finger",  "wait",    "ftp",    "getfile", "putfile", "dial",
    "ping",    "tracert", "tsync",   "host",   "dns",     "^tnc",    "radio",
    "ppp",     "dun",     "dhcp",    "bell",   "^<",      "capture", "pcap",
};

bool runs(const char* name) {
    for (const char* word : k_not_run)
        if (strcasecmp(word, name) == 0) return false;
    return true;
}

int row_count() {
    int n = 0;
    while (g_node_commands[n].name)
        n++;
    return n;
}

LogSystem s_log_systems[LOG_SYSTEM_COUNT];
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    s_tcp = new FakeTransport(SK_TCP);
    std::memcpy(s_log_systems, g_log_systems, sizeof s_log_systems);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::InScratchDir here;
    fuzz::configure(k_config);
    fuzz::silence_interfaces();
    fuzz::reset_ax25();
    std::memcpy(g_log_systems, s_log_systems, sizeof s_log_systems);
    g_log_disk_ok = 0;
    g_cfg.max_sessions = 6;
    g_cfg.sess_limit = 32767;
    if (sess_pool_init() != 0) std::abort();
    nr_cleanup();
    if (nr_init() != 0) std::abort();
    cmd_alias_free_all();
    for (FakeConn& c : FakeTransport::conns)
        c = FakeConn{};

    int mode = in.u8() & 7;
    const CommandEntry& row = g_node_commands[in.u8() % row_count()];
    if (!runs(row.name)) return 0;
    char line[CMD_LINE_MAX];
    const char* name = row.name[0] == '^' || row.name[0] == '!' ? row.name + 1 : row.name;
    size_t n = std::strlen(name);
    std::memcpy(line, name, n);
    line[n++] = ' ';
    while (!in.empty() && n + 1 < sizeof line) {
        char c = static_cast<char>(in.u8());
        line[n++] = c == 0 || c == '\r' || c == '\n' ? ' ' : c;
    }
    line[n] = 0;

    if (strcasecmp(name, "connect") == 0 || strcasecmp(name, "cx") == 0) {
        ArgWords<CMD_MAX_WORDS> argv;
        int argc = util_parse_args(line, argv);
        ConnectRequest rq{};
        int rc = connect_parse(argc, argv, &rq);
        // A parsed request names a target that fits its field.
        if (rc == 0 &&
            (std::strlen(rq.target) >= sizeof rq.target || rq.digi_count < 0 || rq.digi_count > 8))
            std::abort();
        return 0;
    }
    if (mode > 4) {
        // A command file's line: no session, the file's access bit.
        ArgWords<CMD_MAX_WORDS> words;
        int argc = util_parse_args(line, words);
        // The handlers get exactly the words, with no terminator behind them:
        // a handler that reads a word at or past argc is caught at once.
        std::vector<char*> argv(words, words + argc);
        Out nowhere{};
        CmdCtx fc = cmd_ctx_file(&nowhere);
        cmd_execute(fc, g_node_commands, argc, argv.data());
    } else {
        int h = FakeTransport::add("192.0.2.2:40000");
        Session* s = sess_create(SV_TELN, SK_TCP, h);
        if (!s) std::abort();
        s->kind = KD_CMD;
        s->level = static_cast<uint8_t>(mode);
        std::snprintf(s->uplink.name, sizeof s->uplink.name, "Q1USR");
        if (cmd_process_line(s, line) != 0) std::abort();
        // What the command started runs on, then the user goes away.
        for (int k = 0; k < 5; k++)
            sess_poll_all();
        FakeTransport::conns[h].link_state = LS_NONE;
        for (int k = 0; k < 10; k++)
            sess_poll_all();
    }
    sess_shutdown();
    nr_cleanup();
    return 0;
}
