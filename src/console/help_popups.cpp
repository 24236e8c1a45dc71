// The console's Help menu: topic lists of HELP, MAN and INFO as selection
// lists whose entries open the topic in a text pop-up, the About box and
// the configuration summary.
#include <cstdio>
#include <cstring>

#include "base/dir.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/text.h"
#include "console/con_page.h"
#include "console/console.h"
#include "console/console_settings.h"
#include "console/menu.h"
#include "console/popup.h"
#include "net/net.h"
#include "netrom/netrom.h"
#include "session/help.h"
#include "session/info.h"

namespace {
constexpr int ITEM_WIDTH = 17;

// What a chosen entry needs: the base directory, the extension, the kind
// of topic, and the names as scanned (the list shows them cut).
struct TopicScan {
    char base[8];
    char extension[4];
    const char* kind;
    DirScan names;
};
TopicScan s_topics;

void topic_name(int index, char* out, size_t size) {
    std::snprintf(out, size, "%s", s_topics.names.entries[index].name);
    char* dot = std::strrchr(out, '.');
    if (dot && dot != out) *dot = 0;
}

// The topic's lines into the pop-up, each after a blank; comment lines
// (beginning with ';') are left out.
void write_topic(Window* w, FILE* f) {
    bool line_start = true, skipping = false;
    for (int ch; (ch = std::fgetc(f)) != EOF;) {
        if (line_start) {
            skipping = ch == ';';
            if (!skipping && ch != '\n') win_putc(w, ' ');
        }
        line_start = ch == '\n';
        if (skipping || ch == '\r') continue;
        if (ch == '\n')
            win_puts(w, "\r\n");
        else
            win_putc(w, ch);
    }
}

int count_lines(FILE* f) {
    int lines = 0;
    bool line_start = true, comment = false;
    for (int ch; (ch = std::fgetc(f)) != EOF;) {
        if (line_start) comment = ch == ';';
        line_start = ch == '\n';
        if (ch == '\n' && !comment) lines++;
    }
    std::rewind(f);
    return lines;
}

void open_topic(SelectionList* list) {
    if (list->selected < 0 || list->selected >= s_topics.names.count) return;
    char name[DIR_NAME_MAX + 1], dir[32], path[320], title[DIR_NAME_MAX + 32];
    topic_name(list->selected, name, sizeof name);
    help_topic_dir(s_topics.base, g_con_page_language, dir, sizeof dir);
    std::snprintf(path, sizeof path, "%s%s", dir, s_topics.names.entries[list->selected].name);
    FILE* f = util_fopen_read(path);
    if (!f) return;
    std::snprintf(title, sizeof title, "%s for Topic: %s", s_topics.kind, name);
    Popup* p = win_text_popup(77, 20, count_lines(f) + 1, title);
    if (p) {
        write_topic(p->body, f);
        win_view_home(p->body);
    }
    std::fclose(f);
}

void topics_popup(const char* base, const char* extension, const char* title) {
    SelectionList* list = win_list_open(title, DIR_SCAN_MAX, 18, 4, ITEM_WIDTH, open_topic);
    if (!list) return;
    std::snprintf(s_topics.base, sizeof s_topics.base, "%s", base);
    std::snprintf(s_topics.extension, sizeof s_topics.extension, "%s", extension);
    s_topics.kind = std::strcmp(extension, "HLP") == 0   ? "Help"
                    : std::strcmp(extension, "MAN") == 0 ? "Manual"
                                                         : "Info";
    char dir[32], pattern[48];
    help_topic_dir(base, g_con_page_language, dir, sizeof dir);
    std::snprintf(pattern, sizeof pattern, "%s*.%s", dir, extension);
    dir_scan(pattern, &s_topics.names, 0);
    char name[DIR_NAME_MAX + 1];
    for (int i = 0; i < s_topics.names.count; i++) {
        topic_name(i, name, sizeof name);
        win_list_add(list, name);
    }
    win_list_draw(list);
}

// The About box closes on whatever key comes next, and takes its window
// with it.
int about_key(Popup* p, int) {
    win_popup_close(p);
    return 1;
}

void about_box() {
    ConsoleScreen* page = con_current();
    Popup* top = win_popup_top();
    if (!page || (top && top->key == about_key)) return;
    auto* p = mem_new<Popup>();
    if (!p) return;
    p->screen = page->screen;
    win_screen_select(page->screen);
    p->body = win_create(WindowLayout{22, 5, 58, 17, 0, 7, WF_BUFFERED | WF_SHOWN | WF_SAVE_BG, 0});
    if (!p->body) {
        mem_free(p);
        return;
    }
    win_popup_push(p, about_key);
    win_set_bg(p->body, 2);
    win_clear_eol(p->body);
    win_goto(p->body, 14, 1);
    win_set_fg(p->body, 15);
    win_printf(p->body, "About %s", PROGRAM_NAME);
    win_reset_colour(p->body);
    win_goto(p->body, 2, 3);
    win_printf(p->body, "%s multi-protocol router\r\n Version:   %s\r\n Compiled:  %s",
               PROGRAM_NAME, PROGRAM_VERSION, PROGRAM_DATE);
    win_goto(p->body, 2, 7);
    win_puts(p->body, "A packet-radio node for amateurs");
    win_goto(p->body, 2, 10);
    // Ethernet ports go through packet capture, which this build always has.
    win_printf(p->body, "Running %s Ethernet Driver", "with");
    win_goto(p->body, 12, 12);
    win_set_fg(p->body, 15);
    win_set_bg(p->body, 1);
    win_puts(p->body, " Press a key ");
    win_reset_colour(p->body);
}

void row_text(Window* w, const char* a, const char* va, const char* b, const char* vb) {
    win_printf(w, " %-15s %-15s", a, va);
    if (b) win_printf(w, " %-15s %-15s", b, vb);
    win_puts(w, "\r\n");
}

void row_int(Window* w, const char* a, long va, const char* b, long vb) {
    win_printf(w, " %-15s %-15ld", a, va);
    if (b) win_printf(w, " %-15s %-15ld", b, vb);
    win_puts(w, "\r\n");
}

void config_info() {
    Popup* p = win_text_popup(65, 20, 100, "Configuration Info");
    if (!p) return;
    win_puts(p->body, "\r\n");
    char languages[64];
    txt_lang_list(languages, sizeof languages);
    if (char* cr = std::strchr(languages, '\r')) *cr = 0;
    row_text(p->body, "ConsoleCall:", g_con_defaults.call[0] ? g_con_defaults.call : "NOCALL",
             "Languages:", languages);
    row_text(p->body, "NodeCall:", g_nodecall, "NodeAlias:", g_nodealias);
    row_text(p->body, "ChatCall:", g_chatcall, "ChatAlias:", g_chatalias);
    row_text(p->body, "PmsCall:", g_pmscall, "PmsAlias:", g_pmsalias);
    row_text(p->body, "APRS Call:", g_aprscall, "APRS Dest:", "");
    row_text(p->body, "AMPR IP addr:", info_ip_text(), "Hostname:", g_hostname);
    char gnet[16] = "";
    ip_ntoa(gnet, gnet_node_address());
    win_printf(p->body, " %-15s %-15d %-15s %s\r\n", "GlobalNetTTL:", gnet_default_ttl(),
               "GNet Addr:", gnet);
    row_text(p->body, "Locator:", g_locator, "Location:", g_cfg.qth);
    if (g_locator[0] || g_node_pos_known)
        win_printf(p->body, " %-15s %-15f %-15s %-15f\r\n", "Latitude:", g_latitude,
                   "Longitude:", g_longitude);
    else
        row_text(p->body, "Latitude:", "", "Longitude:", "");
    row_int(p->body, "Metres-ASL:", g_cfg.altitude, nullptr, 0);
    row_int(p->body, "Paclen:", g_cfg.paclen, "AX25 T3 (s):", g_cfg.t3_ms / 1000);
    row_int(p->body, "INP3 MaxTT:", g_cfg.max_tt, "INP3 MaxHops:", g_cfg.max_hops);
    row_int(p->body, "INP3HopLimit:", g_cfg.max_hops, "Min Qual:", g_cfg.min_qual);
    row_int(p->body, "Obs Init:", g_cfg.obs_init, "Obs Min:", g_cfg.obs_min);
    row_int(p->body, "NodesIntrval:", g_cfg.nodes_interval, "ID Interval:", g_idinterval);
    row_int(p->body, "ChatQual:", g_cfg.chat_qual, "PmsQual:", g_cfg.pms_qual);
    row_int(p->body, "L3 TTL:", g_cfg.l3_ttl, "Idletime (s):", g_cfg.link_idle_time);
    row_int(p->body, "Max Nodes:", g_cfg.max_nodes, "Max Routes:", g_cfg.max_routes);
    row_int(p->body, "L4 T1 (s):", g_cfg.l4_timeout, "L4 T2 (s):", g_cfg.l4_delay);
    row_int(p->body, "L4 ChokeTime:", g_cfg.l4_t3, "L4 Max Ccts:", g_cfg.max_circuits);
    row_int(p->body, "L4 Retries:", g_cfg.l4_retries, "L4 Window:", g_cfg.l4_window);
    row_text(p->body, "NFTP RootDir:", g_nftproot, "HTTP RootDir:", g_cfg.httproot);
    row_int(p->body, "Max Sessions:", g_cfg.max_sessions, "SessTimeout:", g_cfg.sess_idle_time);
    win_puts(p->body, "  (to be finished!)\r\n");
    win_view_home(p->body);
}
} // namespace

void con_help_install() {
    g_con_hooks.about_box = about_box;
    g_con_hooks.help_topics = topics_popup;
    g_con_hooks.config_info = config_info;
}
