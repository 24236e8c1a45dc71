#include "files/files.h"

#include "base/util.h"

long long dos_free_kb_current() {
    return util_free_kb_current();
}

// The file shell is not part of this build: no session ever enters it, so
// a line that reaches it anyway is answered as a failure.
int dos_exec_line(int, char**) {
    return -1;
}
