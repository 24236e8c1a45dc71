// The TNC2 emulator's commands: a table of 21 names in the order that
// settles abbreviations (the first name the typed word begins with wins),
// each with its handler; the flag commands share one.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/util.h"
#include "link/ax25_link.h"
#include "link/iface.h"
#include "link/port.h"
#include "tnc/tnc2.h"

namespace {
struct TncCommand;
using Handler = void (*)(Interface* i, Tnc2State* st, const TncCommand& row, int argc, char** argv);
struct TncCommand {
    const char* name;
    Handler run;
    uint16_t flag; // flag commands only
};

// The name as the reports show it: in capitals.
void put_upper(Interface* i, const char* name) {
    for (const char* p = name; *p; p++)
        tnc_putc(i, std::toupper(static_cast<unsigned char>(*p)));
}

void report(Interface* i, const char* name, const char* value) {
    put_upper(i, name);
    tnc_puts(i, " is ");
    tnc_puts(i, value);
    tnc_puts(i, "\r");
}

void report_flag(Interface* i, const Tnc2State* st, const char* name, uint16_t flag) {
    report(i, name, (st->flags & flag) ? "ON" : "OFF");
}

void put_link_state(Interface* i, const Tnc2State* st) {
    switch (st->link_state) {
    case TNC_LINK_CONNECTING:
        tnc_puts(i, "CONNECT in progress\r");
        break;
    case TNC_LINK_DISCONNECTING:
        tnc_puts(i, "DISCONNECT in progress\r");
        break;
    case TNC_LINK_CONNECTED:
        tnc_puts(i, "CONNECTED to ");
        tnc_put_address(i, &st->connect_addr);
        break;
    default:
        tnc_puts(i, "DISCONNECTED\r");
        break;
    }
}

// Destination from the second word, digipeaters from the fourth (the third
// is V or VIA); false when either does not parse or there are more than max.
bool parse_target(int argc, char** argv, Ax25SockAddr* out, int max) {
    Ax25SockAddr a;
    if (ax25_sockaddr_from_text(&a, argv[1], argc > 3 ? argv[3] : nullptr) < 0) return false;
    // The digipeater reader stops quietly at eight: a longer list is refused.
    if (argc > 3) {
        int names = 1;
        for (const char* p = argv[3]; *p; p++)
            names += *p == ',';
        if (names > max) return false;
    }
    *out = a;
    return true;
}

void cmd_help(Interface* i, Tnc2State*, const TncCommand&, int, char**);

void cmd_flag(Interface* i, Tnc2State* st, const TncCommand& row, int argc, char** argv) {
    if (argc > 1) {
        if (util_parse_on_off(argv[1]) == 1)
            st->flags |= row.flag;
        else
            st->flags &= static_cast<uint16_t>(~row.flag);
        tnc_file_write(i);
    }
    report_flag(i, st, row.name, row.flag);
}

void cmd_connect(Interface* i, Tnc2State* st, const TncCommand&, int argc, char** argv) {
    if (st->link_state != TNC_LINK_NONE || argc < 2) {
        tnc_puts(i, "\rLink state is: ");
        put_link_state(i, st);
        return;
    }
    if (!tnc_port(st)) {
        tnc_puts(i, "?port\r");
        return;
    }
    Ax25SockAddr target;
    if (!parse_target(argc, argv, &target, AX25_MAX_DIGIS)) {
        tnc_puts(i, "?call\r");
        return;
    }
    int link = l2_stream_connect(nullptr, st->port, &target, &st->mycall, 0);
    if (link < 0) return; // refused: no link, nothing said
    st->connect_addr = target;
    st->link = link;
    st->link_state = TNC_LINK_CONNECTING;
}

void cmd_converse(Interface*, Tnc2State* st, const TncCommand&, int, char**) {
    st->flags |= TNC_CONVERSE;
}

void cmd_disconnect(Interface* i, Tnc2State* st, const TncCommand&, int, char**) {
    if (st->link_state != TNC_LINK_NONE) {
        l2_stream_release(st->link);
        if (st->link_state == TNC_LINK_CONNECTED) st->link_state = TNC_LINK_DISCONNECTING;
    }
    tnc_puts(i, "\rLink state is: ");
    put_link_state(i, st);
}

void cmd_display(Interface* i, Tnc2State* st, const TncCommand&, int, char**);

void cmd_mycall(Interface* i, Tnc2State* st, const TncCommand& row, int argc, char** argv) {
    if (argc > 1) {
        Ax25SockAddr a;
        if (ax25_sockaddr_from_text(&a, argv[1], nullptr) < 0) {
            tnc_puts(i, "?call\r");
            return;
        }
        st->mycall = a;
        tnc_file_write(i);
    }
    char call[AX25_CALL_TEXT_MAX];
    report(i, row.name, ax25_addr_to_text(st->mycall.call, call));
}

void cmd_port(Interface* i, Tnc2State* st, const TncCommand& row, int argc, char** argv) {
    if (argc > 1) {
        Tnc2State probe = *st;
        probe.port = util_is_number(argv[1]) && std::strlen(argv[1]) <= 5
                         ? static_cast<int32_t>(std::atol(argv[1]))
                         : -1;
        if (!tnc_port(&probe)) {
            tnc_puts(i, "?range\r");
            return;
        }
        st->port = probe.port;
        tnc_file_write(i);
    }
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(st->port));
    report(i, row.name, number);
}

