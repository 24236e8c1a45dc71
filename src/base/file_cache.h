// A small text file the node consults often (on every web request) but the
// sysop changes rarely: it is looked at once per moment the caller names
// (a pass of the session service), read again only when the file its name
// reaches has changed, and handed out from memory.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

struct CachedFile {
    const char* name; // a file of the working folder
    bool ramdisk;     // an "R:" copy of it is preferred, as util_fopen_ramdisk_read does
    // What was found the last time it was looked at.
    bool looked;
    uint32_t moment;
    bool exists;
    bool from_ramdisk;
    PlatFileInfo info;
    char* text;
    size_t length;
    uint32_t reads; // times the file was read from disk
};

inline CachedFile cached_file(const char* name, bool ramdisk) {
    CachedFile c{};
    c.name = name;
    c.ramdisk = ramdisk;
    return c;
}

// The file's text to read like the file itself (fclose it when done), or
// null when it does not exist or is empty. moment: looked at again on disk
// only when it differs from the last call's.
FILE* cached_file_open(CachedFile* c, uint32_t moment);
// Forgets what was read (the memory too): the next open reads afresh.
void cached_file_drop(CachedFile* c);
