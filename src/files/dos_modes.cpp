// Copy from the console (kind CPCN), paging (kind MORE), HEAD and TAIL.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "files/dos.h"
#include "files/dos_modes.h"
#include "files/dos_texts.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {
constexpr int DONE_COLOUR = 14;
constexpr int PAGE_LINES = 20;
constexpr int HEAD_MAX = 99;
constexpr int HEAD_DEFAULT = 10;

bool s_prompted;

struct DosCopyCon {
    char path[DOS_PATH_SIZE];
    Mbuf* lines; // each line with its NUL
};

struct DosMore {
    char path[DOS_PATH_SIZE];
    long long offset;
};

void copycon_close(void* data) {
    if (DosCopyCon* c = static_cast<DosCopyCon*>(data)) mbuf_free_chain(&c->lines);
}

// Writes the collected lines, each ended by a line feed: true when all
// of them reached the file.
bool copycon_write(const DosCopyCon* c) {
    FILE* f = std::fopen(c->path, "wx");
    if (!f) return false;
    bool ok = true;
    for (const Mbuf* b = c->lines; b && ok; b = b->next)
        ok = std::fprintf(f, "%s\n", reinterpret_cast<const char*>(b->data)) >= 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) plat_remove_file(c->path);
    return ok;
}

// Leaves a sub-mode: its record goes, the prompt follows, the session is
// back at the shell.
int back_to_shell(Session* s) {
    sess_app_end(s);
    dos_prompt(s);
    s_prompted = true;
    return KD_CMD;
}