void cmd_ports(Interface* i, Tnc2State*, const TncCommand&, int, char**) {
    tnc_puts(i, "Ports:\r");
    for (Port* p = g_ports; p; p = list_next(p)) {
        Tnc2State probe{};
        probe.port = p->number;
        if (!tnc_port(&probe)) continue;
        char line[64];
        std::snprintf(line, sizeof line, " %2d %.40s\r", p->number, p->id ? p->id : "");
        tnc_puts(i, line);
    }
    tnc_puts(i, "\r");
}

void cmd_unproto(Interface* i, Tnc2State* st, const TncCommand&, int argc, char** argv) {
    if (argc > 1) {
        // The settings file keeps seven digipeaters: more could not come back.
        Ax25SockAddr a;
        if (!parse_target(argc, argv, &a, TNC_UNPROTO_DIGIS)) {
            tnc_puts(i, "?call\r");
            return;
        }
        st->unproto = a;
        tnc_file_write(i);
    }
    tnc_puts(i, "\rUNPROTO ");
    tnc_put_address(i, &st->unproto);
}

constexpr TncCommand k_commands[] = {
    {"?", cmd_help, 0},
    {"Autolf", cmd_flag, TNC_AUTOLF},
    {"Connect", cmd_connect, 0},
    {"CONVerse", cmd_converse, 0},
    {"Disconnect", cmd_disconnect, 0},
    {"DISPlay", cmd_display, 0},
    {"Echo", cmd_flag, TNC_ECHO},
    {"Flow", cmd_flag, TNC_FLOW},
    {"Help", cmd_help, 0},
    {"HEAderln", cmd_flag, TNC_HEADERLN},
    {"Konverse", cmd_converse, 0},
    {"Monitor", cmd_flag, TNC_MONITOR},
    {"MAll", cmd_flag, TNC_MALL},
    {"MCon", cmd_flag, TNC_MCON},
    {"MCOm", cmd_flag, TNC_MCOM},
    {"MRpt", cmd_flag, TNC_MRPT},
    {"MStamp", cmd_flag, TNC_MSTAMP},
    {"MYcall", cmd_mycall, 0},
    {"Port", cmd_port, 0},
    {"PORTS", cmd_ports, 0},
    {"Unproto", cmd_unproto, 0},
};
static_assert(sizeof k_commands / sizeof k_commands[0] == 21);

void cmd_help(Interface* i, Tnc2State*, const TncCommand&, int, char**) {
    tnc_puts(i, "\rCommands:");
    for (const TncCommand& c : k_commands) {
        tnc_puts(i, "\r");
        tnc_puts(i, c.name);
    }
    tnc_puts(i, "\r");
}

void cmd_display(Interface* i, Tnc2State* st, const TncCommand&, int, char**) {
    for (const TncCommand& c : k_commands)
        if (c.run == cmd_flag) report_flag(i, st, c.name, c.flag);
    char text[AX25_CALL_TEXT_MAX];
    report(i, "MYcall", ax25_addr_to_text(st->mycall.call, text));
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(st->port));
    report(i, "Port", number);
    tnc_puts(i, "UNPROTO is ");
    tnc_put_address(i, &st->unproto);
}

const TncCommand* find(const char* word) {
    size_t n = std::strlen(word);
    for (const TncCommand& c : k_commands)
        if (strncasecmp(c.name, word, n) == 0) return &c;
    return nullptr;
}
} // namespace

void tnc_put_address(Interface* i, const Ax25SockAddr* a) {
    char text[AX25_VIA_TEXT_MAX];
    tnc_puts(i, ax25_addr_to_text(a->call, text));
    int count = a->count > AX25_MAX_DIGIS ? AX25_MAX_DIGIS : a->count;
    if (count) tnc_puts(i, ax25_via_text(a->digis, count, text, sizeof text));
    tnc_puts(i, "\r");
}

Port* tnc_port(const Tnc2State* st) {
    Port* p = st->port > 0 ? port_find(st->port) : nullptr;
    if (!p || !p->iface) return nullptr;
    switch (p->iface->protocol) {
    case PR_NETROM:
    case PR_KISS:
    case PR_HDLC:
    case PR_AXIP:
    case PR_AXUDP:
    case PR_AX25:
    case PR_AXTCP:
        return p;
    default:
        return nullptr;
    }
}

void tnc_command(Interface* i, char* line) {
    Tnc2State* st = tnc_state(i);
    if (!st) return;
    ArgWords<10> argv;
    int argc = util_parse_args(line, argv);
    if (argc < 1) return;
    const TncCommand* c = find(argv[0]);
    if (!c) {
        tnc_puts(i, "EH?\r");
        return;
    }
    c->run(i, st, *c, argc, argv);
}
