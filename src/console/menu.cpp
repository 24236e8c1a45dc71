// The menu bar: a tree of items whose drop-downs open with Alt and a letter;
// each leaf runs an action (a page, a save, a reload, the exit dialog).
#include "console/menu.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/mem.h"
#include "base/runtime.h"
#include "console/con_console.h"
#include "console/con_page.h"
#include "console/console.h"
#include "console/sess_screens.h"
#include "console/status.h"
#include "ip/ip.h"
#include "netrom/netrom.h"

namespace {
constexpr int MENU_CHILDREN = 50;
} // namespace

struct MenuItem {
    MenuItem* parent;
    Window* window;
    int vertical;
    char text[32];
    MenuItem* children[MENU_CHILDREN];
    char hotkeys[MENU_CHILDREN];
    int count;
    int width;
    int column;
    int row;
    void (*action)(int);
    int argument;
    int index;
    int enabled;
    int selected; // selected child, -1 none
};

namespace {
MenuItem* s_root;
MenuItem* s_open; // the item whose bar or drop-down has the keyboard
MenuItem* s_clear_item;

int label_length(const char* text) {
    int n = 0;
    for (const char* p = text; *p; p++)
        if (*p != '&') n++;
    return n;
}

void free_item(MenuItem* m) {
    if (!m) return;
    for (int i = 0; i < m->count; i++) free_item(m->children[i]);
    win_destroy(m->window);
    mem_free(m);
}

void remove_window(MenuItem* m) {
    if (!m || !m->window) return;
    win_hide(m->window);
    win_destroy(m->window);
    m->window = nullptr;
}

// ---- actions ----
void act_page(int index) {
    con_screen_select(index);
}
void act_reload_routes(int) {
    ip_load_routes();
}
void act_save_nodes(int) {
    node_file_save("QNNODES");
}
void act_exit(int) {
    main_exit_dialog();
}
void act_clear(int) {
    con_clear_main(con_front());
}
void act_about(int) {
    if (g_con_hooks.about_box) g_con_hooks.about_box();
}
void act_topics(int which) {
    static constexpr const char* k_dirs[3][3] = {{"HELP/", "HLP", "Help topics"},
                                                {"MAN/", "MAN", "Manual topics"},
                                                {"INFO/", "INF", "Info topics"}};
    if (g_con_hooks.help_topics && which >= 0 && which < 3)
        g_con_hooks.help_topics(k_dirs[which][0], k_dirs[which][1], k_dirs[which][2]);
}
void act_config(int) {
    if (g_con_hooks.config_info) g_con_hooks.config_info();
}

// ---- drawing ----
void draw_entry(Window* w, MenuItem* menu, int i) {
    MenuItem* e = menu->children[i];
    bool selected = menu->selected == i;
    int normal = e->enabled ? 0 : 8;
    if (menu->vertical) {
        win_puts(w, "\r\n ");
        if (selected) {
            win_set_attr(w, 0x10);
            win_clear_eol(w);
        }
    } else if (i > 0) {
        win_set_attr(w, 0x70);
        win_puts(w, "  ");
    }
    int base = selected ? (e->enabled ? 0x1F : 0x18) : 0x70 | normal;
    win_set_attr(w, base);
    for (const char* p = e->text; *p; p++) {
        if (*p == '&' && p[1]) {
            p++;
            if (!selected && e->enabled) win_set_attr(w, 0x74);
            win_putc(w, static_cast<unsigned char>(*p));
            win_set_attr(w, base);
        } else {
            win_putc(w, static_cast<unsigned char>(*p));
        }
    }
    win_set_attr(w, 0x70);
    if (menu->vertical && !selected) win_clear_eol(w);
}

void draw(MenuItem* menu) {
    ConsoleScreen* page = con_current();
    if (!page) return;
    int cols = 80;
    win_screen_size(page->screen, &cols, nullptr);
    win_screen_select(page->screen);
    if (!menu->window) {
        WindowLayout l{1, 2, cols, 2, 0, 7, WF_BUFFERED | WF_SHOWN, 0};
        if (menu->vertical) {
            int width = 0;
            for (int i = 0; i < menu->count; i++) {
                int n = label_length(menu->children[i]->text) + 2;
                if (n > width) width = n;
            }
            int left = menu->column;
            if (menu->parent && menu->parent->parent && menu->parent->window)
                left = menu->parent->window->right + 1;
            l = WindowLayout{left,   menu->row, left + width - 1, menu->row + menu->count + 1, 0, 7,
                             WF_BUFFERED | WF_SHOWN | WF_SAVE_BG, 0};
        }
        menu->window = win_create(l);
        if (!menu->window) return;
    }
    win_clear(menu->window);
    if (!menu->vertical) win_goto(menu->window, 2, 1);
    for (int i = 0; i < menu->count; i++)
        draw_entry(menu->window, menu, i);
}

void close_dropdowns() {
    // Innermost first, so each puts back what lay under it.
    for (MenuItem* m = s_open; m && m != s_root; m = m->parent) remove_window(m);
}

void close_menu() {
    close_dropdowns();
    remove_window(s_root);
    if (s_root) s_root->selected = -1;
    s_open = nullptr;
    ConsoleScreen* page = con_current();
    if (page && page->show) page->show(page, 1);
}

void open_item(MenuItem* item);

void open_dropdown(MenuItem* item) {
    item->selected = 0;
    s_open = item;
    draw(item);
}

void open_top(int index) {
    if (!s_root || index < 0 || index >= s_root->count) return;
    close_dropdowns();
    s_root->selected = index;
    draw(s_root);
    open_dropdown(s_root->children[index]);
}

void open_item(MenuItem* item) {
    if (!item || !item->enabled) return;
    if (item->count > 0) {
        if (item->parent == s_root) close_dropdowns();
        open_dropdown(item);
        return;
    }
    void (*action)(int) = item->action;
    int argument = item->argument;
    close_menu();
    if (action) action(argument);
}

void hide_page() {
    ConsoleScreen* page = con_current();
    if (page && page->show) page->show(page, 0);
}

int hot_key_index(MenuItem* menu, int ch) {
    int up = std::toupper(ch);
    for (int i = 0; i < menu->count; i++)
        if (menu->hotkeys[i] && menu->hotkeys[i] == up) return i;
    return -1;
}

int open_menu_key(int key) {
    MenuItem* m = s_open;
    if (key == KEY_ALT) return 1;
    if (int ch = key_alt_char(key)) key = ch;
    if (key == KEY_DOWN || key == KEY_UP) {
        if (m->vertical && m->count > 0) {
            int step = key == KEY_DOWN ? 1 : m->count - 1;
            m->selected = (m->selected + step) % m->count;
            draw(m);
        }
        return 1;
    }
    if (key == KEY_RIGHT) {
        if (m->vertical && m->selected >= 0 && m->children[m->selected]->count > 0)
            open_dropdown(m->children[m->selected]);
        else
            open_top((s_root->selected + 1) % s_root->count);
        return 1;
    }
    if (key == KEY_LEFT) {
        open_top((s_root->selected + s_root->count - 1) % s_root->count);
        return 1;
    }
    if (key == KEY_CR) {
        if (m->selected < 0)
            close_menu();
        else
            open_item(m->children[m->selected]);
        return 1;
    }
    if (key < 256 && std::isalnum(key)) {
        int i = hot_key_index(m, key);
        if (i < 0) {
            close_menu();
            return 1;
        }
        if (!m->children[i]->enabled) return 1;
        m->selected = i;
        if (!m->vertical) draw(m);
        open_item(m->children[i]);
        return 1;
    }
    if (key == KEY_ESC || key >= 256) close_menu();
    return 1;
}
} // namespace

