// The frame every built-in page shares: head and style sheet, the banner
// with the menu bar, and the closing tags.
#include <cstdio>

#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/util.h"
#include "web/html.h"

namespace {
constexpr const char* k_style[] = {
    "body        {background: #aaaaaa; color: #000000; font-family: Verdana}",
    "table.menu  {width:85%; border-spacing: 0px}",
    "table.data  {border-spacing: 0px}",
    "tr          {vertical-align: top}",
    "th          {background: #ccddcc; text-align: left}",
    "th.banner   {background: #007700; color: #ffffff; text-align: center; padding: 5px}",
    "th.banner2  {background: #555500; color: #ffffff; text-align: center; padding: 5px}",
    "td          {background: #eeeeee}",
    "td.caption  {text-align:left; font-weight:bold}",
    "td.menu     {background: #ccddcc; padding:3px}",
    "td.selected {background: #666666}",
    "font.selected  {color: #ffffff}",
    "td.highlight   {background: #FFFFDD}",
    "form  {margin-left: 0px; margin-right: 0px; margin-bottom: 0px}",
    "fieldset {background: #ffffee}",
};
static_assert(sizeof k_style / sizeof k_style[0] == 15);

struct MenuItem {
    const char* href;
    const char* label;
    int current;
    bool (*shown)();
};
bool always() {
    return true;
}
bool blog_on() {
    return (g_cfg.blog_flags & 1) != 0;
}
bool chat_on() {
    return (g_mode & MODE_CHAT) != 0;
}
bool pms_on() {
    return (g_mode & MODE_PMS) != 0;
}
bool wall_on() {
    return (g_cfg.wall_flags & 1) != 0;
}
constexpr MenuItem k_menu[] = {
    {"admin", "Admin", 0, always},     {"blog", "Blog", 2, blog_on},
    {"chat", "Chat", 3, chat_on},      {"info", "Info", 4, always},
    {"links", "Links", 5, always},     {"nodes", "Nodes", 6, always},
    {"pms", "PMS", 7, pms_on},         {"ports", "Ports", 8, always},
    {"routes", "Routes", 9, always},   {"stats", "Stats", 10, always},
    {"terminal", "Terminal", 11, always}, {"users", "Users", 12, always},
    {"wall", "Wall", 13, wall_on},
};
} // namespace

void html_style_sheet(Out* os) {
    for (const char* line : k_style)
        http_puts_line(os, line);
    FILE* f = util_fopen_read("QUARNEL.CSS");
    if (!f) return;
    char line[260];
    while (std::fgets(line, sizeof line, f)) {
        line[255] = 0;
        util_rtrim(line);
        http_puts_line(os, line);
    }
    std::fclose(f);
}

void html_head_start(Out* os, const char* page) {
    html_tag_line(os, "!DOCTYPE html");
    html_tag_line(os, "html");
    html_tag_line(os, "head");
    html_tag_line(os, "meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" /");
    http_printf(os, "<title>%s Packet Node ", PROGRAM_NAME);
    html_escape(os, g_nodecall);
    http_putc(os, ':');
    html_escape(os, g_nodealias);
    http_puts(os, " - ");
    html_escape(os, page);
    http_puts(os, "</title>\r\n");
}

void html_page_head(Out* os, const char* page, int refresh) {
    html_head_start(os, page);
    if (refresh > 0) http_printf_line(os, "<meta http-equiv=\"Refresh\" content=\"%d\">", refresh);
    html_tag_line(os, "style");
    http_puts_line(os, "<!--");
    html_style_sheet(os);
    http_puts_line(os, "-->");
    html_end_tag_line(os, "style");
    html_end_tag_line(os, "head");
}

void html_menu_item(Out* os, const char* href, const char* label, bool selected) {
    html_cell_start(os, "td", 0, 0, selected ? "selected" : "menu");
    html_link_start(os, href);
    if (selected) http_puts(os, "<font class=\"selected\">");
    html_escape(os, label);
    if (selected) http_puts(os, "</font>");
    html_end_tag(os, "a");
    html_end_tag_line(os, "td");
}

void html_menu_bar(Out* os, int current) {
    html_tag_line(os, "body");
    html_center(os);
    html_table_start(os, -1, -1, -1, -1, "menu");
    html_tag(os, "tr");
    html_th_class(os, 14, "banner");
    http_printf(os, " %s v%s Packet Node  {", PROGRAM_NAME, PROGRAM_VERSION);
    html_escape(os, g_nodecall);
    http_putc(os, ':');
    html_escape(os, g_nodealias);
    http_printf(os, "}  (<small id=\"ptime\"> %s </small>)", util_fmt_rfc822_date(nullptr));
    html_end_tag(os, "th");
    html_end_tag_line(os, "tr");
    html_tag(os, "tr align=\"center\"");
    for (const MenuItem& m : k_menu)
        if (m.shown()) html_menu_item(os, m.href, m.label, m.current == current);
    html_end_tag_line(os, "tr");
    html_table_end(os);
    html_center_end(os);
    html_br(os);
}

void html_page_end(Out* os) {
    html_end_tag_line(os, "center");
    html_end_tag_line(os, "body");
    html_end_tag_line(os, "html");
}

void html_frame(Out* os, const char* page, int menu_item) {
    html_page_head(os, page, 0);
    html_menu_bar(os, menu_item);
}
