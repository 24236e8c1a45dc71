// The web server's text parsers, each a plain function over what a client
// sent: form variables from a query and from an urlencoded body, include
// directives and the file they name, link rewriting of another node's
// pages, the cross-site check of Origin/Referer against Host, file names
// under the root, REST path segments, the command page's query, the HTML
// text writer, the terminal and chat pages' ANSI converters, the request
// line as the log shows it, and the tag collector that feeds a relayed
// page's tags to the link rewriting. Beside the sanitizers the target
// checks what the code promises: a file name that is accepted stays under
// the root, rewritten tags fit their buffer, converted terminal text holds
// no markup but the converter's own, and a logged line fits its buffer and
// is the line itself when it has no query.
//
// Input: [parser, modulo 13] text... (lines separated by '\n' where a
// parser takes several texts)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"
#include "web/html.h"
#include "web/http.h"
#include "web/proxy.h"
#include "web/ssi.h"
#include "web/term.h"

namespace {
std::string s_out;
Out* s_page_out; // where the page writers print

void collect(Out*, const char* text) {
    s_out += text;
}

// The i-th line of the text (lines after the last are empty).
std::string line(const std::string& text, int i) {
    size_t start = 0;
    for (; i > 0; i--) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) return "";
        start = nl + 1;
    }
    size_t nl = text.find('\n', start);
    return text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
}

void file_name(std::string path) {
    // The request machine hands over paths that start with '/'.
    if (path.empty() || path[0] != '/') path.insert(0, "/");
    char out[300];
    if (http_file_name("HTTP", path.c_str(), out, sizeof out) != 0) return;
    std::string name(out);
    // Under the root: no ".." segment, no backslash, no cut-off NUL.
    if (name.compare(0, 5, "HTTP/") != 0 || name.find('\\') != std::string::npos ||
        name.find("/../") != std::string::npos ||
        (name.size() >= 3 && name.compare(name.size() - 3, 3, "/..") == 0))
        std::abort();
}

void rewrite(const std::string& tag, size_t size) {
    char out[600];
    int n = http_href_rewrite(tag.c_str(), "Q3XYZ", out, static_cast<int>(size));
    if (n < 0 || n >= static_cast<int>(size) || std::strlen(out) != static_cast<size_t>(n))
        std::abort();
}

// Terminal text: every '<' the page gets is one of the converter's tags.
void terminal(const std::string& text, bool chat) {
    WebTerminal t{};
    s_out.clear();
    for (unsigned char c : text)
        (chat ? http_chat_put : http_term_put)(nullptr, &t, c, collect);
    for (size_t at = s_out.find('<'); at != std::string::npos; at = s_out.find('<', at + 1))
        if (s_out.compare(at, 5, "<font") != 0 && s_out.compare(at, 4, "<br>") != 0) std::abort();
}
// A relayed page byte by byte: its tags collected whole (or written as
// they are when too long for one) and rewritten.
void relayed_page(const std::string& page) {
    HttpRequest rq{};
    auto tag = [](HttpRequest*, const char* text) {
        if (std::strlen(text) > HTTP_LINE_MAX || text[0] != '<') std::abort();
        rewrite(text, HTTP_LINE_MAX + 64);
    };
    for (unsigned char c : page) {
        http_tag_filter(&rq, c, tag);
        if (rq.line_len < 0 || rq.line_len > HTTP_LINE_MAX) std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, FUZZ_NODE);
    s_page_out = fuzz::start_output_sink();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    int parser = in.u8() % 13;
    std::string bytes(reinterpret_cast<const char*>(in.p), in.n);
    // The texts the parsers take are NUL-terminated: cut at the first NUL.
    std::string text(bytes.c_str());
    switch (parser) {
    case 0:
        form_vars_parse_query(text.c_str(), text.size());
        form_vars_clear();
        break;
    case 1:
        // A body is bytes: NULs included.
        form_vars_parse_body(bytes.data(), bytes.size());
        form_vars_clear();
        break;
    case 2: {
        SsiDirective d{};
        std::string copy = text;
        if (http_ssi_parse(copy.data(), &d) == 0) {
            char out[300];
            http_ssi_path("HTTP/sub/", d.value, false, out, sizeof out);
            http_ssi_path("HTTP/", d.value, true, out, sizeof out);
        }
        break;
    }
    case 3:
        rewrite(line(text, 1), 1 + static_cast<uint8_t>(line(text, 0).size()) % 599);
        break;
    case 4: {
        std::string origin = line(text, 0), referer = line(text, 1), host = line(text, 2);
        http_is_foreign_page(origin.empty() ? nullptr : origin.c_str(),
                             referer.empty() ? nullptr : referer.c_str(),
                             host.empty() ? nullptr : host.c_str());
        break;
    }
    case 5:
        file_name(text);
        break;
    case 6: {
        std::string copy = text;
        char* v[API_ARGS_MAX];
        int n = api_split_path(copy.data(), v, API_ARGS_MAX);
        if (n < 0 || n > API_ARGS_MAX) std::abort();
        break;
    }
    case 7: {
        char out[CMD_LINE_SIZE];
        int n = http_exec_command_line(text.c_str(), out, sizeof out);
        if (n >= static_cast<int>(sizeof out) ||
            (n >= 0 && std::strlen(out) != static_cast<size_t>(n)) || g_form_vars)
            std::abort();
        break;
    }
    case 8:
        html_put_text(s_page_out, text.c_str());
        break;
    case 9:
        terminal(bytes, false);
        break;
    case 10:
        terminal(bytes, true);
        break;
    case 11: {
        size_t size = 1 + (text.empty() ? 0 : static_cast<uint8_t>(text[0]));
        std::string logged(size, 'x');
        http_log_text_hiding_passwords(logged.data(), size, text.c_str());
        size_t n = std::strlen(logged.c_str());
        if (n >= size || (text.find('?') == std::string::npos && text.compare(0, n, logged, 0, n)))
            std::abort();
        break;
    }
    default:
        relayed_page(bytes);
        break;
    }
    return 0;
}
