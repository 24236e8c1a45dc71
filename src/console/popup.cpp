#include "console/popup.h"

#include <initializer_list>
#include <cstring>

#include "base/list.h"
#include "base/mem.h"
#include "console/con_page.h"
#include "console/console.h"

namespace {
Popup* s_stack; // newest first

void set_title(Window* w, const char* text) {
    win_clear(w);
    win_puts_centred(w, text);
}

void free_frame(Popup* p) {
    for (Window* w : {p->footer, p->body, p->title}) {
        if (!w) continue;
        win_hide(w);
        win_destroy(w);
    }
    mem_free(p);
}

int text_key(Popup* p, int key) {
    Window* w = p->body;
    switch (key) {
    case KEY_ESC:
        win_popup_close(p);
        return 1;
    case KEY_HOME:
        win_view_home(w);
        break;
    case KEY_END:
        win_view_end(w);
        break;
    case KEY_UP:
    case KEY_PGUP:
        if (!(key == KEY_UP ? win_view_line_up(w) : win_view_page_up(w))) con_tone(400, 200);
        break;
    case KEY_DOWN:
    case KEY_PGDN:
        if (!(key == KEY_DOWN ? win_view_line_down(w) : win_view_page_down(w))) con_tone(600, 200);
        break;
    default: break;
    }
    return 1;
}

int list_key(Popup* p, int key) {
    auto* l = static_cast<SelectionList*>(p->owner);
    int page = l->rows * l->columns;
    switch (key) {
    case KEY_CR:
        // An empty list has no entry to choose.
        if (l->count > 0 && l->callback) l->callback(l);
        break;
    case KEY_ESC: win_list_free(l); break;
    case KEY_HOME: win_list_move(l, -10000); break;
    case KEY_END: win_list_move(l, 10000); break;
    case KEY_UP: win_list_move(l, -l->columns); break;
    case KEY_DOWN: win_list_move(l, l->columns); break;
    case KEY_LEFT: win_list_move(l, -1); break;
    case KEY_RIGHT: win_list_move(l, 1); break;
    case KEY_PGUP: win_list_move(l, -page); break;
    case KEY_PGDN: win_list_move(l, page); break;
    default: break;
    }
    return 1;
}
} // namespace

Popup* win_popup_frame(int screen, int width, int height, int scrollback, int flags) {
    int cols = 0, rows = 0;
    if (!win_screen_size(screen, &cols, &rows)) return nullptr;
    if (width > cols) width = cols;
    if (height > rows) height = rows;
    int frame = ((flags & POPUP_TITLE) ? 1 : 0) + ((flags & POPUP_FOOTER) ? 1 : 0) + 1;
    if (height < frame || width < 1) return nullptr;
    win_screen_select(screen);
    auto* p = mem_new<Popup>();
    if (!p) return nullptr;
    p->screen = screen;
    p->flags = flags;
    // The box lies inside the screen, even at the screen's full width.
    int x = (cols - width) / 2 + 1, r = x + width - 1;
    int t = (rows - height) / 2 + 1;
    int body_top = t + ((flags & POPUP_TITLE) ? 1 : 0);
    int body_bottom = t + height - 1 - ((flags & POPUP_FOOTER) ? 1 : 0);
    constexpr int kFrame = WF_BUFFERED | WF_SHOWN | WF_SAVE_BG;
    if (flags & POPUP_TITLE) p->title = win_create(WindowLayout{x, t, r, t, 15, 1, kFrame, 0});
    int body_flags = kFrame | (scrollback > 0 ? WF_SCROLLBACK : 0);
    p->body = win_create(WindowLayout{x, body_top, r, body_bottom, 0, 7, body_flags, scrollback});
    if (flags & POPUP_FOOTER)
        p->footer = win_create(WindowLayout{x, t + height - 1, r, t + height - 1, 14, 2, kFrame, 0});
    if (!p->body || ((flags & POPUP_TITLE) && !p->title) || ((flags & POPUP_FOOTER) && !p->footer)) {
        free_frame(p);
        return nullptr;
    }
    return p;
}

Popup* win_popup_push(Popup* p, int (*key)(Popup*, int)) {
    if (!p) return nullptr;
    p->key = key;
    p->next = s_stack;
    if (s_stack) s_stack->prev = p;
    s_stack = p;
    return p;
}

Popup* win_popup_open(int width, int height, int (*key)(Popup*, int)) {
    ConsoleScreen* page = con_current();
    if (!page) return nullptr;
    return win_popup_push(win_popup_frame(page->screen, width, height + 2, 0, 0x07), key);
}

void win_popup_draw_all() {
    // Oldest first, so that the top of the stack ends up in front.
    Popup* last = s_stack;
    while (last && last->next)
        last = last->next;
    for (Popup* p = last; p; p = p->prev)
        for (Window* w : {p->title, p->body, p->footer})
            if (w) win_redraw(w);
}

Popup* win_popup_top() {
    return s_stack;
}

