// AX.25 addresses: the 7-byte shifted wire form of a callsign, its text
// form, the three-level comparison every lookup uses, paths, the AX.25 form
// of a socket address, configured callsign lists and two text checks.
// All functions work on caller-owned memory; only the callsign-list append
// allocates.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/list.h"

struct Out;

constexpr int AX25_ADDR_LEN = 7;
constexpr int AX25_MAX_DIGIS = 8;
// "NOCALL-15" and its NUL.
constexpr int AX25_CALL_TEXT_MAX = 10;
// Destination and 8 digipeaters, each with a separator: "A,B,...".
constexpr int AX25_PATH_TEXT_MAX = (1 + AX25_MAX_DIGIS) * AX25_CALL_TEXT_MAX;
// " VIA " and 8 texts each followed by a blank.
constexpr int AX25_VIA_TEXT_MAX = 5 + AX25_MAX_DIGIS * AX25_CALL_TEXT_MAX + 1;

// The SSID byte (byte 6 of an address).
constexpr uint8_t AX25_SSID_CH = 0x80;       // C bit (destination/source), H bit (digipeater)
constexpr uint8_t AX25_SSID_RESERVED = 0x60; // the two reserved bits, sent as 1
constexpr uint8_t AX25_SSID_RES_HIGH = 0x40; // cleared on the source to mark modulo 128
constexpr uint8_t AX25_SSID_MASK = 0x1E;     // the SSID 0..15, shifted left by one
constexpr uint8_t AX25_SSID_EXT = 0x01;      // extension bit: last address of the field

// A configured or typed path: destination and up to 8 digipeaters.
struct Ax25Path {
    uint8_t dest[AX25_ADDR_LEN];
    uint8_t digis[AX25_MAX_DIGIS][AX25_ADDR_LEN];
    uint8_t count;
};
static_assert(sizeof(Ax25Path) == 64);

// The AX.25 form (family 3) of a socket address; its length on the wire of
// the host protocols is 9 + 7 x count.
constexpr uint8_t AX25_SOCKADDR_FAMILY = 3;
struct Ax25SockAddr {
    uint8_t family;
    uint8_t call[AX25_ADDR_LEN];
    uint8_t count;
    uint8_t digis[AX25_MAX_DIGIS][AX25_ADDR_LEN];
};
static_assert(sizeof(Ax25SockAddr) == 65);

// One entry of a configured callsign list (validcalls, exclude, bcast, ...).
struct CallListEntry {
    ListNode links;
    uint8_t addr[AX25_ADDR_LEN];
};

// ---- characters and single addresses ----
int ax25_char_valid(uint8_t byte);
int ax25_addr_valid(const uint8_t* addr);
// 1 when the six call characters are all blanks: no callsign, whatever the
// SSID (the text of one with SSID 0 is empty).
int ax25_addr_blank(const uint8_t* addr);
int ax25_addr_load(uint8_t* dst, const uint8_t* src);
uint8_t* ax25_addr_copy(const uint8_t* src, uint8_t* dst);
uint8_t* ax25_addr_key(const uint8_t* addr, uint8_t* out);
int ax25_addr_from_text(uint8_t* addr, const char* text);
// buf holds at least AX25_CALL_TEXT_MAX bytes.
char* ax25_addr_to_text(const uint8_t* addr, char* buf);
const char* ax25_addr_text(const uint8_t* addr);
void ax25_addr_print(Out* os, const uint8_t* addr);
// How two addresses compare (the H, C and extension bits do not count).
enum Ax25AddrMatch { AX25_ADDR_DIFFERENT = 0, AX25_ADDR_SAME_CALL = 1, AX25_ADDR_SAME = 2 };
// AX25_ADDR_DIFFERENT, AX25_ADDR_SAME_CALL (another SSID) or AX25_ADDR_SAME.
// Inline: every received frame's calls are compared with many (the listeners,
// the DX list), and most comparisons end at the first bytes: those four at
// once, the lowest bit of each left out.
inline int ax25_addr_compare(const uint8_t* a, const uint8_t* b) {
    uint32_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    if ((x ^ y) & 0xFEFEFEFEu) return AX25_ADDR_DIFFERENT;
    if (((a[4] ^ b[4]) | (a[5] ^ b[5])) & 0xFE) return AX25_ADDR_DIFFERENT;
    return ((a[6] ^ b[6]) & AX25_SSID_MASK) ? AX25_ADDR_SAME_CALL : AX25_ADDR_SAME;
}

// ---- paths, socket addresses and texts ----
// addrs has room for 8 addresses.
int ax25_digis_from_text(uint8_t (*addrs)[AX25_ADDR_LEN], const char* text);
int ax25_sockaddr_from_text(Ax25SockAddr* sa, const char* dest, const char* digis);
int ax25_sockaddr_from_line(Ax25SockAddr* sa, const char* text);
void ax25_sockaddr_reply(Ax25SockAddr* sa, const uint8_t* addr,
                         const uint8_t (*digis)[AX25_ADDR_LEN], int count);
int ax25_path_from_text(Ax25Path* path, const char* text);
char* ax25_path_to_text(const Ax25Path* path, char* buf, size_t size);
char* ax25_via_text(const uint8_t (*addrs)[AX25_ADDR_LEN], int count, char* buf, size_t size);
// ARP hardware addresses: out has room for 8 addresses (56 bytes); returns the
// bytes stored, -1 for a missing or bad name.
int ax25_arp_parse(uint8_t* out, const char* text);
// addrs holds up to 8 addresses (56 bytes).
char* ax25_arp_format(char* buf, size_t size, const uint8_t* addrs);

// ---- callsign lists ----
int ax25_calllist_add(const char* text, CallListEntry** list);
// How the first entry that matches the address compares with it (any SSID
// matches the call), AX25_ADDR_DIFFERENT when none does.
int ax25_calllist_match(const uint8_t* addr, const CallListEntry* list);
char* ax25_calllist_text(const CallListEntry* list, char* buf, int size);
void ax25_calllist_free(CallListEntry** list);

// ---- callsign pattern ----
int ax25_callsign_valid(const char* text);
