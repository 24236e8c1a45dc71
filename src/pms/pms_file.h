// Files of the mailbox: everything lives in the directory "PMS" under the
// working directory. Message files are named by their number in five digits;
// the sysop's files (PMS.CFG, DISTRIB.SYS, FWD.SYS ...) are found whatever
// case their names were written in. Lines read from any of them lose their
// trailing CR, so files edited on other systems read the same. Files the
// mailbox rewrites go through a temporary file and a rename, so a crash or a
// full disk leaves the old file whole.
#pragma once
#include <cstddef>
#include <cstdio>

constexpr const char* PMS_DIR = "PMS";
// Longest path the mailbox builds ("PMS/" and a file name).
constexpr int PMS_PATH_MAX = 300;

// "PMS/name" into buffer (size bytes); returns buffer.
char* pms_path(char* buffer, size_t size, const char* name);
// The path of a sysop file in the PMS directory, its name matched without
// regard to case; when no such file exists the name as given (so that an
// open fails and a create makes it in the given case). Returns buffer.
char* pms_sysfile_path(char* buffer, size_t size, const char* name);
// Opens a file of the PMS directory ("PMS/name") with a stdio mode; null on
// failure. Sysop files are looked up without regard to case.
FILE* pms_fopen(const char* name, const char* mode);
FILE* pms_sysfile_open(const char* name);
void pms_unlink(const char* name);
bool pms_file_exists(const char* name);

// Reads the next line (at most size - 1 bytes) and removes its line end: a
// LF and a CR before it, or a lone CR at the end. Null at the end of the
// file. A line longer than the buffer arrives in pieces; *cut (when given)
// tells whether this piece ended without its line end.
char* pms_read_line(char* buffer, int size, FILE* f, bool* cut = nullptr);
// The same, skipping lines that begin with ';' or '#' (sysop files).
char* pms_read_conf_line(char* buffer, int size, FILE* f);

// A file written anew: lines go to "PMS/name.tmp"; commit renames it over
// the file (0), or removes the temporary file and leaves the old one when
// anything failed (-1). A rewrite that is never committed is removed by
// abort.
struct PmsRewrite {
    FILE* f;
    bool failed;
    char tmp[PMS_PATH_MAX + 8];
    char path[PMS_PATH_MAX];
};
// 0, or -1 (logged) when the temporary file cannot be made.
int pms_rewrite_begin(PmsRewrite* w, const char* name);
int pms_rewrite_commit(PmsRewrite* w);
void pms_rewrite_abort(PmsRewrite* w);
// printf into the rewrite; a failed write marks it failed.
void pms_rewrite_printf(PmsRewrite* w, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void pms_rewrite_write(PmsRewrite* w, const void* data, size_t length);
