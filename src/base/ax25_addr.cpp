#include "base/ax25_addr.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/mem.h"
#include "base/output.h"
#include "base/settings.h"

// Configuration keyword `cb` (declared with the other settings): nonzero
// accepts every letters-and-digits text of 4 to 6 characters as a callsign.
uint8_t g_cb;

static bool is_digit(char c) { return c >= '0' && c <= '9'; }
static bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
static bool is_letter(char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }

// ---- characters and single addresses ----

static constexpr bool char_valid(unsigned byte) {
    if (byte & 0x01) return false;
    if (byte == 0x40 || byte == 0x46) return true; // space, '#'
    if (byte >= 0x60 && byte <= 0x72) return true; // '0'..'9'
    return byte >= 0x82 && byte <= 0xB4;           // 'A'..'Z'
}

// Every address of every frame received is checked character by character:
// a table rather than a chain of comparisons.
namespace {
struct CharTable {
    bool valid[256];
    constexpr CharTable() : valid() {
        for (unsigned b = 0; b < 256; b++)
            valid[b] = char_valid(b);
    }
};
constexpr CharTable k_chars;
} // namespace

int ax25_char_valid(uint8_t byte) {
    return k_chars.valid[byte] ? 1 : 0;
}

int ax25_addr_valid(const uint8_t* addr) {
    for (int i = 0; i < 6; i++)
        if (!k_chars.valid[addr[i]]) return -1;
    return 0;
}

int ax25_addr_blank(const uint8_t* addr) {
    for (int i = 0; i < 6; i++)
        if ((addr[i] >> 1) != ' ') return 0;
    return 1;
}

int ax25_addr_load(uint8_t* dst, const uint8_t* src) {
    if (ax25_addr_valid(src) < 0) return -1;
    std::memcpy(dst, src, AX25_ADDR_LEN);
    return 0;
}

uint8_t* ax25_addr_copy(const uint8_t* src, uint8_t* dst) {
    std::memcpy(dst, src, AX25_ADDR_LEN);
    return dst + AX25_ADDR_LEN;
}

uint8_t* ax25_addr_key(const uint8_t* addr, uint8_t* out) {
    for (int i = 0; i < 6; i++) out[i] = addr[i] & 0xFE;
    out[6] = addr[6] & AX25_SSID_MASK;
    return out;
}

int ax25_addr_from_text(uint8_t* addr, const char* text) {
    if (!addr || !text || !*text) return 0;
    addr[6] = 0;
    // The name is at most 9 characters, ended by "," or the end of the text.
    int n = 0;
    while (n < 9 && text[n] && text[n] != ',') n++;
    // The last "-" followed by a digit starts the SSID.
    int call_len = n;
    int ssid = 0;
    for (int i = n - 2; i >= 0; i--) {
        if (text[i] != '-' || !is_digit(text[i + 1])) continue;
        call_len = i;
        for (int j = i + 1; j < n && is_digit(text[j]); j++) {
            ssid = ssid * 10 + (text[j] - '0');
            if (ssid > 15) return 0;
        }
        break;
    }
    uint8_t call[6];
    for (int i = 0; i < 6; i++) {
        char c = i < call_len ? text[i] : ' ';
        // A byte above 0x7F would lose its top bit in the shift and turn into
        // some other, valid-looking character.
        if (static_cast<unsigned char>(c) > 0x7F) return 0;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        call[i] = static_cast<uint8_t>(c << 1);
    }
    std::memcpy(addr, call, 6);
    addr[6] = static_cast<uint8_t>(ssid << 1);
    return 1;
}

char* ax25_addr_to_text(const uint8_t* addr, char* buf) {
    int n = 0;
    for (int i = 0; i < 6; i++) {
        char c = static_cast<char>(addr[i] >> 1);
        if (c == ' ') continue;
        // Addresses made from text are not validated: keep control characters
        // out of what is printed.
        if (c < 0x20 || c == 0x7F) c = '?';
        buf[n++] = c;
    }
    int ssid = (addr[6] & AX25_SSID_MASK) >> 1;
    if (ssid) std::snprintf(buf + n, AX25_CALL_TEXT_MAX - n, "-%d", ssid);
    else buf[n] = 0;
    return buf;
}