// One page from the record's offset: true when the file goes on.
bool show_page(Out* os, DosMore* m, bool* gone) {
    FILE* f = std::fopen(m->path, "rb");
    *gone = !f;
    if (!f) return false;
    if (std::fseek(f, m->offset, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    int lines = 0, ch, last = '\n';
    while (lines < PAGE_LINES && (ch = std::fgetc(f)) != EOF) {
        m->offset++;
        if (ch == '\r') continue;
        last = ch;
        if (ch == '\n') lines++;
        out_putc(os, ch == '\n' ? '\r' : ch);
    }
    bool more = std::fgetc(f) != EOF;
    std::fclose(f);
    if (!more && last != '\n') out_putc(os, '\r');
    return more;
}

// Shows characters with CR dropped and LF shown as CR.
void show_char(Out* os, int ch) {
    if (ch != '\r') out_putc(os, ch == '\n' ? '\r' : ch);
}
} // namespace

void dos_mode_prompted_clear() {
    s_prompted = false;
}

bool dos_mode_prompted() {
    return s_prompted;
}

void dos_copycon_start(CmdCtx& ctx, const char* path) {
    Out* os = ctx.out;
    Session* s = ctx.caller;
    if (!s) return;
    if (dos_has_wild(path)) {
        txt_printf(os, TXT_BAD_ARGUMENT, path);
        return;
    }
    DosParts p{};
    dos_split_path(path, &p);
    if (p.dir[0] && !dos_is_dir(p.dir)) {
        txt_printf(os, DOS_TEXT_BASE + 2);
        return;
    }
    if (plat_file_exists(path)) {
        txt_printf(os, DOS_TEXT_BASE + 4);
        return;
    }
    DosCopyCon* c = mem_new<DosCopyCon>();
    if (!c) {
        txt_printf(os, TXT_NO_MEMORY);
        return;
    }
    std::snprintf(c->path, sizeof c->path, "%s", path);
    sess_app_end(s);
    s->app_data = c;
    s->close_hook = copycon_close;
    s->kind = KD_CPCN;
    txt_printf(os, DOS_TEXT_BASE + 19);
}

int dos_copycon_input(Session* s, char* line) {
    DosCopyCon* c = s ? static_cast<DosCopyCon*>(s->app_data) : nullptr;
    if (!c || s->kind != KD_CPCN) return KD_CMD;
    Out* os = sess_out(s);
    dos_mode_prompted_clear();
    if (line[0] == 1) {
        txt_printf(os, TXT_ABORTED);
    } else if (line[0] == 26 || strcasecmp(line, "/EX") == 0) {
        bool written = copycon_write(c);
        if (!written) txt_printf(os, TXT_ERROR);
        txt_printf_colour(os, DONE_COLOUR, DOS_TEXT_BASE + 16, written ? 1 : 0);
    } else {
        size_t n = std::strlen(line);
        if (!mbuf_enqueue_copy(&c->lines, line, static_cast<int>(n) + 1))
            txt_printf(os, TXT_NO_MEMORY);
        return KD_CPCN;
    }
    return back_to_shell(s);
}

void dos_more_start(CmdCtx& ctx, const char* path) {
    Out* os = ctx.out;
    Session* s = ctx.caller;
    if (!s) return;
    PlatFileInfo info{};
    if (plat_file_info(path, &info) != 0 || !info.regular) {
        txt_printf(os, DOS_TEXT_BASE + 3);
        return;
    }
    DosMore* m = mem_new<DosMore>();
    if (!m) {
        txt_printf(os, TXT_NO_MEMORY);
        return;
    }
    std::snprintf(m->path, sizeof m->path, "%s", path);
    sess_app_end(s);
    s->app_data = m;
    s->kind = KD_MORE;
    dos_more_page(s, nullptr);
}

int dos_more_page(Session* s, char* line) {
    DosMore* m = s ? static_cast<DosMore*>(s->app_data) : nullptr;
    if (!m || s->kind != KD_MORE) return KD_CMD;
    Out* os = sess_out(s);
    dos_mode_prompted_clear();
    if (line && (line[0] == 'q' || line[0] == 'Q')) return back_to_shell(s);
    bool gone = false;
    if (show_page(os, m, &gone)) {
        txt_printf(os, DOS_TEXT_BASE + 20);
        return KD_MORE;
    }
    if (gone) txt_printf(os, DOS_TEXT_BASE + 3);
    s->kind = static_cast<uint8_t>(back_to_shell(s));
    return KD_CMD;
}

void dos_head_tail(CmdCtx& ctx, const char* base, int argc, char** argv) {
    bool head = argv[0][0] == 'h' || argv[0][0] == 'H';
    int n = HEAD_DEFAULT, first = 1;
    if (argc > 1 && util_is_number(argv[1])) {
        long v = std::strtol(argv[1], nullptr, 10);
        n = v > HEAD_MAX ? HEAD_MAX : v < 1 ? 1 : static_cast<int>(v);
        first = 2;
    }
    if (first >= argc) {
        txt_printf(ctx.out, TXT_SYNTAX, ctx.row && ctx.row->syntax ? ctx.row->syntax : "");
        return;
    }
    char path[DOS_PATH_SIZE];
    if (!dos_resolve_words(ctx.out, base, first, argc, argv, path, sizeof path)) return;
    PlatFileInfo info{};
    FILE* f = plat_file_info(path, &info) == 0 && info.regular ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        txt_printf(ctx.out, DOS_TEXT_BASE + 3);
        return;
    }
    int ch;
    if (head) {
        int ends = 0;
        while (ends < n && (ch = std::fgetc(f)) != EOF) {
            if (ch == '\n') ends++;
            show_char(ctx.out, ch);
        }
    } else {
        long long ends = 0;
        while ((ch = std::fgetc(f)) != EOF)
            ends += ch == '\n';
        long long skip = ends > n ? ends - n : 0;
        std::rewind(f);
        while (skip > 0 && (ch = std::fgetc(f)) != EOF)
            skip -= ch == '\n';
        while ((ch = std::fgetc(f)) != EOF)
            show_char(ctx.out, ch);
        out_putc(ctx.out, '\r');
    }
    std::fclose(f);
}