void win_popup_close(Popup* p) {
    if (!p) return;
    if (p->prev)
        p->prev->next = p->next;
    else if (s_stack == p)
        s_stack = p->next;
    if (p->next) p->next->prev = p->prev;
    free_frame(p);
    if (!s_stack) {
        ConsoleScreen* page = con_current();
        if (page && page->show) page->show(page, 1);
    }
}

void win_popup_close_all() {
    while (s_stack) {
        Popup* p = s_stack;
        if (p->owner) {
            win_list_free(static_cast<SelectionList*>(p->owner));
        } else {
            win_popup_close(p);
        }
    }
}

int win_popup_key(int key) {
    return s_stack && s_stack->key ? s_stack->key(s_stack, key) : 0;
}

Popup* win_text_popup(int width, int height, int scrollback, const char* title) {
    ConsoleScreen* page = con_current();
    if (!page) return nullptr;
    Popup* p = win_popup_push(win_popup_frame(page->screen, width, height + 2, scrollback, 0x07),
                              text_key);
    if (!p) return nullptr;
    set_title(p->title, title ? title : "");
    set_title(p->footer, "^ / v / PgUp / PgDn  ESC-Close");
    return p;
}

SelectionList* win_list_open(const char* title, int capacity, int rows, int columns,
                             int item_width, void (*callback)(SelectionList*)) {
    ConsoleScreen* page = con_current();
    int cols = 0, page_rows = 0;
    if (!page || !win_screen_size(page->screen, &cols, &page_rows)) return nullptr;
    if (capacity < 1 || item_width < 1 || rows < 1) return nullptr;
    if (rows >= page_rows - 7) rows = page_rows - 8;
    while (columns > 0 && columns * (item_width + 2) >= cols - 1) columns--;
    if (columns < 1 || rows < 1) return nullptr;
    auto* l = mem_new<SelectionList>();
    if (!l) return nullptr;
    l->items = static_cast<char*>(mem_alloc(static_cast<size_t>(capacity) * (item_width + 1)));
    if (!l->items) {
        mem_free(l);
        return nullptr;
    }
    l->capacity = capacity;
    l->item_width = item_width;
    l->rows = rows;
    l->columns = columns;
    l->callback = callback;
    Popup* p = win_popup_open(columns * (item_width + 2), rows + 2, list_key);
    if (!p) {
        mem_free(l->items);
        mem_free(l);
        return nullptr;
    }
    p->owner = l;
    l->popup = p;
    set_title(p->title, title ? title : "");
    set_title(p->footer, "/ ^ / v / <- / ->  to navigate, ENTER=Select  ESC-Close");
    return l;
}

int win_list_add(SelectionList* l, const char* text) {
    if (!l || l->count >= l->capacity) return 0;
    char* slot = l->items + l->count * (l->item_width + 1);
    std::strncpy(slot, text ? text : "", static_cast<size_t>(l->item_width));
    slot[l->item_width] = 0;
    l->count++;
    return 1;
}

const char* win_list_item(const SelectionList* l, int index) {
    if (!l || index < 0 || index >= l->count) return nullptr;
    return l->items + index * (l->item_width + 1);
}

void win_list_draw(SelectionList* l) {
    if (!l) return;
    Window* w = l->popup->body;
    win_clear(w);
    win_goto(w, 1, 2);
    int i = l->first, row = 0;
    while (i < l->count && row < l->rows) {
        win_putc(w, ' ');
        for (int col = 0; col < l->columns && i < l->count; col++, i++) {
            if (col > 0) win_puts(w, "  ");
            if (i == l->selected) win_set_attr(w, 0x1F);
            const char* item = win_list_item(l, i);
            int n = static_cast<int>(std::strlen(item));
            win_puts(w, item);
            for (; n < l->item_width; n++)
                win_putc(w, ' ');
            win_reset_colour(w);
        }
        win_puts(w, "\r\n");
        row++;
    }
}

void win_list_move(SelectionList* l, int n) {
    if (!l) return;
    int page = l->rows * l->columns;
    long target = static_cast<long>(l->selected) + n;
    if (target > l->count - 1) target = l->count - 1;
    if (target < 0) target = 0;
    l->selected = static_cast<int>(target);
    while (l->selected >= l->first + page) l->first += page;
    while (l->selected < l->first) l->first = l->first >= page ? l->first - page : 0;
    win_list_draw(l);
}

void win_list_free(SelectionList* l) {
    if (!l) return;
    Popup* p = l->popup;
    mem_free(l->items);
    mem_free(l);
    win_popup_close(p);
}

int win_input_key(LineInput* f, int key) {
    if (!f || !f->window || key >= 256) return 0;
    int done = 0;
    if (key == KEY_BS) {
        if (f->length == 0) {
            con_tone(440, 300);
        } else {
            f->length--;
            win_puts(f->window, "\b \b");
        }
    } else if (key == KEY_CR) {
        f->text[f->length] = 0;
        f->length = 0;
        win_clear(f->window);
        done = 1;
    } else if (key == 24) {
        win_clear(f->window);
        f->length = 0;
        f->text[0] = 0;
    } else if (f->length < f->capacity) {
        f->text[f->length++] = static_cast<char>(key);
        win_putc(f->window, key);
    } else {
        con_tone(600, 300);
    }
    return done;
}
