// The node's JSON readers and writers on any text: the tree parser, the
// flat pair tokenizer, string unescaping and the UTF-8 check, quoting and
// the bounded member formatters. Checked: json_print writes exactly
// json_length characters, what the node prints its own parser reads, and a
// second print of that is the same text.
//
// Input: the text (the quoting and formatters also get it as bytes).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/json.h"
#include "base/mem.h"
#include "support.h"

namespace {

char* copy_text(const char* bytes, size_t n) {
    auto* text = static_cast<char*>(mem_alloc(n + 1)); // zero-filled: terminated
    if (text) std::memcpy(text, bytes, n);
    return text;
}

// The tree printed into a block of exactly the promised size.
char* print(const JsonNode* tree) {
    int n = json_length(tree, 1);
    if (n < 0) std::abort();
    auto* out = static_cast<char*>(mem_alloc(static_cast<size_t>(n) + 1));
    if (!out) return nullptr;
    if (json_print(tree, out) != n || std::strlen(out) != static_cast<size_t>(n)) std::abort();
    return out;
}

bool utf8_text(const char* s) {
    for (size_t left = std::strlen(s); left > 0;) {
        int k = json_utf8_sequence(reinterpret_cast<const uint8_t*>(s), left);
        if (k <= 0) return false;
        s += k;
        left -= static_cast<size_t>(k);
    }
    return true;
}

// The trees whose second print must equal the first: names and text values
// in UTF-8 (a text that is not is printed as one \u00XX per byte, which a
// text member reads back as the code point U+00XX; only binary members
// take it as the byte).
bool prints_stably(const JsonNode* node) {
    if (node->name && !utf8_text(node->name)) return false;
    if (node->type == JSON_STRING && node->value && !utf8_text(node->value)) return false;
    for (const JsonNode* c = node->children; c;
         c = reinterpret_cast<const JsonNode*>(c->links.next))
        if (!prints_stably(c)) return false;
    return true;
}

void tree(const char* bytes, size_t n) {
    char* text = copy_text(bytes, n);
    if (!text) return;
    JsonNode* first = json_parse(text);
    mem_free(text);
    if (!first) return;
    char* printed = print(first);
    if (printed) {
        size_t len = std::strlen(printed);
        char* again_text = copy_text(printed, len);
        JsonNode* again = again_text ? json_parse(again_text) : nullptr;
        if (again_text && !again) std::abort();
        char* reprinted = again ? print(again) : nullptr;
        if (reprinted && prints_stably(first) && std::strcmp(reprinted, printed) != 0) std::abort();
        mem_free(reprinted);
        json_free(again);
        mem_free(again_text);
        mem_free(printed);
    }
    json_free(first);
}

void pairs(const char* bytes, size_t n) {
    char* text = copy_text(bytes, n);
    if (!text) return;
    JsonPair found[8];
    int count = json_pairs_read(text, found, 8);
    if (count < 0 || count > 8) std::abort();
    for (int i = 0; i < count; i++) {
        if (found[i].key < text || found[i].key > text + n || found[i].value < text ||
            found[i].value > text + n)
            std::abort();
        char out[16];
        int got = json_unescape(found[i].value, out, sizeof out);
        if (got < 0 || got >= static_cast<int>(sizeof out)) std::abort();
    }
    json_pair_lookup("data", count, found);
    mem_free(text);
}

void strings(const char* bytes, size_t n) {
    char* text = copy_text(bytes, n);
    if (!text) return;
    for (int size : {1, 2, 7, 64}) {
        char out[64];
        int got = json_unescape(text, out, size);
        if (got < 0 || got >= size) std::abort();
    }
    for (size_t at = 0; at < n; at++) {
        int k = json_utf8_sequence(reinterpret_cast<const uint8_t*>(bytes) + at, n - at);
        if (k < 0 || k > 4 || static_cast<size_t>(k) > n - at) std::abort();
    }
    int want = json_quote_string(text, nullptr);
    auto* quoted = static_cast<char*>(mem_alloc(static_cast<size_t>(want) + 1));
    if (quoted && json_quote_string(text, quoted) != want) std::abort();
    mem_free(quoted);
    want = json_quote_blob(bytes, static_cast<int>(n), nullptr);
    quoted = static_cast<char*>(mem_alloc(static_cast<size_t>(want) + 1));
    if (quoted && json_quote_blob(bytes, static_cast<int>(n), quoted) != want) std::abort();
    mem_free(quoted);
    char member[48] = "";
    json_fmt_string(member, sizeof member, text, text);
    json_cat_string(member, sizeof member, "k", text);
    if (std::strlen(member) >= sizeof member) std::abort();
    mem_free(text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_with_scratch_dir(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    tree(bytes, size);
    pairs(bytes, size);
    strings(bytes, size);
    return 0;
}
