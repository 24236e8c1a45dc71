// The workers behind the file-shell commands, over a base directory, so the
// FTP and NFTP clients' local commands run the same code: listing, delete,
// directories, typing a file, and the copy, rename and move engine.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "base/command.h"
#include "files/dos.h"
#include "files/dos_texts.h"
#include "platform/platform.h"

namespace {
constexpr int COLOUR_DONE = 14;
constexpr int COPY_BLOCK = 16384;

// A target name part from the pattern part; an extension left as a bare
// "." (a source without one) is none.
void fill_part(const char* source, const char* pattern, char* out, size_t size, bool ext) {
    dos_wild_apply(source, pattern, out, size);
    if (ext && std::strcmp(out, ".") == 0) out[0] = 0;
}

bool same_file(const char* a, const char* b) {
    return std::strcmp(a, b) == 0 || plat_same_file(a, b);
}

// Copies every byte of in to out: 0, DOS_COPY_READ or DOS_COPY_WRITE.
int copy_bytes(FILE* in, FILE* out) {
    static char block[COPY_BLOCK];
    for (;;) {
        size_t n = std::fread(block, 1, sizeof block, in);
        if (n > 0 && std::fwrite(block, 1, n, out) != n) return DOS_COPY_WRITE;
        if (n < sizeof block) return std::ferror(in) ? DOS_COPY_READ : 0;
    }
}
} // namespace

bool dos_resolve_words(Out* os, const char* base, int first, int argc, char** argv, char* out,
                       size_t size) {
    char joined[CMD_LINE_MAX];
    joined[0] = 0;
    if (first < argc) cmd_join_words(joined, sizeof joined, first, argc, argv);
    char* text = joined;
    util_unquote(&text);
    int rc = dos_full_path(out, size, base, text);
    if (rc == DOS_PATH_DRIVE) {
        txt_printf(os, DOS_TEXT_BASE + 1);
        return false;
    }
    if (rc != DOS_PATH_OK) {
        txt_printf(os, TXT_ARGUMENT_LENGTH);
        return false;
    }
    return true;
}

namespace {
// A directory being listed: its entries, the next to show, and what the
// summary after the last one needs.
struct DirListing {
    DosList list;
    int next;
    int files, dirs;
    char dir[DOS_PATH_SIZE];
};

// Lines of entries until about `bytes` are written; the summary after the
// last.
bool dir_listing_step(Out* os, void* state, int bytes) {
    DirListing* l = static_cast<DirListing*>(state);
    for (int written = 0; l->next < l->list.count && written < bytes; l->next++) {
        const DosEntry& e = l->list.entries[l->next];
        char size_field[24];
        if (e.dir) {
            std::snprintf(size_field, sizeof size_field, "<DIR>         ");
            l->dirs++;
        } else {
            std::snprintf(size_field, sizeof size_field, "      %8lld", e.size);
            l->files++;
        }
        struct tm t {};
        plat_localtime(e.mtime, &t);
        char line[DOS_PATH_SIZE + 64];
        int n =
            std::snprintf(line, sizeof line, "%2d/%.2d/%.2d %.2d:%.2d %s  %s\r", t.tm_mday,
                          t.tm_mon + 1, t.tm_year % 100, t.tm_hour, t.tm_min, size_field, e.name);
        out_puts(os, line);
        written += n > 0 ? n : 0;
    }
    if (l->next < l->list.count) return true;
    if (l->list.count <= 0)
        txt_printf(os, DOS_TEXT_BASE + 11);
    else
        txt_printf(os, DOS_TEXT_BASE + 12, l->files, static_cast<unsigned long>(l->list.total),
                   l->dirs, static_cast<unsigned long>(dos_free_kb(l->dir)));
    return false;
}

void dir_listing_done(void* state) {
    DirListing* l = static_cast<DirListing*>(state);
    dos_list_free(&l->list);
    mem_free(l);
}
} // namespace

