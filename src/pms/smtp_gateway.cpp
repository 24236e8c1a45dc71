// The e-mail gateway outward: a mailbox message routed to the amateur-radio
// IP network becomes a job of the outgoing queue.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "base/util.h"
#include "pms/pms_route.h"
#include "pms/pms_settings.h"
#include "pms/smtp_queue.h"

namespace {
constexpr int OVERRIDE_MAX = 127;

// The value of an override line ("T:To: " or "T:From: "), without its line
// end: false when the line is not one.
bool override_value(const char* line, const char* prefix, char* out) {
    size_t n = std::strlen(prefix);
    if (std::strncmp(line, prefix, n) != 0) return false;
    util_strncpy(out, line + n, OVERRIDE_MAX);
    out[std::strcspn(out, "\n")] = 0;
    // Trailing blanks and a CR are line ends, not part of the address.
    util_rtrim(out);
    return true;
}

bool is_sysop(const char* from) {
    return strcasecmp(from, pms_call_base()) == 0 ||
           (g_pms_cfg.sysop_callsign[0] && strcasecmp(from, g_pms_cfg.sysop_callsign) == 0);
}
} // namespace

int smtp_gateway_send(const char* to, const char* host, const char* from, const char*,
                      const Mbuf* body) {
    FILE* text = std::tmpfile();
    if (!text) return 0;
    char to_addr[OVERRIDE_MAX + 1] = "", from_addr[OVERRIDE_MAX + 1] = "";
    bool to_seen = false, from_seen = false;
    bool ok = true;
    for (const Mbuf* b = body; ok && b; b = list_next(b)) {
        const char* line = reinterpret_cast<const char*>(b->data);
        char value[OVERRIDE_MAX + 1];
        if (!from_seen && override_value(line, "T:From: ", value)) {
            from_seen = true;
            // Anyone else mails as themselves: the sender is who wrote it.
            if (!is_sysop(from))
                log_printf(LOG_SMTP, LVL_NOTICE, "T:From: of %s ignored", from);
            else if (smtp_address_ok(value))
                std::strcpy(from_addr, value);
            continue;
        }
        if (!to_seen && override_value(line, "T:To: ", value)) {
            to_seen = true;
            if (smtp_address_ok(value) && value[0])
                std::strcpy(to_addr, value);
            else
                log_printf(LOG_SMTP, LVL_NOTICE, "T:To: of %s unusable", from);
            continue;
        }
        size_t n = std::strlen(line);
        ok = std::fwrite(line, 1, n, text) == n;
    }
    if (!to_addr[0]) {
        std::snprintf(to_addr, sizeof to_addr, "%s@%s", to, host);
        util_strlwr(to_addr);
    }
    if (!from_addr[0]) {
        std::snprintf(from_addr, sizeof from_addr, "%s@%s", from, g_hostname);
        util_strlwr(from_addr);
    }
    const char* at = std::strrchr(to_addr, '@');
    const char* dest = at && at[1] ? at + 1 : g_hostname;
    const char* recipients[] = {to_addr};
    int queued =
        ok && std::fflush(text) == 0 && smtp_queue_message(text, dest, from_addr, recipients, 1);
    std::fclose(text);
    if (!queued) log_printf(LOG_SMTP, LVL_WARNING, "Mail from %s for %s not queued", from, to_addr);
    return queued;
}
