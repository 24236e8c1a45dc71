// The node's JSON facility: trees of JsonNode built by the REST handlers,
// MQTT and event publishers and written by one serialiser; a recursive
// parser that turns a whole text into a tree; a flat tokenizer that walks
// the "key": value pairs of a one-level object in place; and member
// formatters for lines of JSON that callers assemble by hand.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/list.h"

struct ByteCounter;

enum JsonType {
    JSON_OBJECT = 0,
    JSON_ARRAY = 1,
    JSON_STRING = 2,
    JSON_NUMBER = 3,
    JSON_BOOL = 4,
    JSON_NULL = 5,
    JSON_BINARY = 6,
};

struct JsonNode {
    ListNode links;      // siblings among the parent's children
    int32_t type;        // JsonType
    char* name;          // owned; none for array elements and roots
    char* value;         // owned text (or bytes for JSON_BINARY); none for containers
    int32_t value_len;   // byte count of a binary value, else 0
    JsonNode* children;  // members or elements, in the order added
    // The name and value are kept in the node's own block (a node the
    // builders made with both known): freed with it, never alone.
    bool text_inside;
};

// {key, value}: two pointers into a message json_next_pair cut up in place.
struct JsonPair {
    char* key;
    char* value;
};

// Deepest nesting of objects and arrays the parser accepts.
constexpr int JSON_MAX_DEPTH = 64;
// Largest file json_read_file reads.
constexpr long JSON_MAX_FILE = 16L * 1024 * 1024;

// ---- builders: each returns the new node, or none without memory ----
JsonNode* json_node_new(int type, const char* name);
JsonNode* json_new_object();
JsonNode* json_new_array();
JsonNode* json_new_named_array(const char* name);
JsonNode* json_add(JsonNode* parent, int type, const char* name, const char* value);
JsonNode* json_add_string(JsonNode* parent, const char* name, const char* text);
JsonNode* json_add_raw(JsonNode* parent, const char* name, const char* text);
JsonNode* json_add_int(JsonNode* parent, const char* name, int32_t n);
JsonNode* json_add_ulong(JsonNode* parent, const char* name, uint32_t n);
JsonNode* json_add_counter(JsonNode* parent, const char* name, const ByteCounter& counter);
JsonNode* json_add_bool(JsonNode* parent, const char* name, int flag);
JsonNode* json_add_blob(JsonNode* parent, const char* name, const void* bytes, int length);
JsonNode* json_add_object(JsonNode* parent, const char* name);
JsonNode* json_add_array(JsonNode* parent, const char* name);
JsonNode* json_add_item(JsonNode* parent);
JsonNode* json_add_link(JsonNode* parent, const char* rel, const char* href, const char* method);
// Frees a node with its name, value and children; does not unlink it.
void json_free(JsonNode* node);

// ---- lookups ----
JsonNode* json_find(const JsonNode* object, const char* name);
const char* json_get_value(const JsonNode* object, const char* name);

// ---- writers ----
// Writes the tree and a NUL; the buffer must hold json_length(tree, 1) + 1.
int json_print(const JsonNode* tree, char* buffer);
// The same into a buffer of size bytes: as much as fits and a NUL. Returns
// the whole text's length (json_length(tree, 1)): all of it was written
// when that is less than size.
int json_print_within(const JsonNode* tree, char* buffer, int size);
// Characters json_print writes (layout set); with layout clear the length of
// the same text without CR LF pairs and without the blank after colons.
int json_length(const JsonNode* tree, int layout);
// Quoted and escaped text or bytes, or one escaped byte; no NUL is written.
// A null buffer only counts. Text keeps well-formed UTF-8 as it stands;
// bytes (binary nodes too) write every byte from 0x80 up as \u00xx.
int json_quote_string(const char* text, char* buffer);
int json_quote_blob(const void* bytes, int length, char* buffer);
int json_escape_char(int byte, char* buffer);

// ---- member formatters for hand-built JSON (bounded, escaped) ----
int json_fmt_string(char* buffer, size_t size, const char* name, const char* text);
int json_fmt_int(char* buffer, size_t size, const char* name, int n);
int json_fmt_float(char* buffer, size_t size, const char* name, double f);
int json_fmt_bool(char* buffer, size_t size, const char* name, int flag);
// Append ", " and the member to the NUL-terminated text in the buffer;
// return the characters added.
int json_cat_string(char* buffer, size_t size, const char* name, const char* text);
int json_cat_int(char* buffer, size_t size, const char* name, int n);
int json_cat_bool(char* buffer, size_t size, const char* name, int flag);

// ---- a text written member by member (json_writer.cpp) ----
// The same layout as json_print, straight into the caller's buffer; nothing
// is allocated. Past the buffer's end nothing more is written and overflow
// is set; the text written so far stays NUL-terminated.
constexpr int JW_DEPTH_MAX = 8;
struct JsonWriter {
    char* buf;
    int size;
    int len;
    int depth;
    bool first[JW_DEPTH_MAX]; // per open bracket: no member written yet
    bool overflow;
};
void jw_init(JsonWriter* w, char* buffer, int size);
// name: the member's name inside an object, null for an array element or
// the outermost value. bracket: '{' or '[' to open, '}' or ']' to close.
void jw_open(JsonWriter* w, const char* name, char bracket);
void jw_close(JsonWriter* w, char bracket);
void jw_string(JsonWriter* w, const char* name, const char* text);
void jw_number(JsonWriter* w, const char* name, int64_t n);
void jw_bool(JsonWriter* w, const char* name, bool flag);
// A value written as it stands (a number the caller formatted).
void jw_raw(JsonWriter* w, const char* name, const char* text);
void jw_blob(JsonWriter* w, const char* name, const void* bytes, int length);
// Every member of a tree's object, as members of the open object.
void jw_members_of(JsonWriter* w, const JsonNode* object);

// ---- readers ----
// Parses a writable text (cut up in place); none with the reason in
// g_error_text.
JsonNode* json_parse(char* text);
JsonNode* json_read_file(const char* path);
// Next "key": value pair; returns where the next call continues, or none.
char* json_next_pair(char* text, char** key, char** value);
const char* json_pair_lookup(const char* name, int count, const JsonPair* pairs);
// Cuts up to `max` pairs out of a one-level object in place; their count.
int json_pairs_read(char* text, JsonPair* pairs, int max);
// A JSON text from outside as a log shows it: controls as '.', so that it
// cannot forge lines of its own, the value of every member named "pass" or
// "password" (any case) as "****", in a text cut short or malformed too
// (after such a name whose value cannot be read, the rest is hidden), and
// a string with a line that gives a password (util_command_gives_password:
// a terminal program's data "@ <password>\r") as "****". Cut to fit size
// bytes; returns out.
char* json_loggable_text(const char* text, char* out, size_t size);
// Copies source to destination turning escapes into bytes; at most size - 1
// bytes and a NUL; returns the bytes written.
int json_unescape(const char* source, char* destination, int size);
// The same for binary members (frame data, addresses in frame JSON): each
// \u0000..\u00ff escape gives that one byte (a NUL too), so that what
// json_quote_blob wrote comes back byte for byte; higher code points give
// their UTF-8 bytes.
int json_unescape_bytes(const char* source, char* destination, int size);

// Length of the well-formed UTF-8 sequence at s (at most `left` bytes; no
// overlong forms, surrogates or values above U+10FFFF), or 0 when the bytes
// there do not form one.
int json_utf8_sequence(const uint8_t* s, size_t left);
