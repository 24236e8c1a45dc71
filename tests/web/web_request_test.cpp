// The request machine end to end over a scripted connection: what a client
// receives for request lines, headers and bodies, the access decision,
// the REST dispatch, errors and files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/stats.h"
#include "session/passwd.h"
#include "web/http.h"
#include "web/term.h"
#include "web/web_fixture.h"

namespace {
using WebRequest = WebTest;
const char* PUBLIC = "192.0.2.7:5000";

TEST_F(WebRequest, RequestLineForms) {
    uint32_t bad = g_stats.http_bad_requests;
    std::string r = request("GET /api/v1/state\r\n");
    EXPECT_EQ(r.find("HTTP/"), std::string::npos) << "a two-word request gets no header";
    EXPECT_NE(r.find("\"configured\": true"), std::string::npos) << r;
    EXPECT_EQ(g_stats.http_bad_requests, bad) << "a request served is no bad request";
    EXPECT_EQ(request("GET nosuch\r\n"), "") << "a path must start at the root";
    EXPECT_EQ(g_stats.http_bad_requests, bad + 1);

    r = request("GET /api/v1/state HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_line(r), "HTTP/1.0 200 OK") << "1.1 is answered as 1.0";
    EXPECT_NE(r.find("Content-Length: "), std::string::npos) << "REST replies carry a length";

    r = request("GET /stats HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(r), "HTTP/1.0 200 OK");
    EXPECT_EQ(r.find("Content-Length"), std::string::npos) << "pages end with the connection";

    EXPECT_EQ(status_line(request("HEAD / HTTP/1.0\r\n\r\n")), "HTTP/1.0 501 Not Implemented");
    EXPECT_EQ(status_line(request("GET / HTTP/1.x\r\n\r\n")), "HTTP/1.0 400 Bad Request");
    bad = g_stats.http_bad_requests;
    EXPECT_EQ(request("GARBAGE\r\n"), "") << "one word: no version, no header, no page";
    EXPECT_EQ(g_stats.http_bad_requests, bad + 1);

    r = request("GET /Admin?x=1 HTTP/1.0\r\n\r\n");
    EXPECT_NE(r.find("Admin Pages - Much to be done!"), std::string::npos)
        << "page paths match without case and before the query";
}

TEST_F(WebRequest, HeadersAndBodiesAreBounded) {
    // A lower-case content-length is kept but not read: no body is expected.
    std::string r = request("POST /api/v1/config HTTP/1.0\r\ncontent-length: 4\r\n\r\nabcd");
    EXPECT_NE(status_line(r).find("HTTP/1.0 4"), std::string::npos) << r;

    uint32_t bad = g_stats.http_bad_requests;
    r = request("POST /api/v1/stats HTTP/1.0\r\nContent-Length: 2000000000\r\n\r\n");
    EXPECT_EQ(status_line(r), "HTTP/1.0 413 Payload Too Large");
    EXPECT_EQ(g_stats.http_bad_requests, bad + 1);

    std::string many = "GET /stats HTTP/1.0\r\n";
    for (int i = 0; i < 101; i++)
        many += "X-Many: " + std::to_string(i) + "\r\n";
    EXPECT_EQ(status_line(request(many + "\r\n")), "HTTP/1.0 400 Bad Request");
    std::string big = "GET /stats HTTP/1.0\r\n";
    for (int i = 0; i < 40; i++)
        big += "X-Big: " + std::string(500, 'b') + "\r\n";
    EXPECT_EQ(status_line(request(big + "\r\n")), "HTTP/1.0 400 Bad Request");

    // A 600-character line is split: its tail has no ':' and ends the request.
    r = request("GET /stats HTTP/1.0\r\nX-Long: " + std::string(592, 'a') + "\r\n\r\n");
    EXPECT_EQ(r, "");

    r = request({"GET /stats HTTP/1.0\r\nHo", "st: a\r\n", "\r\n"});
    EXPECT_EQ(status_line(r), "HTTP/1.0 200 OK") << "lines may arrive in pieces";
}

TEST_F(WebRequest, RestDispatch) {
    std::string r = request("DELETE /api/v1/nosuch HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(r), "HTTP/1.0 404 Not Found");
    EXPECT_NE(r.find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_EQ(body_of(r), "");

    r = request("OPTIONS /api/v1/stats HTTP/1.0\r\n\r\n");
    EXPECT_NE(r.find("Allow: OPTIONS, GET, POST\r\n"), std::string::npos);
    EXPECT_EQ(r.find("Access-Control"), std::string::npos);
    r = request("OPTIONS /api/v1/stats HTTP/1.0\r\nOrigin: http://x\r\n"
                "Access-Control-Request-Headers: x-custom, content-type\r\n\r\n");
    EXPECT_NE(r.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
    EXPECT_NE(r.find("Access-Control-Allow-Methods: POST, OPTIONS, GET\r\n"), std::string::npos);
    EXPECT_NE(r.find("Access-Control-Allow-Headers: x-custom, content-type\r\n"), std::string::npos)
        << "the requested headers are allowed as asked";
    // Without a request for headers there is no Allow-Headers line.
    r = request("OPTIONS /api/v1/stats HTTP/1.0\r\nOrigin: http://x\r\n\r\n");
    EXPECT_EQ(r.find("Allow-Headers"), std::string::npos);

    const char* json = "POST /api/v1/stats HTTP/1.0\r\nContent-Type: application/json\r\n";
    EXPECT_EQ(status_line(request(std::string(json) + "Content-Length: 2\r\n\r\n{}")),
              "HTTP/1.0 400 Bad Request") << "the stats resource takes no POST";
    EXPECT_EQ(status_line(request(std::string(json) + "\r\n")), "HTTP/1.0 400 Bad Request")
        << "no body";
    EXPECT_EQ(status_line(request("POST /api/v1/stats HTTP/1.0\r\nContent-Type: "
                                  "application/json; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}")),
              "HTTP/1.0 415 Unsupported Media Type");

    r = request("GET /api/v1/stats/IP HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(r), "HTTP/1.0 404 Not Found") << "section names are case-sensitive";
}

TEST_F(WebRequest, BeforeConfigurationOnlyStateAndConfig) {
    g_configured = 0;
    std::string r = request("GET /api/v1/stats HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(r), "HTTP/1.0 404 Not Found");
    r = request("GET /api/v1/state HTTP/1.0\r\n\r\n");
    EXPECT_NE(r.find("\"configured\": false"), std::string::npos) << r;
    EXPECT_EQ(request("GET /stats HTTP/1.0\r\n\r\n"), "") << "pages close without an answer";
}

TEST_F(WebRequest, WhoMaySeeProtectedResources) {
    // Basic credentials come from the sysop password list.
    ASSERT_EQ(passwd_list_add("Q1ABC", "secret", 255), 0);
    struct Case {
        const char* what;
        std::string request;
        const char* peer;
        int kind;
        const char* status;
    };
    const std::string protected_page = "GET /terminal HTTP/1.0\r\n";
    const Case cases[] = {
        {"public, no credentials", protected_page + "\r\n", PUBLIC, SK_TCP, "HTTP/1.0 401 OK"},
        {"public, credentials", protected_page + "Authorization: Basic UTFBQkM6c2VjcmV0\r\n\r\n",
         PUBLIC, SK_TCP, "HTTP/1.0 200 OK"},
        {"public, wrong password", protected_page + "Authorization: Basic UTFBQkM6d3Jvbmc=\r\n\r\n",
         PUBLIC, SK_TCP, "HTTP/1.0 401 OK"},
        {"loopback", protected_page + "\r\n", "127.0.0.1:5000", SK_TCP, "HTTP/1.0 200 OK"},
        {"loopback, another site's page",
         protected_page + "Host: 127.0.0.1:8080\r\nOrigin: http://localhost:9000\r\n\r\n",
         "127.0.0.1:5000", SK_TCP, "HTTP/1.0 401 OK"},
        {"loopback, another site's image typing into a terminal",
         "GET /trmIn?sess=1&cmdLine=x HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n"
         "Referer: http://x.example/\r\n\r\n",
         "127.0.0.1:5000", SK_TCP, "HTTP/1.0 401 OK"},
        {"loopback, typing from a page that hides where it is",
         "GET /trmIn?sess=1&cmdLine=x HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n", "127.0.0.1:5000",
         SK_TCP, "HTTP/1.0 401 OK"},
        {"loopback, typing from its own page",
         "GET /trmIn?sess=1&cmdLine=x HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n"
         "Referer: http://127.0.0.1:8080/terminal\r\n\r\n",
         "127.0.0.1:5000", SK_TCP, "HTTP/1.0 200 OK"},
        {"loopback under a stranger's name (DNS rebinding)",
         protected_page + "Host: rebind.example:8080\r\n\r\n", "127.0.0.1:5000", SK_TCP,
         "HTTP/1.0 401 OK"},
        {"loopback under its own name", protected_page + "Host: localhost:8080\r\n\r\n",
         "127.0.0.1:5000", SK_TCP, "HTTP/1.0 200 OK"},
        {"a private address the sysop has not trusted", protected_page + "\r\n", "192.168.1.5:5000",
         SK_TCP, "HTTP/1.0 401 OK"},
        {"loopback, own page",
         protected_page + "Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n\r\n",
         "127.0.0.1:5000", SK_TCP, "HTTP/1.0 200 OK"},
        {"public, the live log", "GET /log-stream HTTP/1.0\r\n\r\n", PUBLIC, SK_TCP,
         "HTTP/1.0 401 OK"},
        {"public, closing a terminal", "GET /termClose?sess=1 HTTP/1.0\r\n\r\n", PUBLIC, SK_TCP,
         "HTTP/1.0 401 OK"},
        {"public, chat socket", "GET /ws/chat HTTP/1.1\r\n\r\n", PUBLIC, SK_TCP, "HTTP/1.0 401 OK"},
        {"NET/ROM caller, configuration", "GET /api/v1/config HTTP/1.0\r\n\r\n", "Q3XYZ-2", SK_L4,
         "HTTP/1.0 403 Forbidden"},
    };
    for (const Case& c : cases) {
        std::string r = request(c.request, c.peer, c.kind);
        EXPECT_EQ(status_line(r), c.status) << c.what;
        if (std::string(c.status) == "HTTP/1.0 401 OK") {
            EXPECT_NE(r.find("WWW-Authenticate: Basic realm=\"Quarnel\"\r\n"), std::string::npos);
        }
    }
    passwd_free();
}

TEST_F(WebRequest, ClimbingOutOfTheRootGetsNothing) {
    WorkDir::write("QUARNEL.CFG", "NODECALL Q1ABC secret-config\n");
    std::filesystem::create_directory("HTTP");
    WorkDir::write("HTTP/ok.txt", "plain file\n");
    for (const char* path : {"/../QUARNEL.CFG", "/%2e%2e/QUARNEL.CFG", "/%2E%2E%2fQUARNEL.CFG",
                             "/..%5cQUARNEL.CFG", "/x%00.htm", "/manual?section=1&topic=%2e%2e/x"}) {
        std::string r = request(std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(r.find("secret-config"), std::string::npos) << path;
        EXPECT_EQ(r.find("200"), std::string::npos) << path << ": " << r;
    }
    EXPECT_EQ(g_stats.dir_climbs > 0, true);
    std::string r = request("GET /ok.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(r), "HTTP/1.0 200 Ok");
    EXPECT_NE(r.find("Content-Type: text/plain\r\n"), std::string::npos);
    EXPECT_EQ(body_of(r), "plain file\n");
    std::filesystem::create_directory("HTTP/dir.htm");
    EXPECT_EQ(status_line(request("GET /dir.htm HTTP/1.0\r\n\r\n")), "HTTP/1.0 404 Not Found")
        << "only regular files are served";
}

TEST_F(WebRequest, FilesTypesIndexAndFallbacks) {
    std::filesystem::create_directories("HTTP/sub");
    WorkDir::write("HTTP/README", "readme\n");
    WorkDir::write("HTTP/sub/index.htm", "<p>sub</p>");
    WorkDir::write("HTTP/x.weird", "w");
    struct Case {
        const char* path;
        const char* status;
        const char* type;
    };
    const Case cases[] = {
        {"/README", "HTTP/1.0 200 Ok", "text/plain"},
        {"/sub", "HTTP/1.0 200 Ok", "text/html"},
        {"/sub/", "HTTP/1.0 200 Ok", "text/html"},
        {"/x.weird", "HTTP/1.0 200 Ok", "application/octet-stream"},
        {"/nosuch.htm", "HTTP/1.0 404 Not Found", "text/html"},
    };
    for (const Case& c : cases) {
        std::string r = request(std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(status_line(r), c.status) << c.path;
        EXPECT_NE(r.find(std::string("Content-Type: ") + c.type), std::string::npos) << c.path;
    }
    std::string r = request("GET / HTTP/1.0\r\n\r\n");
    EXPECT_NE(r.find("Information Summary"), std::string::npos) << "no index: the summary";
}

// The list is looked at on disk once a second: each edit is followed by the
// next second.
TEST_F(WebRequest, BanFile) {
    WorkDir::write("HTTPBAN.SYS", "; comment\nANYCASE  wp-login\nsecret.php\n");
    g_node_time++;
    std::string r = request("GET /WP-LOGIN.php HTTP/1.0\r\n\r\n", "192.0.2.50:1");
    EXPECT_EQ(r, "") << "a banned request gets no answer";
    r = request("GET /SECRET.PHP HTTP/1.0\r\n\r\n", "192.0.2.51:1");
    EXPECT_EQ(status_line(r), "HTTP/1.0 404 Not Found") << "plain lines are case-sensitive";
    WorkDir::write("HTTPBAN.SYS", "wp-login\n");
    r = request("GET /WP-LOGIN.php HTTP/1.0\r\n\r\n", "192.0.2.53:1");
    EXPECT_EQ(r, "") << "the edit is not seen within the same second";
    g_node_time++;
    r = request("GET /WP-LOGIN.php HTTP/1.0\r\n\r\n", "192.0.2.52:1");
    EXPECT_EQ(status_line(r), "HTTP/1.0 404 Not Found");
}

// A request that arrives whole is read, answered and closed in one pass of
// the session service: nothing waits for the next pass.
TEST_F(WebRequest, AnsweredAndClosedInThePassThatReadIt) {
    std::filesystem::create_directory("HTTP");
    WorkDir::write("HTTP/big.txt", std::string(3000, 'k'));
    struct Case {
        const char* what;
        const char* raw;
        const char* status;
        size_t body;
    };
    const Case cases[] = {
        {"a file of several buffers", "GET /big.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 200 Ok", 3000},
        {"a REST resource", "GET /api/v1/state HTTP/1.0\r\nHost: x\r\n\r\n", "HTTP/1.0 200 OK", 0},
        {"a page", "GET /stats HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", 0},
    };
    for (const Case& c : cases) {
        int h = FakeTransport::add("127.0.0.1:40000");
        FakeTransport::conns[h].input.push_back(c.raw);
        Session* s = sess_create(SV_HTTP, SK_TCP, h);
        ASSERT_NE(s, nullptr) << c.what;
        int number = s->number;
        sess_poll_all();
        const std::string& r = FakeTransport::conns[h].sent;
        EXPECT_EQ(status_line(r), c.status) << c.what;
        if (c.body) {
            EXPECT_EQ(body_of(r).size(), c.body) << c.what;
        }
        EXPECT_NE(sess_find(number), s) << c.what << ": still open after the pass";
    }
}

// A file is read a chunk at a time and ends at the read that comes short:
// sizes on and around the chunk's edges arrive whole, plain or filtered.
TEST_F(WebRequest, FilesArriveWholeAtEverySize) {
    std::filesystem::create_directory("HTTP");
    for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097},
                        size_t{8192}, size_t{10000}}) {
        std::string text(size, ' ');
        for (size_t i = 0; i < size; i++)
            text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
        for (const char* name : {"f.txt", "f.htm"}) {
            WorkDir::write(std::string("HTTP/") + name, text);
            std::string r = request(std::string("GET /") + name + " HTTP/1.0\r\n\r\n");
            EXPECT_EQ(status_line(r), "HTTP/1.0 200 Ok") << name << " of " << size;
            EXPECT_EQ(body_of(r), text) << name << " of " << size;
        }
    }
}

TEST_F(WebRequest, IncludesInHtmlFiles) {
    std::filesystem::create_directory("HTTP");
    WorkDir::write("HTTP/part.txt", "<!--#echo var=\"node_call\" -->");
    WorkDir::write("HTTP/p.htm",
                   "a<!--#echo var=\"node_call\" -->b<!--#echo var=node_alias -->c"
                   "<!--#include file=\"part.txt\" -->d<!--#include file=\"none.txt\" -->"
                   "<!--#nosuch x=1 -->e<!--#echo x=1 -->f<!--#echo var=zz -->"
                   "<!--#include virtual=\"../QUARNEL.CFG\" --><b>g</b><!--#unclosed");
    std::string body = body_of(request("GET /p.htm HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(body,
              "aQ1ABCbQNTESTc<!--#echo var=\"node_call\" -->d"
              "<!--#CONFIG ERRMSG=\"Server side error 3\"-->"
              "<!--#CONFIG ERRMSG=\"Server side error 1\"-->e"
              "<!--#CONFIG ERRMSG=\"Server side error 2\"-->f"
              "<!--#CONFIG ERRMSG=\"Server side error 5\"-->"
              "<!--#CONFIG ERRMSG=\"Server side error 3\"--><b>g</b>");
    WorkDir::write("HTTP/p.txt", "<!--#echo var=\"node_call\" -->");
    EXPECT_EQ(body_of(request("GET /p.txt HTTP/1.0\r\n\r\n")), "<!--#echo var=\"node_call\" -->")
        << "text files are not filtered";
}

TEST_F(WebRequest, CommandPageEscapesOutputAndRunsEachTextLine) {
    std::string r = request("GET /exec?cmd=%3Cimg+src%3Dx+onerror%3Dalert(1)%3E HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.find("<img"), std::string::npos) << r;
    EXPECT_NE(r.find("&lt;img"), std::string::npos) << r;
    WorkDir::write("EXEC.HTM", "<h1>T</h1>\nx<TEXT>y\n<TEXT>\nend\n");
    r = body_of(request("GET /exec?cmd=version HTTP/1.0\r\n\r\n"));
    size_t first = r.find("<PRE>"), second = r.find("<PRE>", first + 1);
    ASSERT_NE(second, std::string::npos) << r;
    EXPECT_EQ(r.substr(0, first), "<h1>T</h1>\nx");
    EXPECT_NE(r.find("</PRE>y\n"), std::string::npos);
    EXPECT_EQ(r.substr(r.size() - 4), "end\n");
    EXPECT_NE(r.substr(first, second - first).find("QnWin"), std::string::npos)
        << "the command ran for the first <TEXT>";
    EXPECT_NE(r.substr(second).find("QnWin"), std::string::npos) << "and again for the second";
}

TEST_F(WebRequest, PortStatsAndStatsModes) {
    EXPECT_EQ(body_of(request("GET /portstats?port=999 HTTP/1.0\r\n\r\n")), "Invalid Argument");
    std::string r = request("GET /stats?mode=299 HTTP/1.0\r\n\r\n", PUBLIC);
    EXPECT_NE(r.find("Statistics Summary"), std::string::npos) << "level 1 asking for IDS";
    EXPECT_EQ(r.find("stats?mode=299"), std::string::npos) << "no IDS link below sysop level";
    r = request("GET /stats?mode=299 HTTP/1.0\r\n\r\n");
    EXPECT_NE(r.find("IDS Statistics"), std::string::npos) << "a trusted sysop sees it";
}
} // namespace

namespace {
// Opens the terminal page from 127.0.0.1:6000: its session number, and its
// slot (the first).
std::string open_terminal(WebRequest* test, WebTerminal** slot) {
    std::string page = test->request("GET /terminal HTTP/1.0\r\n\r\n", "127.0.0.1:6000");
    size_t at = page.find("var sess = ");
    *slot = http_term_slot(0);
    return at == std::string::npos ? "" : std::to_string(std::atoi(page.c_str() + at + 11));
}

TEST_F(WebRequest, TerminalSlotsBelongToTheirBrowserAndGoWithTheSession) {
    // Lines typed into the terminal come from its own page.
    auto typed = [](const std::string& target) {
        return "GET " + target +
               " HTTP/1.0\r\nHost: 127.0.0.1:8080\r\nReferer: "
               "http://127.0.0.1:8080/terminal\r\n\r\n";
    };
    WebTerminal* t = nullptr;
    std::string sess = open_terminal(this, &t);
    ASSERT_NE(sess, "");
    ASSERT_NE(t, nullptr);
    // Another address naming the same session number gets nothing.
    std::string other = request("GET /trmOut?sess=" + sess + " HTTP/1.0\r\n\r\n", "127.0.0.2:6000");
    EXPECT_NE(other.find("No Session - Please refresh page"), std::string::npos);
    request(typed("/trmIn?sess=" + sess + "&cmdLine=<b>bye"), "127.0.0.2:6000");
    EXPECT_EQ(t->input, nullptr) << "nothing was queued for another browser";
    // The same browser: the line runs, the output is escaped.
    request(typed("/trmIn?sess=" + sess + "&cmdLine=version"), "127.0.0.1:6000");
    for (int i = 0; i < 5; i++)
        sess_poll_all();
    std::string out = request("GET /trmOut?sess=" + sess + " HTTP/1.0\r\n\r\n", "127.0.0.1:6000");
    EXPECT_NE(out.find("QnWin"), std::string::npos) << out;
    // BYE ends the session and frees the slot.
    request(typed("/trmIn?sess=" + sess + "&cmdLine=bye"), "127.0.0.1:6000");
    for (int i = 0; i < 10; i++)
        sess_poll_all();
    EXPECT_EQ(http_term_slot(0), nullptr);
}
} // namespace

namespace {
TEST_F(WebRequest, TerminalKeepsTheNodesMarkupApartFromItsText) {
    WebTerminal* t = nullptr;
    std::string sess = open_terminal(this, &t);
    ASSERT_NE(sess, "");
    ASSERT_NE(t, nullptr);
    auto fetch = [&] {
        return body_of(request("GET /trmOut?sess=" + sess + " HTTP/1.0\r\n\r\n", "127.0.0.1:6000"));
    };
    // Text printed before the markup comes before it; the markup stays
    // markup (its blanks as wide as the terminal's), the text is escaped.
    const char* link = "<A HREF=\"/node/Q1ZZZ/\">ZZZ:Q1ZZZ  </A>";
    out_puts(sess_out(t->session), "<i>before ");
    ASSERT_TRUE(out_put_markup(sess_out(t->session), link));
    out_puts(sess_out(t->session), " after<i>");
    out_flush(sess_out(t->session));
    std::string out = fetch();
    EXPECT_NE(out.find("&lt;i&gt;before&nbsp;<A HREF=\"/node/Q1ZZZ/\">ZZZ:Q1ZZZ&nbsp;&nbsp;</A>"
                       "&nbsp;after&lt;i&gt;"),
              std::string::npos)
        << out;
    // Text shaped like markup is text.
    std::string fake = "<A HREF=\"/x\">";
    http_term_output(t, reinterpret_cast<const uint8_t*>(fake.data()), int(fake.size()));
    EXPECT_NE(fetch().find("&lt;A&nbsp;HREF=&quot;/x&quot;&gt;"), std::string::npos);
    // Once the ring has overwritten the start of the link, no piece of it
    // shows, as markup or as text.
    std::string fill(TERM_RING - fake.size() - std::strlen(" after<i>") - 10, '.');
    http_term_output(t, reinterpret_cast<const uint8_t*>(fill.data()), int(fill.size()));
    out = fetch();
    EXPECT_EQ(out.find("Q1ZZZ"), std::string::npos) << out.substr(0, 200);
    EXPECT_EQ(out.find("A&gt;"), std::string::npos) << out.substr(0, 200);
    EXPECT_EQ(out.find("</A>"), std::string::npos) << out.substr(0, 200);
    EXPECT_NE(out.find("after"), std::string::npos) << "the text after the link is still there";
    sess_close(t->session);
}
} // namespace
