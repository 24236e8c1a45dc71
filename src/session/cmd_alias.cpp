// Command aliases: a name that the shell replaces by its expansion. The
// configured COMMAND lines come first, in file order, then those added by
// the CMD command and by other modules, in the order added.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include "base/command.h"
#include <strings.h>

#include "base/list.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/util.h"
#include "base/text_numbers.h"
#include "session/command.h"
#include "session/session.h"

namespace {

constexpr int ALIAS_NAME_MAX = 31;

struct CommandAlias {
    CommandAlias* prev;
    CommandAlias* next;
    char name[ALIAS_NAME_MAX + 1];
    char expansion[CMD_ALIAS_MAX + 1];
    uint8_t from_config;
};

CommandAlias* s_aliases;
// The configured list last imported: its head and its number of lines.
const Mbuf* s_config_head;
int s_config_count;

void unlink_free(CommandAlias* a) {
    list_remove(&s_aliases, a);
    mem_free(a);
}

// Splits "name blanks expansion" into a new record; null when either part
// is empty or too long, or memory is short.
CommandAlias* make_alias(const char* text) {
    if (!text) return nullptr;
    const char* name = util_skip_space(text);
    const char* name_end = util_skip_word(name);
    const char* exp = util_skip_space(name_end);
    size_t name_len = static_cast<size_t>(name_end - name);
    size_t exp_len = std::strlen(exp);
    while (exp_len > 0 && static_cast<unsigned char>(exp[exp_len - 1]) <= ' ') exp_len--;
    if (name_len == 0 || name_len > ALIAS_NAME_MAX || exp_len == 0 || exp_len > CMD_ALIAS_MAX)
        return nullptr;
    auto* a = static_cast<CommandAlias*>(mem_alloc(sizeof(CommandAlias)));
    if (!a) return nullptr;
    util_strncpy(a->name, name, name_len);
    util_strncpy(a->expansion, exp, exp_len);
    return a;
}

// Brings the configured aliases up to date with the COMMAND lines read
// (the configuration may have been read again since the last use).
void sync_config() {
    int count = 0;
    for (const Mbuf* b = g_command_aliases; b; b = b->next) count++;
    if (g_command_aliases == s_config_head && count == s_config_count) return;
    for (CommandAlias *a = s_aliases, *next; a; a = next) {
        next = a->next;
        if (a->from_config) unlink_free(a);
    }
    // Configured aliases go before every alias added since, in file order.
    CommandAlias* first_added = s_aliases;
    for (const Mbuf* b = g_command_aliases; b; b = b->next) {
        char line[CMD_ALIAS_MAX + ALIAS_NAME_MAX + 8];
        int n = b->count < static_cast<int>(sizeof line) - 1 ? b->count : static_cast<int>(sizeof line) - 1;
        std::memcpy(line, b->data, static_cast<size_t>(n));
        line[n] = 0;
        CommandAlias* a = make_alias(line);
        if (!a) continue; // the configuration reader refuses such lines already
        a->from_config = 1;
        if (first_added)
            list_insert_before(&s_aliases, a, first_added);
        else
            list_append(&s_aliases, a);
    }
    s_config_head = g_command_aliases;
    s_config_count = count;
}

} // namespace

int cmd_alias_add(const char* text) {
    sync_config();
    CommandAlias* a = make_alias(text);
    if (!a) return -1;
    list_append(&s_aliases, a);
    return 0;
}

int cmd_alias_drop(const char* name) {
    sync_config();
    for (CommandAlias* a = s_aliases; a; a = a->next)
        if (!a->from_config && strcasecmp(a->name, name) == 0) {
            unlink_free(a);
            return 0;
        }
    return -1;
}

const char* cmd_alias_find(const char* word) {
    if (!word || !*word) return nullptr;
    sync_config();
    for (CommandAlias* a = s_aliases; a; a = a->next)
        if (strcasecmp(a->name, word) == 0) return a->expansion;
    return nullptr;
}