const char* ax25_addr_text(const uint8_t* addr) {
    static char text[AX25_CALL_TEXT_MAX];
    return ax25_addr_to_text(addr, text);
}

void ax25_addr_print(Out* os, const uint8_t* addr) {
    char text[AX25_CALL_TEXT_MAX];
    out_puts_text(os, ax25_addr_to_text(addr, text));
}

// ---- paths, socket addresses and texts ----

// The name after the next ",", or null at the end of the text.
static const char* next_name(const char* p) {
    const char* comma = std::strchr(p, ',');
    return comma ? comma + 1 : nullptr;
}

// One name of a comma-separated list; an empty name is refused, since it would
// stand for an all-blank station.
static bool name_from_text(uint8_t* addr, const char* p) {
    if (*p == ',' || *p == 0) return false;
    return ax25_addr_from_text(addr, p) == 1;
}

int ax25_digis_from_text(uint8_t (*addrs)[AX25_ADDR_LEN], const char* text) {
    if (!text || !*text) return 0;
    int count = 0;
    for (const char* p = text; p && count < AX25_MAX_DIGIS; p = next_name(p)) {
        if (!name_from_text(addrs[count], p)) return -1;
        count++;
    }
    return count;
}

int ax25_sockaddr_from_text(Ax25SockAddr* sa, const char* dest, const char* digis) {
    std::memset(sa, 0, sizeof *sa);
    sa->family = AX25_SOCKADDR_FAMILY;
    if (!dest || !name_from_text(sa->call, dest)) return -1;
    int n = ax25_digis_from_text(sa->digis, digis);
    if (n < 0) return -1;
    sa->count = static_cast<uint8_t>(n);
    return 0;
}

int ax25_sockaddr_from_line(Ax25SockAddr* sa, const char* text) {
    if (!text) {
        std::memset(sa, 0, sizeof *sa);
        sa->family = AX25_SOCKADDR_FAMILY;
        return -1;
    }
    return ax25_sockaddr_from_text(sa, text, next_name(text));
}

void ax25_sockaddr_reply(Ax25SockAddr* sa, const uint8_t* addr,
                         const uint8_t (*digis)[AX25_ADDR_LEN], int count) {
    std::memset(sa, 0, sizeof *sa);
    if (count < 0) count = 0;
    if (count > AX25_MAX_DIGIS) count = AX25_MAX_DIGIS;
    sa->family = AX25_SOCKADDR_FAMILY;
    ax25_addr_key(addr, sa->call);
    sa->count = static_cast<uint8_t>(count);
    for (int i = 0; i < count; i++) ax25_addr_key(digis[count - 1 - i], sa->digis[i]);
}

int ax25_path_from_text(Ax25Path* path, const char* text) {
    std::memset(path, 0, sizeof *path);
    if (!text || !name_from_text(path->dest, text)) return -1;
    int n = ax25_digis_from_text(path->digis, next_name(text));
    if (n < 0) return -1;
    path->count = static_cast<uint8_t>(n);
    return 0;
}

// Appends text at buf[*len], never past size - 1.
static void append(char* buf, size_t size, size_t* len, const char* text) {
    while (*text && *len + 1 < size) buf[(*len)++] = *text++;
    buf[*len] = 0;
}

char* ax25_path_to_text(const Ax25Path* path, char* buf, size_t size) {
    if (!size) return buf;
    size_t len = 0;
    char call[AX25_CALL_TEXT_MAX];
    buf[0] = 0;
    append(buf, size, &len, ax25_addr_to_text(path->dest, call));
    int count = path->count > AX25_MAX_DIGIS ? AX25_MAX_DIGIS : path->count;
    for (int i = 0; i < count; i++) {
        append(buf, size, &len, ",");
        append(buf, size, &len, ax25_addr_to_text(path->digis[i], call));
    }
    return buf;
}

