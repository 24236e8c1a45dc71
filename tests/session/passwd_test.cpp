// Password files, the user password rewrite, the password challenge, web
// Basic authentication and the SHA-1 / base64 helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/rt_capture.h"
#include "base/netutil.h"
#include "session/passwd.h"
#include "support/work_dir.h"

namespace {

std::string lookup(const char* call, bool sysop) {
    char buf[PASSWD_PASS_MAX + 1];
    return passwd_lookup(call, buf, sizeof buf, sysop) ? std::string(buf) : std::string("-");
}

TEST(PasswdLookup, MatchesTheBaseCallsignOfEntriesWithExactlyTwoWords) {
    WorkDir wd;
    WorkDir::write("password.sys", // found whatever the case of its name
                   "; sysops\r\n"
                   "# Q0BAD notme\n"
                   "Q8RTN-3 Secret1\r\n"
                   "q4abc three words here\n"
                   "  Q0XYZ\tTabbed  \n"
                   "Q4ABC second\n"
                   "LAST nolineend");
    WorkDir::write("USERPASS.SYS", "Q7USR userpw\n");
    struct Case {
        const char* call;
        bool sysop;
        const char* expect;
    } cases[] = {
        {"Q8RTN", true, "Secret1"},
        {"q8rtn-7", true, "Secret1"},
        {"Q8RTN@QB7XX", true, "Secret1"},
        {"Q8RT", true, "-"},
        {"Q8RTNX", true, "-"},
        {"Q0BAD", true, "-"},
        {"Q4ABC", true, "second"},
        {"Q0XYZ", true, "Tabbed"},
        {"last", true, "nolineend"},
        {"Q7USR", true, "-"},
        {"Q7USR-2", false, "userpw"},
        {"Q8RTN", false, "-"},
        {"", true, "-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lookup(c.call, c.sysop), c.expect) << c.call << (c.sysop ? " sysop" : " user");
}

TEST(PasswdLookup, MissingFileAndTooSmallBufferGiveNoEntry) {
    WorkDir wd;
    EXPECT_EQ(lookup("Q8RTN", true), "-");
    WorkDir::write("PASSWORD.SYS", "Q8RTN abcdefgh\n");
    char small[5];
    // A cut copy would let a prefix of the password pass.
    EXPECT_EQ(passwd_lookup("Q8RTN", small, sizeof small, true), 0);
    EXPECT_STREQ(small, "");
}

TEST(PasswdSetUser, ChangeTakesEffectForEveryFormOfTheCallsign) {
    WorkDir wd;
    WorkDir::write("USERPASS.SYS", "; users\nQ7AAA first\nQ8RTN old\r\nQ2BBB other\n");
    ASSERT_EQ(passwd_set_user("q8rtn-5", "newpass"), 0);
    EXPECT_EQ(WorkDir::read("USERPASS.SYS"), "; users\nQ7AAA first\nq8rtn newpass\nQ2BBB other\n");
    EXPECT_EQ(WorkDir::read("USERPASS.BAK"), "; users\nQ7AAA first\nQ8RTN old\r\nQ2BBB other\n");
    EXPECT_EQ(lookup("Q8RTN-5", false), "newpass");
    EXPECT_EQ(lookup("Q8RTN", false), "newpass");
    EXPECT_FALSE(WorkDir::exists("tmpfile"));
}

TEST(PasswdSetUser, AppendsCreatesAndLeavesAnUnchangedFileAlone) {
    WorkDir wd;
    ASSERT_EQ(passwd_set_user("Q7AAA", "pw1"), 0); // no file yet: created
    EXPECT_EQ(WorkDir::read("USERPASS.SYS"), "Q7AAA pw1\n");
    EXPECT_FALSE(WorkDir::exists("USERPASS.BAK"));

    WorkDir::write("USERPASS.SYS", "Q7AAA pw1"); // last line without its end
    ASSERT_EQ(passwd_set_user("Q2BBB", "pw2"), 0);
    EXPECT_EQ(WorkDir::read("USERPASS.SYS"), "Q7AAA pw1\nQ2BBB pw2\n");

    std::remove("USERPASS.BAK");
    ASSERT_EQ(passwd_set_user("Q2BBB", "pw2"), 0); // same password: nothing to do
    EXPECT_FALSE(WorkDir::exists("USERPASS.BAK"));
    EXPECT_FALSE(WorkDir::exists("tmpfile"));
}

TEST(PasswdSetUser, RefusesValuesThatWouldBreakTheFile) {
    WorkDir wd;
    WorkDir::write("USERPASS.SYS", "Q7AAA pw1\n");
    const char* bad[] = {"", "two words", "tab\there", "line\nbreak",
                         "0123456789012345678901234567890123456789"}; // 40 > 39
    for (const char* pw : bad)
        EXPECT_EQ(passwd_set_user("Q7AAA", pw), -1) << pw;
    EXPECT_EQ(passwd_set_user("", "fine"), -1);
    EXPECT_EQ(WorkDir::read("USERPASS.SYS"), "Q7AAA pw1\n");
}

// The rows a challenge printed: five lists of five positions.
std::vector<std::vector<int>> parse_rows(const std::string& text) {
    std::vector<std::vector<int>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line, '\r')) {
        std::istringstream words(line);
        std::vector<int> row;
        int n;
        while (words >> n)
            row.push_back(n);
        rows.push_back(row);
    }
    return rows;
}

TEST(PasswdChallenge, RowsAreDistinctPositionsAndAnyRowAnswersOnce) {
    const std::string pw = "Abcdefghij";
    for (int round = 0; round < 20; round++) {
        rt::CaptureSession cs;
        ChallengeStore store{};
        ASSERT_EQ(passwd_challenge_print(cs.out(), pw.c_str(), &store, "> "), 0);
        std::string text = cs.text();
        ASSERT_EQ(text.substr(0, 2), "> ");
        std::string stripped;
        for (size_t i = 0; i < text.size(); i++)
            if (text.compare(i, 2, "> ") == 0)
                i++;
            else
                stripped += text[i];
        auto rows = parse_rows(stripped);
        ASSERT_EQ(rows.size(), 5u) << text;
        std::vector<std::string> answers;
        for (auto& row : rows) {
            ASSERT_EQ(row.size(), 5u) << text;
            std::set<int> distinct(row.begin(), row.end());
            EXPECT_EQ(distinct.size(), 5u) << text;
            std::string answer;
            for (int p : row) {
                ASSERT_TRUE(p >= 0 && p < static_cast<int>(pw.size())) << text;
                answer += pw[static_cast<size_t>(p)];
            }
            answers.push_back(answer);
        }
        // Another letter case is accepted, but only the first answer counts.
        std::string row = answers[static_cast<size_t>(round % 5)];
        for (char& c : row)
            c = static_cast<char>(round % 2 ? toupper(c) : tolower(c));
        EXPECT_EQ(passwd_challenge_check(&store, row.c_str()), 1);
        EXPECT_EQ(passwd_challenge_check(&store, row.c_str()), 0);
    }
}

TEST(PasswdChallenge, WrongShortOrUnissuedAnswersFailAndSpendTheChallenge) {
    rt::CaptureSession cs;
    ChallengeStore store{};
    EXPECT_EQ(passwd_challenge_check(&store, ""), 0); // nothing issued
    EXPECT_EQ(passwd_challenge_check(&store, "\0\0\0\0\0"), 0);
    ASSERT_EQ(passwd_challenge_print(cs.out(), "qqqqqqqq", &store, ""), 0);
    EXPECT_EQ(passwd_challenge_check(&store, "qqqq"), 0);  // four characters
    EXPECT_EQ(passwd_challenge_check(&store, "qqqqq"), 0); // right, but too late
    ASSERT_EQ(passwd_challenge_print(cs.out(), "qqqqqqqq", &store, ""), 0);
    EXPECT_EQ(passwd_challenge_check(&store, "qqqqqq"), 0); // six characters
    EXPECT_EQ(store.issued, 0);
}

TEST(PasswdChallenge, ShortPasswordsGetNoChallenge) {
    rt::CaptureSession cs;
    ChallengeStore store{};
    store.issued = 1;
    EXPECT_EQ(passwd_challenge_print(cs.out(), "abcd", &store, ""), -1);
    EXPECT_EQ(passwd_challenge_print(cs.out(), nullptr, &store, ""), -1);
    EXPECT_EQ(store.issued, 0);
    EXPECT_EQ(cs.text(), "");
    EXPECT_EQ(passwd_challenge_print(cs.out(), "abcde", &store, ""), 0); // five is enough
}

std::string hex(const uint8_t* d, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", d[i]);
        out += b;
    }
    return out;
}

