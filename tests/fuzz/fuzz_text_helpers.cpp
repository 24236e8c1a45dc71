// Small text parsers the node applies to what users and peers send: base64
// (Basic authentication), wildcard and glob patterns, IPv4 and MAC address
// texts, hexadecimal numbers, words of a command line, callsign bases and
// SSID complements, and the visible form of another user's text. Checked:
// base64 decodes what the encoder made of the bytes; a pattern without
// wildcards matches itself; an address text that parses prints as a text
// that parses to the same address; the visible form fits its buffer and
// holds no control byte, 8-bit ones included, outside a well-formed UTF-8
// character, nor a C1 control written in UTF-8.
//
// Input: [pattern] "\n" [text]  (without a line end: both are the input)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/config.h"
#include "base/json.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/util.h"
#include "link/iface.h"
#include "link/iface_ether.h"
#include "net/net.h"
#include "session/passwd.h"
#include "support.h"

namespace {

void base64(const uint8_t* bytes, size_t n, const char* text) {
    size_t len = n < 60 ? n : 60; // Basic authentication tokens are short
    char encoded[util_base64_size(60)];
    if (util_base64_encode(bytes, static_cast<int>(len), encoded, sizeof encoded) < 0) std::abort();
    char decoded[64];
    if (passwd_base64_decode(encoded, decoded, sizeof decoded) != static_cast<int>(len) ||
        std::memcmp(decoded, bytes, len) != 0)
        std::abort();
    // Too small an output is refused, not overrun.
    if (len > 0 && passwd_base64_decode(encoded, decoded, len) != -1) std::abort();
    int got = passwd_base64_decode(text, decoded, sizeof decoded);
    if (got >= static_cast<int>(sizeof decoded)) std::abort();
    char user[PASSWD_NAME_MAX + 1];
    passwd_http_basic_auth(text, user, sizeof user);
}

void patterns(const char* pattern, const char* text) {
    util_wild_match(pattern, text);
    util_wild_match_tail(pattern, text);
    util_glob_match(pattern, text, 0);
    util_glob_match(pattern, text, 1);
    util_glob_cmp_nocase(pattern, text);
    if (!std::strpbrk(text, "\\?#@*") && util_wild_match(text, text) != 0) std::abort();
    if (!std::strpbrk(text, "?*") && util_glob_match(text, text, 0) != 1) std::abort();
    if (util_glob_match("*", text, 0) != 1) std::abort();
}

void addresses(const char* text) {
    uint32_t a, b;
    char printed[16];
    if (cfg_parse_ipv4(text, &a) == 0) {
        ip_ntoa(printed, a);
        if (cfg_parse_ipv4(printed, &b) != 0 || a != b || !net_is_dotted_quad(printed))
            std::abort();
    }
    net_is_dotted_quad(text);
    ip_aton(text);
    iface_parse_ioaddr(text);
    uint8_t mac[6], again[6];
    char mac_text[18];
    int groups = eth_mac_parse(mac, text);
    if (groups < 0 || groups > 6) std::abort();
    if (groups == 6 && (eth_mac_parse(again, eth_mac_text(mac_text, mac)) != 6 ||
                        std::memcmp(mac, again, 6) != 0 || !net_is_mac_addr(mac_text)))
        std::abort();
    net_is_mac_addr(text);
}

void words(const char* text, size_t n) {
    util_is_hex(text);
    util_parse_hex(text);
    util_hex_byte(text);
    util_parse_bool(text);
    util_parse_on_off(text);
    util_parse_yymmdd(text);
    char base[11];
    util_call_copy_base(text, base);
    passwd_base_call(text, base, sizeof base);
    util_call_base(text);
    char call[12];
    std::snprintf(call, sizeof call, "%s", text);
    util_ssid_complement(call, sizeof call);
    if (std::strlen(call) >= sizeof call) std::abort();

    auto* line = static_cast<char*>(mem_alloc(n + 1));
    if (!line) return;
    std::memcpy(line, text, n);
    ArgWords<8> argv;
    int argc = util_parse_args(line, argv);
    if (argc < 0 || argc > 8) std::abort();
    for (int i = 0; i < argc; i++)
        if (argv[i] < line || argv[i] > line + n) std::abort();
    // Every entry past the last word, the array's last included, is null.
    for (int i = argc; i <= 8; i++)
        if (argv[i]) std::abort();
    mem_free(line);
}

void visible(const char* text) {
    for (bool line_ends : {false, true}) {
        char shown[64];
        util_visible(text, shown, sizeof shown, line_ends);
        size_t n = std::strlen(shown);
        if (n >= sizeof shown) std::abort();
        const auto* p = reinterpret_cast<const uint8_t*>(shown);
        for (size_t i = 0; i < n;) {
            int seq = p[i] >= 0x80 ? json_utf8_sequence(p + i, n - i) : 0;
            if (seq == 2 && p[i] == 0xC2 && p[i + 1] < 0xA0) std::abort();
            if (seq > 0) {
                i += static_cast<size_t>(seq);
                continue;
            }
            uint8_t c = p[i++];
            bool kept = c == '\t' || (line_ends && (c == '\r' || c == '\n'));
            if ((c < 0x20 && !kept) || c == 0x7F || (c >= 0x80 && c <= 0x9F)) std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_with_scratch_dir(argc, argv);
    passwd_list_add("Q1ABC", "secret", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* all = static_cast<char*>(mem_alloc(size + 1)); // zero-filled: terminated
    if (!all) return 0;
    std::memcpy(all, data, size);
    char* text = all;
    const char* pattern = all;
    if (char* nl = static_cast<char*>(std::memchr(all, '\n', size))) {
        *nl = 0;
        text = nl + 1;
    }
    size_t text_len = std::strlen(text);
    base64(data, size, text);
    patterns(pattern, text);
    addresses(text);
    words(text, text_len);
    visible(text);
    mem_free(all);
    return 0;
}
