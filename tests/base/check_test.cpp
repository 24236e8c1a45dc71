// The invariant check: on in the test build, and a failure names its file
// and line before it aborts.
#include <gtest/gtest.h>

#include "base/check.h"

namespace {
TEST(CheckDeathTest, AFailedCheckAbortsNamingFileAndLine) {
#ifndef QN_CHECKS
    GTEST_SKIP() << "checks are compiled out of this build";
#endif
    int fill = 3;
    QN_ASSERT(fill == 3);
    EXPECT_DEATH(QN_ASSERT(fill < 3), "check_test\\.cpp:[0-9]+: check failed: fill < 3");
}
} // namespace
