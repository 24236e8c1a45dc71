// Web terminal input: a browser's requests to its terminal, "/trmIn" with a
// session number, an escape flag and a typed line in the query exactly as
// the input gives it (percent escapes, '+', '&' and all), and "/trmOut" for
// what came back, through the request machine, the form variables, the
// terminal's input queue, its transport and the ANSI-to-HTML converter.
// The terminal's session echoes what is typed instead of running it, so the
// typed lines run no commands.
//
// What the terminal promises beside the sanitizers: typed text comes back
// escaped, so no tag the input wrote reaches the page.
//
// Input: records [kind: bit 0 fetch, bit 1 escape, bit 2 another session
//        number] [length] query bytes...
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/runtime.h"
#include "base/settings.h"
#include "session/session.h"
#include "support.h"
#include "support/fake_stream.h"
#include "web/term.h"
#include "web/web.h"

namespace {
FakeTransport* s_tcp;

// One request from the node's own page on loopback: what the node answers.
std::string request(const std::string& target) {
    int h = FakeTransport::add("127.0.0.1:40000");
    FakeTransport::conns[h].remote_ip = 0x7F000001u;
    FakeTransport::conns[h].input.push_back("GET " + target +
                                            " HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n"
                                            "Referer: http://127.0.0.1:8080/terminal\r\n\r\n");
    Session* s = sess_create(SV_HTTP, SK_TCP, h);
    if (!s) std::abort();
    int number = s->number;
    for (int k = 0; k < 10 && sess_find(number) == s; k++)
        sess_poll_all();
    // A fetch left waiting for output ends with the connection.
    FakeTransport::conns[h].link_state = LS_NONE;
    for (int k = 0; k < 10 && sess_find(number) == s; k++)
        sess_poll_all();
    if (sess_find(number) == s) sess_close(s);
    sess_poll_all();
    std::string sent = FakeTransport::conns[h].sent;
    FakeTransport::conns[h] = FakeConn{};
    return sent;
}

bool has_tag(const std::string& text, const char* tag) {
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1))
        if (strncasecmp(text.c_str() + at + 1, tag, std::strlen(tag)) == 0) return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, FUZZ_NODE);
    s_tcp = new FakeTransport(SK_TCP);
    g_cfg.max_sessions = 8;
    g_cfg.sess_limit = 32767;
    g_cfg.sess_idle_time = 900;
    fuzz::InScratchDir here;
    web_init();
    g_configured = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::InScratchDir here;
    if (sess_pool_init() != 0) std::abort();
    for (FakeConn& c : FakeTransport::conns)
        c = FakeConn{};
    std::string page = request("/terminal");
    size_t at = page.find("var sess = ");
    if (at == std::string::npos) std::abort();
    int number = std::atoi(page.c_str() + at + 11);
    Session* term = sess_find(number);
    if (!term || term->uplink.kind != SK_TRM) std::abort();
    term->kind = KD_ECHO; // typed lines come back, none runs
    while (!in.empty()) {
        uint8_t kind = in.u8();
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        std::string query(reinterpret_cast<const char*>(bytes), len);
        // The request line ends at the first blank or line end.
        query = query.substr(0, query.find_first_of(" \r\n"));
        int n = kind & 4 ? number + 1 : number;
        std::string target = kind & 1 ? "/trmOut?sess=" + std::to_string(n)
                                      : "/trmIn?sess=" + std::to_string(n) +
                                            (kind & 2 ? "&escape=1" : "") + "&cmdLine=" + query;
        std::string reply = request(target);
        for (int k = 0; k < 3; k++)
            sess_poll_all();
        if ((kind & 1) && (has_tag(reply, "script") || has_tag(reply, "img"))) std::abort();
        if (!sess_find(number)) break;
    }
    sess_shutdown();
    for (int i = 0; i < TERM_SLOTS; i++)
        http_term_release(i);
    return 0;
}
