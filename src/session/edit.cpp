// The line editor: loading, the command table and writing.
#include "session/edit.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "platform/platform.h"
#include "session/session.h"

EditHooks g_edit_hooks;

namespace {
constexpr int TXT_FILE_EXISTS = 1004;
constexpr int NUMBERS_MAX = 3;

// A command line: its letter, the text behind the letter and the numbers
// found in it.
struct EditCommand {
    char letter;
    char* rest; // behind the letter
    int count;  // numbers found
    int32_t n[NUMBERS_MAX];
    Session* s; // the editor's session
    Out* os;    // where the command answers
};

// What a command did: stay in the editor, or leave it.
enum EditResult { EDIT_STAY = 0, EDIT_QUIT = 1 };

EditState* state_of(Session* s) {
    return s ? static_cast<EditState*>(s->app_data) : nullptr;
}

bool make_path(Session* s, const char* name, char* out, size_t size) {
    if (g_edit_hooks.resolve) return g_edit_hooks.resolve(s, name, out, size);
    int n = std::snprintf(out, size, "%s", name);
    return n >= 0 && static_cast<size_t>(n) < size;
}

int line_count(const EditState* e) {
    return list_count(e->lines);
}

Mbuf* line_at(EditState* e, int n) {
    return n >= 1 ? static_cast<Mbuf*>(list_nth(e->lines, n - 1)) : nullptr;
}

const char* text_of(const Mbuf* b) {
    return reinterpret_cast<const char*>(b->data);
}

Mbuf* new_line(const char* text) {
    size_t n = strnlen(text, EDIT_LINE_MAX);
    Mbuf* b = mbuf_alloc(static_cast<int>(n) + 1);
    if (!b) return nullptr;
    std::memcpy(b->data, text, n);
    b->data[n] = 0;
    b->count = static_cast<int32_t>(n) + 1;
    return b;
}

// Line numbers typed by the user saturate: a number past the last line
// is simply a missing line.
int32_t plus(int32_t n, int32_t d) {
    int64_t sum = static_cast<int64_t>(n) + d;
    return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

void swap_if_reversed(int32_t* a, int32_t* b) {
    if (*a > *b) {
        int32_t t = *a;
        *a = *b;
        *b = t;
    }
}

bool missing(Out* os, EditState* e, int n) {
    if (line_at(e, n)) return false;
    txt_printf(os, TXT_OUT_OF_RANGE, n);
    return true;
}

void list_lines(Out* os, EditState* e, int32_t a, int32_t b) {
    if (!e->lines) return;
    swap_if_reversed(&a, &b);
    e->position = a;
    if (missing(os, e, a)) return;
    int i = a;
    for (Mbuf* l = line_at(e, a); l && i <= b; l = list_next(l), i++)
        out_printf(os, "%d:%s\r", i, text_of(l));
}

// ---- the commands ----

int c_help(EditState*, EditCommand& c) {
    out_puts(c.os, "\rA)ppend  C)opy  D)elete  H)ash  I)nsert  L)ist  M)ove  N)ext  P)rev\r"
                   "Q)uit  S)ave  U)nhash  W)rite\r");
    return EDIT_STAY;
}

int c_append(EditState* e, EditCommand& c) {
    const char* text = c.rest[0] ? c.rest + 1 : c.rest;
    Mbuf* b = new_line(text);
    if (!b) {
        txt_printf(c.os, TXT_NO_MEMORY);
        return EDIT_STAY;
    }
    list_append(&e->lines, b);
    return EDIT_STAY;
}

// C a b [d] and M a b [d]: lines a..b before line d; with two numbers line
// a before line b.
int c_copy_move(EditState* e, EditCommand& c) {
    bool move = c.letter == 'M';
    int32_t a = c.n[0], b = c.n[1], d = c.n[2];
    if (c.count < 3) {
        d = b;
        b = a;
    } else {
        swap_if_reversed(&a, &b);
    }
    if (a <= 0 || b <= 0) {
        txt_printf(c.os, TXT_SYNTAX_ERROR);
        return EDIT_STAY;
    }
    // A moved range cannot go before one of its own lines: that line would
    // already have left its place.
    bool inside = move ? d >= a && d <= b : d > a && d < b;
    if (inside) {
        out_puts_colour(c.os, COL_ERROR, "Destination bad!\r");
        return EDIT_STAY;
    }
    if (missing(c.os, e, a) || missing(c.os, e, b) || missing(c.os, e, d)) return EDIT_STAY;
    Mbuf* dest = line_at(e, d);
    Mbuf* l = line_at(e, a);
    for (int i = a; i <= b && l; i++) {
        Mbuf* next = list_next(l);
        Mbuf* put = l;
        if (move) {
            list_remove(&e->lines, l);
            l->prev = l->next = nullptr; // inserted alone, not as a chain
        } else if (!(put = new_line(text_of(l)))) {
            txt_printf(c.os, TXT_NO_MEMORY);
            return EDIT_STAY;
        }
        list_insert_before(&e->lines, put, dest);
        l = next;
    }
    return EDIT_STAY;
}

int c_delete(EditState* e, EditCommand& c) {
    int32_t a = c.n[0], b = c.count > 1 ? c.n[1] : c.n[0];
    if (a <= 0) {
        txt_printf(c.os, TXT_SYNTAX_ERROR);
        return EDIT_STAY;
    }
    swap_if_reversed(&a, &b);
    if (missing(c.os, e, b) || missing(c.os, e, a)) return EDIT_STAY;
    Mbuf* l = line_at(e, a);
    for (int i = a; i <= b && l; i++) {
        Mbuf* next = list_next(l);
        list_remove(&e->lines, l);
        mbuf_free(l);
        l = next;
    }
    return EDIT_STAY;
}

bool replace_line(Out* os, EditState* e, Mbuf* old, const char* text) {
    Mbuf* b = new_line(text);
    if (!b) {
        txt_printf(os, TXT_NO_MEMORY);
        return false;
    }
    list_insert_before(&e->lines, b, old);
    list_remove(&e->lines, old);
    mbuf_free(old);
    return true;
}

int c_hash(EditState* e, EditCommand& c) {
    if (missing(c.os, e, c.n[0])) return EDIT_STAY;
    Mbuf* l = line_at(e, c.n[0]);
    char text[EDIT_LINE_MAX + 2];
    std::snprintf(text, sizeof text, "#%s", text_of(l));
    replace_line(c.os, e, l, text);
    return EDIT_STAY;
}

int c_unhash(EditState* e, EditCommand& c) {
    if (missing(c.os, e, c.n[0])) return EDIT_STAY;
    Mbuf* l = line_at(e, c.n[0]);
    if (text_of(l)[0] == ';' || text_of(l)[0] == '#') {
        char text[EDIT_LINE_MAX + 1];
        std::snprintf(text, sizeof text, "%s", text_of(l) + 1);
        replace_line(c.os, e, l, text);
    }
    return EDIT_STAY;
}

int c_insert(EditState* e, EditCommand& c) {
    if (missing(c.os, e, c.n[0])) return EDIT_STAY;
    const char* p = c.rest;
    while (*p && !std::isdigit(static_cast<unsigned char>(*p)))
        p++;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        p++;
    if (*p) p++; // one separator
    Mbuf* b = new_line(p);
    if (!b) {
        txt_printf(c.os, TXT_NO_MEMORY);
        return EDIT_STAY;
    }
    list_insert_before(&e->lines, b, line_at(e, c.n[0]));
    return EDIT_STAY;
}

int c_list(EditState* e, EditCommand& c) {
    int32_t a = c.count > 0 ? c.n[0] : e->position;
    int32_t b = c.count > 1 ? c.n[1] : plus(a, 10);
    list_lines(c.os, e, a, b);
    return EDIT_STAY;
}

int c_next(EditState* e, EditCommand& c) {
    e->position = plus(e->position, 10);
    list_lines(c.os, e, e->position, plus(e->position, 10));
    return EDIT_STAY;
}

int c_prev(EditState* e, EditCommand& c) {
    if (e->position > 10) e->position -= 10;
    list_lines(c.os, e, e->position, plus(e->position, 10));
    return EDIT_STAY;
}

int c_quit(EditState*, EditCommand&) {
    return EDIT_QUIT;
}

// S [name], W [name], SQ, WQ.
int c_save(EditState* e, EditCommand& c) {
    char sep = c.rest[0];
    bool quit = sep == 'Q' || sep == 'q';
    char path[EDIT_PATH_MAX + 1];
    std::snprintf(path, sizeof path, "%s", e->path);
    if (sep && !quit) {
        const char* name = util_skip_space(c.rest + 1);
        if (*name) {
            if (!make_path(c.s, name, path, sizeof path)) return EDIT_STAY;
            if (sep != '!' && plat_file_exists(path)) {
                txt_printf(c.os, TXT_FILE_EXISTS);
                return EDIT_STAY;
            }
        }
    }
    if (edit_write(c.os, e->lines, path) < 0) {
        txt_printf(c.os, TXT_ERROR);
        return EDIT_STAY;
    }
    return quit ? EDIT_QUIT : EDIT_STAY;
}

int c_zz(EditState* e, EditCommand& c) {
    if (c.rest[0] != 'Z' && c.rest[0] != 'z') {
        txt_printf(c.os, TXT_SYNTAX_ERROR);
        return EDIT_STAY;
    }
    if (edit_write(c.os, e->lines, e->path) < 0) {
        txt_printf(c.os, TXT_ERROR);
        return EDIT_STAY;
    }
    return EDIT_QUIT;
}

struct EditRow {
    char letter;
    int (*run)(EditState* e, EditCommand& c);
};
constexpr EditRow k_commands[] = {
    {'?', c_help},   {'A', c_append}, {'C', c_copy_move}, {'D', c_delete}, {'H', c_hash},
    {'I', c_insert}, {'L', c_list},   {'M', c_copy_move}, {'N', c_next},   {'P', c_prev},
    {'Q', c_quit},   {'S', c_save},   {'U', c_unhash},    {'W', c_save},   {'Z', c_zz},
};

void parse(char* line, EditCommand* c) {
    *c = EditCommand{};
    c->letter = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    c->rest = line[0] ? line + 1 : line;
    const char* p = c->rest;
    while (c->count < NUMBERS_MAX) {
        int32_t v = 0;
        const char* next = util_next_number(p, &v);
        if (!next) break;
        c->n[c->count++] = v;
        p = next;
    }
}

void quit(Session* s, EditState* e) {
    edit_close(e);
    sess_app_free(s);
    if (g_edit_hooks.prompt) g_edit_hooks.prompt(s);
}

void close_hook(void* app_data) {
    edit_close(static_cast<EditState*>(app_data));
}
} // namespace

void edit_header(Out* os, const char* path, bool new_file, int lines, unsigned long characters) {
    out_printf(os, "\r\"%s\" -", path);
    if (new_file) out_puts(os, " [new file]");
    if (lines > 0) out_printf(os, " %d lines, %lu characters", lines, characters);
    out_putc(os, '\r');
}

void edit_close(EditState* e) {
    if (e) mbuf_free_chain(&e->lines);
}

int edit_write(Out* os, const Mbuf* lines, const char* path) {
    if (!lines || !path) return -1;
    bool existed = plat_file_exists(path);
    FILE* f = plat_rewrite_open(path, "w");
    if (!f) return -1;
    int count = 0;
    unsigned long chars = 0;
    bool ok = true;
    for (const Mbuf* l = lines; l; l = list_next(l)) {
        ok = ok && std::fprintf(f, "%s\n", text_of(l)) >= 0;
        count++;
        chars += static_cast<unsigned long>(l->count);
    }
    ok = plat_rewrite_close(f, path) == 0 && ok;
    if (!ok) return -1;
    edit_header(os, path, !existed, count, chars);
    return 0;
}

// E[dit] [path/]<file>
int cmd_edit(CmdCtx& ctx, int argc, char** argv) {
    Out* os = ctx.out;
    Session* s = ctx.caller;
    if (!s || argc < 2) return 0;
    char name[CMD_LINE_MAX];
    cmd_join_words(name, sizeof name, 1, argc, argv);
    EditState* e = mem_new<EditState>();
    if (!e) {
        txt_printf(os, TXT_NO_MEMORY);
        return 0;
    }
    if (!make_path(s, name, e->path, sizeof e->path)) {
        mem_free(e);
        return 0;
    }
    e->position = 1;
    FILE* f = util_fopen_read(e->path);
    unsigned long chars = 0;
    if (f) {
        char line[EDIT_LINE_MAX + 1];
        while (std::fgets(line, sizeof line, f)) {
            util_rtrim(line);
            Mbuf* b = new_line(line);
            if (!b) {
                std::fclose(f);
                edit_close(e);
                mem_free(e);
                txt_printf(os, TXT_NO_MEMORY);
                return 0;
            }
            list_append(&e->lines, b);
            chars += static_cast<unsigned long>(b->count);
        }
        std::fclose(f);
    }
    edit_header(os, e->path, f == nullptr, line_count(e), chars);
    out_puts(os, "\rEDIT>");
    sess_app_free(s);
    s->app_data = e;
    s->close_hook = close_hook;
    s->kind = KD_EDIT;
    return 0;
}

int edit_line(Session* s, char* line) {
    Out* os = sess_out(s);
    EditState* e = state_of(s);
    if (!e) return KD_CMD;
    char* text = const_cast<char*>(util_skip_space(line));
    util_rtrim(text);
    EditCommand c;
    parse(text, &c);
    c.s = s;
    c.os = os;
    int result = EDIT_STAY;
    bool known = false;
    for (const EditRow& row : k_commands)
        if (row.letter == c.letter) {
            result = row.run(e, c);
            known = true;
            break;
        }
    if (!known) txt_printf(os, TXT_BAD_COMMAND);
    if (result == EDIT_QUIT) {
        quit(s, e);
        return KD_CMD;
    }
    out_puts(os, "\rEDIT>");
    return KD_EDIT;
}
