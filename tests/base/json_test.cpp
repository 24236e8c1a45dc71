#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errtext.h"
#include "base/json.h"
#include "base/mem.h"
#include "base/util.h"

namespace {

struct TreeDeleter {
    void operator()(JsonNode* n) const { json_free(n); }
};
using Tree = std::unique_ptr<JsonNode, TreeDeleter>;

std::string print(const JsonNode* tree) {
    std::vector<char> buf(static_cast<size_t>(json_length(tree, 1)) + 1, '#');
    int n = json_print(tree, buf.data());
    EXPECT_EQ(n, json_length(tree, 1));
    EXPECT_EQ(buf[static_cast<size_t>(n)], 0);
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string quoted(const std::string& bytes) {
    std::vector<char> buf(bytes.size() * 6 + 3);
    int n = json_quote_blob(bytes.data(), static_cast<int>(bytes.size()), buf.data());
    EXPECT_EQ(n, json_quote_blob(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Parses a copy of the text (the parser cuts its input up).
Tree parse(const std::string& text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    return Tree(json_parse(copy.data()));
}

std::string compact(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s.compare(i, 2, "\r\n") == 0) {
            i++;
            continue;
        }
        out += s[i];
    }
    return out;
}

TEST(JsonPrint, FixedLayoutWithoutIndentation) {
    Tree t(json_new_object());
    json_add_raw(t.get(), "a", "1");
    JsonNode* b = json_add_array(t.get(), "b");
    json_add(b, JSON_BOOL, nullptr, "true");
    EXPECT_EQ(print(t.get()), "{\r\n\"a\": 1,\r\n\"b\": [\r\ntrue\r\n]\r\n}");

    Tree empty_obj(json_new_object());
    EXPECT_EQ(print(empty_obj.get()), "{\r\n\r\n}");
    Tree empty_arr(json_new_array());
    EXPECT_EQ(print(empty_arr.get()), "[\r\n\r\n]");
}

TEST(JsonPrint, MissingValuesPrintAsNull) {
    Tree t(json_new_object());
    json_add_string(t.get(), "s", nullptr);
    json_add_blob(t.get(), "b", nullptr, 5);
    json_add_blob(t.get(), "z", "xy", 0);
    json_add(t.get(), JSON_NULL, "n", nullptr);
    EXPECT_EQ(compact(print(t.get())), "{\"s\": null,\"b\": null,\"z\": null,\"n\": null}");
}

TEST(JsonPrint, BuildersMakeTheirTexts) {
    Tree t(json_new_object());
    json_add_int(t.get(), "i", -2147483647 - 1);
    json_add_ulong(t.get(), "u", 4294967295u);
    ByteCounter c{3, 5};
    json_add_counter(t.get(), "c", c);
    json_add_bool(t.get(), "t", 7);
    json_add_bool(t.get(), "f", 0);
    json_add_link(t.get(), "self", "/api/v1/x", nullptr);
    json_add_link(t.get(), "del", "/api/v1/x", "DELETE");
    json_add_string(t.get(), "", "unnamed member");
    // Items added to an object have no name: each is written with an empty
    // one so that the document stays valid JSON.
    EXPECT_EQ(compact(print(t.get())),
              "{\"i\": -2147483648,\"u\": 4294967295,\"c\": 3000000005,\"t\": true,"
              "\"f\": false,\"\": {\"rel\": \"self\",\"href\": \"/api/v1/x\"},"
              "\"\": {\"rel\": \"del\",\"href\": \"/api/v1/x\",\"method\": \"DELETE\"},"
              "\"\": \"unnamed member\"}");
}

TEST(JsonPrint, ArrayElementsCarryNoNames) {
    Tree a(json_new_array());
    json_add_string(a.get(), "stray", "x");
    JsonNode* item = json_add_item(a.get());
    json_add_int(item, "n", 1);
    EXPECT_EQ(compact(print(a.get())), "[\"x\",{\"n\": 1}]");
}

TEST(JsonPrint, NamesAreEscapedAndBadNumbersQuoted) {
    Tree t(json_new_object());
    json_add_int(t.get(), "we\"ird\\", 1);
    json_add_raw(t.get(), "n1", "1.2.3");
    json_add_raw(t.get(), "n2", "-");
    json_add_raw(t.get(), "n3", "-0.5e+10");
    json_add_raw(t.get(), "n4", "01");
    json_add(t.get(), JSON_BOOL, "b", "yes");
    EXPECT_EQ(compact(print(t.get())),
              "{\"we\\\"ird\\\\\": 1,\"n1\": \"1.2.3\",\"n2\": \"-\",\"n3\": -0.5e+10,"
              "\"n4\": \"01\",\"b\": false}");
}

std::string quoted_text(const std::string& text) {
    std::vector<char> buf(text.size() * 6 + 3);
    int n = json_quote_string(text.c_str(), buf.data());
    EXPECT_EQ(n, json_quote_string(text.c_str(), nullptr));
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Text keeps well-formed UTF-8 as it stands; bytes (binary members such as
// frame data) escape every byte from 0x80 up, UTF-8 or not.
TEST(JsonPrint, EscapesByteByByteTextKeepsValidUtf8) {
    struct Case {
        std::string bytes;
        const char* text; // null: not a text (holds a NUL)
        const char* blob;
    } cases[] = {
        {"\x0b\x1b\x7f", "\"\\u000b\\u001b\x7f\"", "\"\\u000b\\u001b\x7f\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\"", "\"\\b\\t\\n\\f\\r\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\"", "\"q\\\"b\\\\s/\""},
        {"\xe9", "\"\\u00e9\"", "\"\\u00e9\""}, // lone Latin-1 byte
        {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "\"caf\\u00c3\\u00a9\""},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xe2\x82\xac\xf0\x9f\x98\x80\"",
         "\"\\u00e2\\u0082\\u00ac\\u00f0\\u009f\\u0098\\u0080\""},
        {"\xc0\x80", "\"\\u00c0\\u0080\"", "\"\\u00c0\\u0080\""},                 // overlong form
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\"", "\"\\u00ed\\u00a0\\u0080\""}, // surrogate
        {"\xe2\x82", "\"\\u00e2\\u0082\"", "\"\\u00e2\\u0082\""},                 // cut short
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\"",
         "\"\\u00f4\\u0090\\u0080\\u0080\""}, // above U+10FFFF
        {std::string("a\0b", 3), nullptr, "\"a\\u0000b\""},
    };
    for (const Case& c : cases) {
        if (c.text) {
            EXPECT_EQ(quoted_text(c.bytes), c.text) << c.text;
        }
        EXPECT_EQ(quoted(c.bytes), c.blob) << c.blob;
    }

    char buf[8];
    EXPECT_EQ(json_escape_char(0xE9, buf), 6);
    EXPECT_EQ(std::string(buf, 6), "\\u00e9");
    EXPECT_EQ(json_quote_string(nullptr, buf), 4);
    EXPECT_EQ(std::string(buf, 4), "null");
}

// Frame data goes out as JSON and comes back through the binary reader
// byte for byte, for every byte value; text escapes keep their meaning.
TEST(JsonUnescape, BinaryMembersRoundTripEveryByte) {
    std::string all;
    for (int b = 0; b < 256; b++) all += static_cast<char>(b);
    Tree t(json_new_object());
    json_add_blob(t.get(), "data", all.data(), static_cast<int>(all.size()));
    std::string text = print(t.get());
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    char *key, *value;
    ASSERT_NE(json_next_pair(copy.data(), &key, &value), nullptr);
    ASSERT_STREQ(key, "data");
    std::vector<char> back(all.size() + 1);
    int n = json_unescape_bytes(value, back.data(), static_cast<int>(back.size()));
    EXPECT_EQ(std::string(back.data(), static_cast<size_t>(n)), all);

    struct Case {
        const char* escaped;
        std::string bytes;
    } cases[] = {
        {"\\u00e9", "\xe9"},
        {"\\u00c3\\u00a9", "\xc3\xa9"}, // two bytes, not one character
        {"\\u0000x", std::string("\0x", 2)},
        {"\\u20ac", "\xe2\x82\xac"}, // beyond a byte: its UTF-8
        {"caf\xc3\xa9", "caf\xc3\xa9"}, // unescaped bytes as they are
        {"\\r\\n\\\"", "\r\n\""},
    };
    for (const Case& c : cases) {
        char out[16];
        int len = json_unescape_bytes(c.escaped, out, sizeof out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(len)), c.bytes) << c.escaped;
    }
}

TEST(JsonPrint, LengthMatchesPrintForEveryKindOfTree) {
    Tree t(json_new_object());
    json_add_string(t.get(), "s", "h\xc3\xa9llo \xe9\x01\"\\");
    json_add_string(t.get(), "none", nullptr);
    json_add_blob(t.get(), "bin", "\x80\xff\x00z", 4);
    json_add_raw(t.get(), "bad", "1.2.3");
    JsonNode* arr = json_add_array(t.get(), "arr");
    json_add_item(arr);
    json_add_object(json_add_item(arr), "inner");
    Tree named(json_new_named_array("root"));
    json_add_int(named.get(), nullptr, 1);
    for (const JsonNode* tree : {static_cast<const JsonNode*>(t.get()),
                                 static_cast<const JsonNode*>(named.get())}) {
        std::string text = print(tree);
        std::string plain = compact(text);
        // Without layout: no CR LF and no blank after a colon.
        std::string no_blank;
        for (size_t i = 0; i < plain.size(); i++) {
            no_blank += plain[i];
            if (plain[i] == ':' && i + 1 < plain.size() && plain[i + 1] == ' ' &&
                i > 0 && plain[i - 1] == '"')
                i++;
        }
        EXPECT_EQ(json_length(tree, 0), static_cast<int>(no_blank.size())) << text;
    }
    EXPECT_EQ(print(named.get()), "\"root\": [\r\n1\r\n]");
}

// Into a buffer of any size: the part that fits (escapes cut anywhere) and
// a NUL, and always the whole length, so a caller knows when to retry.
TEST(JsonPrint, WithinABufferWritesWhatFitsAndTellsTheWholeLength) {
    Tree t(json_new_object());
    json_add_string(t.get(), "text", "plain run, then \"quoted\" \\ \x01 and \xc3\xa9");
    json_add_blob(t.get(), "bin", "z", 2);
    json_add_int(json_add_item(json_add_array(t.get(), "arr")), "n", -12);
    const std::string whole = print(t.get());
    const int length = static_cast<int>(whole.size());
    for (int size = 0; size <= length + 2; size++) {
        SCOPED_TRACE(size);
        std::vector<char> buf(static_cast<size_t>(size) + 1, '#');
        EXPECT_EQ(json_print_within(t.get(), size ? buf.data() : nullptr, size), length);
        if (size == 0) continue;
        size_t kept = static_cast<size_t>(std::min(size - 1, length));
        EXPECT_EQ(std::string(buf.data(), kept), whole.substr(0, kept));
        EXPECT_EQ(buf[kept], 0);
        EXPECT_EQ(buf[static_cast<size_t>(size)], '#') << "written past the buffer";
    }
}

TEST(JsonPrint, StandardReaderSeesTheSameCharacters) {
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 not available";
    Tree t(json_new_object());
    json_add_string(t.get(), "text", "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80 \x0b\x7f\t");
    json_add_string(t.get(), "latin1", "caf\xe9");
    json_add_string(t.get(), "q\"uote", "\\");
    std::string text = print(t.get());
    char path[] = "/tmp/qn_json_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::string cmd =
        std::string("python3 -c \"import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8'));"
                    "sys.exit(0 if d=={'text':'h\\u00e9llo \\u20ac \\U0001F600 \\x0b\\x7f\\t',"
                    "'latin1':'caf\\u00e9','q\\\"uote':'\\\\\\\\'} else 1)\" ") +
        path;
    int rc = std::system(cmd.c_str());
    std::remove(path);
    EXPECT_EQ(rc, 0) << text;
}

TEST(JsonParse, RoundTripKeepsValues) {
    Tree t(json_new_object());
    json_add_string(t.get(), "s", "\x0b\x1b\x7f caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\" \\ /");
    json_add_raw(t.get(), "n", "-12.5e3");
    json_add_bool(t.get(), "b", 1);
    json_add(t.get(), JSON_NULL, "z", "null");
    JsonNode* a = json_add_array(t.get(), "a");
    json_add_int(a, nullptr, 1);
    json_add_string(json_add_item(a), "k", "v");
    std::string text = print(t.get());

    Tree back = parse(text);
    ASSERT_TRUE(back) << g_error_text;
    EXPECT_EQ(print(back.get()), text);
    EXPECT_STREQ(json_get_value(back.get(), "s"),
                 "\x0b\x1b\x7f caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\" \\ /");
    EXPECT_STREQ(json_get_value(back.get(), "n"), "-12.5e3");
    EXPECT_EQ(json_find(back.get(), "b")->type, JSON_BOOL);
    EXPECT_EQ(json_find(back.get(), "z")->type, JSON_NULL);
    EXPECT_EQ(json_find(back.get(), "S"), nullptr); // case counts
}

// Names are escaped on output and unescaped on input, so a tree printed
// and read back again has the same names, however often it goes round.
TEST(JsonParse, NameEscapesRoundTrip) {
    const char* names[] = {"a\\b", "q\"x", "caf\xc3\xa9", "tab\there", "\x01"};
    Tree t(json_new_object());
    for (const char* name : names) json_add_int(t.get(), name, 1);
    std::string text = print(t.get());
    for (int round = 0; round < 3; round++) {
        Tree back = parse(text);
        ASSERT_TRUE(back) << g_error_text;
        for (const char* name : names) EXPECT_NE(json_find(back.get(), name), nullptr) << name;
        EXPECT_EQ(print(back.get()), text);
        text = print(back.get());
    }
    Tree escaped = parse("{\"\\u0041\\\\b\": 2}");
    ASSERT_TRUE(escaped) << g_error_text;
    EXPECT_STREQ(json_get_value(escaped.get(), "A\\b"), "2");
}

TEST(JsonParse, UnicodeEscapesAreCodePoints) {
    struct Case {
        const char* json;
        const char* bytes;
    } cases[] = {
        {"\"\\u20AC\"", "\xe2\x82\xac"},
        {"\"\\u00e9\"", "\xc3\xa9"},                       // as standard clients write it
        {"\"\\u00c3\\u00a9\"", "\xc3\xa9"},                // UTF-8 escaped byte by byte
        {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},        // surrogate pair
        {"\"\\ud83dx\"", "\xef\xbf\xbdx"},                 // lone high surrogate
        {"\"\\ude00\"", "\xef\xbf\xbd"},                   // lone low surrogate
        {"\"\\u000b\\u001b\\u007f\"", "\x0b\x1b\x7f"},
        {"\"a\\u0000b\"", "ab"},                           // a NUL would end the text
        {"\"\\u12\"", "u12"},                              // not four hex digits
        {"\"\\b\\f\\n\\r\\t\\/\\q\"", "\b\f\n\r\t/q"},
    };
    for (const Case& c : cases) {
        Tree t = parse(c.json);
        ASSERT_TRUE(t) << c.json << ": " << g_error_text;
        EXPECT_EQ(t->type, JSON_STRING);
        EXPECT_STREQ(t->value, c.bytes) << c.json;
    }
}

TEST(JsonParse, AcceptsWhatTheFormatAllows) {
    Tree a = parse("{\"a\": 1,}");
    ASSERT_TRUE(a);
    EXPECT_STREQ(json_get_value(a.get(), "a"), "1");

    Tree b = parse("{\"a\": 1 \"b\": 2}");
    ASSERT_TRUE(b);
    EXPECT_STREQ(json_get_value(b.get(), "b"), "2");

    Tree c = parse("  truest and more");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->type, JSON_BOOL);
    EXPECT_STREQ(c->value, "true");

