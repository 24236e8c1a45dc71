// The chat server's two pages of the operator console, each made for the
// local console and as the copy remote viewers see: "Chat Monitor" (the
// channels with their members, the links and RoundTable nodes, and every
// message and alert scrolling by) and "Sysop Chat" (the operator chatting in
// channel 1234 under the console callsign, with presence, the stations
// recently heard there, help, settings and a status menu).
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/errtext.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/util.h"
#include "chat/chat.h"
#include "chat/chat_internal.h"
#include "console/con_page.h"
#include "console/console.h"
#include "console/popup.h"
#include "console/win.h"

namespace {
constexpr int BS = WF_BUFFERED | WF_SHOWN;
// PC colours of the stations and of the operator's own text.
constexpr int STATION_COLOURS[10] = {11, 14, 12, 10, 13, 15, 9, 2, 6, 7};
constexpr int OPERATOR_COLOURS = 7;
constexpr uint32_t OP_BELL = 0x4, OP_NAMES = 0x8, OP_HEADER = 0x10, OP_STAMPS = 0x20;
constexpr int ONLINE_MAX = 64;
constexpr int INPUT_MAX = 160;
constexpr uint32_t ONLINE_AGE = 3600, ANNOUNCE_AGAIN = 600;

enum SysopMode { SY_CHAT, SY_HELP, SY_SETTINGS, SY_STATUS };

struct MonitorPage {
    ConsoleScreen page;
    Window* title;
    Window* overview;
    Window* messages;
};

struct SysopPage {
    ConsoleScreen page;
    Window* title;
    Window* online;
    Window* messages;
    Window* input;
    Window* fkeys;
    Window* help;
    Window* box;
    LineInput field;
    char buffer[INPUT_MAX + 1];
};

struct OnlineEntry {
    char call[CHAT_CALL_MAX + 1];
    char node[CHAT_CALL_MAX + 1];
    int colour;
    int status;
    uint32_t heard;
};

MonitorPage* s_monitor[2];
SysopPage* s_sysop[2];
bool s_monitor_dirty;

// What the operator's page keeps, shared by both copies.
struct SysopState {
    ChatUser op;
    bool loaded;
    uint32_t announced, used, last_key;
    int unseen;
    OnlineEntry online[ONLINE_MAX];
    int online_count;
    int next_colour;
    int state;
    int editing; // 0 none, 1 name, 2 personal text
    uint32_t changes;
    char edit[CHAT_PERS_MAX + 1];
} s_sy;

const char* text(int number) {
    return txt_get(number, g_con_page_language);
}

int status_of(int status) {
    return status >= 0 && status <= 9 ? status : 0;
}

void free_monitor(MonitorPage* p) {
    if (!p) return;
    for (Window* w : {p->page.status_bar, p->title, p->overview, p->messages})
        win_destroy(w);
    win_screen_destroy(p->page.screen);
    mem_free(p);
}

void free_sysop(SysopPage* p) {
    if (!p) return;
    for (Window* w : {p->page.status_bar, p->title, p->online, p->messages, p->input, p->fkeys,
                      p->help, p->box})
        win_destroy(w);
    win_screen_destroy(p->page.screen);
    mem_free(p);
}

// ---- Chat Monitor ----

void monitor_draw(MonitorPage* p) {
    win_clear(p->overview);
    win_set_fg(p->overview, 15);
    win_goto(p->overview, 2, 2);
    win_puts(p->overview, text(3013));
    uint32_t now = chat_now();
    for (const ChatChannel* c = g_chat.channels; c; c = list_next(c)) {
        win_set_fg(p->overview, 14);
        win_printf(p->overview, "\r\n %6d  %-12s  ", c->number, c->topic);
        int left = 57;
        for (const ChatMember* m = c->members; m; m = list_next(m)) {
            const ChatUser* u = m->user;
            if (u->flags & (CU_LINK | CU_HIDDEN)) continue;
            if (left <= 9) {
                win_printf(p->overview, "\r\n%23s", " ");
                left = 57;
            }
            uint32_t idle = now - u->last_active;
            win_set_fg(p->overview, idle < 120 ? 11 : idle >= 300 ? 14 : 10);
            char call[CHAT_CALL_MAX + 1];
            util_strncpy(call, u->call, CHAT_CALL_MAX);
            if (u->flags & CU_REMOTE)
                util_strlwr(call);
            else
                util_strupr(call);
            win_printf(p->overview, "%-10s", call);
            left -= 10;
        }
    }
    win_set_fg(p->overview, 15);
    win_puts(p->overview, "\r\n\r\n ");
    win_puts(p->overview, text(3053));
    win_set_fg(p->overview, 14);
    int col = 80;
    for (const ChatUser* u = g_chat.users; u; u = list_next(u)) {
        if (!(u->flags & CU_LINK)) continue;
        if (col > 67) {
            win_printf(p->overview, "\r\n%13s", " ");
            col = 13;
        }
        win_set_fg(p->overview, !(u->flags & CU_ESTABLISHED)   ? 7
                                : now - u->last_traffic >= 120 ? 10
                                                               : 11);
        char call[CHAT_CALL_MAX + 1];
        util_strncpy(call, u->call, CHAT_CALL_MAX);
        if (u->flags & CU_RT)
            util_strlwr(call);
        else
            util_strupr(call);
        win_printf(p->overview, "%-10s  ", call);
        col += 12;
    }
    win_set_fg(p->overview, 15);
    win_puts(p->overview, "\r\n\n ");
    win_puts(p->overview, text(3048));
    win_puts(p->overview, " ");
    win_set_fg(p->overview, 14);
    col = 80;
    for (const ChatRtNode* n = g_chat.rt_nodes; n; n = list_next(n)) {
        if (col > 67) {
            win_printf(p->overview, "\r\n%19s", " ");
            col = 19;
        }
        win_printf(p->overview, "%-9s ", n->call);
        col += 10;
    }
}

void monitor_show(ConsoleScreen* page, int flag) {
    MonitorPage* p = reinterpret_cast<MonitorPage*>(page);
    for (Window* w : {p->title, p->overview, p->messages})
        flag ? win_show(w) : win_hide(w);
    if (flag) monitor_draw(p);
}

int monitor_key(ConsoleScreen*, int) {
    return 0;
}

MonitorPage* make_monitor(int rows, int cols, bool remote) {
    MonitorPage* p = con_page_new<MonitorPage>(cols, rows, monitor_show, monitor_key, remote);
    if (!p) return nullptr;
    p->page.refresh = [](ConsoleScreen* page) {
        monitor_draw(reinterpret_cast<MonitorPage*>(page));
    };
    int s = rows < 37 ? 12 : rows - 25;
    p->page.status_bar = con_status_window_make(cols);
    p->title = win_create(WindowLayout{1, 2, cols, 2, 15, 4, BS, 0});
    p->overview = win_create(WindowLayout{1, 3, cols, s, 15, 0, BS, 0});
    p->messages = win_create(WindowLayout{1, s + 1, cols, rows, 15, 0, BS | WF_SCROLL, 0});
    if (!p->page.status_bar || !p->title || !p->overview || !p->messages) {
        free_monitor(p);
        return nullptr;
    }
    if (!remote) {
        win_title_left(p->title, text(3055));
        win_title_right(p->title, con_page_name(149, "Sessions"));
    }
    win_puts_centred(p->title, text(3054));
    return p;
}

// ---- Sysop Chat ----

void box_text(Window* w, int col, int row, int colour, const char* t) {
    win_goto(w, col, row);
    if (colour >= 0) win_set_fg(w, colour);
    win_puts(w, t);
    win_reset_colour(w);
}

void sysop_draw(SysopPage* p) {
    uint32_t now = chat_now();
    win_clear(p->online);
    win_goto(p->online, 2, 2);
    win_puts(p->online, text(3058));
    win_set_fg(p->online, 14);
    win_printf(p->online, "\"%s\"", text(3086 + status_of(s_sy.op.status)));
    win_reset_colour(p->online);
    win_goto(p->online, 30, 2);
    win_puts(p->online, "Pers: ");
    win_set_fg(p->online, 14);
    if (s_sy.op.pers[0]) {
        win_printf(p->online, "\"%s\"", s_sy.op.pers);
        if (s_sy.op.pers_time) {
            char age[24];
            std::snprintf(age, sizeof age, text(3060),
                          util_fmt_age(static_cast<long>(now - s_sy.op.pers_time)));
            win_puts(p->online, age);
        }
    } else {
        win_puts(p->online, text(3057));
    }
    win_reset_colour(p->online);
    win_goto(p->online, 2, 4);
    win_puts(p->online, text(3059));
    int col = 10, row = 4;
    for (int i = 0; i < s_sy.online_count; i++) {
        const OnlineEntry& e = s_sy.online[i];
        uint32_t age = now - e.heard;
        char entry[64];
        std::snprintf(entry, sizeof entry, "%s (%s) [%s]", e.call,
                      util_fmt_age(static_cast<long>(age)), text(3096 + status_of(e.status)));
        if (col > 60) {
            col = 9;
            if (++row > 8) break;
        }
        win_goto(p->online, col, row);
        win_set_fg(p->online, age < 60     ? 12
                              : age < 120  ? 14
                              : age < 300  ? 11
                              : age >= 900 ? 9
                                           : 10);
        win_printf(p->online, "%-23s", entry);
        col += 23;
    }
    win_reset_colour(p->online);
}

void sysop_settings_draw(SysopPage* p) {
    win_clear(p->box);
    win_goto(p->box, 1, 2);
    win_puts_centred(p->box, text(3075));
    const uint32_t f2 = s_sy.op.flg2;
    auto on_off = [](bool on) { return on ? "ON" : "OFF"; };
    box_text(p->box, 3, 5, -1, "B)ell:\t");
    box_text(p->box, 16, 5, 14, on_off(f2 & OP_BELL));
    box_text(p->box, 3, 7, STATION_COLOURS[s_sy.op.colour % OPERATOR_COLOURS], text(3076));
    box_text(p->box, 3, 9, -1, "H)eaderln:\t");
    box_text(p->box, 16, 9, 14, on_off(f2 & OP_HEADER));
    box_text(p->box, 3, 11, -1, text(3077));
    box_text(p->box, 17, 11, 14, s_sy.editing == 1 ? s_sy.edit : s_sy.op.name);
    box_text(p->box, 3, 13, -1, "P)ersonal:\t");
    box_text(p->box, 17, 13, 14, s_sy.editing == 2 ? s_sy.edit : s_sy.op.pers);
    box_text(p->box, 3, 15, -1, "S)hownames:\t");
    box_text(p->box, 16, 15, 14, on_off(f2 & OP_NAMES));
    box_text(p->box, 3, 17, -1, "T)imestamps:\t");
    box_text(p->box, 16, 17, 14, on_off(f2 & OP_STAMPS));
}

void sysop_status_draw(SysopPage* p) {
    win_clear(p->box);
    box_text(p->box, 8, 2, -1, text(3078));
    box_text(p->box, 4, 5, -1, text(3079));
    // The choices colour their key letters themselves.
    for (int i = 0; i < 6; i++) {
        win_goto(p->box, 10, 7 + 2 * i);
        win_puts_colour(p->box, text(3080 + i));
        win_reset_colour(p->box);
    }
}

void sysop_help_draw(SysopPage* p) {
    win_clear(p->help);
    win_title_bar(p->help, 2, text(3061));
    box_text(p->help, 2, 3, -1, text(3062));
    const int colours[5] = {12, 14, 11, 10, 9};
    for (int i = 0; i < 5; i++)
        box_text(p->help, 2, 5 + i, colours[i], text(3063 + i));
    box_text(p->help, 2, 11, 14, text(3068));
    for (int i = 0; i < 6; i++)
        box_text(p->help, 2, 13 + i, -1, text(3069 + i));
}

void for_both(void (*f)(SysopPage*)) {
    for (SysopPage* p : s_sysop)
        if (p) f(p);
}

// The box of the current state is put back in front of whatever the page's
// other windows drew over it since.
void sysop_front(SysopPage* p) {
    if (s_sy.state == SY_HELP)
        win_redraw(p->help);
    else if (s_sy.state != SY_CHAT)
        win_redraw(p->box);
}

void sysop_raise_state(SysopPage* p) {
    win_hide(p->help);
    win_hide(p->box);
    // A box just closed leaves its cells on the screen: the windows under it
    // are painted again from what they hold.
    for (Window* w : {p->online, p->messages, p->input, p->fkeys})
        win_redraw(w);
    if (s_sy.state == SY_HELP) {
        sysop_help_draw(p);
        win_raise(p->help);
    } else if (s_sy.state == SY_SETTINGS) {
        sysop_settings_draw(p);
        win_raise(p->box);
    } else if (s_sy.state == SY_STATUS) {
        sysop_status_draw(p);
        win_raise(p->box);
    }
}

void sysop_show(ConsoleScreen* page, int flag) {
    SysopPage* p = reinterpret_cast<SysopPage*>(page);
    if (!flag) {
        for (Window* w : {p->title, p->online, p->messages, p->input, p->fkeys, p->help, p->box})
            win_hide(w);
        return;
    }
    // Shown to nobody (a node without a terminal starts on this page) is
    // not used: the operator would be announced as present.
    if (con_page_watched(page)) s_sy.used = chat_now();
    s_sy.unseen = 0;
    for (Window* w : {p->title, p->online, p->messages, p->input, p->fkeys})
        win_show(w);
    sysop_draw(p);
    sysop_raise_state(p);
}

OnlineEntry* online_find(const char* call) {
    for (int i = 0; i < s_sy.online_count; i++)
        if (strcasecmp(s_sy.online[i].call, call) == 0) return &s_sy.online[i];
    return nullptr;
}

void online_remove(const char* call) {
    for (int i = 0; i < s_sy.online_count; i++)
        if (strcasecmp(s_sy.online[i].call, call) == 0) {
            for (int k = i + 1; k < s_sy.online_count; k++)
                s_sy.online[k - 1] = s_sy.online[k];
            s_sy.online_count--;
            return;
        }
}

OnlineEntry* online_touch(const char* call, const char* node) {
    OnlineEntry* e = online_find(call);
    if (!e) {
        if (s_sy.online_count == ONLINE_MAX) return nullptr;
        e = &s_sy.online[s_sy.online_count++];
        *e = OnlineEntry{};
        chat_copy_field(e->call, sizeof e->call, call);
        e->colour = STATION_COLOURS[s_sy.next_colour % 10];
        s_sy.next_colour = (s_sy.next_colour + 1) % 10;
        e->status = 1;
    }
    chat_copy_field(e->node, sizeof e->node, node);
    e->heard = chat_now();
    return e;
}

void announce_status() {
    s_sy.announced = chat_now();
    if (s_sy.op.name[0] == '?') return;
    char number[8];
    std::snprintf(number, sizeof number, "%d", s_sy.op.status);
    chat_b_send('%', chat_console_call(), s_sy.op.name, number, nullptr);
}

void sysop_save() {
    chat_user_file_save(&s_sy.op);
}

void sysop_send(const char* line) {
    if (s_sy.op.name[0] == '?') {
        char name[CHAT_NAME_MAX + 1];
        if (chat_user_file_name(chat_console_call(), name, sizeof name))
            util_strncpy(s_sy.op.name, name, CHAT_NAME_MAX);
    }
    chat_b_send('>', chat_console_call(), s_sy.op.name, "4d2", line);
    chat_sysop_line(chat_console_call(), g_chatalias, s_sy.op.name, chat_now(), line, 0);
    if (ChatChannel* c = chat_channel_find(CHAT_SYSOP_CHANNEL))
        chat_deliver(c, STATION_COLOURS[s_sy.op.colour % OPERATOR_COLOURS], chat_console_call(),
                     g_chatalias, s_sy.op.name, chat_now(), nullptr, line, nullptr);
    s_sy.used = chat_now();
}

void settings_close() {
    if (s_sy.changes & 0x2) {
        s_sy.op.pers_time = chat_now();
        chat_set_pers_all(chat_console_call(), s_sy.op.pers);
        if (s_sy.op.name[0] && s_sy.op.name[0] != '?')
            chat_b_send('$', chat_console_call(), s_sy.op.name, "ffff",
                        s_sy.op.pers[0] ? s_sy.op.pers : "@");
        char who[64], base[12];
        util_strncpy(base, util_call_base(chat_console_call()), sizeof base - 1);
        std::snprintf(who, sizeof who, "%s@%s (%s)", base, g_chatalias, s_sy.op.name);
        int id = s_sy.op.pers[0] ? 3026 : 3027;
        for (ChatChannel *c = g_chat.channels, *next; c; c = next) {
            next = list_next(c);
            bool member = c->number == CHAT_SYSOP_CHANNEL;
            for (const ChatMember* m = c->members; m && !member; m = list_next(m))
                member =
                    chat_is_local(m->user) && strcasecmp(m->user->call, chat_console_call()) == 0;
            if (member) chat_alert(c, who, id, s_sy.op.pers);
        }
    }
    if (s_sy.changes) sysop_save();
    s_sy.changes = 0;
    s_sy.editing = 0;
    s_sy.state = SY_CHAT;
}

int settings_key(int key) {
    if (s_sy.editing) {
        size_t n = std::strlen(s_sy.edit);
        size_t room = s_sy.editing == 1 ? CHAT_NAME_MAX : CHAT_PERS_MAX;
        if (key == KEY_BS) {
            if (n) s_sy.edit[n - 1] = 0;
        } else if (key == KEY_CR) {
            if (s_sy.editing == 1) {
                chat_copy_field(s_sy.op.name, sizeof s_sy.op.name, s_sy.edit);
                s_sy.changes |= 0x4;
            } else {
                chat_copy_field(s_sy.op.pers, sizeof s_sy.op.pers, s_sy.edit);
                s_sy.changes |= 0x2;
            }
            s_sy.editing = 0;
        } else if (key >= ' ' && key < 256 && n < room) {
            s_sy.edit[n] = static_cast<char>(key);
            s_sy.edit[n + 1] = 0;
        }
        return 1;
    }
    int up = key < 256 ? std::toupper(key) : 0;
    switch (up) {
    case 'B':
        s_sy.op.flg2 ^= OP_BELL;
        break;
    case 'H':
        s_sy.op.flg2 ^= OP_HEADER;
        break;
    case 'S':
        s_sy.op.flg2 ^= OP_NAMES;
        break;
    case 'T':
        s_sy.op.flg2 ^= OP_STAMPS;
        break;
    case 'C':
        s_sy.op.colour = (s_sy.op.colour + 1) % OPERATOR_COLOURS;
        break;
    case 'N':
    case 'P':
        s_sy.editing = up == 'N' ? 1 : 2;
        s_sy.edit[0] = 0;
        return 1;
    default:
        if (key == KEY_ESC) {
            settings_close();
            return 1;
        }
        return 1;
    }
    s_sy.changes |= 0x1;
    return 1;
}

int status_key(int key) {
    static constexpr struct {
        char key;
        int status;
    } choices[] = {{'A', 1}, {'B', 2}, {'R', 3}, {'Y', 4}, {'L', 5}, {'P', 6}};
    int up = key < 256 ? std::toupper(key) : 0;
    bool done = key == KEY_ESC;
    for (const auto& c : choices)
        if (up == c.key) {
            s_sy.op.status = c.status;
            done = true;
        }
    if (!done) return 1;
    s_sy.state = SY_CHAT;
    announce_status();
    return 1;
}

int sysop_key(ConsoleScreen* page, int key) {
    SysopPage* p = reinterpret_cast<SysopPage*>(page);
    if (key == KEY_LEFT || key == KEY_RIGHT) return 0;
    s_sy.last_key = chat_now();
    s_sy.used = chat_now();
    switch (s_sy.state) {
    case SY_HELP:
        if (key == KEY_ESC) s_sy.state = SY_CHAT;
        break;
    case SY_SETTINGS:
        settings_key(key);
        break;
    case SY_STATUS:
        status_key(key);
        break;
    default:
        if (key == KEY_ESC) return 1;
        if (key == KEY_F1) {
            s_sy.state = SY_HELP;
        } else if (key == KEY_F2 || (key == '/' && p->field.length == 0)) {
            s_sy.state = SY_SETTINGS;
        } else if (key == KEY_F3) {
            s_sy.state = SY_STATUS;
        } else if (win_input_key(&p->field, key)) {
            char line[INPUT_MAX + 1];
            util_strncpy(line, p->buffer, INPUT_MAX);
            if (line[0]) sysop_send(line);
        }
        break;
    }
    for_both([](SysopPage* q) {
        sysop_draw(q);
        sysop_raise_state(q);
    });
    return 1;
}

SysopPage* make_sysop(int rows, int cols, bool remote) {
    if (cols < 65) cols = 65;
    SysopPage* p = con_page_new<SysopPage>(cols, rows, sysop_show, sysop_key, remote);
    if (!p) return nullptr;
    p->page.status_bar = con_status_window_make(cols);
    p->title = win_create(WindowLayout{1, 2, cols, 2, 15, 4, BS, 0});
    p->online = win_create(WindowLayout{1, 3, cols, 10, 15, 0, BS, 0});
    p->messages = win_create(WindowLayout{1, 11, cols, rows - 4, 15, 0, BS | WF_SCROLL, 0});
    p->input = win_create(WindowLayout{1, rows - 3, cols, rows - 2, 14, 1, BS, 0});
    p->fkeys = win_create(WindowLayout{1, rows, cols, rows, 15, 4, BS, 0});
    int hl = (cols - 64) / 2 + 1;
    p->help = win_create(
        WindowLayout{hl, 3, hl + 63, rows - 3 < 22 ? rows - 3 : 22, 15, 6, WF_BUFFERED, 0});
    int top = (rows - 19) / 2 + 1;
    p->box = win_create(
        WindowLayout{16, top < 2 ? 2 : top, 64, (top < 2 ? 2 : top) + 18, 15, 2, WF_BUFFERED, 0});
    if (!p->page.status_bar || !p->title || !p->online || !p->messages || !p->input || !p->fkeys ||
        !p->help || !p->box) {
        free_sysop(p);
        return nullptr;
    }
    p->field = LineInput{p->input, p->buffer, 0, INPUT_MAX};
    {
        if (!remote) {
            win_title_left(p->title, con_page_name(g_numconsoles < 1 ? 152 : 151,
                                                   g_numconsoles < 1 ? "Security" : "Consoles"));
            win_title_right(p->title, text(3054));
        }
        win_puts_centred(p->title, text(3055));
    }
    box_text(p->fkeys, 2, 1, -1, text(3056));
    return p;
}

bool page_ok(const ConsoleScreen* page) {
    return page && con_page_index(page) >= 0;
}
} // namespace

