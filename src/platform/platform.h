// The operating-system layer: clocks, waiting, signals, files and sockets as
// the rest of the node needs them. Nothing outside src/platform calls POSIX
// time, signal or file-system services directly for these jobs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// ---- clocks (clock.cpp) ----
// Millisecond tick count from the monotonic clock. It is a 32-bit count that
// wraps; timer arithmetic relies on unsigned differences.
uint32_t plat_tick_ms();
// Microseconds of the real monotonic clock, never scaled: for measuring
// what the node's own work costs.
int64_t plat_monotonic_us();
// Wall-clock time in seconds and microseconds.
time_t plat_time_now();
void plat_time_of_day(int64_t* sec, int32_t* usec);
// Local time of t (thread-unsafe static buffer is never used).
void plat_localtime(time_t t, struct tm* out);
void plat_gmtime(time_t t, struct tm* out);
// Time-zone bias in minutes (UTC = local + bias), as the node's reports use it.
int plat_tz_bias_minutes();
// The local zone's standard offset in seconds west of UTC, and whether the
// zone has a daylight-saving rule at all (tzset()).
void plat_tz_standard(long* west_seconds, int* has_dst);
// Tests run the node on a scaled clock: QNWIN_CLOCK_RATE=N makes the tick and
// the wall clock run N times faster than real time, QNWIN_CLOCK_START=epoch
// sets the wall clock at process start, QNWIN_CLOCK_ORIGIN=epoch instead has
// the scaled clock read that epoch at that real moment (nodes started at
// different moments keep one time). Read once, at the first clock call.
double plat_clock_rate();

// ---- waiting (wait.cpp) ----
// Sleep up to ms milliseconds (us microseconds), returning early when a
// watched descriptor becomes readable; the number of descriptors the wait
// found ready. A descriptor that only reports a hang-up ends the wait only
// when it is a socket, and sits out the next 50 ms, so a line without its
// far end cannot make the loop spin.
int plat_wait(int ms);
int plat_wait_us(int64_t us);
// Descriptors the wait covers; any number of them. The tag is the owner's
// number for the descriptor, handed back for every ready one.
void plat_watch_fd(int fd);
void plat_watch_fd_tag(int fd, uint32_t tag);
// The same for a descriptor the caller knows to be a socket (one call less
// for every connection accepted).
void plat_watch_socket_tag(int fd, uint32_t tag);
void plat_unwatch_fd(int fd);
// For a descriptor the caller closes next, opened close-on-exec and never
// duplicated: the close takes it out of the wait's set, so this makes no
// system call. (A child still between its fork and its exec keeps it in the
// set until the exec; the wait ignores what it reports.)
void plat_unwatch_closing(int fd);
// While on, a watched descriptor's room for output also ends the wait (and
// counts as ready): for a writer whose output is held back by a full
// socket.
void plat_watch_fd_output(int fd, bool on);
int plat_watched_count();
// Whether the latest wait found the descriptor ready (readable, closed or
// failed). A descriptor the wait has not seen yet (just watched, or not
// watched at all) counts as ready: its owner asks it directly.
bool plat_fd_ready(int fd);
// Which wait the latest was: it changes with every wait.
uint32_t plat_wait_number();
// The tags of the descriptors the latest wait found ready.
int plat_ready_count();
uint32_t plat_ready_tag(int index);
// Lifts the soft limit on open descriptors to the hard one: the session
// pool, not a default of 1024, limits how many connections the node holds.
void plat_fd_limit_raise();
void plat_sleep_ms(int ms); // unconditional sleep

// ---- the host's addresses (host_addrs.cpp) ----
// Whether addr (IPv4, host order) is one of this machine's own addresses.
// The list is read once and again only after the kernel has told of a
// change, so an answer costs one system call that finds nothing waiting.
bool plat_is_host_addr(uint32_t addr);
// For tests: times the list was read from the kernel; and forgetting the
// list and the subscription (a process that moved to another network
// namespace must ask anew).
int plat_host_addr_reads();
void plat_host_addrs_forget();

// ---- signals and process (process.cpp) ----
// With an interactive console SIGINT sets g_sigint_flag (the exit dialog);
// otherwise SIGINT, and SIGTERM always, set g_sigterm_flag: an orderly end.
// SIGPIPE is ignored.
void plat_signals_install(bool interactive);
extern volatile unsigned char g_sigint_flag;
extern volatile unsigned char g_sigterm_flag;
bool plat_stdin_is_tty();
bool plat_stdout_is_tty();
int plat_getchar_wait(); // waits for one character on standard input, -1 at its end
int plat_key_poll();     // one character when standard input has one, else -1
// Marks every open descriptor above 2 close-on-exec, then replaces the
// process image. Returns only on failure.
// A program name without "/" is looked up in the working directory.
int plat_exec_self(const char* program);
int plat_cloexec_all(); // number of descriptors marked, -1 on error
bool plat_is_executable(const char* path);
// An environment variable's value, null when unset.
const char* plat_env(const char* name);