bool cmd_working_line(const char* line, char* work, size_t size, size_t* rest_at) {
    const char* first = util_skip_space(line);
    const char* first_end = util_skip_word(first);
    const char* rest = util_skip_space(first_end);
    char word[CMD_LINE_MAX];
    size_t wlen = static_cast<size_t>(first_end - first);
    const char* expansion = nullptr;
    if (wlen > 0 && wlen < sizeof word) {
        std::memcpy(word, first, wlen);
        word[wlen] = 0;
        expansion = cmd_alias_find(word);
    }
    int n;
    if (!expansion) {
        n = std::snprintf(work, size, "%s", line);
        if (rest_at) *rest_at = 0;
    } else {
        n = *rest ? std::snprintf(work, size, "%s %s", expansion, rest)
                  : std::snprintf(work, size, "%s", expansion);
        // Where the typed words after the alias begin in the working line.
        if (rest_at) *rest_at = std::strlen(expansion) + 1;
    }
    return n >= 0 && static_cast<size_t>(n) < size;
}

const char* cmd_loggable_line(const char* line, char* out, size_t size) {
    if (!line || util_command_gives_password(line, std::strlen(line)))
        return util_loggable_command(line, out, size);
    // The line as the shell runs it, an alias's expansion in place of its
    // first word (a longer one is refused, and its pieces run nothing).
    char work[CMD_ALIAS_MAX + 1 + STREAM_LINE_MAX + 1];
    size_t rest_at = 0;
    if (!cmd_working_line(line, work, sizeof work, &rest_at) || rest_at == 0) return line;
    size_t at = util_command_password_at(work, std::strlen(work));
    if (at == SIZE_MAX) return line;
    // The password begins in the typed words (the alias gives the command)
    // or in the alias itself (its expansion holds a password, and what is
    // typed after it is the password's rest): nothing after the alias's
    // name is shown either way.
    const char* rest = util_skip_space(util_skip_word(util_skip_space(line)));
    size_t typed = at >= rest_at ? static_cast<size_t>(rest - line) + (at - rest_at)
                                 : static_cast<size_t>(rest - line);
    return util_hide_from(line, typed, out, size);
}

bool cmd_line_may_give_password(const char* piece) {
    if (!piece) return false;
    size_t length = std::strlen(piece);
    if (util_command_may_give_password(piece, length)) return true;
    // The first word, when the piece ends inside it, may grow into an
    // alias's name; a whole one is read as the shell reads it.
    const char* first = util_skip_space(piece);
    const char* first_end = util_skip_word(first);
    size_t n = static_cast<size_t>(first_end - first);
    if (!*first_end) {
        if (n > ALIAS_NAME_MAX) return false;
        sync_config();
        for (const CommandAlias* a = s_aliases; a; a = a->next)
            if (strncasecmp(a->name, first, n) == 0) return true;
        return false;
    }
    char work[CMD_ALIAS_MAX + 1 + STREAM_LINE_MAX + 1];
    size_t rest_at = 0;
    return cmd_working_line(piece, work, sizeof work, &rest_at) && rest_at > 0 &&
           util_command_may_give_password(work, std::strlen(work));
}

int cmd_alias_list(Out* os, int count) {
    sync_config();
    for (CommandAlias* a = s_aliases; a; a = a->next) {
        out_printf(os, "  %-8s", a->name);
        if (++count % 8 == 0) out_putc(os, '\r');
    }
    return count;
}

void cmd_alias_free_all() {
    while (s_aliases) unlink_free(s_aliases);
    s_config_head = nullptr;
    s_config_count = 0;
}

// CMD <add | drop> <cmd> [args]
int cmd_alias(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 3) return 0;
    sync_config();
    if (strcasecmp(argv[1], "drop") == 0) {
        for (CommandAlias* a = s_aliases; a; a = a->next) {
            if (strcasecmp(a->name, argv[2]) == 0) {
                unlink_free(a);
                txt_printf(ctx.out, TXT_OK);
                return 0;
            }
        }
        txt_printf(ctx.out, TXT_ERROR);
        return 0;
    }
    if (strcasecmp(argv[1], "add") == 0) {
        if (argc < 4) {
            txt_printf(ctx.out, TXT_SYNTAX_ERROR);
            return 0;
        }
        // The name and the expansion as one text, the words joined by blanks.
        char text[CMD_LINE_MAX];
        bool fits = cmd_join_words(text, sizeof text, 2, argc, argv) >= 0;
        txt_printf(ctx.out, fits && cmd_alias_add(text) == 0 ? TXT_OK : TXT_ERROR);
        return 0;
    }
    txt_printf(ctx.out, TXT_INVALID_COMMAND, argv[1], CMD_HELP_WORD);
    return 0;
}
