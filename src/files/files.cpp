#include "files/files.h"

#include "base/not_built.h"
#include "base/util.h"

long long dos_free_kb_current() {
    return util_free_kb_current();
}

// stand-in: file shell until file transfer is built; no session ever enters
// it, so a line that reaches it anyway is answered as a failure
int dos_exec_line(int, char**) {
    return QN_NOT_BUILT;
}
