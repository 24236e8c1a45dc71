// The delivery client's reply reader on any bytes a mail server sends, in
// the pieces a transport hands over. Checked against a plain model of a
// line (bytes up to LF without CR and NUL, cut at the longest kept, blanks
// at the end trimmed): every line the reader gives is the model's, no empty
// line is given, and what a line says is a final reply only when it begins
// with three digits whose first is its class (2 to 5).
//
// Input: records [length] bytes... of the connection.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pms/smtp_queue.h"
#include "support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_with_scratch_dir(argc, argv);
    return 0;
}

namespace {
std::string model_line(const std::string& raw) {
    std::string out;
    for (char ch : raw)
        if (ch != '\r' && ch != 0 && out.size() < static_cast<size_t>(SMTP_REPLY_MAX)) out += ch;
    while (!out.empty() && static_cast<unsigned char>(out.back()) <= ' ')
        out.pop_back();
    return out;
}

void check_kind(const char* line) {
    int kind = smtp_reply_kind(line);
    if (kind == SMTP_REPLY_MORE) return;
    if (kind == SMTP_REPLY_CLOSING) {
        if (std::strncmp(line, "421", 3) != 0) std::abort();
        return;
    }
    if (kind < 2 || kind > 5) std::abort();
    for (int i = 0; i < 3; i++)
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) std::abort();
    if (line[0] - '0' != kind || line[3] == '-') std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    static SmtpReplyLine r;
    r = SmtpReplyLine{};
    std::string raw;
    while (!in.empty()) {
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        for (size_t i = 0; i < len; i++) {
            int ch = bytes[i];
            bool done = smtp_reply_take(&r, ch);
            if (ch != '\n') {
                raw += static_cast<char>(ch);
                if (done) std::abort();
                continue;
            }
            std::string want = model_line(raw);
            raw.clear();
            if (done != !want.empty()) std::abort();
            if (!done) continue;
            if (std::strlen(r.text) != want.size() || want != r.text) std::abort();
            check_kind(r.text);
        }
    }
    return 0;
}
