// Named applications: the registry of names a user reaches by typing them,
// and the connection to an application (or an APPL with a TCP target) by name.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "session/appl.h"
#include "session/session.h"
#include "base/sockaddr.h"
#include "base/text_numbers.h"
#include "session/sock_tables.h"

NamedApp* g_named_apps;

NamedApp* sock_app_find(const char* name) {
    if (!name) return nullptr;
    for (NamedApp* a = g_named_apps; a; a = list_next(a))
        if (strncasecmp(a->name, name, NAMED_APP_NAME_MAX) == 0 &&
            strlen(name) <= NAMED_APP_NAME_MAX)
            return a;
    return nullptr;
}

int sock_app_add(const char* name, int kind, int number, int flags) {
    if (!name) return -9;
    char cut[NAMED_APP_NAME_MAX + 1];
    snprintf(cut, sizeof cut, "%s", name);
    if (sock_app_find(cut)) return -9;
    NamedApp* a = mem_new<NamedApp>();
    if (!a) return -2;
    memcpy(a->name, cut, sizeof a->name);
    a->kind = static_cast<uint8_t>(kind);
    a->number = static_cast<uint16_t>(number);
    a->flags = static_cast<uint8_t>(flags);
    list_append(&g_named_apps, a);
    return 0;
}

int sock_app_remove(const char* name) {
    NamedApp* a = sock_app_find(name);
    if (!a) return -7;
    list_remove(&g_named_apps, a);
    mem_free(a);
    return 0;
}

void sock_app_free_all() {
    list_free_all(&g_named_apps);
}

int sock_app_list(Out* os, int count) {
    for (NamedApp* a = g_named_apps; a; a = list_next(a)) {
        if (a->flags & NAPP_HIDDEN) continue;
        out_printf(os, "  %-8s", a->name);
        if (++count % 8 == 0) out_putc(os, '\r');
    }
    return count;
}

// False (after "Permission denied") for a guest and an application that is
// not open to guests.
static bool guest_may_open(Session* s, uint8_t flags) {
    if (s->level != LEVEL_GUEST || (flags & NAPP_GUEST)) return true;
    txt_printf(sess_out(s), TXT_DENIED);
    return false;
}

int sock_app_connect(Session* s, const char* word) {
    if (!s || !word || !*word) return -10;
    // The APPL's flags are the flag word of its named application: guests
    // need flag 0x20 for a TCP target too.
    const Appl* appl = appl_find_name(word);
    if (appl && appl->tcp_target) {
        if (!guest_may_open(s, appl->flags)) return 0;
        if (sess_appl_tcp_open(s, appl, appl->name) < 0) return -1;
        return 0;
    }
    NamedApp* a = sock_app_find(word);
    if (!a) return -10;
    if (!guest_may_open(s, a->flags)) return 0;
    char call[16];
    SockAddr user{}, target{};
    sock_addr_set_name(&user, out_user_call(sess_out(s), call));
    sock_addr_set_name(&target, a->name);
    sess_downlink_open(s, a->kind, 0, a->number, &user, &target, a->name);
    return 0;
}
