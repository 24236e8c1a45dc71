// The login dialogue: callsign, then a password or guest access, as the
// access flags of the remote address ask.
#include "session/login.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/timer.h"
#include "base/util.h"
#include "net/acl.h"
#include "net/net.h"
#include "base/ax25_addr.h"
#include "link/iface.h"
#include "link/port.h"
#include "platform/platform.h"
#include "session/login_internal.h"
#include "session/login_throttle.h"
#include "session/passwd.h"
#include "session/session.h"
#include "base/sockaddr.h"
#include "session/telnet.h"
#include "base/text_numbers.h"

uint32_t g_login_failed[LOGIN_GROUPS];
uint32_t g_login_malicious[LOGIN_GROUPS];

int login_group(const Session* s) {
    if (s->service == SV_RLOG) return LOGIN_GROUP_RLOG;
    if (s->service == SV_TPXY) return LOGIN_GROUP_TPXY;
    return LOGIN_GROUP_TELNET;
}

uint32_t login_remote_addr(Session* s) {
    if (!stream_is_tcp(s->uplink.kind)) return 0;
    StreamStatus st{};
    st.without_local = true;
    if (stream_status(&s->uplink, STATUS_GET, &st) < 0) return 0;
    return st.remote_len ? sock_addr_ipv4(st.remote_addr) : 0;
}

const char* login_remote_text(Session* s) {
    static char text[32];
    uint32_t addr = login_remote_addr(s);
    if (addr)
        ip_ntoa(text, addr);
    else
        snprintf(text, sizeof text, "%s", s->uplink.name);
    return text;
}

bool login_trusted_addr(Session* s) {
    uint32_t addr = login_remote_addr(s);
    if (!addr) return false;
    return acl_addr_trusted(addr);
}

const char* login_printable(const char* text, char* out, size_t size) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        char esc[5];
        if (*p >= 0x20 && *p < 0x7F && *p != '\\')
            snprintf(esc, sizeof esc, "%c", *p);
        else
            snprintf(esc, sizeof esc, "\\x%02X", *p);
        size_t len = strlen(esc);
        if (n + len + 1 > size) break;
        memcpy(out + n, esc, len);
        n += len;
    }
    out[n] = 0;
    return out;
}

// The status page's connection pane: "%s !call %s", "%s !pass %s".
static void login_status_event(Session* s, const char* what, const char* typed) {
    char text[200];
    snprintf(text, sizeof text, "%s %s%s%s", login_remote_text(s), what, *typed ? " " : "", typed);
    if (g_sess_hooks.login_event) g_sess_hooks.login_event(text);
}

static void login_screen_state(Session* s, int state) {
    if (g_sess_hooks.screen_state) g_sess_hooks.screen_state(s, state);
}

int sess_login_access_flags(Session* s) {
    // Dial-in lines and connections whose far address cannot be read.
    uint32_t addr = s->service == SV_PSTN ? 0 : login_remote_addr(s);
    return addr ? acl_ip_level(addr) : LOGIN_F_VALID_CALL;
}

int sess_login_callsign(Session* s, const char* line, int access_flags) {
    char call[30];
    snprintf(call, sizeof call, "%s", line ? line : "");
    util_strlwr(call);
    char shown[128];
    login_printable(call, shown, sizeof shown);
    const char* service = sess_service_name(s->service);
    // Judged as typed: trimming could hide the control bytes scanners send.
    if (login_name_is_banned(call)) {
        ids_event(IDS_ATTACK, "%s entered malicious callsign \"%s\" for %s login",
                  login_remote_text(s), shown, service);
        login_status_event(s, "!call", shown);
        sess_log(s, "Banned!");
        g_login_malicious[login_group(s)]++;
        if (uint32_t addr = login_remote_addr(s)) ip_autoban(addr);
        return -1;
    }
    util_rtrim(call);
    const char* start = util_skip_space(call);
    memmove(call, start, strlen(start) + 1);
    // Blanks, control and non-ASCII bytes never make a callsign: the name is
    // shown to other users and written to the logs.
    bool printable = true;
    for (const char* p = call; *p; p++)
        if (*p <= ' ' || *p >= 0x7F) printable = false;
    if (printable && strlen(call) > 1 &&
        (!(access_flags & LOGIN_F_VALID_CALL) || ax25_callsign_valid(call))) {
        snprintf(s->uplink.name, sizeof s->uplink.name, "%s", call);
        return 0;
    }
    login_status_event(s, "!call", shown);
    ids_event(IDS_FAILURE, "%s entered invalid callsign \"%s\" for %s login", login_remote_text(s),
              shown, service);
    sess_log(s, "Bad callsign");
    login_screen_state(s, 3);
    g_login_failed[login_group(s)]++;
    login_throttle_failed(login_remote_addr(s));
    return -1;
}