// ---- memory (memory.cpp) ----
// A zero-filled block of its own pages for a large table read at random,
// starting on a huge page boundary and asking for huge pages: a table of
// many megabytes in small pages misses the address translation cache on
// almost every read. Null when the system gives no memory. Freed with
// plat_table_free and the same size; the pages go back to the system.
constexpr size_t PLAT_HUGE_PAGE = 2u << 20;
void* plat_table_alloc(size_t size);
void plat_table_free(void* p, size_t size);
// The heap keeps what is freed, up to a few megabytes, for the next
// allocations instead of giving it back to the system at once.
void plat_heap_keep();
// The most the heap is made to keep by plat_heap_keep_at_least.
constexpr size_t PLAT_HEAP_KEEP_MAX = 64u << 20;
// The heap keeps at least what `blocks` blocks of `bytes` in all take once
// they are freed (up to PLAT_HEAP_KEEP_MAX; never less than before): a
// reader that loads a text of so many megabytes, frees it at its end and
// loads it again at the next reading no longer has the system take the
// memory back and give it again a zeroed page at a time.
void plat_heap_keep_at_least(size_t bytes, size_t blocks);

// ---- random bytes (random.cpp) ----
// Fills the buffer from the system's random generator: true when all of it
// was filled.
bool plat_random_bytes(void* out, size_t size);

// ---- child processes (child.cpp) ----
// Runs command under /bin/sh in a new process group, standard input from
// /dev/null, standard output and error into a pipe whose non-blocking read
// end goes to *out_fd. The child's pid, or a negative errno.
int plat_child_spawn_shell(const char* command, int* out_fd);
// Bytes read (> 0), 0 at the end of the output, -1 when none are waiting.
int plat_child_read(int fd, void* buffer, int size);
void plat_child_close(int fd);
// 1 when the child has ended (its exit code, or 128 + signal, in *exit_code),
// 0 while it runs.
int plat_child_reap(int pid, int* exit_code);
// Kills the child's whole process group and reaps the child.
void plat_child_kill(int pid);

// ---- files (fs.cpp) ----
// Path as the node writes it ("MAIL\SMTP.CFG") turned into a host path.
void plat_path(char* out, size_t size, const char* in);
int plat_mkdir(const char* path);        // 0 when created or already there
// The same for a folder only its owner may read: mode 0700 when created;
// one that was there loses whatever rights others had (-1 when it cannot).
int plat_mkdir_private(const char* path);
// A file holding secrets, opened for writing from its start (binary): made,
// or left, readable by its owner only (mode 0600). Null when it cannot be.
FILE* plat_fopen_private(const char* path);
// Makes an existing file readable by its owner only: 0, or -1.
int plat_chmod_private(const char* path);
// Takes every right of group and other users off an existing file or
// folder (the owner's stay as they are): 1 when some were taken, 0 when
// there were none, -1 when it is not there or cannot be changed.
int plat_narrow_private(const char* path);
long long plat_free_kb(const char* path); // free space in KB, -1 on error
bool plat_file_exists(const char* path);
// A file the node rewrites whole: written to a temporary file beside it
// ("<path>.new", opened with mode, "w" when null), which takes the file's
// place only when every write reached the disk. A full disk or a crash half
// way leaves the old file as it was, never a cut one. plat_rewrite_close
// closes the stream either way: 0 when the file was replaced, -1 when the
// old one stays (the temporary file is removed).
FILE* plat_rewrite_open(const char* path, const char* mode);
int plat_rewrite_close(FILE* f, const char* path);
// Creates a file that must not exist yet, for writing; null when it cannot
// be made, with *exists set when the reason is that it is already there.
FILE* plat_fopen_new(const char* path, bool* exists);
// Last change of a file, 0 when it is missing.
time_t plat_file_mtime(const char* path);
// Case-insensitive lookup of a file name in a directory: copies the name as
// found into out and returns true when there is one.
bool plat_find_file_nocase(const char* dir, const char* name, char* out, size_t size);
// What the file system says of a path.
struct PlatFileInfo {
    long long size;
    time_t mtime;
    bool regular;
    bool directory;
    long mtime_ns;          // the part of a second of mtime
    uint64_t device, inode; // which file the path names now
    // Last change of the file or of its metadata (a write, or a time set
    // back by hand): the system sets it, nobody can choose it.
    time_t ctime;
    long ctime_ns;
    uint32_t links; // names the file has (hard links)
    // The name is itself a symbolic link (the fields above describe where
    // it leads, all zero when nowhere): only plat_dir_infos and
    // plat_entry_info tell, plat_file_info follows links silently.
    bool symlink;
};
int plat_file_info(const char* path, PlatFileInfo* out); // 0, or -1 when absent
// The same, and whether the path's last name is a symbolic link; a link
// that leads nowhere is found too (0, with only symlink set).
int plat_entry_info(const char* path, PlatFileInfo* out);
// Opens a regular file for reading in binary mode and reports its size and
// time from the open file; null for anything else (a directory, a device).
FILE* plat_fopen_regular(const char* path, PlatFileInfo* info);
// Calls fn for each entry name of a directory ("." and ".." left out), in
// no particular order: the number of names, or -1 when it cannot be read.
int plat_dir_names(const char* dir, void (*fn)(const char* name, void* ctx), void* ctx);
// The same with what each entry is (as plat_entry_info says; null when the
// name vanished meanwhile): each is looked up in the open directory rather
// than by its whole path, which halves the cost of summing a large folder.
// The listing ends early, with the entries so far, once *stop (when given)
// is true: a caller that has seen enough looks up no more.
int plat_dir_infos(const char* dir,
                   void (*fn)(const char* name, const PlatFileInfo* info, void* ctx), void* ctx,
                   const bool* stop = nullptr);

