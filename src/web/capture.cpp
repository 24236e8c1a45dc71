#include "web/capture.h"

#include <cstring>

#include "base/output.h"
#include "session/command.h"

namespace {
char s_text[CAPTURE_MAX + 1];
OutBuffer s_buffer;
// Runs of the text that are the node's own markup, in order.
constexpr int MARKUP_RUNS_MAX = 1024;
struct MarkupRun {
    int start, length;
};
MarkupRun s_runs[MARKUP_RUNS_MAX];
int s_run_count;

// Markup goes into the text as it is, and its run is recorded; false when
// it does not fit (the command then prints plain text).
bool keep_markup(OutBuffer* b, const char* html) {
    int n = static_cast<int>(std::strlen(html));
    if (s_run_count >= MARKUP_RUNS_MAX || n == 0 || n > b->size - 1 - b->length) return false;
    s_runs[s_run_count++] = {b->length, n};
    std::memcpy(b->data + b->length, html, static_cast<size_t>(n));
    b->length += n;
    b->data[b->length] = 0;
    return true;
}
} // namespace

int capture_markup_next(int from, int* start) {
    for (int i = 0; i < s_run_count; i++)
        if (s_runs[i].start >= from) {
            *start = s_runs[i].start;
            return s_runs[i].length;
        }
    return 0;
}

const char* capture_command(Session* s, const char* line, int* length) {
    out_buffer_init(&s_buffer, s_text, sizeof s_text);
    s_buffer.markup = keep_markup;
    s_run_count = 0;
    // What the session printed before goes out first, as it was.
    Out* own = sess_out(s);
    out_flush(own);
    Out saved = *own;
    *own = out_buffer(&s_buffer, s);
    char work[CMD_LINE_MAX + 1];
    std::strncpy(work, line, sizeof work - 1);
    work[sizeof work - 1] = 0;
    cmd_process_line(s, work);
    *own = saved;
    if (length) *length = s_buffer.length;
    return s_text;
}