void sess_language_from_file(Session* s) {
    const char* path = passwd_file_path("LANGS.SYS");
    FILE* f = fopen(path, "r");
    if (!f) return;
    char line[84];
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        if (n && line[n - 1] != '\n' && !feof(f)) {
            // Longer than a line may be: skip the rest of it.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        ArgWords<3> words;
        if (util_parse_args(line, words) != 2 || !util_is_digits(words[1]) || strlen(words[1]) != 1)
            continue;
        int lang = words[1][0] - '0';
        if (lang > 4) continue;
        if (util_wild_match(words[0], s->uplink.name) == 0) {
            s->language = lang;
            break;
        }
    }
    fclose(f);
}

void sess_pms_unread_notice(Session* s) {
    int n = g_sess_hooks.unread_messages ? g_sess_hooks.unread_messages(s->uplink.name) : 0;
    if (n > 0) sess_printf_to(s, "You have %d unread message%s in PMS\r", n, n == 1 ? "" : "s");
}

static bool password_asked(const Session* s, int flags) {
    return (flags & LOGIN_F_PASSWORD) || s->service == SV_RLOG || s->service == SV_PSTN;
}

static bool guests_allowed(const Session* s, int flags) {
    return (flags & LOGIN_F_GUEST) && s->service != SV_RLOG;
}

// The dialogue's end: greeting by service, then the node shell. A guest or
// a login without a password proves nothing about the address: the session
// is anonymous, and told the node is busy while those hold their half.
static int login_success(Session* s, bool proved) {
    if (!proved && !login_share_anonymous(s)) {
        out_puts(sess_out(s), "\rThe node is busy: try again later\r");
        return KD_CLOS;
    }
    login_throttle_passed(s, login_remote_addr(s), proved);
    login_screen_state(s, 5);
    if (s->service == SV_RLOG) {
        sess_set_ansi(s, 1);
        sess_pms_unread_notice(s);
        txt_printf(sess_out(s), TXT_PROMPT);
        txt_printf(sess_out(s), TXT_OK);
    } else if (s->service == SV_TPXY) {
        char path[256];
        if (!plat_find_file_nocase(".", "telproxy.msg", path, sizeof path) ||
            out_type_file(sess_out(s), path) < 0)
            out_puts(sess_out(s), "\rUse: Tel[net] <ipaddr> [port]\rReady\r>");
    } else if (g_cfg.ct_flags & PORT_CTF_LOGIN) {
        sess_puts_lines(s, g_ctext);
        if (s->level > LEVEL_GUEST) sess_pms_unread_notice(s);
    } else {
        txt_printf(sess_out(s), TXT_OK);
    }
    return KD_CMD;
}

// What was typed is not shown anywhere: a wrong password is often the
// right one mistyped, or the password of another account.
// why: what the user is told instead of "Bad password!" when the password
// is not what failed.
static int login_bad_password(Session* s, const char* why = nullptr) {
    if (why)
        out_puts(sess_out(s), why);
    else
        txt_printf(sess_out(s), TXT_BAD_PASSWORD);
    sess_log(s, "Bad password");
    login_status_event(s, "!pass", "");
    ids_event(IDS_FAILURE, "%s entered an incorrect password for %s session", login_remote_text(s),
              sess_service_name(s->service));
    g_login_failed[login_group(s)]++;
    login_throttle_failed(login_remote_addr(s));
    login_screen_state(s, 4);
    return KD_CLOS;
}

// Dial-in lines echo what the caller types.
static void dialin_echo_on(Session* s) {
    int number = stream_port(&s->uplink);
    Port* port = number >= 0 ? port_find(number) : nullptr;
    if (port && port->iface) port->iface->flags |= IFACE_ECHO;
}

