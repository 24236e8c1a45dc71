// Help and information topics: files TOPIC.HLP and TOPIC.INF in the topic
// directory of the session's language, listed by wildcard when asked for.
#include "session/help.h"
#include "base/command.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/dir.h"
#include "base/output.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "net/net.h"
#include "session/session.h"

namespace {
constexpr int PATH_MAX_LEN = 300;

void upper(char* s) {
    for (; *s; s++)
        *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}
} // namespace

char* help_topic_dir(const char* base, int language, char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    bool per_language = std::strcmp(base, "MAN/") != 0 && language >= 1 && language < TXT_LANGUAGES;
    if (per_language)
        std::snprintf(buffer, size, "%s%s/", base, g_languages[language].code);
    else
        std::snprintf(buffer, size, "%s", base);
    return buffer;
}

bool help_refuse_climb(Out* os, const char* name, const char* base) {
    if (!std::strstr(name, "..")) return false;
    char call[16];
    out_user_call(os, call);
    ids_event(IDS_ATTACK, "%s attempted %s directory escape!", call, base);
    g_stats.dir_climbs++;
    return true;
}

int help_list_matches(Out* os, const char* pattern) {
    DirList* list = dir_open(pattern, 0);
    if (!list) return 0;
    int shown = list->count > 0;
    if (shown) {
        txt_printf(os, TXT_TOPICS_HEAD);
        dir_print_names(os, list);
        out_putc(os, '\r');
    }
    dir_close(list);
    return shown;
}

int help_show_topic(Out* os, const char* base, const char* extension, const char* topic) {
    if (help_refuse_climb(os, topic, base)) return 0;
    char dir[32], path[PATH_MAX_LEN];
    help_topic_dir(base, out_language(os), dir, sizeof dir);
    int n = std::snprintf(path, sizeof path, "%s%s.%s", dir, topic, extension);
    bool fits = n > 0 && n < static_cast<int>(sizeof path);
    if (std::strpbrk(topic, "*?")) {
        int shown = fits ? help_list_matches(os, path) : 0;
        if (!shown) txt_printf(os, TXT_NO_TOPICS);
        return shown;
    }
    if (fits && out_type_file(os, path) == 0) return 0;
    txt_printf(os, TXT_TOPIC_UNAVAILABLE, topic);
    char first[2] = {topic[0], 0};
    std::snprintf(path, sizeof path, "%s%s*.%s", dir, first, extension);
    return help_list_matches(os, path);
}

void help_topics_hint(Out* os, const char* base, const char* extension, const char* command) {
    char dir[32];
    help_topic_dir(base, out_language(os), dir, sizeof dir);
    if (dir_has_ext(dir, extension) == 0) txt_printf(os, TXT_TOPICS_HINT, command);
}

int help_show_hlp(Out* os, const char* name) {
    char dir[32], path[PATH_MAX_LEN];
    help_topic_dir("HELP/", out_language(os), dir, sizeof dir);
    int n = std::snprintf(path, sizeof path, "%s%s.HLP", dir, name);
    bool fits = n > 0 && n < static_cast<int>(sizeof path);
    FILE* f = fits && !std::strstr(name, "..") ? util_fopen_read(path) : nullptr;
    if (f) {
        std::fclose(f);
        txt_printf(os, TXT_HELP_HEAD);
        out_type_file(os, path);
        return 0;
    }
    txt_printf(os, TXT_NO_HELP_FOR, name);
    return -1;
}

// H[elp] [topic]
int cmd_help_topics(CmdCtx& ctx, int argc, char** argv) {
    txt_printf(ctx.out, TXT_HELP_HEAD);
    if (argc < 2) {
        txt_printf(ctx.out, TXT_HELP_USAGE, "?", "H");
        help_topics_hint(ctx.out, "HELP/", "HLP", "H *");
        return 0;
    }
    char topic[CMD_LINE_MAX];
    std::snprintf(topic, sizeof topic, "%s", argv[1]);
    upper(topic);
    if (help_show_topic(ctx.out, "HELP/", "HLP", topic)) txt_printf(ctx.out, TXT_TOPIC_HINT, "H");
    return 0;
}
