// What the benchmarks that run a qnwin process share: its CPU time and
// resident memory read from /proc, and writing its files. (A free port for
// it comes from the tests' helper.)
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "../tests/support/free_port.h"

namespace nodeproc {

inline FILE* proc_file(pid_t pid, const char* name) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
    return fopen(path, "r");
}

// Resident set of a process in kB (VmRSS), or -1.
inline long rss_kb(pid_t pid) {
    FILE* f = proc_file(pid, "status");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld", &kb) == 1) break;
    fclose(f);
    return kb;
}

// User and system CPU seconds of a process so far, or -1.
inline double cpu_seconds(pid_t pid) {
    FILE* f = proc_file(pid, "stat");
    if (!f) return -1;
    char text[1024];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    const char* p = strrchr(text, ')'); // the command name may hold blanks
    unsigned long ut = 0, st = 0;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st) != 2)
        return -1;
    return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same to the nanosecond (the scheduler's own account, /proc schedstat),
// where the clock ticks of the above are too coarse for the span measured.
inline double cpu_seconds_fine(pid_t pid) {
    FILE* f = proc_file(pid, "schedstat");
    if (!f) return cpu_seconds(pid);
    unsigned long long ns = 0;
    int got = fscanf(f, "%llu", &ns);
    fclose(f);
    return got == 1 ? static_cast<double>(ns) / 1e9 : -1;
}

inline bool write_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

} // namespace nodeproc
