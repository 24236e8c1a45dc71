// Frame check sequences and the Internet checksum.
#include <array>

#include "base/netutil.h"

namespace {

// Reflected CRC-CCITT (0x1021 reversed is 0x8408); entry i is the CRC of the
// single byte i.
constexpr std::array<uint16_t, 256> make_fcs_table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        unsigned crc = i;
        for (int b = 0; b < 8; b++) crc = (crc & 1) ? (crc >> 1) ^ 0x8408u : crc >> 1;
        t[i] = static_cast<uint16_t>(crc);
    }
    return t;
}

constexpr std::array<uint16_t, 256> FCS_TABLE = make_fcs_table();

// Adds big-endian 16-bit words to a 64-bit sum, which cannot overflow for
// any block an int can describe.
uint64_t add_words(uint64_t sum, const uint8_t* data, int length) {
    if (!data || length <= 0) return sum;
    int i = 0;
    for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (i < length) sum += static_cast<uint32_t>(data[i]) << 8;
    return sum;
}

uint16_t fold_complement(uint64_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

} // namespace

uint16_t net_crc16_fcs(const uint8_t* data, int length) {
    unsigned crc = 0xFFFF;
    if (data)
        for (int i = 0; i < length; i++) crc = (crc >> 8) ^ FCS_TABLE[(data[i] ^ crc) & 0xFF];
    return static_cast<uint16_t>(~crc & 0xFFFF);
}

int net_crc16_fcs_check(const uint8_t* frame, int length) {
    if (!frame || length < 2) return 0;
    uint16_t fcs = net_crc16_fcs(frame, length - 2);
    uint16_t got = static_cast<uint16_t>(frame[length - 2] | frame[length - 1] << 8);
    return fcs == got ? 1 : 0;
}

uint16_t net_crc16_ccitt(const uint8_t* data, int length) {
    unsigned crc = 0;
    if (data)
        for (int i = 0; i < length; i++) {
            crc ^= static_cast<unsigned>(data[i]) << 8;
            for (int b = 0; b < 8; b++) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021u : crc << 1;
            crc &= 0xFFFF;
        }
    return static_cast<uint16_t>(crc);
}

uint16_t net_cksum(uint32_t initial_sum, const uint8_t* data, int length) {
    return fold_complement(add_words(initial_sum, data, length));
}

uint16_t net_pseudo_cksum(const IpPseudoHeader* header, const uint8_t* data, int length) {
    uint32_t sum = 0;
    if (header)
        sum = (header->source >> 16) + (header->source & 0xFFFF) + (header->dest >> 16) +
              (header->dest & 0xFFFF) + header->protocol + header->length;
    return net_cksum(sum, data, length & 0xFFFF);
}

uint32_t net_ipv6_addr_sum(const uint16_t* address) {
    uint32_t sum = 0;
    if (address)
        for (int i = 0; i < 8; i++) sum += address[i];
    return sum;
}

uint16_t net_ipv6_pseudo_cksum(const uint16_t* source, const uint16_t* dest, uint8_t next_header,
                               const uint8_t* data, uint32_t length) {
    uint64_t sum = static_cast<uint64_t>(net_ipv6_addr_sum(source)) + net_ipv6_addr_sum(dest) +
                   next_header + (length >> 16) + (length & 0xFFFF);
    int n = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    return fold_complement(add_words(sum, data, n));
}
