// FINGER and the finger service: information files about local users in
// FINGER/, or a query sent to a remote finger server (RFC 1288).
#include <cctype>
#include "base/command.h"
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/dir.h"
#include "base/output.h"
#include "base/sockaddr.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "net/net.h"
#include "platform/platform.h"
#include "session/session.h"
#include "session/talk.h"
#include "session/telnet.h"

namespace {
constexpr const char* FINGER_DIR = "FINGER";
constexpr int FINGER_PORT = 79;

// The name as it may be echoed to a terminal: control bytes shown as '?'.
void printable(const char* name, char* out, size_t size) {
    size_t n = 0;
    for (; name[n] && n + 1 < size; n++) {
        unsigned char c = static_cast<unsigned char>(name[n]);
        out[n] = c < ' ' || c == 0x7F ? '?' : static_cast<char>(c);
    }
    out[n] = 0;
}

// FINGER/<name> as a regular file, the name's case as typed first.
bool info_file(const char* name, char* path, size_t size) {
    PlatFileInfo info{};
    std::snprintf(path, size, "%s/%s", FINGER_DIR, name);
    if (plat_file_info(path, &info) == 0 && info.regular) return true;
    char found[FINGER_NAME_MAX + 1];
    if (std::strchr(name, '/') || !plat_find_file_nocase(FINGER_DIR, name, found, sizeof found))
        return false;
    std::snprintf(path, size, "%s/%s", FINGER_DIR, found);
    return plat_file_info(path, &info) == 0 && info.regular;
}

void list_local_users(Out* os) {
    out_puts(os, "\rLocal users:\r");
    // Every file: the users' files are named by the user, without extension.
    DirList* list = dir_open("FINGER/*", 0);
    dir_print_names(os, list);
    dir_close(list);
}
} // namespace

void finger_lookup(Out* os, const char* name) {
    if (!name) name = "";
    if (std::strlen(name) > FINGER_NAME_MAX) {
        char call[16];
        out_user_call(os, call);
        ids_event(IDS_ATTACK, "%s attempted buffer overflow in %s session", call, "finger");
        txt_printf(os, TXT_ERROR);
        return;
    }
    if (!*name || std::strstr(name, "..")) {
        list_local_users(os);
        return;
    }
    char shown[FINGER_NAME_MAX + 1], path[FINGER_NAME_MAX + 16];
    printable(name, shown, sizeof shown);
    if (!info_file(name, path, sizeof path)) {
        out_printf(os, "\rNo information on \"%s\"\r", shown);
        return;
    }
    out_printf(os, "\rInformation on \"%s\"\r", shown);
    out_type_file(os, path);
}

void finger_service_line(Session* s, const char* line) {
    const char* name = util_skip_space(line);
    // "/W" asks a server for the long form; the files here have one form.
    if ((name[0] == '/') && (name[1] == 'W' || name[1] == 'w') && (!name[2] || name[2] == ' '))
        name = util_skip_space(name + 2);
    char query[CMD_LINE_MAX];
    std::snprintf(query, sizeof query, "%s", name);
    util_rtrim(query);
    finger_lookup(sess_out(s), query);
}

// F[inger] <user | user@host | @host>
int cmd_finger(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s || argc < 2) return 0;
    char* at = std::strchr(argv[1], '@');
    if (!at || !at[1]) {
        if (at) *at = 0;
        out_puts(ctx.out, "FINGER: ");
        finger_lookup(ctx.out, argv[1]);
        return 0;
    }
    *at = 0;
    const char* user = argv[1];
    uint32_t addr = sess_defer_until_resolved(s, at + 1);
    if (!addr) return 0;
    if (s->level < LEVEL_SYSOP && telnet_addr_restricted(addr)) {
        txt_printf(ctx.out, TXT_DENIED);
        return 0;
    }
    SockAddr far{};
    sock_addr_set_ipv4(&far, addr, FINGER_PORT);
    if (sess_downlink_open(s, SK_TCP, 2, 0, &far, nullptr, nullptr) < 0) {
        txt_printf(ctx.out, TXT_BUSY);
        return 0;
    }
    s->flags |= SF_RETURN_TO_NODE;
    stream_puts(user, &s->downlink);
    stream_putc('\r', &s->downlink);
    stream_flush(&s->downlink);
    return 0;
}
