// The line editor on any file and any commands: loading, every command of
// the table with any numbers, saving under other names. Checked beside the
// sanitizers: after each command the lines still form a proper list (no
// loop, each line a NUL-terminated text of at most the editor's length)
// whose length changes only as far as the command can change it.
//
// Input: the file's text, a NUL, then command lines separated by line feeds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/mbuf.h"
#include "base/output.h"
#include "session/edit.h"
#include "session/session.h"
#include "support.h"

namespace {
constexpr int COMMANDS_MAX = 64;

// The number of lines, or -1 when the list is not a proper one.
long proper_lines(const EditState* e) {
    long n = 0;
    for (const Mbuf* l = e->lines; l; l = list_next(l)) {
        if (++n > 100000 || l->count < 1 || l->count > EDIT_LINE_MAX + 1) return -1;
        if (l->data[l->count - 1] != 0 || std::strlen(reinterpret_cast<const char*>(l->data)) !=
                                              static_cast<size_t>(l->count - 1))
            return -1;
        const Mbuf* next = list_next(l);
        if (next && next->prev != l) return -1;
    }
    return n;
}
// The session the editor runs in (the output sink's).
Session* s_editor;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_with_scratch_dir(argc, argv);
    s_editor = out_sess(fuzz::start_output_sink());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    size_t file_size = nul ? static_cast<size_t>(nul - data) : size;
    fuzz::InScratchDir here;
    fuzz::write_file("F.TXT", data, file_size);
    Session* s = s_editor;
    char e[] = "E", name[] = "F.TXT";
    char* argv[] = {e, name};
    CmdCtx ctx = cmd_ctx_session(s);
    cmd_edit(ctx, 2, argv);
    if (s->kind != KD_EDIT) return 0;
    std::string commands =
        nul ? std::string(reinterpret_cast<const char*>(nul + 1), size - file_size - 1)
            : std::string();
    size_t at = 0;
    int kind = KD_EDIT;
    for (int i = 0; i < COMMANDS_MAX && kind == KD_EDIT && at <= commands.size(); i++) {
        size_t end = commands.find('\n', at);
        if (end == std::string::npos) end = commands.size();
        std::string line = commands.substr(at, end - at).substr(0, 255);
        at = end + 1;
        const EditState* state = static_cast<const EditState*>(s->app_data);
        long before = proper_lines(state);
        kind = edit_line(s, line.data());
        if (kind != KD_EDIT) break;
        long after = proper_lines(static_cast<const EditState*>(s->app_data));
        // A command adds at most as many lines as there were, plus one.
        if (after < 0 || after > 2 * before + 1) std::abort();
    }
    if (s->app_data) {
        edit_close(static_cast<EditState*>(s->app_data));
        sess_app_free(s);
    }
    s->kind = KD_CMD;
    return 0;
}
