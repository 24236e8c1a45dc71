// The path model of the file shell and of file transfer: paths use "/"
// only (a backslash typed by a user is taken as one), there are no drives,
// and a typed path is resolved against a current directory. Also the
// wildcard rules of the file shell, directory listings with 64-bit sizes,
// and the helpers every command needs (same-file test, free space).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

// Longest path the shell and the servers keep (and the NUL).
constexpr int DOS_PATH_MAX = 259;
constexpr int DOS_PATH_SIZE = DOS_PATH_MAX + 1;
// A path as the file system resolves it may be longer than one typed.
constexpr int DOS_REAL_PATH_SIZE = 4096;

// dos_split_path flags.
constexpr int DOS_WILD = 1, DOS_HAS_EXT = 2, DOS_HAS_NAME = 4, DOS_HAS_DIR = 8;

struct DosParts {
    char dir[DOS_PATH_SIZE];  // up to and including the last "/"
    char name[DOS_PATH_SIZE]; // up to the last "."
    char ext[DOS_PATH_SIZE];  // from the last "." on, the dot included
};

// Splits a path; a name that begins with its only dot is all extension.
// The flags above.
int dos_split_path(const char* path, DosParts* parts);
// The name and extension of a split path together; false (out empty)
// when they do not fit.
bool dos_base_name(const DosParts& parts, char* out, size_t size);
// Joins the non-empty parts: the directory (a "/" added when missing), the
// name, the extension (a "." put in front when missing). False when the
// result does not fit.
bool dos_make_path(char* out, size_t size, const char* dir, const char* name, const char* ext);
// A target name from a wildcard pattern: each "?" takes the source's
// character at the same place; at the first "*" the rest of the source
// name is taken.
void dos_wild_apply(const char* source, const char* pattern, char* out, size_t size);

// dos_full_path results.
constexpr int DOS_PATH_OK = 0, DOS_PATH_DRIVE = -1, DOS_PATH_LONG = -2;
// Resolves a typed path against the directory dir: "/x" is absolute; ".."
// or "../" at the start climbs one level; leading "./" and "../" are then
// skipped (a name that merely begins with a dot is a name); the rest is
// appended. DOS_PATH_DRIVE for a typed drive ("X:..."), DOS_PATH_LONG when
// the result would not fit in size; out is then empty.
int dos_full_path(char* out, size_t size, const char* dir, const char* typed);
// An absolute path made canonical: "." and ".." components and repeated
// slashes removed, without following links ("/.." is "/"). False when it
// is not absolute or does not fit.
bool dos_canonical(const char* path, char* out, size_t size);
// True when path is dir itself or lies under it (both canonical).
bool dos_path_inside(const char* path, const char* dir);
// The same test where the file system takes the paths: links followed,
// so a link inside dir that leads elsewhere does not count as inside.
bool dos_really_inside(const char* path, const char* dir);
// True when the path names an existing directory (never with wildcards).
bool dos_is_dir(const char* path);
// True when the text begins with a letter and a colon.
bool dos_has_drive(const char* path);
// True when the word names the sysop password file (all capitals or all
// lower case).
bool dos_is_protected(const char* word);
// The process's working directory, null when it cannot be read.
char* dos_getcwd(char* buffer, size_t size);
// Whether a path holds "*" or "?".
bool dos_has_wild(const char* path);

// The wildcard rule of the shell and the servers: "*" and "?" without
// regard to case; a pattern ending in ".*" also matches names without an
// extension ("*.*" is every name).
bool dos_name_match(const char* pattern, const char* name);

// Free kilobytes of the file system a path lies on (its nearest existing
// directory), 0 when unknown.
unsigned long long dos_free_kb(const char* path);

// One entry of a listing.
struct DosEntry {
    char name[256];
    bool dir;
    long long size;
    time_t mtime;
};
// The entries of a directory pattern ("dir/namepattern"), sorted by name;
// names beginning with "." are never listed, directories only when wanted.
// Owned by the caller: dos_list_free. count is -1 when the directory cannot
// be read.
struct DosList {
    int count;
    long long total;
    DosEntry* entries;
};
DosList dos_list(const char* pattern, bool with_dirs);
void dos_list_free(DosList* list);
