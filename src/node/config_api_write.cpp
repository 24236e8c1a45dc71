// Writing a posted JSON configuration as QUARNEL.CFG lines, each checked
// against the table start-up reads it with. A value can never become more
// than the one line it belongs to: line breaks, control characters, a
// remark sign and lines longer than the reader takes are refused, and so
// is a text block line that would end or leave its block.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/config_rows.h"
#include "base/errtext.h"
#include "base/json.h"
#include "base/util.h"
#include "link/iface.h"
#include "node/config_api.h"
#include "node/config_api_blocks.h"

namespace {
constexpr int NUMBERS = 256;

struct WriteState {
    FILE* f;
    bool after_block; // the last thing written was a block
    bool mode_zero;   // MODE 0 came before
    bool restart;
    bool interfaces[NUMBERS]; // numbers of the posted INTERFACES
    bool radios[NUMBERS];
};

// Where an error happened: a block and its number, or the top level.
struct Place {
    const char* block;
    int number;
};

int fail_keyword(const Place& at, const char* name, int code, const char* value) {
    char prefix[64];
    if (at.block)
        std::snprintf(prefix, sizeof prefix, "Error in %s %d: ", at.block, at.number);
    else
        std::snprintf(prefix, sizeof prefix, "Error: Global ");
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.*s", std::strlen(value ? value : "") > 30 ? 29 : 30,
                  value ? value : "");
    const char* n = name ? name : "";
    switch (code) {
    case CFG_LENGTH:
        util_set_errorf("%sKeyword '%s' : Invalid argument length", prefix, n);
        break;
    case CFG_RANGE:
        util_set_errorf("%sKeyword '%s' : Value (%s) out of range", prefix, n, shown);
        break;
    case CFG_INVALID:
        util_set_errorf("%sKeyword '%s' : Invalid argument '%s'", prefix, n, shown);
        break;
    case CFG_MISSING:
        util_set_errorf("%sKeyword '%s' : Missing argument", prefix, n);
        break;
    default:
        util_set_errorf("%sKeyword '%s' invalid", prefix, n);
        break;
    }
    return -1;
}

int fail_block(const Place& at, const char* what, const char* name) {
    util_set_errorf("Error in %s %d: %s %s", at.block, at.number, what, name);
    return -1;
}

// The text of a member's value, or null when it has none (objects, arrays).
const char* value_text(const JsonNode* m) {
    switch (m->type) {
    case JSON_STRING:
    case JSON_NUMBER:
        return m->value ? m->value : "";
    case JSON_BOOL:
        return m->value && std::strcmp(m->value, "true") == 0 ? "YES" : "NO";
    default:
        return nullptr;
    }
}

// Nothing that would end the line early or start another.
bool one_line(const char* text) {
    for (const char* p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < ' ' || c == 0x7F) return false;
    }
    return true;
}

// A keyword line the reader takes whole: 0, or a check code.
int line_check(const char* name, const char* value, int indent) {
    if (!value) return CFG_INVALID;
    if (!*value) return CFG_MISSING;
    if (!one_line(value) || std::strchr(value, ';')) return CFG_INVALID;
    size_t length = std::strlen(name) + 1 + std::strlen(value) + static_cast<size_t>(indent);
    return length > CFG_LINE_MAX ? CFG_LENGTH : 0;
}

int write_comment(WriteState* w, const Place& at, const JsonNode* m) {
    const char* text = value_text(m);
    // A comment that does not start as one would be read as a keyword line.
    if (!text || (text[0] != ';' && text[0] != '#') || !one_line(text))
        return fail_keyword(at, "COMMENT", CFG_INVALID, text);
    if (std::strlen(text) > CFG_LINE_MAX) return fail_keyword(at, "COMMENT", CFG_LENGTH, text);
    std::fprintf(w->f, "%s\n", text);
    return 0;
}

bool is_protocol_name(const char* value) {
    for (int p = 0; p < PR_PROTOCOL_COUNT; p++)
        if (strcasecmp(iface_protocol_name(p), value) == 0) return true;
    return false;
}

