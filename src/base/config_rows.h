// Top-level keywords of QUARNEL.CFG as descriptor rows. Each layer keeps the
// rows of its own keywords and hands them to the reader at start-up; the
// reader finds a keyword among every set handed in, checks its value by the
// row's type and range, then lets the row store it or call its handler.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/config.h"

// What a row does with a value that passed its check.
enum class CfgEffect : uint8_t {
    REFUSE,  // known, but not at top level: "Unrecognised or bad parameter"
    IGNORE,  // accepted without effect
    INT,     // the integer setting takes the number
    TEXT,    // the text setting takes the value, cut to fit
    WORD,    // the text setting takes the value's first word, cut to fit
    CALL,    // a callsign: its text and its address form
    ALIAS,   // an alias: its text and its address form
    HANDLER, // the handler applies the value
    BLOCK,   // opens a block; the reader itself handles it
};

using CfgHandler = int (*)(const char* value); // 0, or -1 with the shared error text

struct CfgMainRow {
    const char* name = nullptr; // compared without regard to case
    CfgValueType type = CFG_T_NONE;
    int32_t minimum = 0;
    int32_t maximum = 0;
    CfgEffect effect = CfgEffect::REFUSE;
    int32_t* number = nullptr;    // INT
    char* text = nullptr;         // TEXT, WORD, CALL, ALIAS
    uint16_t text_size = 0;       // bytes of the text setting, its NUL included
    uint8_t* address = nullptr;   // CALL, ALIAS: 7 bytes
    CfgHandler handler = nullptr; // HANDLER
    CfgState block = CFG_TOP;     // BLOCK: the state the block reads in
};

// Row makers. A text row always carries the size of its own setting.
constexpr CfgMainRow cfg_row(const char* name, CfgValueType type, int32_t minimum, int32_t maximum,
                             CfgEffect effect) {
    CfgMainRow r;
    r.name = name;
    r.type = type;
    r.minimum = minimum;
    r.maximum = maximum;
    r.effect = effect;
    return r;
}
constexpr CfgMainRow cfg_row_int(const char* name, int32_t minimum, int32_t maximum,
                                 int32_t* setting) {
    CfgMainRow r = cfg_row(name, CFG_T_INT, minimum, maximum, CfgEffect::INT);
    r.number = setting;
    return r;
}
template <size_t N>
constexpr CfgMainRow cfg_row_text(const char* name, int32_t minimum, int32_t maximum,
                                  char (&setting)[N], CfgEffect effect = CfgEffect::TEXT) {
    static_assert(N > 1 && N <= UINT16_MAX);
    CfgMainRow r = cfg_row(name, CFG_T_TEXT, minimum, maximum, effect);
    r.text = setting;
    r.text_size = N;
    return r;
}
template <size_t N>
constexpr CfgMainRow cfg_row_word(const char* name, int32_t minimum, int32_t maximum,
                                  char (&setting)[N]) {
    return cfg_row_text(name, minimum, maximum, setting, CfgEffect::WORD);
}
// Calls take up to nine characters, aliases up to six.
constexpr CfgMainRow cfg_row_call(const char* name, char (&text)[10], uint8_t (&address)[7]) {
    CfgMainRow r = cfg_row_text(name, 2, 9, text, CfgEffect::CALL);
    r.type = CFG_T_CALL;
    r.address = address;
    return r;
}
constexpr CfgMainRow cfg_row_alias(const char* name, char (&text)[10], uint8_t (&address)[7]) {
    CfgMainRow r = cfg_row_text(name, 2, 6, text, CfgEffect::ALIAS);
    r.address = address;
    return r;
}
constexpr CfgMainRow cfg_row_handler(const char* name, CfgValueType type, int32_t minimum,
                                     int32_t maximum, CfgHandler handler) {
    CfgMainRow r = cfg_row(name, type, minimum, maximum, CfgEffect::HANDLER);
    r.handler = handler;
    return r;
}
constexpr CfgMainRow cfg_row_block(const char* name, CfgValueType type, int32_t minimum,
                                   int32_t maximum, CfgState block) {
    CfgMainRow r = cfg_row(name, type, minimum, maximum, CfgEffect::BLOCK);
    r.block = block;
    return r;
}

// Hands a set of rows (ended by a row without name) to the reader. A set
// handed in again is kept once. 0, or -1 when no more sets fit.
int cfg_main_register(const CfgMainRow* rows);
// The row of a keyword among every registered set, or null.
const CfgMainRow* cfg_main_find(const char* name);
// Rows of every registered set, and the i-th of them in registration order.
int cfg_main_count();
const CfgMainRow* cfg_main_row(int i);
// The value check of a row: 0 or one of the CfgCheck codes.
int cfg_check_value(const CfgMainRow* row, const char* value);
// Applies a value that passed the row's check. 0, or -1 with the reason in
// the shared error text.
int cfg_main_apply(const CfgMainRow* row, const char* value);