int chat_pages_create() {
    int cols = g_cols >= 80 ? g_cols : 80;
    int rows = g_screen_rows > 0 ? g_screen_rows : 25;
    s_sysop[0] = make_sysop(rows, cols, false);
    s_sysop[1] = s_sysop[0] ? make_sysop(CON_REMOTE_ROWS, CON_REMOTE_COLS, true) : nullptr;
    s_monitor[0] = s_sysop[1] ? make_monitor(rows, cols, false) : nullptr;
    s_monitor[1] = s_monitor[0] ? make_monitor(CON_REMOTE_ROWS, CON_REMOTE_COLS, true) : nullptr;
    int sysop_index = -1, monitor_index = -1;
    if (s_monitor[1] && con_screen_add(&s_sysop[0]->page) > 0)
        sysop_index = con_page_index(&s_sysop[0]->page);
    if (sysop_index >= 0 && con_screen_add(&s_monitor[0]->page) > 0)
        monitor_index = con_page_index(&s_monitor[0]->page);
    if (monitor_index < 0) {
        chat_sysop_free();
        chat_monitor_free();
        util_set_error("Not enough memory");
        return -2;
    }
    con_companion_set(sysop_index, &s_sysop[1]->page);
    con_companion_set(monitor_index, &s_monitor[1]->page);
    s_monitor_dirty = true;
    return 0;
}

