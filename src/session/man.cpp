// The sysop's manual: pages MAN/NAME.MAN (sections 1 and 8) and
// MAN/NAME.n.MAN, section listings and the MAN command.
#include <cctype>
#include "base/command.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/dir.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "session/help.h"
#include "session/session.h"

namespace {
constexpr int PATH_LEN = 300;
constexpr int LINE_MAX_LEN = 254;

constexpr const char* k_sections[10] = {
    nullptr,
    "General Commands",
    "Chat Server Commands",
    "VORDOS Commands",
    "Mailbox Commands",
    nullptr,
    "Interfacing",
    "Configuration Directives",
    "Files",
    "Miscellaneous Topics",
};

// The section a manual file name belongs to, with the name cut to the
// topic: NAME.MAN is 1, NAME.n.MAN is n, FILE.EXT.MAN (a file described)
// is 8 and keeps its whole name.
int entry_section(char* name) {
    if (char* man = util_stristr(name, ".MAN")) *man = 0;
    char* dot = std::strchr(name, '.');
    if (!dot) return 1;
    if (std::isdigit(static_cast<unsigned char>(dot[1]))) {
        int section = dot[1] - '0';
        *dot = 0;
        return section;
    }
    return 8;
}

void print_line(Out* os, const char* line) {
    if (std::isupper(static_cast<unsigned char>(line[0]))) {
        out_puts_colour(os, std::strchr(line, '(') ? 10 : 14, line);
    } else {
        out_puts(os, line);
    }
    out_putc(os, '\r');
}
} // namespace

const char* man_section_name(int section) {
    if (section < 0 || section > 9) return "Invalid section";
    return k_sections[section];
}

char* man_page_path(int section, const char* name, char* buffer, size_t size) {
    if (section == 1 || section == 8)
        std::snprintf(buffer, size, "MAN/%s.MAN", name);
    else
        std::snprintf(buffer, size, "MAN/%s.%d.MAN", name, section);
    for (char* p = buffer; *p; p++)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return buffer;
}

bool man_section_has_pages(int section) {
    if (!man_section_name(section)) return false;
    DirList* names = dir_open("MAN/*", 0);
    if (!names) return false;
    bool found = false;
    char name[DIR_NAME_MAX + 1];
    for (const DirEntry* e = names->entries; e && !found; e = list_next(const_cast<DirEntry*>(e))) {
        util_strncpy(name, e->name, sizeof name - 1);
        size_t n = std::strlen(name);
        found = n > 4 && strcasecmp(name + n - 4, ".MAN") == 0 && entry_section(name) == section;
    }
    dir_close(names);
    return found;
}

void man_list_section(Out* os, int section, const char* pattern) {
    const char* title = man_section_name(section);
    out_printf_colour(os, COL_HEADING, "Manual topics in section %d - %s\r\r", section,
                      title ? title : "");
    DirScan* scan = mem_new<DirScan>();
    if (!scan) {
        txt_printf(os, TXT_NO_MEMORY);
        return;
    }
    char path[PATH_LEN];
    man_page_path(section, pattern, path, sizeof path);
    dir_scan(path, scan, 0);
    int shown = 0;
    for (int i = 0; i < scan->count; i++) {
        char* name = scan->entries[i].name;
        if (entry_section(name) != section) continue;
        if (shown % 4 == 0) out_puts(os, "  ");
        out_printf(os, "%-19s", name);
        if (++shown % 4 == 0) out_putc(os, '\r');
    }
    mem_free(scan);
    if (shown % 4 != 0) out_putc(os, '\r');
    out_putc(os, '\r');
    txt_printf(os, TXT_TOPIC_HINT, "MAN [section]");
}

void man_show(Out* os, int section, const char* name) {
    if (help_refuse_climb(os, name, "MAN/")) return;
    if (std::strpbrk(name, "*?")) {
        man_list_section(os, section, name);
        return;
    }
    char path[PATH_LEN];
    man_page_path(section, name, path, sizeof path);
    FILE* f = util_fopen_read(path);
    if (!f) {
        txt_printf(os, TXT_TOPIC_UNAVAILABLE, name);
        char first[3] = {name[0], '*', 0};
        man_list_section(os, section, first);
        return;
    }
    char line[LINE_MAX_LEN + 2];
    // util_read_line skips the lines that begin with ';' or '#'.
    while (util_read_line(line, sizeof line, f)) {
        util_rtrim(line);
        print_line(os, line);
    }
    std::fclose(f);
}

// MA[n] [section] [topic]
int cmd_man(CmdCtx& ctx, int argc, char** argv) {
    txt_printf(ctx.out, TXT_MANUAL_HEAD);
    if (argc < 2) {
        man_list_section(ctx.out, 1, "*");
    } else if (argc == 2 && strcasecmp(argv[1], "sections") == 0) {
        out_puts_colour(ctx.out, COL_HEADING, "Manual Sections\r\r");
        for (int i = 1; i <= 9; i++)
            if (man_section_has_pages(i))
                out_printf(ctx.out, "  %d - %s\r", i, man_section_name(i));
        out_puts_colour(ctx.out, COL_PROMPT, "Use MAN <section_number> to list section contents\r");
    } else if (argc == 2 && util_is_number(argv[1])) {
        int section = std::strlen(argv[1]) > 2 ? 0 : std::atoi(argv[1]);
        man_list_section(ctx.out, section, "*");
    } else if (argc == 2) {
        man_show(ctx.out, 1, argv[1]);
    } else {
        int section = util_is_number(argv[1]) && std::strlen(argv[1]) <= 2 ? std::atoi(argv[1]) : 0;
        man_show(ctx.out, section, argv[2]);
    }
    return 0;
}
