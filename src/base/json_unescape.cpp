// Turning the escapes of a JSON string body into bytes. In text, \uXXXX
// escapes are code points and become UTF-8 (surrogate pairs combined); a
// run of \u0080..\u00ff escapes that spells one well-formed UTF-8 sequence
// byte by byte (the form older clients write) gives those bytes. In binary
// members (frame data) \u0000..\u00ff is that one byte, so that bytes the
// serialiser wrote as escapes come back exactly.
#include <cstring>

#include "base/json.h"
#include "base/util.h"

namespace {

// The value of "\uXXXX" at s (s points at the backslash), or -1 when s does
// not hold one. Reads no further than the first character that does not fit.
long read_u_escape(const char* s) {
    if (s[0] != '\\' || s[1] != 'u') return -1;
    long v = 0;
    for (int i = 2; i < 6; i++) {
        int d = util_hex_value(s[i]); // a NUL is no hex digit, so the scan stops there
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

int encode_utf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Bytes of a per-byte escaped UTF-8 sequence at s, or 0.
int byte_escaped_utf8(const char* s, char* out) {
    uint8_t bytes[4];
    int n = 0;
    while (n < 4) {
        long v = read_u_escape(s + 6 * n);
        if (v < 0x80 || v > 0xFF) break;
        bytes[n++] = static_cast<uint8_t>(v);
    }
    if (n < 2) return 0;
    int len = json_utf8_sequence(bytes, static_cast<size_t>(n));
    if (len == 0) return 0;
    std::memcpy(out, bytes, static_cast<size_t>(len));
    return len;
}

// Decodes the escape at s (s points at the backslash, s[1] is 'u' and a
// valid escape follows); returns the characters of s used and fills out.
int decode_u(const char* s, char* out, int* out_len, bool bytes) {
    uint32_t cp = static_cast<uint32_t>(read_u_escape(s));
    if (bytes && cp <= 0xFF) {
        out[0] = static_cast<char>(cp);
        *out_len = 1;
        return 6;
    }
    int n = bytes ? 0 : byte_escaped_utf8(s, out);
    if (n > 0) {
        *out_len = n;
        return 6 * n;
    }
    int used = 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        long lo = read_u_escape(s + 6);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<uint32_t>(lo - 0xDC00);
            used = 12;
        } else {
            cp = 0xFFFD;
        }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        cp = 0xFFFD;
    }
    // A NUL would end the text early; it is dropped.
    *out_len = cp == 0 ? 0 : encode_utf8(cp, out);
    return used;
}

int unescape(const char* source, char* destination, int size, bool bytes) {
    if (!destination || size <= 0) return 0;
    int n = 0;
    int limit = size - 1;
    const char* s = source ? source : "";
    while (*s) {
        char piece[4];
        int len = 1;
        if (*s != '\\') {
            piece[0] = *s++;
        } else if (!s[1]) {
            break; // a lone backslash at the end stands for nothing
        } else {
            char e = s[1];
            switch (e) {
            case 'b': piece[0] = '\b'; s += 2; break;
            case 'f': piece[0] = '\f'; s += 2; break;
            case 'n': piece[0] = '\n'; s += 2; break;
            case 'r': piece[0] = '\r'; s += 2; break;
            case 't': piece[0] = '\t'; s += 2; break;
            case 'u':
                if (read_u_escape(s) >= 0) {
                    s += decode_u(s, piece, &len, bytes);
                } else {
                    piece[0] = 'u'; // not four hex digits: the letter stands for itself
                    s += 2;
                }
                break;
            default: piece[0] = e; s += 2; break;
            }
        }
        if (n + len > limit) break;
        std::memcpy(destination + n, piece, static_cast<size_t>(len));
        n += len;
    }
    destination[n] = 0;
    return n;
}

} // namespace

int json_unescape(const char* source, char* destination, int size) {
    return unescape(source, destination, size, false);
}

int json_unescape_bytes(const char* source, char* destination, int size) {
    return unescape(source, destination, size, true);
}
