// The end of a failed invariant check (base/check.h).
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

void qn_check_failed(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}
