#include "chat/web_rights.h"

#include <cstring>
#include <strings.h>

#include "base/command.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/util.h"
#include "web/html.h"

namespace {
// The web server names a request it trusts for its address this way.
constexpr const char* ADDRESS_TRUSTED_USER = "NOCALL";
} // namespace

bool web_may_write(const char* user) {
    return user && user[0];
}

bool web_is_sysop(Session* caller, const char* user) {
    if (!web_may_write(user)) return false;
    char base[12];
    util_strncpy(base, util_call_base(user), sizeof base - 1);
    if (strcasecmp(base, util_call_base(g_nodecall)) == 0) return true;
    return strcasecmp(user, ADDRESS_TRUSTED_USER) == 0 && sess_level(caller) >= LEVEL_TRUSTED;
}

bool web_is_author_or_sysop(Session* caller, const char* user, const char* author) {
    if (!web_may_write(user)) return false;
    char base[12];
    util_strncpy(base, util_call_base(user), sizeof base - 1);
    return strcasecmp(base, author) == 0 || web_is_sysop(caller, user);
}

void web_alert(Out* os, const char* text) {
    http_puts(os, "<script>alert(\"");
    html_escape(os, text);
    http_puts_line(os, "\");</script>");
    http_puts(os, "<p>");
    html_escape(os, text);
    http_puts_line(os, "</p>");
}
