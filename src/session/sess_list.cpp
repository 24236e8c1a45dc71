// USERS and J: the live sessions and the recent logins as text.
#include "session/sess_list.h"
#include "base/command.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/authz.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "net/net.h"
#include "session/session.h"

RecentLogin* g_recent_logins;
SessListHooks g_sess_list_hooks;

namespace {
RecentLogin s_records[RECENT_LOGINS];
bool s_made;

void make_records() {
    if (s_made) return;
    s_made = true;
    g_recent_logins = nullptr;
    for (RecentLogin& r : s_records) {
        r = RecentLogin{};
        list_append(&g_recent_logins, &r);
    }
}

int viewer_level(Out* os) {
    return out_level(os);
}

void users_line(Out* os, Session* s) {
    const char* user = sess_shown_name(s->uplink.name, viewer_level(os));
    out_printf(os, "%5d  %s %3s %-4s %-3s (%s)", s->number, util_fmt_ddmm_hhmm(s->login_time),
               util_fmt_age(static_cast<long>(g_node_time - s->last_activity)),
               sess_kind_name(s->kind), stream_kind_name(s->uplink.kind), user);
    if (s->kind == KD_DLO || s->kind == KD_CCT) {
        out_printf(os, "%s%s %s (%s)", s->kind == KD_DLO ? " <~~> " : " <--> ",
                   stream_kind_name(s->downlink.kind), s->downlink.kind == SK_L4 ? "Cct " : "Dlink",
                   s->downlink.name);
    } else if (s->kind == KD_ASRV && g_sess_list_hooks.aprs_user) {
        const char* call = g_sess_list_hooks.aprs_user(s);
        out_printf(os, " (%s)", call ? call : "");
    }
    out_putc(os, '\r');
}
} // namespace

const char* sess_shown_name(const char* name, int viewer) {
    if (!name || authz_may_see_addresses(viewer)) return name;
    char host[32];
    std::snprintf(host, sizeof host, "%s", name);
    if (char* colon = std::strchr(host, ':')) *colon = 0;
    if (!net_is_dotted_quad(host)) return name;
    return ip_is_private(ip_aton(host)) ? "private" : "hidden";
}

const char* sess_recent_call_shown(const RecentLogin* r, int level) {
    const char* shown = sess_shown_name(r->call, level);
    if (shown == r->call) return r->call;
    return shown[0] == 'p' ? "(private)" : "(hidden)";
}

void sess_recent_reset() {
    s_made = false;
    make_records();
}

void sess_recent_add(Session* s) {
    if (!s) return;
    make_records();
    RecentLogin* taken = nullptr;
    for (RecentLogin* r = g_recent_logins; r && !taken; r = list_next(r))
        if (!r->call[0] || strcasecmp(r->call, s->uplink.name) == 0) taken = r;
    if (!taken)
        taken = static_cast<RecentLogin*>(list_take_last(&g_recent_logins));
    else
        list_remove(&g_recent_logins, taken);
    if (!taken) return;
    std::snprintf(taken->call, sizeof taken->call, "%.*s", RECENT_CALL_MAX, s->uplink.name);
    taken->service = s->service;
    taken->logoff = static_cast<int32_t>(g_node_time);
    taken->duration = static_cast<int32_t>(g_node_time) - s->login_time;
    taken->bytes_in = s->uplink.bytes_received;
    taken->bytes_out = s->uplink.bytes_sent;
    taken->session = s->number;
    list_push_front(&g_recent_logins, taken);
}

int sess_users_list(Out* os, int argc) {
    txt_printf(os, TXT_USERS_TITLE);
    txt_printf(os, TXT_USERS_COLUMNS);
    out_putc(os, '\r');
    for (Session* s = g_sessions; s; s = list_next(s)) {
        if (s->kind == KD_DEAD) continue;
        if (argc < 2 && g_sess_list_hooks.chat_peer && g_sess_list_hooks.chat_peer(s)) continue;
        users_line(os, s);
    }
    txt_printf(os, TXT_END_OF_LIST);
    return 0;
}

void sess_recent_list(Out* os) {
    make_records();
    txt_printf(os, TXT_RECENT_TITLE);
    out_puts(os, "\r\r");
    bool first = true;
    for (const RecentLogin* r = g_recent_logins; r; r = list_next(r)) {
        if (!r->call[0]) continue;
        if (first) {
            txt_printf(os, TXT_RECENT_COLUMNS);
            out_putc(os, '\r');
            first = false;
        }
        const char* call = sess_recent_call_shown(r, viewer_level(os));
        out_printf(os, "%-4s  %-21s  %s  %-4ld  %6ld   %6ld\r", sess_service_name(r->service), call,
                   util_fmt_ddmm_hhmm(r->logoff), static_cast<long>(r->duration / 60),
                   static_cast<long>(r->bytes_in), static_cast<long>(r->bytes_out));
    }
    txt_printf(os, TXT_END_OF_LIST);
}

// U[sers]
int cmd_users(CmdCtx& ctx, int argc, char**) {
    return sess_users_list(ctx.out, argc);
}

// J[list]
int cmd_jlist(CmdCtx& ctx, int, char**) {
    sess_recent_list(ctx.out);
    return 0;
}