void dos_dir(Out* os, const char* base, int argc, char** argv) {
    char path[DOS_PATH_SIZE];
    if (!dos_resolve_words(os, base, 1, argc, argv, path, sizeof path)) return;
    DosParts p{};
    if (dos_is_dir(path)) {
        std::snprintf(p.dir, sizeof p.dir, "%s", path);
    } else {
        dos_split_path(path, &p);
    }
    if (!p.name[0]) std::strcpy(p.name, "*");
    if (!p.ext[0]) std::strcpy(p.ext, ".*");
    char pattern[DOS_PATH_SIZE];
    if (!dos_make_path(pattern, sizeof pattern, p.dir, p.name, p.ext)) {
        txt_printf(os, TXT_ARGUMENT_LENGTH);
        return;
    }
    DirListing* l = mem_new<DirListing>();
    if (!l) {
        txt_printf(os, TXT_NO_MEMORY);
        return;
    }
    txt_printf(os, DOS_TEXT_BASE + 10, pattern);
    *l = DirListing{};
    l->list = dos_list(pattern, true);
    std::snprintf(l->dir, sizeof l->dir, "%s", p.dir);
    // A long listing goes out as the connection takes it.
    out_feed(os, OutFeed{dir_listing_step, dir_listing_done, l});
}

int dos_delete_files(Out* os, const char* pattern) {
    DosParts p{};
    dos_split_path(pattern, &p);
    DosList list = dos_list(pattern, false);
    int count = 0;
    for (int i = 0; i < list.count; i++) {
        char path[DOS_PATH_SIZE + 256];
        std::snprintf(path, sizeof path, "%s%s", p.dir, list.entries[i].name);
        if (plat_remove_file(path) != 0) continue;
        out_printf(os, "%s\r", path);
        count++;
    }
    dos_list_free(&list);
    return count;
}

void dos_del(Out* os, const char* base, int argc, char** argv) {
    if (argc < 2) return;
    char path[DOS_PATH_SIZE];
    if (!dos_resolve_words(os, base, 1, argc, argv, path, sizeof path)) return;
    int n = dos_delete_files(os, path);
    txt_printf_colour(os, COLOUR_DONE, DOS_TEXT_BASE + 17, n);
}

namespace {
// MD and RD: "Ok", or the system's reason without a line end.
void dir_op(Out* os, const char* base, int argc, char** argv, int (*op)(const char*)) {
    char path[DOS_PATH_SIZE];
    if (argc < 2 || !dos_resolve_words(os, base, 1, argc, argv, path, sizeof path)) return;
    int rc = op(path);
    if (rc == 0)
        out_puts(os, "Ok\r");
    else
        out_puts(os, plat_error_text(-rc));
}
} // namespace

void dos_mkdir(Out* os, const char* base, int argc, char** argv) {
    dir_op(os, base, argc, argv, plat_make_dir);
}

void dos_rmdir(Out* os, const char* base, int argc, char** argv) {
    dir_op(os, base, argc, argv, plat_remove_dir);
}

void dos_type(Out* os, const char* base, int argc, char** argv) {
    char path[DOS_PATH_SIZE];
    if (argc < 2 || !dos_resolve_words(os, base, 1, argc, argv, path, sizeof path)) return;
    PlatFileInfo info{};
    if (plat_file_info(path, &info) != 0 || !info.regular || out_type_file(os, path) < 0)
        txt_printf(os, DOS_TEXT_BASE + 3);
}

void dos_ren(Out* os, const char* base, int argc, char** argv) {
    if (argc < 3) return;
    char from[DOS_PATH_SIZE], to[DOS_PATH_SIZE];
    if (!dos_resolve_words(os, base, 1, 2, argv, from, sizeof from) ||
        !dos_resolve_words(os, base, 2, 3, argv, to, sizeof to))
        return;
    out_printf(os, "[%s] -> [%s]\r", from, to);
    txt_printf(os, DOS_TEXT_BASE + 14, dos_transfer_files(os, from, to, DOS_RENAME));
}

int dos_rename(Out* os, const char* from, const char* to) {
    int rc = plat_rename_noreplace(from, to);
    if (rc == 0) return 0;
    switch (-rc) {
    case ENOENT:
    case ENOTDIR:
        txt_printf(os, DOS_TEXT_BASE + 2);
        break;
    case EEXIST:
    case ENOTEMPTY:
    case EACCES:
    case EPERM:
        txt_printf(os, DOS_TEXT_BASE + 4);
        break;
    default:
        out_putc(os, '\r');
        txt_printf(os, TXT_ERROR_CODE, -rc);
        break;
    }
    return -1;
}

