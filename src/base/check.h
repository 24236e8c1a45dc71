// Invariant checks where a state machine trims or advances a buffer. They
// are compiled into the test and fuzz builds (QN_CHECKS, set by CMake) and
// cost nothing in the run build: there the condition is not evaluated.
// A failed check names its file and line on stderr and aborts.
#pragma once

[[noreturn]] void qn_check_failed(const char* file, int line, const char* condition);

#ifdef QN_CHECKS
#define QN_ASSERT(condition)                                                                       \
    ((condition) ? static_cast<void>(0) : qn_check_failed(__FILE__, __LINE__, #condition))
#else
#define QN_ASSERT(condition) static_cast<void>(sizeof(condition))
#endif
