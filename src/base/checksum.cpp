// Frame check sequences and the Internet checksum.
#include <array>
#include <bit>
#include <cstring>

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
// any block an int can describe. A one's complement sum does not depend on
// the order of the bytes in a word (RFC 1071), and 0xFFFF divides 2^64 - 1,
// so the block is summed eight bytes a step in host order with the carry
// brought around, folded to 16 bits and turned into network order once:
// forwarding checks the checksum of every datagram it translates, and a
// word at a time cost more than the rest of the forwarding together.
uint64_t add_words(uint64_t sum, const uint8_t* data, int length) {
    if (!data || length <= 0) return sum;
    uint64_t acc = 0;
    auto add = [&acc](uint64_t w) {
        if (__builtin_add_overflow(acc, w, &acc)) acc++;
    };
    size_t n = static_cast<size_t>(length);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (size_t k = 0; k < 32; k += 8) {
            uint64_t w;
            std::memcpy(&w, data + i + k, sizeof w);
            add(w);
        }
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, sizeof w);
        add(w);
    }
    // The tail as one more host-order word, padded with zero bytes: an odd
    // last byte is the high byte of a word in network order.
    if (i < n) {
        uint8_t tail[8] = {};
        std::memcpy(tail, data + i, n - i);
        uint64_t w;
        std::memcpy(&w, tail, sizeof w);
        add(w);
    }
    acc = (acc & 0xFFFFFFFFu) + (acc >> 32);
    while (acc >> 16)
        acc = (acc & 0xFFFF) + (acc >> 16);
    uint16_t host = static_cast<uint16_t>(acc);
    if constexpr (std::endian::native == std::endian::little)
        host = static_cast<uint16_t>(host << 8 | host >> 8);
    return sum + host;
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

uint16_t net_cksum_update(uint16_t checksum, const uint16_t* was, const uint16_t* now, int count) {
    // ~HC' = ~HC + ~m + m' in one's complement arithmetic.
    uint64_t sum = static_cast<uint16_t>(~checksum);
    for (int i = 0; i < count; i++)
        sum += static_cast<uint16_t>(~was[i]) + now[i];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    // A block with a word that is not zero sums to a value that is not
    // zero; its zero is written 0xFFFF, as a full sum writes it.
    if (sum == 0) sum = 0xFFFF;
    return static_cast<uint16_t>(~sum & 0xFFFF);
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