int dos_copy_file(Out* os, const char* source, const char* target, bool append) {
    PlatFileInfo info{};
    FILE* in = plat_fopen_regular(source, &info);
    if (!in) return DOS_COPY_SOURCE;
    if (dos_free_kb(target) < static_cast<unsigned long long>(info.size >> 10)) {
        std::fclose(in);
        txt_printf(os, DOS_TEXT_BASE + 6);
        return DOS_COPY_SOURCE;
    }
    // Only a target this run made is appended to (it may grow); a fresh
    // target is written beside itself and put in place whole.
    char temp[DOS_PATH_SIZE + 16];
    FILE* out = append ? std::fopen(target, "ab") : plat_temp_beside(target, temp, sizeof temp);
    const char* written = append ? target : temp;
    if (!out) {
        std::fclose(in);
        return DOS_COPY_TARGET;
    }
    int rc = copy_bytes(in, out);
    if (std::fclose(out) != 0 && rc == 0) rc = DOS_COPY_WRITE;
    std::fclose(in);
    if (rc == 0 && !append && plat_rename_replace(temp, target) != 0) rc = DOS_COPY_TARGET;
    if (rc < 0) plat_remove_file(written);
    return rc;
}

namespace {
// A move across file systems: a copy that is only kept when complete, then
// the source removed.
int move_by_copy(Out* os, const char* from, const char* to) {
    if (plat_file_exists(to)) {
        txt_printf(os, DOS_TEXT_BASE + 4);
        return -1;
    }
    if (dos_copy_file(os, from, to, false) != 0) return -1;
    plat_remove_file(from);
    return 0;
}

int do_one(Out* os, int kind, const char* from, const char* to, bool append) {
    if (kind == DOS_COPY) return dos_copy_file(os, from, to, append) == 0 ? 0 : -1;
    if (kind == DOS_MOVE) {
        int rc = plat_rename_noreplace(from, to);
        if (rc == -EXDEV) return move_by_copy(os, from, to);
        if (rc == 0) return 0;
    }
    return dos_rename(os, from, to);
}
} // namespace

int dos_transfer_files(Out* os, const char* source, const char* target, int kind) {
    DosParts sp{}, tp{};
    int sflags = dos_split_path(source, &sp);
    int tflags = dos_split_path(target, &tp);
    if (kind == DOS_RENAME && !(tflags & DOS_HAS_DIR))
        std::snprintf(tp.dir, sizeof tp.dir, "%s", sp.dir);
    DosList list = dos_list(source, false);
    int done = 0;
    for (int i = 0; i < list.count; i++) {
        const DosEntry& e = list.entries[i];
        DosParts fp{};
        dos_split_path(e.name, &fp);
        char name[DOS_PATH_SIZE], ext[DOS_PATH_SIZE];
        fill_part(fp.name, tp.name, name, sizeof name, false);
        fill_part(fp.ext, tp.ext, ext, sizeof ext, true);
        char from[DOS_PATH_SIZE + 256], to[DOS_PATH_SIZE];
        std::snprintf(from, sizeof from, "%s%s", sp.dir, e.name);
        if (!dos_make_path(to, sizeof to, tp.dir, name, ext)) {
            txt_printf(os, TXT_ARGUMENT_LENGTH);
            break;
        }
        if (sflags & DOS_WILD) out_printf(os, "\r%s", e.name);
        if (same_file(from, to)) {
            txt_printf(os, DOS_TEXT_BASE + 7);
            break;
        }
        // Later files of a wildcard source into one named target are
        // joined behind the first.
        bool append = kind == DOS_COPY && done > 0 && (sflags & DOS_WILD) && !(tflags & DOS_WILD);
        if (do_one(os, kind, from, to, append) < 0) break;
        done++;
    }
    if (list.count <= 0) txt_printf(os, DOS_TEXT_BASE + 3);
    dos_list_free(&list);
    return done;
}