    Tree d = parse("[ ]");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type, JSON_ARRAY);
    EXPECT_EQ(d->children, nullptr);

    Tree e = parse("[1.2.3, -]"); // number texts are kept as they are
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->children->value, "1.2.3");
}

TEST(JsonParse, ErrorsNameTheOffset) {
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"[1,]", "Invalid value at offset 3"},
        {"{\"a\" 1}", "Unexpected character '1' at offset 5, expected ':'"},
        {"{\"a b\": 1}", "Unexpected character ' ' at offset 3, expected '\"'"},
        {"{\"a\": 12x}", "Invalid number '12x' at offset 6"},
        {"{\"a\": tru}", "Invalid value at offset 6"},
        {"[1 2]", "Unexpected character '2' at offset 3, expected ','"},
        {"\"abc", "Unterminated string at offset 1"},
        {"[\"ab\\", "Unterminated string at offset 2"},   // ends in a backslash
        {"[\"\\u12", "Unterminated string at offset 2"},  // \u cut by the end
        {"{\"a\": 1", "premature end"},
        {"[1, 2", "premature end"},
        {"{\"abc", "premature end"},
        {"", "premature end"},
        {"x", "Invalid value at offset 0"},
        {"[12345678901234567890123x]", "Invalid number '1234567890123456789' at offset 1"},
        {std::string(100, '['), "Nesting too deep at offset 64"},
    };
    for (const Case& c : cases) {
        g_error_text[0] = 0;
        Tree t = parse(c.text);
        EXPECT_FALSE(t) << c.text;
        EXPECT_STREQ(g_error_text, c.error) << c.text;
    }
    EXPECT_FALSE(parse("[" + std::string(79, '1') + "]"));
    EXPECT_TRUE(parse("[" + std::string(78, '1') + "]"));
    EXPECT_TRUE(parse(std::string(64, '[') + std::string(64, ']')));
    EXPECT_EQ(json_parse(nullptr), nullptr);
}

