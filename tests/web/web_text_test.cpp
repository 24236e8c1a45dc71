// Parsers and converters of the web server, each a plain function over a
// text: the plain-text converter, form variables, REST path splitting,
// request versions, file names under the root, cross-site pages, link
// rewriting, include directives and the command page's query.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "web/http.h"
#include "web/proxy.h"
#include "web/ssi.h"
#include "web/term.h"
#include "web/web_fixture.h"

namespace {
using WebText = WebTest;

TEST_F(WebText, PlainTextBecomesHtml) {
    struct Case {
        const char* text;
        const char* html;
    };
    const Case cases[] = {
        {"a  b", "a&nbsp;&nbsp;b"},
        {"0123456789a b", "0123456789a b"}, // past the tenth column blanks are plain
        {"x\r\ry", "x<p>\r\ny"},
        {"x\r\ty", "x<br>\r\n&emsp;y"},
        {"x\r   y", "x<br>\r\n&nbsp;&nbsp;&nbsp;y"},
        {"x\ry", "x y"},
        {"a\nb", "a<br>\r\nb"},
        {"<b>&\"'", "&lt;b&gt;&amp;&quot;&#39;"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xc3(x", ".x"},          // a lead byte without continuation takes the next byte with it
        {"end\xc3", "end."},       // a final lead byte: '.', and the terminator stays a terminator
        {"\xe9t", "."},
        {"\xa9t\xa9", "\xa9t\xa9"}, // other high bytes pass
    };
    for (const Case& c : cases)
        EXPECT_EQ(html_of([&](Out* os) { html_put_text(os, c.text); }), c.html) << c.text;
}

TEST_F(WebText, IndentedLines) {
    EXPECT_TRUE(html_line_is_indented("\tx"));
    EXPECT_TRUE(html_line_is_indented("   x"));
    EXPECT_FALSE(html_line_is_indented("  x"));
    EXPECT_FALSE(html_line_is_indented("  "));
    EXPECT_FALSE(html_line_is_indented(" \rabc"));
}

TEST_F(WebText, WritersEscapeWhatTheyAreGiven) {
    EXPECT_EQ(html_of([](Out* os) { html_td_text(os, "<img src=x onerror=a()>"); }),
              "<td>&lt;img src=x onerror=a()&gt;</td>\r\n");
    EXPECT_EQ(html_of([](Out* os) { html_link(os, "node?call=\"><script>", "Q1ABC"); }),
              "<a href=\"node?call=&quot;&gt;&lt;script&gt;\">Q1ABC</a>");
    EXPECT_EQ(html_of([](Out* os) { html_hidden(os, "sess", "1\" onclick=\"x"); }),
              "<input type=\"hidden\" name=\"sess\" value=\"1&quot; onclick=&quot;x\">\r\n");
    EXPECT_EQ(html_of([](Out* os) { html_table_start(os, 90, -1, 0, 5, "data"); }),
              "<table class=\"data\" width=\"90%\" cellspacing=\"0\" cellpadding=\"5\">\r\n");
}

TEST_F(WebText, QueryIsDecodedThenSplitBodyKeepsRepeatsAndEncodedSeparators) {
    ASSERT_EQ(form_vars_parse_query("a=1&a=2&b=x%26c=3&plus=a+b&noequals", 60), 0);
    EXPECT_STREQ(form_var_value("a"), "2") << "a repeated name keeps its last value";
    EXPECT_STREQ(form_var_value("b"), "x") << "the encoded '&' splits the query";
    EXPECT_STREQ(form_var_value("c"), "3");
    EXPECT_STREQ(form_var_value("plus"), "a b");
    EXPECT_EQ(form_var_find("noequals"), nullptr);
    EXPECT_EQ(form_var_find("A"), nullptr) << "names are case-sensitive";
    form_vars_clear();

    ASSERT_EQ(form_vars_parse_query("x=1%ff&y=2", 10), 0);
    EXPECT_STREQ(form_var_value("x"), "1") << "an encoded 0xFF ends the decoding";
    EXPECT_EQ(form_var_find("y"), nullptr);
    form_vars_clear();

    const std::string body = "a=1&a=2&b=x%26c%3D3&%41=ok&bare&c=" + std::string(600, 'v');
    ASSERT_EQ(form_vars_parse_body(body.data(), body.size()), 0);
    EXPECT_STREQ(form_var_value("a"), "1") << "the body's repeat is a second variable";
    EXPECT_STREQ(form_var_value("b"), "x&c=3");
    EXPECT_STREQ(form_var_value("A"), "ok");
    EXPECT_EQ(form_var_find("bare"), nullptr);
    EXPECT_EQ(std::string(form_var_value("c")), std::string(600, 'v'))
        << "values are not cut at the working buffer";
    form_vars_clear();

    const char bad[] = "a=1%4";
    EXPECT_EQ(form_vars_parse_body(bad, sizeof bad - 1), -1);
    EXPECT_EQ(g_form_vars, nullptr) << "nothing is left behind by a failed parse";
}

TEST_F(WebText, RestPathSegments) {
    struct Case {
        const char* path;
        std::vector<std::string> segments;
    };
    const Case cases[] = {
        {"/api/v1/mail/msgs/12", {"api", "v1", "mail", "msgs", "12"}},
        {"/api/v1/mail/", {"api", "v1", "mail"}},
        {"/api/v1/mail//x", {"api", "v1", "mail", "", "x"}},
        {"/api/v1/stats?x=1/2", {"api", "v1", "stats"}},
        {"/a/b/c/d/e/f/g/h/i/j/k/l", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j/k/l"}},
    };
    for (const Case& c : cases) {
        char path[80];
        std::snprintf(path, sizeof path, "%s", c.path);
        char* v[API_ARGS_MAX];
        int n = api_split_path(path, v, API_ARGS_MAX);
        ASSERT_EQ(n, static_cast<int>(c.segments.size())) << c.path;
        for (int i = 0; i < n; i++)
            EXPECT_EQ(v[i], c.segments[static_cast<size_t>(i)]) << c.path;
    }
}

TEST_F(WebText, OnlyHttpDigitDotDigitIsAVersion) {
    EXPECT_EQ(http_parse_version("HTTP/1.0"), 10);
    EXPECT_EQ(http_parse_version("HTTP/1.1"), 11);
    EXPECT_EQ(http_parse_version("HTTP/2.0"), 20);
    for (const char* bad : {"HTTP/1", "HTTP/1.10", "http/1.1", "HTTP/x.1", "XTTP/1.1", "HTTP/1-1", ""})
        EXPECT_EQ(http_parse_version(bad), -1) << bad;
}

TEST_F(WebText, FileNamesStayUnderTheRoot) {
    struct Case {
        const char* path;
        int rc;
        const char* name;
    };
    const Case cases[] = {
        {"/index.htm", 0, "HTTP/index.htm"},
        {"/a%20b.txt?x=1", 0, "HTTP/a b.txt"},
        {"/q%3Fx.htm", 0, "HTTP/q?x.htm"},
        {"/%2e%2e/QUARNEL.CFG", -2, nullptr},
        {"/%2E%2E%2fQUARNEL.CFG", -2, nullptr},
        {"/..%5cQUARNEL.CFG", -2, nullptr},
        {"/sub/../../x", -2, nullptr},
        {"/x%00.htm", -2, nullptr},
        {"/x%5c..%5cy", -2, nullptr},
        {"/bad%4", -1, nullptr},
        {"/bad%zz", -1, nullptr},
        {"/a..b.htm", 0, "HTTP/a..b.htm"}, // dots inside a name are no climb
    };
    for (const Case& c : cases) {
        char out[300];
        EXPECT_EQ(http_file_name("HTTP", c.path, out, sizeof out), c.rc) << c.path;
        if (c.name) {
            EXPECT_STREQ(out, c.name) << c.path;
        }
    }
    std::string longest = "/" + std::string(300, 'a');
    char out[400];
    EXPECT_EQ(http_file_name("HTTP", longest.c_str(), out, sizeof out), -2)
        << "a name too long is refused, not cut into another name";
}

TEST_F(WebText, PagesOfOtherSitesAreForeign) {
    struct Case {
        const char* origin;
        const char* referer;
        const char* host;
        bool foreign;
    };
    const Case cases[] = {
        {nullptr, nullptr, "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080", nullptr, "127.0.0.1:8080", false},
        {"http://localhost:9000", nullptr, "127.0.0.1:8080", true},
        {"http://127.0.0.1:9000", nullptr, "127.0.0.1:8080", true},
        {nullptr, "http://127.0.0.1:8080/terminal", "127.0.0.1:8080", false},
        {nullptr, "http://evil.example/x.htm", "127.0.0.1:8080", true},
        {"null", nullptr, "127.0.0.1:8080", true},
        {"http://127.0.0.1:8080", "http://evil.example/", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080", nullptr, nullptr, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(http_is_foreign_page(c.origin, c.referer, c.host), c.foreign)
            << (c.origin ? c.origin : "-") << " " << (c.referer ? c.referer : "-");
}

TEST_F(WebText, RemoteNodeLinksAreRewritten) {
    struct Case {
        const char* tag;
        const char* out;
    };
    const Case cases[] = {
        {"<a href=\"/ports\">", "<a href=\"/node/Q3XYZ/ports\">"},
        {"<A HREF=\"/\">", "<A HREF=\"/node/Q3XYZ/\">"},
        {"<a href=\"ports\">", "<a href=\"ports\">"},
        {"<a href='/ports'>", "<a href='/ports'>"},
        {"<img src=\"/x.png\">", "<img src=\"/x.png\">"},
        {"<area href=\"/x\">", "<area href=\"/node/Q3XYZ/x\">"},
    };
    for (const Case& c : cases) {
        char out[200];
        http_href_rewrite(c.tag, "Q3XYZ", out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.tag;
    }
}

TEST_F(WebText, ProxyDropsCredentialsAndHopHeaders) {
    for (const char* h : {"Authorization: Basic eDp5", "Proxy-Authorization: Basic eDp5",
                          "Cookie: a=b", "connection: keep-alive", "Proxy-Connection: x",
                          "Keep-Alive: 5", "Upgrade: websocket", "TE: trailers"})
        EXPECT_TRUE(http_proxy_header_dropped(h)) << h;
    for (const char* h : {"Host: 127.0.0.1", "Accept: */*", "Content-Length: 4", "User-Agent: x"})
        EXPECT_FALSE(http_proxy_header_dropped(h)) << h;
}

TEST_F(WebText, IncludeDirectivesParse) {
    struct Case {
        const char* text;
        int rc;
        const char* name;
        const char* attr;
        const char* value;
    };
    const Case cases[] = {
        {"echo var=\"node_call\" -->", 0, "echo", "var", "node_call"},
        {"echo var=node_call -->", 0, "echo", "var", "node_call"},
        {"include  virtual = \"a b.htm\" -->", 0, "include", "virtual", "a b.htm"},
        {"echo -->", -3, nullptr, nullptr, nullptr},
        {"echo var= ", -3, nullptr, nullptr, nullptr},
        {"echo var=\"\" -->", -3, nullptr, nullptr, nullptr},
        {"echo var=\"open -->", -3, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        char text[80];
        std::snprintf(text, sizeof text, "%s", c.text);
        SsiDirective d{};
        ASSERT_EQ(http_ssi_parse(text, &d), c.rc) << c.text;
        if (c.rc) continue;
        EXPECT_STREQ(d.name, c.name);
        EXPECT_STREQ(d.attr, c.attr);
        EXPECT_STREQ(d.value, c.value);
    }
}

TEST_F(WebText, CommandPageQuery) {
    struct Case {
        const char* query;
        const char* line;
    };
    const Case cases[] = {
        {"cmd=n", "n"},
        {"cmd=c+1+Q3XYZ", "c 1 Q3XYZ"},
        {"cmd=n&arg1=Q3XYZ&arg2=x", "n Q3XYZ x"},
        {"arg1=Q3XYZ", ""},                // no cmd: an empty line
        {"cmd=n&arg2=x", "n"},             // arg2 only after arg1
        {"cmd=%3Cimg%3E", "<img>"},
    };
    for (const Case& c : cases) {
        char line[CMD_LINE_SIZE];
        EXPECT_GE(http_exec_command_line(c.query, line, sizeof line), 0);
        EXPECT_STREQ(line, c.line) << c.query;
        EXPECT_EQ(g_form_vars, nullptr);
    }
    // Pieces from a body: one that would bring the line past 126 is left off.
    const std::string sixty(60, 'x');
    form_var_set("cmd", sixty.c_str());
    form_var_set("arg1", sixty.c_str());
    form_var_set("arg2", "abcde");
    char line[CMD_LINE_SIZE];
    http_exec_command_line("", line, sizeof line);
    EXPECT_EQ(std::string(line), sixty + " " + sixty);
}

// The log keeps what a request asked for, never a password in its query:
// each line's query, run as the command page runs it, logs in as sysop
// with the password Zq7pw, which the logged form must not show.
TEST_F(WebText, LoggedRequestLinesHidePasswords) {
    struct Case {
        const char* line;
        const char* logged;
    };
    const Case cases[] = {
        {"GET /exec?cmd=%40+Zq7pw HTTP/1.0", "GET /exec?cmd=%40**** HTTP/1.0"},
        {"GET /exec?cmd=@&arg1=Zq7pw HTTP/1.0", "GET /exec?cmd=%40****&arg1=**** HTTP/1.0"},
        {"GET /exec?arg1=Zq7pw&cmd=@ HTTP/1.0", "GET /exec?arg1=****&cmd=%40**** HTTP/1.0"},
        {"GET /exec?arg1=Zq7pw&cmd=%40 HTTP/1.0", "GET /exec?arg1=****&cmd=%40**** HTTP/1.0"},
        {"GET /exec?cmd=+%40&x=1&arg1=Zq7pw HTTP/1.0",
         "GET /exec?cmd=%40****&x=1&arg1=**** HTTP/1.0"},
        // Separators and names that are only there once decoded.
        {"GET /exec?x=1%26cmd%3D@%26arg1%3DZq7pw HTTP/1.0", "GET /exec?x=**** HTTP/1.0"},
        {"GET /exec?c%6Dd=@&arg1=Zq7pw HTTP/1.0", "GET /exec?****&arg1=**** HTTP/1.0"},
        {"GET /exec?cmd%3D@%26arg1%3DZq7pw HTTP/1.0", "GET /exec?**** HTTP/1.0"},
    };
    for (const Case& c : cases) {
        std::string query(std::strchr(c.line, '?') + 1);
        query.resize(query.find(' '));
        char command[CMD_LINE_SIZE];
        ASSERT_GE(http_exec_command_line(query.c_str(), command, sizeof command), 0);
        const char* word = command + std::strspn(command, " ");
        EXPECT_STREQ(word, "@ Zq7pw") << "the case must log in: " << c.line;
        char logged[HTTP_LINE_MAX + 1];
        http_log_text_hiding_passwords(logged, sizeof logged, c.line);
        EXPECT_STREQ(logged, c.logged) << c.line;
    }
    // Queries without a password stay as they are; a weather station's
    // upload password does not.
    const Case kept[] = {
        {"GET /exec?cmd=n&arg1=Q3XYZ HTTP/1.0", "GET /exec?cmd=n&arg1=Q3XYZ HTTP/1.0"},
        {"GET /trmIn?sess=1&cmdLine=%40%20Zq7pw HTTP/1.1",
         "GET /trmIn?sess=1&cmdLine=%40**** HTTP/1.1"},
        {"GET /nodes HTTP/1.0", "GET /nodes HTTP/1.0"},
        {"GET /wx?ID=Q1ABC&PASSWORD=Zq7pw&tempf=50", "GET /wx?ID=Q1ABC&PASSWORD=****&tempf=50"},
        {"/exec?cmd=@&arg1=Zq7pw", "/exec?cmd=%40****&arg1=****"}, // a target alone
    };
    for (const Case& c : kept) {
        char logged[HTTP_LINE_MAX + 1];
        http_log_text_hiding_passwords(logged, sizeof logged, c.line);
        EXPECT_STREQ(logged, c.logged) << c.line;
    }
    // A command line that gives a password hides it whether or not it logs
    // in: variable names in capitals (which the page does not read), and
    // PASSWORD typed as a command, in any case.
    const Case not_logging_in[] = {
        {"GET /exec?CMD=@&ARG1=Zq7pw HTTP/1.0", "GET /exec?CMD=%40****&ARG1=**** HTTP/1.0"},
        {"GET /exec?cmd=PASSWORD&arg1=Zq7pw HTTP/1.0", "GET /exec?cmd=****&arg1=**** HTTP/1.0"},
        {"GET /exec?Cmd=password+Zq7pw HTTP/1.0", "GET /exec?Cmd=**** HTTP/1.0"},
        {"GET /exec?arg1=Zq7pw&x=1&cmd=+PassWord HTTP/1.0",
         "GET /exec?arg1=****&x=1&cmd=**** HTTP/1.0"},
        {"GET /trmIn?sess=1&CMDLINE=password%20Zq7pw HTTP/1.1",
         "GET /trmIn?sess=1&CMDLINE=**** HTTP/1.1"},
        // Other commands stay as they are.
        {"GET /exec?cmd=passwords&arg1=Q3XYZ HTTP/1.0",
         "GET /exec?cmd=passwords&arg1=Q3XYZ HTTP/1.0"},
    };
    for (const Case& c : not_logging_in) {
        char logged[HTTP_LINE_MAX + 1];
        http_log_text_hiding_passwords(logged, sizeof logged, c.line);
        EXPECT_STREQ(logged, c.logged) << c.line;
    }
    char small[12];
    http_log_text_hiding_passwords(small, sizeof small, "GET /exec?arg1=Zq7pw&cmd=@");
    EXPECT_STREQ(small, "GET /exec?a") << "cut to the buffer, never the password";
}

TEST_F(WebText, TerminalAndChatConvertAnsiColours) {
    static std::string out;
    auto sink = [](Out*, const char* text) { out += text; };
    WebTerminal t{};
    struct Case {
        const char* ring;
        const char* term;
        const char* chat;
    };
    const Case cases[] = {
        {"\x1b[1;31mred", "<font color=\"#FF0000\" />red", "<font color=\\\"#FF0000\\\" />red"},
        {"a\x1b[Kb", "ab", "ab"},
        {"\x1bx", "\x1bx", "\\u001bx"},
        {"\x1b<b>\"", "\x1b&lt;b&gt;&quot;", "\\u001b&lt;b&gt;\\\""},
        {"<img src=x onerror=1>", "&lt;img&nbsp;src=x&nbsp;onerror=1&gt;",
         "&lt;img&nbsp;src=x onerror=1&gt;"},
        {"q\"\\", "q&quot;\\", "q\\\"\\\\"},
        {"a\rb", "a<br>\r\nb", "a<br>b"},
    };
    for (const Case& c : cases) {
        t = WebTerminal{};
        out.clear();
        for (const char* p = c.ring; *p; p++)
            http_term_put(nullptr, &t, static_cast<unsigned char>(*p), sink);
        EXPECT_EQ(out, c.term) << c.ring;
        t = WebTerminal{};
        out.clear();
        for (const char* p = c.ring; *p; p++)
            http_chat_put(nullptr, &t, static_cast<unsigned char>(*p), sink);
        EXPECT_EQ(out, c.chat) << c.ring;
    }
    // An escape sequence longer than the buffer is abandoned, not written past it.
    t = WebTerminal{};
    out.clear();
    std::string longseq = "\x1b[" + std::string(100, '1') + "mok";
    for (char ch : longseq)
        http_term_put(nullptr, &t, static_cast<unsigned char>(ch), sink);
    EXPECT_EQ(out.substr(out.size() - 3), "mok");
}
} // namespace
