#include "files/files.h"

#include "platform/platform.h"

long long dos_free_kb_current() {
    long long kb = plat_free_kb(".");
    // An error reading the free space must not silently stop all logging:
    // report it as plenty and let the write itself fail if the disk is gone.
    return kb < 0 ? (1LL << 40) : kb;
}

// The file shell is not part of this build: no session ever enters it, so
// a line that reaches it anyway is answered as a failure.
int dos_exec_line(int, char**) {
    return -1;
}