TEST(JsonParse, FailuresFreeThePartialTree) {
    int live = g_mem.live;
    EXPECT_FALSE(parse("{\"a\": [1, \"two\", {\"b\": null}], \"c\": tru}"));
    EXPECT_STREQ(g_error_text, "Invalid value at offset 36");
    EXPECT_EQ(g_mem.live, live);
    mem_fail_next(1);
    EXPECT_FALSE(parse("{\"a\": 1}"));
    EXPECT_STREQ(g_error_text, "No memory");
    EXPECT_EQ(g_mem.live, live);
}

TEST(JsonUnescape, StaysInsideTheDestination) {
    char out[6];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(json_unescape("abcdefgh", out, 4), 3);
    EXPECT_STREQ(out, "abc");
    // A multi-byte character that does not fit is not cut in half.
    EXPECT_EQ(json_unescape("ab\\u20ac", out, 5), 2);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(json_unescape("x\\", out, sizeof out), 1); // backslash at the end
    EXPECT_STREQ(out, "x");
    EXPECT_EQ(json_unescape("\\u00", out, sizeof out), 3);
    EXPECT_STREQ(out, "u00");
    EXPECT_EQ(json_unescape("abc", out, 0), 0);
}

TEST(JsonPairs, WalksAFlatObjectInPlace) {
    char msg[] = "{\"type\": \"open\", \"id\": 7, \"x\": \"a\\\"b\\\\\"}";
    JsonPair pairs[5] = {};
    int n = 0;
    char* p = msg;
    while (n < 5 && (p = json_next_pair(p, &pairs[n].key, &pairs[n].value))) n++;
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(pairs[0].key, "type");
    EXPECT_STREQ(pairs[0].value, "open");
    EXPECT_STREQ(pairs[1].key, "id");
    EXPECT_STREQ(pairs[1].value, "7");
    EXPECT_STREQ(pairs[2].key, "x");
    EXPECT_STREQ(pairs[2].value, "a\\\"b\\\\"); // escapes stay in the value
    EXPECT_STREQ(json_pair_lookup("id", n, pairs), "7");
    EXPECT_EQ(json_pair_lookup("x", 2, pairs), nullptr); // beyond the count
    EXPECT_EQ(json_pair_lookup("ID", n, pairs), nullptr);

    char tail[] = "{\"n\":7}";
    char *k, *v;
    EXPECT_NE(json_next_pair(tail, &k, &v), nullptr);
    EXPECT_STREQ(v, "7}"); // an unquoted value runs to white space, a comma or the end
}