// Whether the account may have one more session: logged-in sessions of
// one callsign count like those of one address (sess_source_cap), except
// from the node's own ground.
static bool account_has_room(Session* s) {
    if (login_trusted_addr(s)) return true;
    int n = 0;
    for (Session* o = g_sessions; o; o = list_next(o))
        if (o != s && o->kind != KD_DEAD && o->kind != KD_LOG1 && o->kind != KD_LOG2 &&
            o->kind != KD_CLOS && strcasecmp(o->uplink.name, s->uplink.name) == 0)
            n++;
    if (n < sess_source_cap()) return true;
    ids_event(IDS_FAILURE, "%s refused: %s has %d sessions", login_remote_text(s), s->uplink.name,
              n);
    txt_printf(sess_out(s), TXT_DENIED);
    return false;
}

// The password line (or "guest").
static int login_password(Session* s, const char* line, int flags) {
    // The client that hid the line did not show its end either.
    if (telnet_echo_withdraw(&s->uplink)) out_putc(sess_out(s), '\r');
    if (guests_allowed(s, flags) && strcasecmp(line, "guest") == 0) {
        s->level = LEVEL_GUEST;
        return login_success(s, false);
    }
    char expected[PASSWD_PASS_MAX + 1];
    bool sysop = s->service == SV_RLOG;
    bool right = *line && passwd_lookup(s->uplink.name, expected, sizeof expected, sysop) &&
                 strcasecmp(expected, line) == 0;
    // Told whatever was typed, so that the answer says nothing about the
    // password.
    if (login_password_refused(login_remote_addr(s)))
        return login_bad_password(s, LOGIN_EXAMPLES_REFUSED);
    if (!right) return login_bad_password(s);
    if (!account_has_room(s)) return KD_CLOS;
    s->level = LEVEL_USER;
    if (sysop) s->level = login_trusted_addr(s) ? LEVEL_TRUSTED : LEVEL_SYSOP;
    return login_success(s, true);
}

// The answer to the line that decides a login waits while the remote
// address has failed too often: the session keeps the line and reads
// nothing more until the time is up. Nothing sleeps.
static bool login_answer_waits(Session* s) {
    if (s->login_held) {
        if (timer_ticks_since(s->login_hold_from) < s->login_hold_ticks) return true;
        s->login_held = 0;
        return false;
    }
    bool decides = s->kind == KD_LOG2 || !password_asked(s, sess_login_access_flags(s));
    int delay = decides ? login_throttle_delay(login_remote_addr(s)) : 0;
    if (delay <= 0) return false;
    s->login_held = 1;
    s->login_hold_from = g_ticks;
    // The tick count is whole ticks: the one under way counts as not yet
    // passed, so that the answer never comes before the delay is over.
    s->login_hold_ticks =
        static_cast<uint16_t>(ms_to_ticks(static_cast<uint32_t>(delay) * 1000) + 1);
    sess_logf(s, "Login answer delayed %d s", delay);
    return true;
}

int sess_login_line(Session* s, const char* line) {
    int flags = sess_login_access_flags(s);
    int kind = KD_CLOS;
    if (!line) {
        if (s->service == SV_PSTN) dialin_echo_on(s);
        out_putc(sess_out(s), '\r');
        txt_printf(sess_out(s), TXT_CALLSIGN_PROMPT);
        kind = KD_LOG1;
    } else if (s->kind != KD_LOG2) {
        if (sess_login_callsign(s, line, flags) == 0) {
            sess_language_from_file(s);
            if (password_asked(s, flags)) {
                // Telnet clients that agree stop showing what is typed. The
                // offer goes before the prompt, so that the client has taken
                // it by the time the user sees where to type.
                telnet_echo_offer(&s->uplink);
                out_putc(sess_out(s), '\r');
                txt_printf(sess_out(s),
                           guests_allowed(s, flags) ? TXT_GUEST_PROMPT : TXT_PASSWORD_PROMPT);
                kind = KD_LOG2;
            } else {
                if (guests_allowed(s, flags)) s->level = LEVEL_GUEST;
                kind = login_success(s, false);
            }
        }
    } else {
        kind = login_password(s, line, flags);
    }
    return kind;
}

int sess_login(Session* s) {
    if (!s) return KD_CLOS;
    if (s->kind == KD_LOG1 || s->kind == KD_LOG2)
        return login_answer_waits(s) ? s->kind : sess_login_line(s, s->line);
    return sess_login_line(s, nullptr);
}
