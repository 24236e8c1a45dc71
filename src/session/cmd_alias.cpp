// Command aliases: a name that the shell replaces by its expansion. The
// configured COMMAND lines come first, in file order, then those added by
// the CMD command and by other modules, in the order added.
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

const char* cmd_loggable_line(const char* line, char* out, size_t size) {
    if (!line || util_command_gives_password(line, std::strlen(line)))
        return util_loggable_command(line, out, size);
    // The first word as the shell reads it for an alias.
    const char* first = util_skip_space(line);
    const char* first_end = util_skip_word(first);
    char word[ALIAS_NAME_MAX + 1];
    size_t n = static_cast<size_t>(first_end - first);
    if (n == 0 || n > ALIAS_NAME_MAX) return line;
    std::memcpy(word, first, n);
    word[n] = 0;
    const char* expansion = cmd_alias_find(word);
    if (!expansion || !util_command_gives_password(expansion, std::strlen(expansion))) return line;
    std::snprintf(out, size, "%s%s", word, *util_skip_space(first_end) ? " ****" : "");
    return out;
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
