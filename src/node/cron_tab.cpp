// CRONTAB.SYS: node commands run at the minutes their time pattern selects.
#include <cstdio>
#include <cstring>

#include "node/cron.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/util.h"
#include "aprs/aprs.h"
#include "session/command.h"

static constexpr int CRON_LINE_MAX = 255;

bool cron_entry_due(char* const* words, const struct tm* now) {
    if (!words || !now) return false;
    return util_num_in_list(words[0], now->tm_min) && util_num_in_list(words[1], now->tm_hour) &&
           util_num_in_list(words[3], now->tm_mon + 1) &&
           (util_num_in_list(words[2], now->tm_mday) || util_num_in_list(words[4], now->tm_wday));
}

void cron_crontab(Out* os, const struct tm* now) {
    if (!now) return;
    if (cron_wx_due(now->tm_min)) wx_aprs_report();
    FILE* f = util_fopen_ramdisk_read("CRONTAB.SYS");
    if (!f) return;
    char line[CRON_LINE_MAX + 2];
    while (util_read_line(line, sizeof line, f)) {
        // A line longer than the buffer continues as the next read: skip that
        // rest instead of running it as a line of its own.
        bool cut = !strchr(line, '\n') && !feof(f);
        ArgWords<CMD_MAX_WORDS> words;
        int n = util_parse_args(line, words);
        if (n > 5 && cron_entry_due(words, now)) {
            CmdCtx fc = cmd_ctx_file(os);
            cmd_execute(fc, g_node_commands, n - 5, words + 5);
        }
        while (cut) {
            int ch = fgetc(f);
            cut = ch != '\n' && ch != EOF;
        }
    }
    fclose(f);
}