// ---- file operations of the file shell and file transfer (fs_ops.cpp) ----
// Paths are host paths; results are 0 or a negative errno.
// Renames unless the target exists (-EEXIST); -EXDEV across file systems.
int plat_rename_noreplace(const char* from, const char* to);
// Renames over an existing target (the upload's final step).
int plat_rename_replace(const char* from, const char* to);
int plat_remove_file(const char* path);
int plat_make_dir(const char* path);
int plat_remove_dir(const char* path);
// True when both paths exist and name one file (device and inode).
bool plat_same_file(const char* a, const char* b);
// A new empty file of a unique name in the directory of path, open for
// writing in binary mode; its path goes to out. Null (out empty) on failure.
FILE* plat_temp_beside(const char* path, char* out, size_t size);
// Whether an entry's name is one that plat_temp_beside makes.
bool plat_is_temp_name(const char* name);
// Sets the access and modification times.
int plat_set_file_time(const char* path, time_t t);
bool plat_file_writable(const char* path);
struct PlatDiskInfo {
    unsigned long long block_size;
    unsigned long long total_blocks;
    unsigned long long free_blocks; // available to the node's user
};
int plat_disk_info(const char* path, PlatDiskInfo* out); // 0, or -1
char* plat_getcwd(char* buffer, size_t size);            // null on failure
// An absolute path with every link, "." and ".." of its existing part
// resolved (the names past the deepest existing folder appended as given):
// where the file system would really take the path. -1 when that cannot be
// told: not absolute, too long, unreadable, or a name past the existing
// part is itself a link that leads nowhere yet.
int plat_real_path(const char* path, char* out, size_t size);
// The real wall clock the file system stamps files with (the scaled test
// clock does not reach file times).
time_t plat_file_clock_now();

// ---- socket errors (sockets.cpp) ----
// The few Windows Sockets numbers callers test, mapped from errno.
enum {
    WSA_EINTR = 10004, WSA_EBADF = 10009, WSA_EACCES = 10013, WSA_EFAULT = 10014,
    WSA_EINVAL = 10022, WSA_EMFILE = 10024, WSA_EWOULDBLOCK = 10035, WSA_EINPROGRESS = 10036,
    WSA_EALREADY = 10037, WSA_ENOTSOCK = 10038, WSA_EMSGSIZE = 10040, WSA_EADDRINUSE = 10048,
    WSA_EADDRNOTAVAIL = 10049, WSA_ENETDOWN = 10050, WSA_ENETUNREACH = 10051,
    WSA_ECONNABORTED = 10053, WSA_ECONNRESET = 10054, WSA_ENOBUFS = 10055, WSA_EISCONN = 10056,
    WSA_ENOTCONN = 10057, WSA_ETIMEDOUT = 10060, WSA_ECONNREFUSED = 10061,
    WSA_EHOSTUNREACH = 10065,
};
// Whether the UDP socket a datagram came from (a sender on this machine, by
// its address and port, host order) belongs to this process's user or to
// root, as the kernel's socket table says; false when no such socket is
// there (a sender elsewhere, or one already gone).
bool plat_udp_sender_is_own(uint32_t addr, uint16_t port);
int plat_wsa_error(int err);          // errno -> Windows Sockets number
int plat_errno_of_wsa(int wsa);       // back to errno (either sign); others unchanged
const char* plat_error_text(int err); // text of an errno value
