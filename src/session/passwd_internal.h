// Reading password files: the whole file in memory, split into lines.
#pragma once
#include <cstddef>
#include <string_view>

// Password files larger than this are refused (no entries).
constexpr size_t k_passwd_file_max = 1u << 20;

struct PasswdText {
    char* data;
    size_t length;
};
struct PasswdLine {
    std::string_view raw;  // the line with its line end
    std::string_view name; // set when the line is an entry (exactly two words)
    std::string_view password;
    bool entry;
};
bool passwd_read_file(const char* path, PasswdText* text);
void passwd_text_free(PasswdText* text);
// Next line from *pos; false at the end.
bool passwd_next_line(const PasswdText* text, size_t* pos, PasswdLine* line);
