// What uploads may take: a user's quota in their own folder (FTPQUOTA) and
// the free disk that no upload fills (DISKRESERVE).
#pragma once
#include <cstdint>

// Bytes of the files under a real folder, its sub-folders included (at
// most a few levels deep and so many entries: enough for a user's area),
// from a walk of the folder.
uint64_t files_folder_bytes(const char* folder);
// The same, kept between calls for the areas used last: the kernel tells
// of every change in their folders, whoever makes it, so only what changed
// is looked at again. An area it cannot keep (no notices to be had, too
// many folders or entries, links, a network file system) is walked.
uint64_t files_area_bytes(const char* folder);
// Walks made so far, and forgetting every area kept (for tests).
uint32_t files_folder_walks();
void files_area_cache_reset();
// Bytes a user may still store in their own folder (real path): -1 when
// there is no limit (FTPQUOTA 0, or a sysop). `replaced` is what a file to
// be replaced holds now: it goes when the new one is in place.
int64_t files_quota_left(const char* folder, bool sysop, uint64_t replaced);
// Whether `more` bytes may still be written on the file system of path
// while DISKRESERVE stays free.
bool files_disk_room(const char* path, uint64_t more);
// Upload bytes one session takes in one pass of the session machine, so
// that one fast uploader never holds up the others.
constexpr int FILES_UPLOAD_PER_PASS = 256 * 1024;