TEST(PasswdCodec, Sha1KnownAnswers) {
    struct Case {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        // The WebSocket handshake's example key and GUID.
        {"dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
         "b37a4f2cc0624f1690f64606cf385945b2bec4ea"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        uint8_t d[20];
        passwd_sha1(c.data.data(), c.data.size(), d);
        EXPECT_EQ(hex(d, 20), c.digest) << c.data.substr(0, 20);
    }
}

TEST(PasswdCodec, Base64DecodesGroupsAndRefusesBadText) {
    struct Case {
        const char* text;
        int size;
        int result;
        const char* out;
    } cases[] = {
        {"QWxhZGRpbjpvcGVuIHNlc2FtZQ==", 64, 19, "Aladdin:open sesame"},
        {"TWE=", 64, 2, "Ma"},
        {"TWFu", 64, 3, "Man"},
        {"TW Fu\r\n", 64, 3, "Man"},
        {"", 64, 0, ""},
        {"TWFu", 3, -1, nullptr},  // no room for the terminator
        {"TWF", 64, -1, nullptr},  // partial group
        {"TW=u", 64, -1, nullptr}, // data after padding
        {"T===", 64, -1, nullptr},
        {"TWE=TWFu", 64, -1, nullptr},
        {"TW*u", 64, -1, nullptr},
    };
    for (const Case& c : cases) {
        char out[64];
        memset(out, 'X', sizeof out);
        int n = passwd_base64_decode(c.text, out, static_cast<size_t>(c.size));
        EXPECT_EQ(n, c.result) << c.text;
        if (c.out) {
            EXPECT_STREQ(out, c.out) << c.text;
        }
    }
}

TEST(PasswdList, LoadsPasswordSysAndServesBasicAuth) {
    WorkDir wd;
    WorkDir::write("PASSWORD.SYS", "Q8RTN Secret\nTOOLONGNAME12 x\nQ5ABC pw:colon\n");
    passwd_free();
    EXPECT_EQ(passwd_load(true), 2);
    struct Case {
        const char* decoded;
        const char* user;
    } cases[] = {
        {"Q8RTN:Secret", "Q8RTN"}, {"q8rtn:SECRET", "Q8RTN"}, {"Q5ABC:pw:colon", "Q5ABC"},
        {"Q8RTN:Secre", nullptr},  {"Q8RTN:", nullptr},       {"TOOLONGNAME12:x", nullptr},
    };
    for (const Case& c : cases) {
        char token[128];
        ASSERT_GT(util_base64_encode(reinterpret_cast<const uint8_t*>(c.decoded),
                                     static_cast<int>(strlen(c.decoded)), token, sizeof token),
                  0);
        char user[16];
        int ok = passwd_http_basic_auth(token, user, sizeof user);
        EXPECT_EQ(ok, c.user ? 1 : 0) << c.decoded;
        if (c.user) {
            EXPECT_STREQ(user, c.user);
        }
    }
    char user[16];
    EXPECT_EQ(passwd_http_basic_auth(std::string(84, 'A').c_str(), user, sizeof user), 0);
    passwd_free();
    EXPECT_EQ(g_passwd_list, nullptr);
    EXPECT_EQ(passwd_load(false), -1); // no USERPASS.SYS
}

} // namespace
