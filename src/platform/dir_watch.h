// Notices of changes in folders (inotify): a watched folder reports what
// happens to its entries and to itself. The kernel queues a notice within
// the system call that makes the change, whoever makes it, so a reader that
// empties the queue after a change has always seen it. The queue is read
// without waiting.
#pragma once

#include <cstdint>

enum PlatWatchKind : uint8_t {
    // An entry that is not a folder was created, written, cut, changed
    // (mode, times, links), closed after writing, removed, or moved in or
    // out of the folder: its name is given.
    PLAT_WATCH_ENTRY,
    // The same for an entry that is a folder, or the watched folder's own
    // mode or times changed (no name).
    PLAT_WATCH_FOLDER,
    // The watched folder was removed or moved, or its watch ended (removed,
    // file system unmounted): no more notices come from it.
    PLAT_WATCH_GONE,
    // The kernel's queue overflowed and notices were lost (no watch).
    PLAT_WATCH_LOST,
};

struct PlatWatchNotice {
    int watch; // as add() returned it; -1 with PLAT_WATCH_LOST
    PlatWatchKind kind;
    const char* name; // the entry's name in the folder, "" when none
};

// One queue of notices and its watches, closed with the object.
class PlatDirWatch {
  public:
    PlatDirWatch() = default;
    ~PlatDirWatch();
    PlatDirWatch(const PlatDirWatch&) = delete;
    PlatDirWatch& operator=(const PlatDirWatch&) = delete;

    // False when the system offers no notices (or too many are open).
    bool open();
    bool is_open() const { return fd_ >= 0; }
    // Ends every watch and drops what is queued.
    void close();
    // Watches a folder (a link leading to one is followed): the watch's
    // number (>= 0), or -1 (not a folder, not readable, the system's limit
    // of watches reached). A folder watched already gives its number again.
    int add(const char* dir);
    // Ends a watch: a PLAT_WATCH_GONE notice for it follows.
    void remove(int watch);
    // Hands fn each notice queued, at most max: their number, or -1 when
    // more than max were waiting or the queue cannot be read (notices were
    // then missed: close() and start afresh).
    int read(void (*fn)(const PlatWatchNotice& notice, void* ctx), void* ctx, int max);

  private:
    int fd_ = -1;
    int watches_ = 0; // added and not removed, for the test limit
};

// True when every change to the files under path is made by this machine's
// kernel (a local disk or memory file system), so that notices tell of all
// of them; false for a network or user-space file system, or when unknown.
bool plat_dir_watch_sees_all(const char* path);

// For tests: behave as a system that allows `watches` watches at once (0:
// offers no notices at all); -1 goes back to what the system allows.
void plat_dir_watch_test_limit(int watches);
