// The LOG command: the LOG flag word, the per-system levels and the
// console's live log.
#include <cctype>
#include "base/command.h"
#include <cstdlib>
#include <strings.h>

#include "base/log.h"
#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "base/text_numbers.h"
#include "session/command.h"
#include "session/session.h"

static const char* skip_blanks(const char* s) {
    while (*s == ' ')
        s++;
    return s;
}

static int cmd_log_live(CmdCtx& ctx, int argc, char** argv) {
    Out* os = ctx.out;
    Session* s = ctx.caller;
    if (!s || s->uplink.kind != SK_CON) {
        txt_printf(os, TXT_CONSOLE_ONLY);
        return 0;
    }
    if (argc > 2) s->live_log = atoi(argv[2]);
    out_printf(os, "Live log = %d\r", s->live_log);
    return 0;
}

static void list_systems(Out* os) {
    out_puts(os, "Use LOG <system> [value] for fine control\rSystems are:\r");
    for (int i = 0; i < LOG_SYSTEM_COUNT; i++) {
        out_printf(os, "%-8s", g_log_systems[i].tag);
        if (i % 8 == 7) out_putc(os, '\r');
    }
    if (LOG_SYSTEM_COUNT % 8) out_putc(os, '\r');
}

static void select_systems(Out* os, const char* word, const char* value) {
    bool all = strcasecmp(word, "ALL") == 0;
    bool found = false;
    for (int i = 0; i < LOG_SYSTEM_COUNT; i++) {
        LogSystem& sys = g_log_systems[i];
        if (!all && util_wild_match(word, skip_blanks(sys.tag)) != 0) continue;
        found = true;
        if (value) sys.level = atoi(value);
        out_printf(os, "%s logging level = %d (%s)\r", sys.tag, sys.level,
                   log_level_name(sys.level));
    }
    if (!found) {
        out_printf(os, "System '%s' not found!\r", word);
        return;
    }
    if (!value) return;
    g_log_flags &= ~LOGF_ON;
    for (const LogSystem& sys : g_log_systems)
        if (sys.level > 0) g_log_flags |= LOGF_ON;
}

int cmd_log(CmdCtx& ctx, int argc, char** argv) {
    const char* word = argc > 1 ? argv[1] : nullptr;
    if (word && toupper(static_cast<unsigned char>(word[0])) == 'L')
        return cmd_log_live(ctx, argc, argv);
    bool other = false;
    if (word && isdigit(static_cast<unsigned char>(word[0])))
        g_log_flags = static_cast<uint32_t>(strtoul(word, nullptr, 10));
    else if (word && strcasecmp(word, "ON") == 0)
        g_log_flags |= LOGF_ON;
    else if (word && strcasecmp(word, "OFF") == 0)
        g_log_flags &= ~LOGF_ON;
    else if (word)
        other = true;

    if (Session* s = ctx.caller) {
        int language = s->language;
        out_printf(ctx.out, "Logging is %s\r",
                   txt_get((g_log_flags & LOGF_ON) ? TXT_ENABLED : TXT_DISABLED, language));
        if (g_log_flags & LOGF_ON)
            out_printf(ctx.out, "Logflags = %d\r", static_cast<int>(g_log_flags));
    }
    if (!word)
        list_systems(ctx.out);
    else if (other)
        select_systems(ctx.out, word, argc > 2 ? argv[2] : nullptr);
    return 0;
}