void chat_monitor_free() {
    for (MonitorPage*& p : s_monitor) {
        if (p && page_ok(&p->page)) con_screen_remove(&p->page);
        free_monitor(p);
        p = nullptr;
    }
}

void chat_sysop_free() {
    for (SysopPage*& p : s_sysop) {
        if (p && page_ok(&p->page)) con_screen_remove(&p->page);
        free_sysop(p);
        p = nullptr;
    }
    s_sy = SysopState{};
}

void chat_monitor_redraw() {
    // Drawn when somebody looks, not for every change.
    s_monitor_dirty = true;
}

void chat_monitor_line(int colour, const char* line) {
    for (MonitorPage* p : s_monitor) {
        if (!p) continue;
        win_set_fg(p->messages, colour);
        win_puts(p->messages, line);
        win_reset_colour(p->messages);
    }
}

void chat_pages_second() {
    if (s_monitor_dirty) {
        bool drawn = false;
        for (MonitorPage* p : s_monitor)
            if (p && con_page_watched(&p->page)) {
                monitor_draw(p);
                drawn = true;
            }
        if (drawn) s_monitor_dirty = false;
    }
    chat_sysop_poll();
}

void chat_sysop_poll() {
    if (!s_sysop[0]) return;
    uint32_t now = chat_now();
    if (now - s_sy.announced > ANNOUNCE_AGAIN && now - s_sy.last_key <= 9) announce_status();
    for (int i = s_sy.online_count - 1; i >= 0; i--)
        if (now - s_sy.online[i].heard > ONLINE_AGE) online_remove(s_sy.online[i].call);
    for (SysopPage* p : s_sysop)
        if (p && con_page_watched(&p->page)) {
            sysop_draw(p);
            sysop_front(p);
        }
}

