// Conversions every wire format of the node shares: the HDLC frame check
// sequence, a second CRC-16 for application formats, big-endian field access,
// the Internet checksum with its IPv4 and IPv6 pseudo-headers, netmask
// arithmetic, checks of address texts and base64 encoding.
//
// Multi-byte protocol fields are big-endian on the wire and plain host numbers
// everywhere else; IPv4 addresses are 32-bit numbers whose most significant
// byte is the first byte on the wire.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- CRCs (checksum.cpp) ----
// CRC-16/X.25, the AX.25/HDLC frame check sequence; sent low byte first.
uint16_t net_crc16_fcs(const uint8_t* data, int length);
// 1 when the frame has at least two bytes and ends with the FCS of the rest.
int net_crc16_fcs_check(const uint8_t* frame, int length);
// CRC-16/XMODEM: polynomial 0x1021, initial 0, most significant bit first.
uint16_t net_crc16_ccitt(const uint8_t* data, int length);

// ---- Internet checksum (checksum.cpp) ----
// RFC 1071 over the bytes as big-endian words (an odd last byte is the high
// byte of a last word), added to the initial sum; returns the complemented,
// folded 16-bit checksum (0 over a block that carries a correct checksum).
uint16_t net_cksum(uint32_t initial_sum, const uint8_t* data, int length);
inline uint16_t net_cksum(const uint8_t* data, int length) { return net_cksum(0, data, length); }

// The fields of the IPv4 pseudo-header that go into a TCP/UDP checksum.
struct IpPseudoHeader {
    uint32_t source;
    uint32_t dest;
    uint8_t protocol;
    uint16_t length; // segment length
};
// TCP/UDP checksum over IPv4; without a pseudo-header the plain checksum.
uint16_t net_pseudo_cksum(const IpPseudoHeader* header, const uint8_t* data, int length);
// The checksum of a block that verified, after `count` of its 16-bit words
// changed from `was` to `now` (RFC 1624), without reading the block again:
// the same value net_pseudo_cksum gives over the changed block, provided
// the block covers some word that is not zero (a pseudo-header does).
uint16_t net_cksum_update(uint16_t checksum, const uint16_t* was, const uint16_t* now, int count);
// IPv6 addresses as eight 16-bit numbers, each read big-endian from the wire.
uint32_t net_ipv6_addr_sum(const uint16_t* address);
uint16_t net_ipv6_pseudo_cksum(const uint16_t* source, const uint16_t* dest, uint8_t next_header,
                               const uint8_t* data, uint32_t length);

// ---- byte order and addresses (byteorder.cpp) ----
uint16_t net_get16(const uint8_t* bytes);
uint32_t net_get32(const uint8_t* bytes);
uint8_t* net_put16(uint8_t* bytes, uint16_t value); // returns the position behind the value
uint8_t* net_put32(uint8_t* bytes, uint32_t value);
const char* net_ntoa(uint32_t address); // static "a.b.c.d"
// Fills an IPv4 socket address record (family byte 2, three unused bytes, the
// address and the port as 32-bit host numbers: 12 bytes).
constexpr int NET_IP_SOCKADDR_LEN = 12;
void net_set_ip_sockaddr(void* record, uint32_t address, uint32_t port);
int net_masklen(uint32_t mask);     // prefix length of a netmask
uint32_t net_prefix_mask(int bits); // netmask of that many leading one bits
int net_is_dotted_quad(const char* text);
int net_is_mac_addr(const char* text);

// ---- base64 (base64.cpp) ----
char util_base64_digit(int value);
// Output characters needed for length bytes, the terminating NUL included.
constexpr size_t util_base64_size(size_t length) { return (length + 2) / 3 * 4 + 1; }
// Standard base64 with '=' padding into output (size bytes); returns the
// number of characters written, or -1 when the output is too small (then
// nothing is written). A length of 0 gives an empty text.
int util_base64_encode(const uint8_t* data, int length, char* output, size_t size);
