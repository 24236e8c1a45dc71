// The "@" command: a session with a PASSWORD.SYS entry becomes sysop by
// answering a challenge of five random character positions of the password,
// or by the whole password. The challenge lives in the session's own record:
// one challenge issued, spent by the first answer, right or wrong.
#include <cstring>
#include "base/command.h"
#include <strings.h>

#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "net/net.h"
#include "session/login.h"
#include "session/login_internal.h"
#include "session/login_throttle.h"
#include "session/passwd.h"
#include "session/session.h"

namespace {
constexpr int k_max_failures = 3;

void answer_failed(Out* os, Session* s, const char* why = "Invalid password\r") {
    sess_log(s, "Sysop login refused");
    out_puts(os, why);
    if (++s->sysop_failures < k_max_failures) return;
    ids_event(IDS_ATTACK, "%s failed '@' password challenge 3 times", s->uplink.name);
    out_flush(os);
    sess_disconnect(s);
}
} // namespace

void passwd_challenge_start(Out* os, Session* s) {
    char password[PASSWD_PASS_MAX + 1];
    // A new challenge replaces an unanswered one.
    s->sysop_challenge = ChallengeStore{};
    if (!passwd_lookup(s->uplink.name, password, sizeof password, true)) {
        txt_printf(os, TXT_ERROR);
        return;
    }
    out_putc(os, '\r');
    if (passwd_challenge_print(os, password, &s->sysop_challenge, "") < 0)
        txt_printf(os, TXT_ERROR);
    memset(password, 0, sizeof password);
}

void passwd_challenge_answer(Out* os, Session* s, const char* answer) {
    char password[PASSWD_PASS_MAX + 1];
    bool has_entry = passwd_lookup(s->uplink.name, password, sizeof password, true);
    // The challenge is checked (and spent) whatever the answer looks like.
    bool row_ok = passwd_challenge_check(&s->sysop_challenge, answer);
    int level = -1;
    bool refused = has_entry && login_password_refused(login_remote_addr(s));
    if (refused)
        level = -1;
    else if (has_entry && row_ok)
        level = LEVEL_SYSOP;
    else if (has_entry && strcasecmp(password, answer) == 0)
        // The whole password in clear: full trust only from a trusted address.
        level = login_trusted_addr(s) ? LEVEL_TRUSTED : LEVEL_SYSOP;
    memset(password, 0, sizeof password);
    if (level < 0) {
        if (refused)
            answer_failed(os, s, LOGIN_EXAMPLES_REFUSED);
        else
            answer_failed(os, s);
        return;
    }
    s->level = static_cast<uint8_t>(level);
    sess_logf(s, "Sysop login accepted (level %d)", level);
    txt_printf(os, TXT_OK);
}

int cmd_sysop(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    if (s->level >= LEVEL_SYSOP) {
        txt_printf(ctx.out, TXT_OK);
        return 0;
    }
    if (argc < 2)
        passwd_challenge_start(ctx.out, s);
    else
        passwd_challenge_answer(ctx.out, s, argv[1]);
    return 0;
}
