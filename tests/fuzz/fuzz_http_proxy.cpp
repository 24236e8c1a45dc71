// The web proxy's side towards the far end: the request it forwards (the
// client's header lines, less credentials and hop-by-hop headers) and the
// answer of another node's web pages relayed back to the browser: the
// status line and headers, then the page, whose links are rewritten tag by
// tag when it is HTML. The far end is a scripted NET/ROM circuit, so
// nothing leaves the process.
//
// What the proxy promises beside the sanitizers: no Authorization, Cookie
// or Proxy-Authorization line of the client reaches the far end, and the
// relayed page is sandboxed (its first line is followed by the
// Content-Security-Policy line).
//
// Input: [bit 0: the page is HTML] [length] the client's header lines
//        ('\n' between them), then records [length] bytes from the far end
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/timer.h"
#include "session/session.h"
#include "support.h"
#include "support/fake_stream.h"
#include "web/http.h"
#include "web/web.h"

namespace {
FakeTransport* s_tcp;
FakeTransport* s_l4;

bool names_credentials(const std::string& sent) {
    for (const char* name : {"\nAuthorization:", "\nCookie:", "\nProxy-Authorization:"})
        for (size_t at = 0; (at = sent.find('\n', at)) != std::string::npos; at++)
            if (strncasecmp(sent.c_str() + at, name, std::strlen(name)) == 0) return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, FUZZ_NODE);
    s_tcp = new FakeTransport(SK_TCP);
    s_l4 = new FakeTransport(SK_L4);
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
    bool html = in.u8() & 1;
    int hu = FakeTransport::add("192.0.2.2:40000");
    FakeTransport::conns[hu].remote_ip = 0xC0000202u;
    int hf = FakeTransport::add("Q1FAR");
    Session* s = sess_create(SV_HTTP, SK_TCP, hu);
    if (!s) std::abort();
    int number = s->number;
    // The request as the proxy has it when its circuit is being made.
    auto* rq = static_cast<HttpRequest*>(s->app_data);
    rq->method = HM_GET;
    rq->version = 10;
    rq->path = mem_strdup("/page.htm");
    std::snprintf(rq->directory, sizeof rq->directory, "Q1FAR");
    if (html) {
        rq->content_major = 0;
        rq->content_sub = http_mime_sub_index("html");
    }
    size_t len;
    const uint8_t* head = in.take(in.u16(), &len);
    std::string lines(reinterpret_cast<const char*>(head), len);
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        std::string line = lines.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? lines.size() : end + 1;
        if (line.size() < HTTP_LINE_MAX && line.find('\0') == std::string::npos &&
            line.find(':') != std::string::npos)
            http_header_add(rq, line.c_str());
    }
    stream_open(&s->downlink, SK_L4, hf, "Q1FAR", 0);
    rq->state = HS_CONNECTING;
    rq->proxy_tick = g_ticks;
    sess_poll_all();
    if (names_credentials("\n" + FakeTransport::conns[hf].sent)) std::abort();
    while (!in.empty() && sess_find(number) == s) {
        const uint8_t* bytes = in.take(in.u8(), &len);
        FakeTransport::conns[hf].input.emplace_back(reinterpret_cast<const char*>(bytes), len);
        sess_poll_all();
    }
    const std::string& shown = FakeTransport::conns[hu].sent;
    size_t first = shown.find('\n');
    if (first != std::string::npos &&
        (shown.size() < first + 34 ||
         shown.compare(first + 1, 33, "Content-Security-Policy: sandbox\r") != 0))
        std::abort();
    FakeTransport::conns[hf].link_state = LS_NONE;
    FakeTransport::conns[hu].link_state = LS_NONE;
    for (int k = 0; k < 10 && sess_find(number) == s; k++)
        sess_poll_all();
    sess_shutdown();
    return 0;
}
