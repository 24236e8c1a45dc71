// The FTP client's reply reader: a multi-line reply ends only at its own
// code and a blank, the rest of a cut line is text, and only three digits
// beginning 1 to 5 make a code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/ftp_client.h"
#include "support/fake_stream.h"

namespace {

struct Read {
    int code;
    bool final;
};

std::vector<Read> read_all(const std::vector<std::string>& buffers) {
    FakeTransport tcp(SK_TCP);
    int h = FakeTransport::add("1.2.3.4:21");
    FakeTransport::conns[h].input = buffers;
    static FtpClientSession c;
    c = FtpClientSession{};
    EXPECT_EQ(stream_open(&c.ctrl, SK_TCP, h, "ctrl", 2), 0);
    std::vector<Read> out;
    bool final = false;
    for (int code; (code = ftp_read_reply(&c, &final)) >= 0;)
        out.push_back({code, final});
    stream_close(&c.ctrl);
    return out;
}

TEST(FtpReplies, MultiLineRepliesEndAtTheirOwnCode) {
    auto r = read_all({"331-Hello\r\n230 looks final\r\n331", " password\r\n"});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].code, 331);
    EXPECT_FALSE(r[0].final);
    EXPECT_EQ(r[1].code, 0);
    EXPECT_EQ(r[2].code, 331);
    EXPECT_TRUE(r[2].final);

    std::string cut = "211-" + std::string(252, 'x') + "226 text\r\n211 End\r\n";
    r = read_all({cut});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].code, 0); // the remainder of the cut line
    EXPECT_EQ(r[2].code, 211);
    EXPECT_TRUE(r[2].final);

    r = read_all({"0220 no\r\n622 no\r\n22 no\r\n150 yes\r\n"});
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].code, 0);
    EXPECT_EQ(r[1].code, 0);
    EXPECT_EQ(r[2].code, 0);
    EXPECT_EQ(r[3].code, 150);
    EXPECT_TRUE(r[3].final);
}

} // namespace
