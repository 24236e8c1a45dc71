#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "net/hsock.h"
#include "platform/platform.h"

TEST(PlatSocketErrors, ErrnoMapsToWindowsSocketsNumbersAndBack) {
    struct {
        int err;
        int wsa;
    } cases[] = {
        {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036}, {ENOTSOCK, 10038}, {EADDRINUSE, 10048},
        {ECONNRESET, 10054},   {ENOBUFS, 10055},     {ENOTCONN, 10057}, {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},   {EBADF, 10009},    {EINTR, 10004},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat_wsa_error(c.err), c.wsa) << std::strerror(c.err);
        EXPECT_EQ(plat_errno_of_wsa(c.wsa), c.err);
        EXPECT_EQ(plat_errno_of_wsa(-c.wsa), c.err) << "callers pass the negative result";
        EXPECT_STREQ(hsock_strerror(-c.wsa), std::strerror(c.err));
    }
    EXPECT_EQ(plat_wsa_error(EAGAIN), 10035);
    // No socket meaning: the number passes unchanged both ways.
    EXPECT_EQ(plat_wsa_error(ENOENT), ENOENT);
    EXPECT_STREQ(hsock_strerror(ENOENT), std::strerror(ENOENT));
}
