// Key codes of terminal key sequences. A terminal sends function keys,
// arrows and the editing keys as escape sequences, Alt+key as ESC and the
// key; the console works with the PC key codes its pages expect.
#include <cctype>
#include <cstring>

#include "console/con_term.h"
#include "console/console.h"

namespace {
struct KeySeq {
    const char* bytes; // after the ESC
    int code;
};
// xterm, VT220 and Linux console forms.
constexpr KeySeq k_sequences[] = {
    {"[A", KEY_UP},         {"[B", KEY_DOWN},        {"[C", KEY_RIGHT},
    {"[D", KEY_LEFT},       {"[H", KEY_HOME},        {"[F", KEY_END},
    {"OA", KEY_UP},         {"OB", KEY_DOWN},        {"OC", KEY_RIGHT},
    {"OD", KEY_LEFT},       {"OH", KEY_HOME},        {"OF", KEY_END},
    {"[1;5A", 0x4808},      {"[1;5B", 0x5008},       {"[1;5C", KEY_CTRL_RIGHT},
    {"[1;5D", KEY_CTRL_LEFT}, {"[1;3A", 0x4802},     {"[1;3B", 0x5002},
    {"[1;3C", 0x4D02},      {"[1;3D", 0x4B02},       {"[1;2A", KEY_UP},
    {"[1;2B", KEY_DOWN},    {"[1;2C", KEY_RIGHT},    {"[1;2D", KEY_LEFT},
    {"[1~", KEY_HOME},      {"[7~", KEY_HOME},       {"[4~", KEY_END},
    {"[8~", KEY_END},       {"[2~", 0x5200},         {"[3~", 0x5300},
    {"[5~", KEY_PGUP},      {"[6~", KEY_PGDN},       {"OP", KEY_F1},
    {"OQ", KEY_F2},         {"OR", KEY_F3},          {"OS", KEY_F4},
    {"[11~", KEY_F1},       {"[12~", KEY_F2},        {"[13~", KEY_F3},
    {"[14~", KEY_F4},       {"[[A", KEY_F1},         {"[[B", KEY_F2},
    {"[[C", KEY_F3},        {"[[D", KEY_F4},         {"[[E", KEY_F5},
    {"[15~", KEY_F5},       {"[17~", KEY_F6},        {"[18~", 0x4100},
    {"[19~", KEY_F8},       {"[20~", 0x4300},        {"[21~", 0x4400},
    {"[23~", 0x8500},       {"[24~", 0x8600},
};

// PC scan codes of the letters A..Z.
constexpr uint8_t k_letter_scan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                       0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                       0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The end of an unknown CSI or SS3 sequence: its final byte.
int sequence_end(const uint8_t* b, int n) {
    if (n < 2) return 0;
    if (b[1] == 'O') return n >= 3 ? 3 : 0;
    for (int i = 2; i < n; i++)
        if (b[i] >= 0x40 && b[i] <= 0x7E && !(i == 2 && b[i] == '[')) return i + 1;
    return 0;
}
} // namespace

int key_alt_letter(int letter) {
    int up = std::toupper(letter);
    if (up < 'A' || up > 'Z') return 0;
    return k_letter_scan[up - 'A'] << 8 | 0x02;
}

int key_alt_char(int key) {
    if ((key & 0xFF) != 0x02) return 0;
    int scan = key >> 8;
    if (scan >= 0x02 && scan <= 0x0A) return '1' + scan - 2;
    if (scan == 0x0B) return '0';
    for (int i = 0; i < 26; i++)
        if (k_letter_scan[i] == scan) return 'A' + i;
    return 0;
}

int key_decode(const uint8_t* b, int n, bool timed_out, int* used) {
    *used = 0;
    if (!b || n <= 0) return KEY_NONE;
    int c = b[0];
    if (c != 27) {
        *used = 1;
        if (c == 127) return KEY_BS;
        if (c == 10) return KEY_CR;
        return c;
    }
    if (n == 1) {
        if (!timed_out) return KEY_NONE;
        *used = 1;
        return KEY_ESC;
    }
    int second = b[1];
    if (second == '[' || second == 'O') {
        bool prefix = false;
        for (const KeySeq& k : k_sequences) {
            int len = static_cast<int>(std::strlen(k.bytes));
            int have = n - 1 < len ? n - 1 : len;
            if (std::memcmp(b + 1, k.bytes, static_cast<size_t>(have)) != 0) continue;
            if (have == len) {
                *used = len + 1;
                return k.code;
            }
            prefix = true;
        }
        int end = sequence_end(b, n);
        if (end > 0 && !prefix) {
            *used = end;
            return KEY_NONE;
        }
        if (!timed_out) return KEY_NONE;
        // A sequence that never completed: ESC stands alone.
        *used = 1;
        return KEY_ESC;
    }
    if (second == 27) {
        *used = 1;
        return KEY_ESC;
    }
    if (second >= '1' && second <= '9') {
        *used = 2;
        return (second - '1' + 2) << 8 | 0x02;
    }
    if (second == '0') {
        *used = 2;
        return 0x0B02;
    }
    if (int alt = key_alt_letter(second)) {
        *used = 2;
        return alt;
    }
    *used = 1;
    return KEY_ESC;
}