int chat_sysop_unseen() {
    return s_sysop[0] ? s_sy.unseen : 0;
}

uint32_t chat_sysop_idle() {
    return s_sysop[0] ? chat_now() - s_sy.used : chat_now();
}

bool chat_sysop_page_exists() {
    return s_sysop[0] != nullptr;
}

ChatUser* chat_sysop_record() {
    return s_sy.loaded ? &s_sy.op : nullptr;
}

int chat_sysop_status() {
    return s_sy.op.status;
}

void chat_sysop_load() {
    s_sy.op = ChatUser{};
    s_sy.op.status = 1;
    s_sy.op.default_channel = CHAT_SYSOP_CHANNEL;
    if (!chat_user_file_read(chat_console_call(), &s_sy.op)) {
        util_strncpy(s_sy.op.name, "?name", CHAT_NAME_MAX);
        s_sy.op.flg2 = OP_BELL | OP_NAMES;
    }
    util_strncpy(s_sy.op.call, chat_console_call(), CHAT_CALL_MAX);
    if (s_sy.op.colour < 0) s_sy.op.colour = 0;
    s_sy.next_colour = (s_sy.op.colour + 1) % 10;
    s_sy.loaded = true;
}

void chat_sysop_presence(const char* call, const char* node, int status) {
    if (status == 0) {
        online_remove(call);
    } else if (OnlineEntry* e = online_touch(call, node)) {
        e->status = status;
    }
    chat_sysop_poll();
}

