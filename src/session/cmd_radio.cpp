// Commands that reach a radio port from a session: LISTEN (wait for a
// station to connect to the user's own callsign), CQ on the listen port,
// TNC (a TNC-style device on a port) and XLINK (a dial-in line turned into
// an IP link).
#include <cstdio>
#include "base/command.h"
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "base/ax25_addr.h"
#include "base/text_numbers.h"
#include "ip/ppp.h"
#include "link/ax25.h"
#include "link/ax25_link.h"
#include "link/ax25_tx.h"
#include "link/iface.h"
#include "link/port.h"
#include "session/command.h"
#include "session/session.h"

namespace {

// The user's callsign with SSID n replaced by 15 - n; false when it has none
// usable.
bool listen_call(Out* os, char* call, size_t size) {
    char user[16];
    out_user_call(os, user);
    util_strncpy(call, user, size - 1);
    return call[0] && util_ssid_complement(call, size) == 0;
}

int proto_of(const Port* p) {
    return p->iface ? int(p->iface->protocol) : int(PR_NONE);
}

bool radio_port_for(const Session* s, const Port* p) {
    int type = p->iface ? int(p->iface->type) : int(IF_NONE);
    if (type == IF_LOOPBACK || type == IF_EXTERNAL) return false;
    int proto = proto_of(p);
    if (s->level < LEVEL_SYSOP && (proto == PR_AXIP || proto == PR_AXUDP || proto == PR_AXTCP))
        return false;
    return true;
}

void stop_listening(Session* s) {
    sess_port_mask_set(SESS_MASK_WATCH, s->listen_port, s->slot, false);
    s->flags &= ~SF_WATCH;
    s->listen_port = 0;
    stream_disconnect(&s->downlink);
    sess_set_kind(s, KD_CMD);
}

} // namespace

// LIS[ten] <port> [0]
int cmd_listen(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s || argc < 2) return 0;
    int number = std::atoi(argv[1]);
    if (number == 0) {
        if (!s->listen_port) {
            out_puts_colour(ctx.out, COL_ERROR, "Not listening!\r");
            return 0;
        }
        stop_listening(s);
        out_puts_colour(ctx.out, COL_INFO, "Listen mode cancelled\r");
        return 0;
    }
    if (s->listen_port) {
        out_puts_colour(ctx.out, COL_ERROR, "Already listening!\r");
        return 0;
    }
    Port* p = port_find(number);
    if (!p || number == stream_port(&s->uplink)) {
        txt_printf(ctx.out, TXT_BAD_PORT);
        return 0;
    }
    if (!radio_port_for(s, p)) {
        out_puts(ctx.out, "Not a radio port!\r");
        return 0;
    }
    char call[16];
    uint8_t addr[AX25_ADDR_LEN];
    int link = -1;
    if (listen_call(ctx.out, call, sizeof call) && ax25_addr_from_text(addr, call) >= 0)
        link = l2_listen(p, addr);
    if (link < 0) {
        txt_printf(ctx.out, TXT_BUSY);
        return 0;
    }
    stream_open(&s->downlink, SK_L2, link, "", 0);
    sess_set_kind(s, KD_DLO);
    if (!(argc > 2 && std::strcmp(argv[2], "0") == 0)) {
        sess_port_mask_set(SESS_MASK_WATCH, number, s->slot, true);
        s->flags |= SF_WATCH;
    }
    s->listen_port = number;
    if (s->listen_port)
        out_printf(ctx.out, "Listening port %d\r", s->listen_port);
    else
        out_puts(ctx.out, "Not in listen mode");
    return 0;
}

