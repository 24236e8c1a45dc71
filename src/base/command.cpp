// Finding a command row and the helpers every layer's handlers share.
#include "base/command.h"

#include <cstring>
#include <strings.h>

#include "base/output.h"

const CommandEntry* g_cmd_current_row;

namespace {
// Row name without its listing marker ("^" or "!").
const char* bare_name(const char* name) {
    return (*name == '^' || *name == '!') ? name + 1 : name;
}

const CommandEntry* find_row(const CommandEntry* table, const char* word) {
    size_t n = std::strlen(word);
    for (const CommandEntry* row = table; row->name; row++) {
        const char* name = bare_name(row->name);
        if (std::strlen(name) >= n && strncasecmp(name, word, n) == 0) return row;
    }
    return nullptr;
}

} // namespace

const CommandEntry* cmd_find_row(const CommandEntry* table, const char* word) {
    return table && word ? find_row(table, word) : nullptr;
}

uint32_t cmd_access_bit() {
    return g_cur_session ? 1u << (sess_level(g_cur_session) & 0x1F) : CMD_ACCESS_FILE;
}

int cmd_join_words(char* out, size_t size, int first, int argc, char** argv) {
    if (!out || size == 0) return -1;
    size_t n = 0;
    bool cut = false;
    for (int i = first; i < argc && !cut; i++) {
        size_t k = std::strlen(argv[i]) + (n ? 1 : 0);
        if (n + k >= size) {
            k = size - 1 - n;
            cut = true;
        }
        if (n && k) {
            out[n++] = ' ';
            k--;
        }
        std::memcpy(out + n, argv[i], k);
        n += k;
    }
    out[n] = 0;
    return cut ? -1 : static_cast<int>(n);
}