char* ax25_via_text(const uint8_t (*addrs)[AX25_ADDR_LEN], int count, char* buf, size_t size) {
    if (!size) return buf;
    size_t len = 0;
    char call[AX25_CALL_TEXT_MAX];
    buf[0] = 0;
    if (count <= 0) return buf;
    if (count > AX25_MAX_DIGIS) count = AX25_MAX_DIGIS;
    append(buf, size, &len, " VIA ");
    for (int i = 0; i < count; i++) {
        append(buf, size, &len, ax25_addr_to_text(addrs[i], call));
        append(buf, size, &len, " ");
    }
    return buf;
}

int ax25_arp_parse(uint8_t* out, const char* text) {
    if (!text || !*text) return -1;
    int count = 0;
    for (const char* p = text; p && count < AX25_MAX_DIGIS; p = next_name(p)) {
        if (!name_from_text(out + count * AX25_ADDR_LEN, p)) return -1;
        count++;
    }
    out[count * AX25_ADDR_LEN - 1] |= AX25_SSID_EXT;
    return count * AX25_ADDR_LEN;
}

char* ax25_arp_format(char* buf, size_t size, const uint8_t* addrs) {
    if (!size) return buf;
    size_t len = 0;
    char call[AX25_CALL_TEXT_MAX];
    buf[0] = 0;
    for (int i = 0; i < AX25_MAX_DIGIS; i++) {
        const uint8_t* a = addrs + i * AX25_ADDR_LEN;
        if (a[0] == 0) break;
        if (i) append(buf, size, &len, ",");
        append(buf, size, &len, ax25_addr_to_text(a, call));
        if (a[6] & AX25_SSID_EXT) break;
    }
    return buf;
}

// ---- callsign lists ----

int ax25_calllist_add(const char* text, CallListEntry** list) {
    uint8_t addr[AX25_ADDR_LEN];
    if (!ax25_addr_from_text(addr, text)) return 0;
    if (ax25_calllist_match(addr, *list)) return 1;
    CallListEntry* e = mem_new<CallListEntry>();
    if (!e) return 0;
    ax25_addr_copy(addr, e->addr);
    list_append(list, e);
    return 1;
}

int ax25_calllist_match(const uint8_t* addr, const CallListEntry* list) {
    for (const CallListEntry* e = list; e; e = reinterpret_cast<const CallListEntry*>(e->links.next)) {
        int level = ax25_addr_compare(addr, e->addr);
        if (level != AX25_ADDR_DIFFERENT) return level;
    }
    return AX25_ADDR_DIFFERENT;
}

char* ax25_calllist_text(const CallListEntry* list, char* buf, int size) {
    if (size <= 0) return buf;
    size_t len = 0;
    char call[AX25_CALL_TEXT_MAX];
    buf[0] = 0;
    for (const CallListEntry* e = list; e; e = reinterpret_cast<const CallListEntry*>(e->links.next)) {
        // Room is kept for one more callsign and its separator.
        if (static_cast<int>(len) > size - 11) break;
        append(buf, size, &len, ax25_addr_to_text(e->addr, call));
        if (e->links.next) append(buf, size, &len, ",");
    }
    return buf;
}

void ax25_calllist_free(CallListEntry** list) { list_free_all(list); }

// ---- callsign pattern ----

int ax25_callsign_valid(const char* text) {
    if (!text) return 0;
    size_t n = std::strlen(text);
    if (n < 4 || n > 6) return 0;
    // The shape as a pattern of L (letter) and D (digit).
    char shape[7];
    for (size_t i = 0; i < n; i++) {
        if (is_letter(text[i])) shape[i] = 'L';
        else if (is_digit(text[i])) shape[i] = 'D';
        else return 0;
    }
    shape[n] = 0;
    if (g_cb) return 1;
    std::string_view s(shape, n);
    if (s.starts_with("DLD") || s.starts_with("LDDL")) return 1;
    static constexpr const char* whole[] = {"LDLL", "LDLLL", "LLDL", "LLDLL", "LLDLLL", "LLLDDD"};
    for (const char* w : whole)
        if (s == w) return 1;
    return 0;
}
