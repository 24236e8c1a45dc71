// TELNET and TTYLINK: a TCP downlink from a session to another host, with
// the rules for guests, for users below sysop level and for the telnet proxy.
#include <cctype>
#include "base/command.h"
#include <cstdlib>
#include <cstring>

#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "net/acl.h"
#include "net/net.h"
#include "session/login_internal.h"
#include "session/session.h"
#include "base/sockaddr.h"
#include "base/text_numbers.h"
#include "session/telnet.h"

bool telnet_addr_restricted(uint32_t addr) {
    const uint32_t a = addr >> 24;
    if (ip_is_private(addr) || ip_is_loopback(addr)) return true;
    if (a == 0) return true;                              // "this network"
    if ((addr & 0xFFFF0000u) == 0xA9FE0000u) return true; // 169.254/16 link-local
    if ((addr & 0xFFC00000u) == 0x64400000u) return true; // 100.64/10 CGNAT
    if (a >= 224) return true;                            // multicast, reserved, broadcast
    return ip_is_host_addr(addr) != 0 || ip_is_local(addr) != 0;
}

static void refuse(Out* os, Session* s, bool end_session) {
    txt_printf(os, TXT_DENIED);
    if (end_session) sess_set_kind(s, KD_CLOS);
}

int cmd_telnet(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s || argc < 2) return 0;
    bool ttylink = argv[0][0] && toupper(static_cast<unsigned char>(argv[0][1])) == 'T';
    out_puts(ctx.out, ttylink ? "TTYLINK: " : "TELNET: ");
    uint32_t addr = sess_defer_until_resolved(s, argv[1]);
    if (!addr) return 0;
    long port = ttylink ? 87 : 23;
    if (argc > 2) {
        if (!util_is_digits(argv[2]) || strlen(argv[2]) > 5 || (port = atol(argv[2])) < 1 ||
            port > 65535) {
            txt_printf(ctx.out, TXT_ERROR);
            return 0;
        }
    }
    uint32_t user_addr = login_remote_addr(s);
    bool proxy = s->service == SV_TPXY;
    if (proxy) {
        if (!acl_file_check("TELPROXY.ACL", user_addr, addr, static_cast<int>(port))) {
            refuse(ctx.out, s, true);
            return 0;
        }
    } else {
        if (s->level == LEVEL_GUEST &&
            !acl_file_check("TELGUEST.ACL", user_addr, addr, static_cast<int>(port))) {
            refuse(ctx.out, s, false);
            return 0;
        }
        if (s->level < LEVEL_SYSOP && telnet_addr_restricted(addr)) {
            refuse(ctx.out, s, false);
            return 0;
        }
    }
    SockAddr far{};
    sock_addr_set_ipv4(&far, addr, static_cast<uint32_t>(port));
    if (sess_downlink_open(s, SK_TCP, proxy ? 0 : 2, 0, &far, nullptr, nullptr) < 0) {
        txt_printf(ctx.out, TXT_BUSY);
        if (proxy) sess_set_kind(s, KD_CLOS);
        return 0;
    }
    if (s->service == SV_RLOG) s->flags |= SF_RETURN_TO_NODE;
    return 0;
}