void chat_sysop_line(const char* call, const char* node, const char* name, uint32_t time,
                     const char* line, int kind) {
    if (!s_sysop[0]) return;
    int colour = STATION_COLOURS[s_sy.op.colour % OPERATOR_COLOURS];
    if (kind == '-') {
        online_remove(call);
    } else if (kind != 0) {
        if (OnlineEntry* e = online_touch(call, node)) {
            if (kind == '%') e->status = status_of(std::atoi(line));
            if (kind == '>' || kind == '+') e->status = e->status ? e->status : 1;
            colour = e->colour;
        }
    }
    if (kind == '>' || kind == 0) {
        uint32_t now = chat_now();
        char out[700];
        int n = 0;
        if (s_sy.op.flg2 & OP_STAMPS) {
            util_appendf(out, sizeof out, &n, "%s ", util_fmt_hhmm(now));
            if (time + 60 < now || time > now + 60)
                util_appendf(out, sizeof out, &n, "{%s} ", util_fmt_hhmm(time));
        }
        util_appendf(out, sizeof out, &n, "<%s@%s> ", call, node);
        if ((s_sy.op.flg2 & OP_NAMES) && name && name[0])
            util_appendf(out, sizeof out, &n, "(%s) ", name);
        util_appendf(out, sizeof out, &n, "%s", (s_sy.op.flg2 & OP_HEADER) ? ":\r\n" : ": ");
        char clean[400];
        chat_copy_field(clean, sizeof clean, line);
        util_appendf(out, sizeof out, &n, "%s\r\n", clean);
        for (SysopPage* p : s_sysop) {
            if (!p) continue;
            {
                win_set_fg(p->messages, colour);
                win_puts(p->messages, out);
                win_reset_colour(p->messages);
            }
            sysop_front(p);
        }
        if (con_current() != &s_sysop[0]->page) s_sy.unseen++;
    }
    chat_sysop_poll();
}
