// Directory listings: the entries of a directory that match a wildcard
// pattern, sorted by name, either as a growing list (DirList) or in a fixed
// array of at most DIR_SCAN_MAX records in the caller's buffer (DirScan),
// and the two printers that show the names four to a line.
#pragma once
#include <cstdint>

#include "base/list.h"

struct Out;

constexpr uint8_t DIR_FLAG_DIR = 0x10; // the entry is a directory
constexpr int DIR_SCAN_MAX = 1000;
// Longest pattern (directory and name pattern) and longest entry name.
constexpr int DIR_PATTERN_MAX = 255;
constexpr int DIR_NAME_MAX = 255;
// Longest directory plus name whose status is read.
constexpr int DIR_PATH_MAX = 299;

struct DirEntry {
    ListNode links;
    const char* name; // the inline name behind the record
    uint8_t flags;
    uint32_t size;
    int32_t year;
    uint8_t month, day, hour, minute;
};

struct DirList {
    int32_t count;
    uint32_t total; // sum of the sizes in bytes
    DirEntry* entries;
};

struct DirScanEntry {
    char name[DIR_NAME_MAX + 1];
    uint8_t flags;
    uint32_t size;
    int32_t year;
    uint8_t month, day, hour, minute;
};

struct DirScan {
    int32_t count;
    uint32_t total;
    DirScanEntry entries[DIR_SCAN_MAX];
};

// "DIR/pattern" (backslashes count as slashes; without any slash the whole
// text is the directory and every name matches). Entries beginning with '.'
// are never listed; directories only with DIR_FLAG_DIR in flags. Null when
// the pattern is longer than DIR_PATTERN_MAX, the directory cannot be read
// or no memory is left for the list; running out of memory for an entry
// ends the list early.
DirList* dir_open(const char* pattern, int flags);
void dir_close(DirList* list);
// The same selection into the caller's buffer, at most DIR_SCAN_MAX
// records sorted by name: the count (0 also for an unreadable directory or
// a refused pattern).
int dir_scan(const char* pattern, DirScan* buffer, int flags);
// 0 when some file in the directory ends with "." and the extension (case
// counts); -1 when none does or the directory cannot be read.
int dir_has_ext(const char* directory, const char* extension);
// The names without their last extension, "%-19s" four to a line, each line
// begun with two blanks, a CR after every fourth and one at the end.
void dir_print_names(Out* os, const DirList* list);
void dir_print_scan_names(Out* os, const DirScan* buffer);
// Byte order of the names (strcmp), for the sorted insert.
int dir_compare_names(const void* a, const void* b);