TEST(JsonPairs, BrokenMessagesEndTheWalk) {
    const char* cases[] = {
        "no quotes at all",        // no opening quote
        "{\"key",                  // no closing quote
        "{\"key\" 5}",             // no colon
        "{\"key\":   ",            // key but no value
        "{\"key\": \"value",       // value without end quote
        "{\"key\": \"ends in \\",  // a backslash at the very end
    };
    for (const char* c : cases) {
        std::string copy = c;
        char *k = reinterpret_cast<char*>(1), *v = reinterpret_cast<char*>(1);
        EXPECT_EQ(json_next_pair(copy.data(), &k, &v), nullptr) << c;
        EXPECT_EQ(k, nullptr);
        EXPECT_EQ(v, nullptr);
    }
    char end[] = " }";
    char *k, *v;
    EXPECT_EQ(json_next_pair(end + 1, &k, &v), nullptr);
}

// What a log shows of a JSON text from outside: no value of a member named
// pass or password, however the text is spaced, cased, formed or cut, and a
// string "pass" that is a value stays.
TEST(JsonPairs, LoggableTextHidesEveryPassword) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {R"({"user": "pass", "pass": "Zq7"})", R"({"user": "pass", "pass": "****"})"},
        {"{\"PassWord\" :\n\t\"Zq\\\"7\", \"id\": 1}", R"({"PassWord" :.."****", "id": 1})"},
        {R"({"pass": Zq7, "id": 1})", R"({"pass": ****, "id": 1})"},
        {R"({"pass": "Zq7)", R"({"pass": "****")"},
        {R"({"pass" "Zq7"})", R"({"pass" ****)"},
        {R"(, "pass": "Zq7)", R"(, "pass": "****")"},
        {R"({"pass":)", R"({"pass":****)"},
        {R"({"type": "auth"})", R"({"type": "auth"})"},
        // Data for the node's shell that gives a password, on any line.
        {R"({"type": "send", "data": "ver\r@ Zq7\r"})", R"({"type": "send", "data": "****"})"},
        {R"({"data": "PASSWORD\tZq7"})", R"({"data": "****"})"},
        {R"({"data": "MSG Q1ABC @ home\r"})", R"({"data": "MSG Q1ABC @ home\r"})"},
    };
    for (const Case& c : cases) {
        char out[128];
        EXPECT_STREQ(json_loggable_text(c.text, out, sizeof out), c.shown) << c.text;
    }
    char small[12];
    EXPECT_STREQ(json_loggable_text(R"({"pass": "Zq7"})", small, sizeof small), R"({"pass": "*)");
}

