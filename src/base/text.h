// Numbered texts: every message the node shows is a number whose thousands
// select the owning module and whose rest indexes that module's table. Each
// text has an output class (its colour); five languages may replace any
// text through language files. Also result codes (layer and reason) and the
// LANG command.
#pragma once
#include <cstddef>
#include <cstdint>

struct Session;
struct Out;

// Output class: a ColourClass (base/output.h), or 0 for labels drawn on
// console screens.
struct TextEntry {
    int32_t cls;
    const char* text;
};

constexpr int TXT_LANGUAGES = 5;
constexpr int TXT_MODULES = 8;
constexpr int TXT_CORE_COUNT = 266;
constexpr const char* TXT_NO_TEXT = "*** (no text) ***";
// Formatted texts are cut at this size.
constexpr int TXT_FORMAT_MAX = 512;

struct Language {
    const char* code;
    const char* file;
};
extern const Language g_languages[TXT_LANGUAGES];

// One module's texts: its built-in table and, per language, an array of
// replacement pointers made on first use (null entries are not replaced).
struct TextModule {
    const TextEntry* table;
    int count;
    int base; // number of the first text
    char** overrides[TXT_LANGUAGES];
};
const char* txt_module_get(TextModule* m, int number, int language);
int txt_module_class(const TextModule* m, int number);
// Takes ownership of text in every case (it is freed when not stored).
int txt_module_set(TextModule* m, int language, int index, char* text);
// Frees every replacement of a module (restart and tests).
void txt_module_free(TextModule* m);
// Makes a module the owner of the numbers of its thousand (m->base must be a
// multiple of 1000 below TXT_MODULES * 1000); 0, or -1 for a bad module. The
// core texts (0..999) are always registered; other layers register theirs
// at start-up, before the language files are read.
int txt_register_module(TextModule* m);

// Stores text at index of the array *array of count pointers, made zeroed on
// first use: -1 for a negative index, 0 without effect for an index of count
// or more, -2 when the array cannot be made, else 0. The text (a mem_alloc
// block) belongs to the array from now on: it is freed when it is not
// stored, and a replaced text is freed.
int txt_set_slot(char*** array, int count, int index, char* text);

// ---- lookups ----
const char* txt_get(int number, int language);
int txt_class(int number);
const char* txt_text_get(int index, int language);
int txt_text_class(int index);
int txt_text_set(int language, int index, char* text);
const char* txt_on_off(int flag, int language);

// ---- printing ----
// A numbered text in the target's language, formatted with the arguments.
int txt_printf(Out* o, int number, ...);
int txt_printf_err(Out* o, int number, ...);
int txt_printf_colour(Out* o, int colour_class, int number, ...);
int txt_sprintf(Session* s, int number, ...);
void txt_sputs(int number, Session* s);
// Writes a text (not formatted) to the session with the output escapes.
void txt_write_escaped(const char* text, Session* s);
// Expands the output escapes of a text into out (at most size - 1 bytes and
// a NUL). With for_format set, '%' conversions are copied untouched and a
// '%' made by an escape is doubled, so that the result can be handed to
// printf with the caller's arguments, which are never escaped themselves.
int txt_expand_escapes(const char* text, int ansi, int for_format, char* out, size_t size);

// ---- result codes ----
void txt_print_error(Out* o, int code);
const char* txt_layer_name(int layer);  // null when the layer has no name
const char* txt_reason_text(int reason); // null outside 0..28

// ---- languages ----
char* txt_lang_list(char* buffer, size_t size);
int txt_load_language(int language);
// True when the language replaced at least one core text.
bool txt_core_replaced(int language);
// Hands a replacement to the set operation of the number's module (the text
// is freed when there is none); the result of that operation.
int txt_module_set_number(int language, int number, char* text);
// Frees every registered module's replacements and forgets which languages
// had any.
void txt_free_languages();

// True when a replacement text's printf conversions are safe to use with
// the arguments callers pass for the original (the same kinds, in order;
// fewer is allowed).
bool txt_format_compatible(const char* original, const char* replacement);