MenuItem* menu_add(MenuItem* parent, const char* text, void (*action)(int), int argument) {
    if (!parent || parent->count >= MENU_CHILDREN) return nullptr;
    auto* m = mem_new<MenuItem>();
    if (!m) return nullptr;
    m->parent = parent;
    m->vertical = 1;
    std::snprintf(m->text, sizeof m->text, "%s", text ? text : "");
    const char* amp = std::strchr(m->text, '&');
    int index = parent->count;
    parent->hotkeys[index] =
        amp && amp[1] ? static_cast<char>(std::toupper(static_cast<unsigned char>(amp[1]))) : 0;
    m->width = label_length(m->text) + 2;
    if (!parent->vertical) {
        m->column = index == 0 ? 2 : parent->children[index - 1]->column + parent->children[index - 1]->width;
        m->row = parent->row + 1;
    } else {
        m->row = parent->row + index + 1;
    }
    m->action = action;
    m->argument = argument;
    m->index = index;
    m->enabled = 1;
    m->selected = -1;
    parent->children[index] = m;
    parent->count++;
    return m;
}

int menu_init() {
    menu_close_all();
    s_root = mem_new<MenuItem>();
    if (!s_root) return -1;
    s_root->row = 2;
    s_root->selected = -1;
    s_root->enabled = 1;
    MenuItem* file = menu_add(s_root, "&File", nullptr, 0);
    MenuItem* view = menu_add(s_root, "&View", nullptr, 0);
    MenuItem* help = menu_add(s_root, "&Help", nullptr, 0);
    if (!file || !view || !help) {
        menu_close_all();
        return -1;
    }
    menu_add(file, "&Reload IProutes", act_reload_routes, 0);
    menu_add(file, "&Save Nodes", act_save_nodes, 0);
    menu_add(file, "e&Xit program", act_exit, 0);
    s_clear_item = menu_add(view, "C&Lear Window", act_clear, 0);
    if (s_clear_item) s_clear_item->enabled = 0;
    // Pages are chosen by where they are in the page table, so the menu
    // names only pages that exist.
    if (int i = con_page_index(sess_screen_page()); i >= 0) menu_add(view, "&Session Monitor", act_page, i);
    if (int i = con_page_index(stat_page()); i >= 0) menu_add(view, "&Quarnel Status", act_page, i);
    for (int n = 0; n < CONSOLE_MAX; n++) {
        Console* c = con_get(n);
        int i = c ? con_page_index(&c->page) : -1;
        if (i < 0) continue;
        char label[16];
        std::snprintf(label, sizeof label, "Console &%d", n + 1);
        menu_add(view, label, act_page, i);
    }
    menu_add(help, "&About Quarnel", act_about, 0);
    menu_add(help, "&Help Topics", act_topics, 0);
    menu_add(help, "&Manual Topics", act_topics, 1);
    menu_add(help, "&Info Topics", act_topics, 2);
    menu_add(help, "&Config info", act_config, 0);
    return 0;
}

void menu_close_all() {
    if (s_open) {
        close_dropdowns();
        remove_window(s_root);
    }
    s_open = nullptr;
    free_item(s_root);
    s_root = nullptr;
    s_clear_item = nullptr;
}

bool menu_is_open() {
    return s_open != nullptr;
}

void menu_clear_window_enable(bool on) {
    if (s_clear_item) s_clear_item->enabled = on ? 1 : 0;
}

const char* menu_selected_text() {
    if (!s_open || s_open->selected < 0) return nullptr;
    return s_open->children[s_open->selected]->text;
}

int menu_hotkey(int key) {
    if (!s_root) return 0;
    if (s_open) return open_menu_key(key);
    int top = key == 0x2102 ? 0 : key == 0x2F02 ? 1 : key == 0x2302 ? 2 : -1;
    if (top >= 0) {
        hide_page();
        open_top(top);
        return 1;
    }
    if (key == 0x3202) {
        hide_page();
        s_root->selected = -1;
        s_open = s_root;
        draw(s_root);
        return 1;
    }
    return 0;
}