TEST(JsonFormat, MembersAreBoundedAndEscaped) {
    char buf[64];
    EXPECT_EQ(json_fmt_string(buf, sizeof buf, "call", "Q8XYZ-1"), 17);
    EXPECT_STREQ(buf, "\"call\": \"Q8XYZ-1\"");
    EXPECT_EQ(json_fmt_int(buf, sizeof buf, "n", -5), 7);
    EXPECT_STREQ(buf, "\"n\": -5");
    json_fmt_float(buf, sizeof buf, "f", 1.5);
    EXPECT_STREQ(buf, "\"f\": 1.500000");
    json_fmt_float(buf, sizeof buf, "f", 1.0 / 0.0);
    EXPECT_STREQ(buf, "\"f\": null");
    json_fmt_bool(buf, sizeof buf, "b", 2);
    EXPECT_STREQ(buf, "\"b\": true");
    json_fmt_string(buf, sizeof buf, "s", "a\"b");
    EXPECT_STREQ(buf, "\"s\": \"a\\\"b\"");

    EXPECT_EQ(json_cat_int(buf, sizeof buf, "x", 1), 8);
    EXPECT_STREQ(buf, "\"s\": \"a\\\"b\", \"x\": 1");
    EXPECT_EQ(json_cat_bool(buf, sizeof buf, "y", 0), 12);
    EXPECT_EQ(json_cat_string(buf, sizeof buf, "z", "w"), 10);
    EXPECT_STREQ(buf, "\"s\": \"a\\\"b\", \"x\": 1, \"y\": false, \"z\": \"w\"");

    // A member that does not fit is left out whole.
    char small[12] = "\"a\": 1";
    EXPECT_EQ(json_cat_string(small, sizeof small, "long", "value"), 0);
    EXPECT_STREQ(small, "\"a\": 1");
    EXPECT_EQ(json_fmt_string(small, sizeof small, "long", "value"), 0);
    EXPECT_STREQ(small, "");
}

TEST(JsonFile, ReadsWholeFiles) {
    char path[] = "/tmp/qn_jsonf_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    std::fputs("{\"encap\": [\"44.0.0.1\"]}\n", f);
    std::fclose(f);
    Tree t(json_read_file(path));
    ASSERT_TRUE(t) << g_error_text;
    ASSERT_NE(json_find(t.get(), "encap"), nullptr);
    EXPECT_STREQ(json_find(t.get(), "encap")->children->value, "44.0.0.1");
    std::remove(path);
    EXPECT_EQ(json_read_file(path), nullptr);
}

TEST(JsonBuild, NoMemoryAttachesNothing) {
    Tree t(json_new_object());
    int live = g_mem.live;
    mem_fail_next(1);
    EXPECT_EQ(json_add_string(t.get(), "a", "b"), nullptr);
    mem_fail_next(1);
    EXPECT_EQ(json_add_link(t.get(), "r", "h", "m"), nullptr);
    EXPECT_EQ(t->children, nullptr);
    EXPECT_EQ(g_mem.live, live);
}

} // namespace
