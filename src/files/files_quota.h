// What uploads may take: a user's quota in their own folder (FTPQUOTA) and
// the free disk that no upload fills (DISKRESERVE).
#pragma once
#include <cstdint>

// Bytes of the files under a real folder, its sub-folders included at any
// depth, from a walk of the folder; a folder with more entries than the
// walk reads (20,000: plenty for a user's area), or with a folder inside
// it cannot read (further down than a path reaches), holds UINT64_MAX, as
// much as any quota. A symbolic link counts nothing, wherever it leads: only
// what lies inside the folder is the user's.
uint64_t files_folder_bytes(const char* folder);
// The same, kept between calls for the areas used last: the kernel tells
// of every change in their folders, whoever makes it, so only what changed
// is looked at again; a file with another name and an upload in progress
// are looked at at every call, since not every change to them is told.
// A name made outside the area later for one of its files is not told at
// all: a kept total is trusted for a minute, then walked again. An area
// it cannot keep
// (no notices to be had, too many folders or entries, a network file
// system) is walked, and *walked (when given) says so.
uint64_t files_area_bytes(const char* folder, bool* walked = nullptr);
// Walks made so far, forgetting every area kept, and how long a kept
// total is trusted (-1: as built) (for tests).
uint32_t files_folder_walks();
void files_area_cache_reset();
void files_area_trust_test(int32_t ms);
// Bytes a user may still store in their own folder (real path): -1 when
// there is no limit (FTPQUOTA 0, or a sysop). `replaced` is what a file to
// be replaced holds now: it goes when the new one is in place. Uploads in
// progress into the folder count as far as they are written.
int64_t files_quota_left(const char* folder, bool sysop, uint64_t replaced, bool* walked = nullptr);
// What an upload in progress may still add to a user's folder. Before
// each block the folder is asked again, so that uploads of the same user
// in other sessions, which lie in it too, count as they grow; a folder
// that takes a walk to count is asked again only every FILES_QUOTA_STEP.
constexpr uint64_t FILES_QUOTA_STEP = 1024 * 1024;
struct FilesAllowance {
    int64_t left;      // when last asked; -1 without a limit
    uint64_t replaced; // what the file replaced holds
    uint64_t since;    // bytes taken since
    bool walked;
};
// Starts an upload's allowance: false when nothing at all may be stored.
bool files_allowance_start(FilesAllowance* a, const char* folder, bool sysop, uint64_t replaced);
// Whether n more bytes may be written to the upload now (what it wrote so
// far has reached the file).
bool files_allowance_take(FilesAllowance* a, const char* folder, uint64_t n);
// Whether `more` bytes may still be written on the file system of path
// while DISKRESERVE stays free.
bool files_disk_room(const char* path, uint64_t more);
// Upload bytes one session takes in one pass of the session machine, so
// that one fast uploader never holds up the others.
constexpr int FILES_UPLOAD_PER_PASS = 256 * 1024;
