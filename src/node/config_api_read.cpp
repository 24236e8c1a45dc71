// Reading QUARNEL.CFG into the JSON form of the configuration API: the
// top-level keywords in file order, comments where they stand, text blocks
// as strings, numbered blocks as arrays of objects.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/config.h"
#include "base/json.h"
#include "base/mem.h"
#include "node/config_api.h"
#include "node/config_api_blocks.h"

namespace {
struct ReadState {
    JsonNode* root;
    JsonNode* current;        // receives comments and the keywords of a block
    const CfgApiBlock* block; // the numbered block open, or none
    char text_name[16];       // the text block open, or ""
    char* text;               // its lines so far, joined by line feeds
    int text_len;
    bool ok;
};

void trim_right(char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ')
        s[--n] = 0;
}

void upper(char* s) {
    for (; *s; s++)
        *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

// A JSON number as the grammar has it; the file's text is written as it
// stands only when it is one.
bool json_number_text(const char* s) {
    if (*s == '-') s++;
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    if (*s == '0' && std::isdigit(static_cast<unsigned char>(s[1]))) return false;
    while (std::isdigit(static_cast<unsigned char>(*s)))
        s++;
    if (*s == '.') {
        if (!std::isdigit(static_cast<unsigned char>(*++s))) return false;
        while (std::isdigit(static_cast<unsigned char>(*s)))
            s++;
    }
    if (*s == 'e' || *s == 'E') {
        s++;
        if (*s == '+' || *s == '-') s++;
        if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
        while (std::isdigit(static_cast<unsigned char>(*s)))
            s++;
    }
    return *s == 0;
}

void add_value(ReadState* r, JsonNode* to, const char* name, int type, const char* value) {
    char key[64];
    std::snprintf(key, sizeof key, "%s", name);
    upper(key);
    JsonNode* n = cfg_api_numeric(type) && json_number_text(value)
                      ? json_add_raw(to, key, value)
                      : json_add_string(to, key, value);
    if (!n) r->ok = false;
}

void text_line(ReadState* r, const char* line) {
    if (std::strcmp(line, "***") == 0) {
        r->text[r->text_len] = 0;
        if (!json_add_string(r->root, r->text_name, r->text)) r->ok = false;
        r->text_name[0] = 0;
        return;
    }
    int need = (r->text_len ? 1 : 0) + static_cast<int>(std::strlen(line));
    if (r->text_len + need > CFG_API_TEXT_MAX) return; // the buffer bounds the block
    if (r->text_len) r->text[r->text_len++] = '\n';
    std::memcpy(r->text + r->text_len, line, std::strlen(line));
    r->text_len += static_cast<int>(std::strlen(line));
}

void open_element(ReadState* r, const CfgApiBlock* b, const char* value) {
    JsonNode* array = json_find(r->root, b->array);
    if (!array) array = json_add_array(r->root, b->array);
    JsonNode* element = array ? json_add_item(array) : nullptr;
    int number = 0;
    std::sscanf(value, "%d", &number);
    if (!element || !json_add_int(element, b->keyword, number)) {
        r->ok = false;
        return;
    }
    r->current = element;
    r->block = b;
}

void top_line(ReadState* r, const char* keyword, const char* value) {
    if (cfg_api_text_block(keyword)) {
        std::snprintf(r->text_name, sizeof r->text_name, "%s", keyword);
        upper(r->text_name);
        r->text_len = 0;
        return;
    }
    if (const CfgApiBlock* b = cfg_api_block_of_keyword(keyword)) {
        open_element(r, b, value);
        return;
    }
    int type = cfg_api_top_type(keyword);
    if (type >= 0) add_value(r, r->root, keyword, type, value);
}

void block_line(ReadState* r, const char* keyword, const char* value) {
    const ConfigKeyword* row = r->block->row(keyword);
    if (!row) return;
    if (row->type == CFG_T_NONE) {
        r->block = nullptr;
        r->current = r->root;
        return;
    }
    add_value(r, r->current, keyword, row->type, value);
}

// A keyword line split as the start-up reader splits it.
void keyword_line(ReadState* r, char* line) {
    char* keyword = line;
    while (*keyword == ' ' || *keyword == '\t')
        keyword++;
    char* value = keyword;
    while (*value && *value != ' ' && *value != '\t' && *value != '=')
        value++;
    if (*value) *value++ = 0;
    if (char* semi = std::strchr(value, ';')) *semi = 0;
    trim_right(value);
    if (!*keyword) return;
    if (r->block)
        block_line(r, keyword, value);
    else
        top_line(r, keyword, value);
}

void read_line(ReadState* r, char* line) {
    trim_right(line);
    if (!line[0]) return;
    if (line[0] == ';' || line[0] == '#') {
        if (!json_add_string(r->current, "COMMENT", line)) r->ok = false;
        return;
    }
    if (r->text_name[0])
        text_line(r, line);
    else
        keyword_line(r, line);
}
} // namespace

int cfg_api_read(const char* path, JsonNode** out) {
    *out = nullptr;
    FILE* f = std::fopen(path, "r");
    if (!f) return -10;
    ReadState r{};
    r.root = json_new_object();
    r.text = static_cast<char*>(mem_alloc(CFG_API_TEXT_MAX + 1));
    r.current = r.root;
    r.ok = r.root && r.text;
    // Lines longer than the start-up reader's are read in the same pieces.
    char line[CFG_LINE_MAX + 1];
    while (r.ok && std::fgets(line, sizeof line, f))
        read_line(&r, line);
    std::fclose(f);
    mem_free(r.text);
    if (!r.ok) {
        json_free(r.root);
        return -2;
    }
    *out = r.root;
    return 0;
}