// The checks of one keyword inside a block beyond its table row.
int block_value_check(const WriteState* w, const Place& at, const char* name, const char* value) {
    bool iface = std::strcmp(at.block, "INTERFACE") == 0;
    if (iface && strcasecmp(name, "PROTOCOL") == 0 && !is_protocol_name(value))
        return fail_keyword(at, name, CFG_INVALID, value);
    if (iface && strcasecmp(name, "TYPE") == 0 && !iface_type_lookup(value))
        return fail_keyword(at, name, CFG_INVALID, value);
    int n = std::atoi(value);
    bool in_range = n >= 0 && n < NUMBERS;
    if (iface && strcasecmp(name, "RADIONUM") == 0 && !(in_range && w->radios[n]))
        return fail_block(at, "No such", "RADIO");
    if (std::strcmp(at.block, "PORT") == 0 && strcasecmp(name, "INTERFACENUM") == 0 &&
        !(in_range && w->interfaces[n]))
        return fail_block(at, "No such", "INTERFACE");
    return 0;
}

// The keywords a block must hold.
int block_required(const WriteState* w, const Place& at, const JsonNode* element) {
    struct Need {
        const char* block;
        const char* name;
        bool unless_mode_zero;
    };
    static constexpr Need k_needs[] = {
        {"INTERFACE", "TYPE", false}, {"INTERFACE", "MTU", true}, {"PORT", "INTERFACENUM", false},
        {"PORT", "ID", false},        {"RADIO", "TYPE", false},   {"RADIO", "COM", false},
    };
    for (const Need& need : k_needs) {
        if (std::strcmp(need.block, at.block) != 0) continue;
        if (need.unless_mode_zero && w->mode_zero) continue;
        bool found = false;
        for (const JsonNode* m = element->children; m && !found; m = list_next(m))
            found = m->name && strcasecmp(m->name, need.name) == 0;
        if (!found) return fail_block(at, "Missing", need.name);
    }
    return 0;
}

int write_block_keyword(WriteState* w, const CfgApiBlock* b, const JsonNode* m, Place* at) {
    const char* value = value_text(m);
    at->number = value ? std::atoi(value) : 0;
    const CfgMainRow* row = cfg_main_find(b->keyword);
    int code = line_check(b->keyword, value, 0);
    if (code == 0) code = cfg_check_value(row, value);
    if (code < 0) return fail_keyword(Place{nullptr, 0}, b->keyword, code, value);
    if (!w->after_block) std::fputc('\n', w->f);
    std::fprintf(w->f, "%s=%s\n", b->keyword, value);
    return 0;
}

int write_element(WriteState* w, const CfgApiBlock* b, const JsonNode* element) {
    Place at{b->keyword, 0};
    if (element->type != JSON_OBJECT) return fail_keyword(Place{}, b->array, CFG_INVALID, "");
    bool opened = false;
    for (const JsonNode* m = element->children; m; m = list_next(m)) {
        const char* name = m->name ? m->name : "";
        if (strncasecmp(name, "END", 3) == 0) continue;
        if (strcasecmp(name, "COMMENT") == 0) {
            if (write_comment(w, at, m) < 0) return -1;
            continue;
        }
        if (!opened) {
            if (strcasecmp(name, b->keyword) != 0) return fail_block(at, "Missing", b->keyword);
            if (write_block_keyword(w, b, m, &at) < 0) return -1;
            opened = true;
            continue;
        }
        const char* value = value_text(m);
        const ConfigKeyword* row = b->row(name);
        if (!row || row->type == CFG_T_NONE) return fail_keyword(at, name, CFG_BAD_KEYWORD, value);
        int code = line_check(name, value, 1);
        if (code == 0) code = cfg_check_value(row, value);
        if (code < 0) return fail_keyword(at, name, code, value);
        if (block_value_check(w, at, name, value) < 0) return -1;
        std::fprintf(w->f, "\t%s=%s\n", name, value);
    }
    if (!opened) return fail_block(at, "Missing", b->keyword);
    std::fprintf(w->f, "END%s\n\n", b->keyword);
    w->after_block = true;
    return block_required(w, at, element);
}