// CQ [via digi,digi,,,] [text]
int cmd_cq(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    if (!s->listen_port) {
        out_puts(ctx.out, "Requires LISTEN first!\r");
        return 0;
    }
    Port* p = port_find(s->listen_port);
    if (!p) return 0;
    const char* digis = nullptr;
    int first = 1;
    if (argc > 2 && (strcasecmp(argv[1], "V") == 0 || strncasecmp(argv[1], "VI", 2) == 0)) {
        digis = argv[2];
        first = 3;
    }
    char text[CMD_LINE_MAX];
    cmd_join_words(text, sizeof text, first, argc, argv); // a long text is cut
    if (!text[0]) util_strncpy(text, "CQ", sizeof text - 1);
    char call[16];
    Ax25SockAddr src{}, dest{};
    if (!listen_call(ctx.out, call, sizeof call) ||
        ax25_sockaddr_from_text(&src, call, nullptr) < 0 ||
        ax25_sockaddr_from_text(&dest, "CQ", digis) < 0) {
        txt_printf(ctx.out, TXT_BAD_CALL);
        return 0;
    }
    out_puts(ctx.out, "Sending CQ message..\r");
    int rc = ax25_send_ui_text(p, &dest, &src, reinterpret_cast<const uint8_t*>(text),
                               static_cast<int>(std::strlen(text)));
    if (rc < 0) {
        out_putc(ctx.out, '\r');
        txt_print_error(ctx.out, rc);
    } else {
        txt_printf(ctx.out, TXT_MESSAGE_SENT);
    }
    return 0;
}

// Downlinking rights on a port, the same for CONNECT and TNC: unless the
// port allows everyone, a user session other than a host program's needs
// the port's user downlink flag.
bool cmd_may_downlink(const Session* s, const Port* p) {
    if (p->cflags & PORT_CF_DOWNLINK_ALL) return true;
    if (s->level != LEVEL_USER || s->service == SV_HOST) return true;
    return (p->cflags & PORT_CF_DOWNLINK_USERS) != 0;
}

// TN[c] <port>
int cmd_tnc(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s || argc < 2) return 0;
    int number = std::atoi(argv[1]);
    Port* p = port_find(number);
    if (!p) {
        txt_printf(ctx.out, TXT_BAD_PORT);
        return 0;
    }
    int kind;
    switch (proto_of(p)) {
    case PR_TNC: kind = SK_TTY; break;
    case PR_ARDOP: kind = SK_ARD; break;
    case PR_VARA: kind = SK_TNC; break;
    default:
        txt_printf(ctx.out, TXT_NOT_TNC_PORT);
        return 0;
    }
    if (!cmd_may_downlink(s, p)) {
        txt_printf(ctx.out, TXT_NO_DOWNLINK, number);
        return 0;
    }
    char call[16];
    out_user_call(ctx.out, call);
    const void* second = kind == SK_TTY ? nullptr : call;
    if (sess_downlink_open(s, kind, 0, number, nullptr, second, nullptr) < 0)
        txt_printf(ctx.out, TXT_BUSY);
    return 0;
}

namespace {
constexpr int XLINK_PPP_IDLE_SECONDS = 300; // a call nobody uses is hung up
} // namespace

// X[link] <SLIP | PPP>: the user's own dial-in modem line becomes a SLIP
// link or a PPP link (the port's "ppphost" file sets PPP up); the session
// stays behind as a placeholder that reads nothing. The call ends with the
// carrier, and the line is a modem line again.
int cmd_xlink(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s || argc < 2) return 0;
    Port* p = port_find(stream_port(&s->uplink));
    bool slip = strcasecmp(argv[1], "slip") == 0;
    if (!p || !p->iface || proto_of(p) != PR_MODEM || (!slip && strcasecmp(argv[1], "ppp") != 0)) {
        txt_printf(ctx.out, TXT_ERROR);
        return 0;
    }
    Interface* i = p->iface;
    if (!slip && !ppp_link(i) && ppp_attach(p, XLINK_PPP_IDLE_SECONDS) != 0) {
        out_puts(ctx.out, "500 PPP initialisation failed\r");
        return 0;
    }
    out_printf(ctx.out, "200 Entering %s mode\r", argv[1]);
    out_flush(ctx.out); // the caller reads this before the first frame
    if (slip) {
        iface_dial_mode(i, PR_DIAL_SLIP);
    } else {
        iface_dial_mode(i, PR_DIAL_PPP);
        char name[24];
        std::snprintf(name, sizeof name, "ppphost.%u", p->number);
        cmd_run_file(name);
        ppp_start(p);
    }
    s->kind = KD_DUMY;
    return 0;
}