// A text block: its lines must stay inside it when the file is read.
int write_text_block(WriteState* w, const JsonNode* m) {
    const char* text = value_text(m);
    Place top{};
    if (!text || m->type != JSON_STRING) return fail_keyword(top, m->name, CFG_INVALID, text);
    const char* p = text;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        char line[CFG_LINE_MAX + 2];
        if (n > CFG_LINE_MAX) return fail_keyword(top, m->name, CFG_LENGTH, p);
        std::memcpy(line, p, n);
        line[n] = 0;
        char trimmed[CFG_LINE_MAX + 2];
        std::snprintf(trimmed, sizeof trimmed, "%s", util_skip_space(line));
        util_rtrim(trimmed);
        if (!one_line(line) || std::strcmp(trimmed, "***") == 0 || cfg_is_keyword_line(line))
            return fail_keyword(top, m->name, CFG_INVALID, line);
        p += n + (end ? 1 : 0);
    }
    if (!w->after_block) std::fputc('\n', w->f);
    std::fprintf(w->f, "%s\n%s\n***\n\n", m->name, text);
    w->after_block = true;
    return 0;
}

int write_keyword(WriteState* w, const JsonNode* m) {
    const char* name = m->name ? m->name : "";
    const char* value = value_text(m);
    Place top{};
    const CfgMainRow* row = cfg_main_find(name);
    int code = 0;
    if (row) {
        // Blocks and keywords of blocks are not top-level lines.
        if (row->effect == CfgEffect::BLOCK || row->effect == CfgEffect::REFUSE)
            return fail_keyword(top, name, CFG_BAD_KEYWORD, value);
        code = line_check(name, value, 0);
        if (code == 0) code = cfg_check_value(row, value);
    } else {
        const ConfigKeyword* console = cfg_api_console_row(name);
        if (!console || console->type == CFG_T_NONE)
            return fail_keyword(top, name, CFG_BAD_KEYWORD, value);
        code = line_check(name, value, 0);
        if (code == 0) code = cfg_check_value(console, value);
    }
    if (code < 0) return fail_keyword(top, name, code, value);
    if (strcasecmp(name, "MODE") == 0) w->mode_zero = std::atol(value) == 0;
    std::fprintf(w->f, "%s=%s\n", name, value);
    w->after_block = false;
    return 0;
}

// The numbers of the posted INTERFACES and RADIOS, wherever they stand.
void collect_numbers(WriteState* w, const JsonNode* tree) {
    for (const JsonNode* m = tree->children; m; m = list_next(m)) {
        const CfgApiBlock* b = cfg_api_block_of_array(m->name);
        bool* numbers = !b                                          ? nullptr
                        : std::strcmp(b->keyword, "INTERFACE") == 0 ? w->interfaces
                        : std::strcmp(b->keyword, "RADIO") == 0     ? w->radios
                                                                    : nullptr;
        if (!numbers || m->type != JSON_ARRAY) continue;
        for (const JsonNode* e = m->children; e; e = list_next(e)) {
            const char* v = e->type == JSON_OBJECT ? json_get_value(e, b->keyword) : nullptr;
            int n = v ? std::atoi(v) : -1;
            if (n >= 0 && n < NUMBERS) numbers[n] = true;
        }
    }
}

int write_member(WriteState* w, const JsonNode* m) {
    const char* name = m->name ? m->name : "";
    if (const CfgApiBlock* b = cfg_api_block_of_array(name)) {
        if (m->type != JSON_ARRAY) return fail_keyword(Place{}, name, CFG_INVALID, "");
        for (const JsonNode* e = m->children; e; e = list_next(e))
            if (write_element(w, b, e) < 0) return -1;
        return 0;
    }
    if (cfg_api_text_block(name)) return write_text_block(w, m);
    if (strcasecmp(name, "RESTART") == 0) {
        const char* v = value_text(m);
        w->restart = v && (strcasecmp(v, "true") == 0 || strcasecmp(v, "YES") == 0);
        return 0;
    }
    if (strcasecmp(name, "COMMENT") == 0) {
        w->after_block = false;
        return write_comment(w, Place{}, m);
    }
    return write_keyword(w, m);
}
} // namespace

int cfg_api_write(const JsonNode* tree, FILE* f, bool* restart) {
    if (restart) *restart = false;
    if (!tree || tree->type != JSON_OBJECT)
        return util_fail("Error: Global configuration is not an object");
    WriteState w{};
    w.f = f;
    w.after_block = true; // no blank line at the start of the file
    collect_numbers(&w, tree);
    for (const JsonNode* m = tree->children; m; m = list_next(m))
        if (write_member(&w, m) < 0) return -1;
    if (std::fflush(f) != 0 || std::ferror(f)) return util_fail("Error: Global write failed");
    if (restart) *restart = w.restart;
    return 0;
}
