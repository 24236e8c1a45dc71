// NDP: small datagrams with 16-bit ports between node callsigns, carried in
// NET/ROM layer 3 frames. The node answers daytime requests (port 13) and
// hands port-88 lines to the APRS gateway.
#include <cstdio>
#include <cstring>

#include "base/runtime.h"
#include "base/util.h"
#include "netrom/nr.h"
#include "platform/platform.h"

NdpStats g_ndp_stats;

namespace {
constexpr int NDP_HEAD = 9;
constexpr uint16_t NDP_DAYTIME = 13, NDP_APRS = 88;

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint32_t sum_words(uint32_t sum, const uint8_t* p, int len) {
    for (int i = 0; i + 1 < len; i += 2)
        sum += get16(p + i);
    if (len & 1) sum += static_cast<uint32_t>(p[len - 1]) << 8;
    return sum;
}

// The daytime answer: the local date and time, no trailing blanks.
int daytime_text(char* out, int size) {
    int n = std::snprintf(out, static_cast<size_t>(size), "\r%s", util_fmt_ctime(node_time_now()));
    if (n >= size) n = size - 1;
    while (n > 1 && static_cast<unsigned char>(out[n - 1]) <= ' ')
        n--;
    if (n < size - 1) out[n++] = '\r';
    out[n] = 0;
    return n;
}

// A port-88 line for the APRS gateway: control characters left out, so a
// datagram cannot break the line it becomes.
void aprs_line(const uint8_t* data, int len) {
    if (!g_nr_hooks.igate_to_rf) return;
    char line[NDP_DATA_MAX + 1];
    int n = 0;
    for (int i = 0; i < len && n < NDP_DATA_MAX; i++)
        if (data[i] >= ' ' && data[i] != 0x7F) line[n++] = static_cast<char>(data[i]);
    line[n] = 0;
    if (n) g_nr_hooks.igate_to_rf(line, 0);
}
} // namespace

uint16_t ndp_checksum(const uint8_t* origin, const uint8_t* dest, const uint8_t* dgram, int len) {
    uint8_t pseudo[2 * AX25_ADDR_LEN];
    std::memcpy(pseudo, origin, AX25_ADDR_LEN);
    std::memcpy(pseudo + AX25_ADDR_LEN, dest, AX25_ADDR_LEN);
    uint32_t sum = sum_words(sum_words(0, pseudo, sizeof pseudo), dgram, len);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

int ndp_send(const uint8_t* origin, const uint8_t* dest, uint16_t src_port, uint16_t dst_port,
             const uint8_t* data, int len) {
    if (len < 0 || len > NDP_DATA_MAX) return NDP_ERR_SIZE;
    uint8_t buf[NDP_HEAD + NDP_DATA_MAX];
    buf[0] = static_cast<uint8_t>(PROTEXT_NDP >> 8);
    buf[1] = static_cast<uint8_t>(PROTEXT_NDP);
    put16(buf + 2, 0);
    buf[4] = 0;
    put16(buf + 5, src_port);
    put16(buf + 7, dst_port);
    if (len) std::memcpy(buf + NDP_HEAD, data, static_cast<size_t>(len));
    uint16_t sum = ndp_checksum(origin, dest, buf, NDP_HEAD + len);
    put16(buf + 2, sum ? sum : 0xFFFF);
    return l3_send(origin, dest, 0, buf, NDP_HEAD + len);
}

int ndp_reply(const L3Header* hdr, uint16_t src_port, uint16_t dst_port, const uint8_t* data,
              int len) {
    return ndp_send(hdr->dest, hdr->origin, src_port, dst_port, data, len);
}

int ndp_receive(const L3Header* hdr, const uint8_t* payload, int length) {
    if (length < NDP_HEAD) return 1;
    g_ndp_stats.received++;
    if (get16(payload + 2) && ndp_checksum(hdr->origin, hdr->dest, payload, length) != 0) {
        g_ndp_stats.bad_checksum++;
        return 1;
    }
    uint16_t src = get16(payload + 5), dst = get16(payload + 7);
    const uint8_t* data = payload + NDP_HEAD;
    int dlen = length - NDP_HEAD;
    if (dst == NDP_DAYTIME) {
        // Two daytime ports would answer each other for ever.
        if (src == NDP_DAYTIME) return 1;
        char text[64];
        int n = daytime_text(text, sizeof text);
        ndp_reply(hdr, NDP_DAYTIME, src, reinterpret_cast<const uint8_t*>(text), n);
    } else if (dst == NDP_APRS) {
        aprs_line(data, dlen);
    }
    return 1;
}

int ndp_monitor_text(const uint8_t* dgram, int len, int text_option, char* out, int size) {
    if (size <= 0) return 0;
    int n;
    if (len <= NDP_HEAD - 1)
        n = std::snprintf(out, static_cast<size_t>(size), "   NDP: {too short}\r");
    else
        n = std::snprintf(out, static_cast<size_t>(size), "   NDP: src=%u, dst=%u, len=%d\r",
                          get16(dgram + 5), get16(dgram + 7), len - NDP_HEAD);
    if (n >= size) return size - 1;
    if (text_option && len > NDP_HEAD && n + 3 < size) {
        out[n++] = ' ';
        out[n++] = ' ';
        for (int i = NDP_HEAD; i < len && n < size - 1; i++) {
            uint8_t c = dgram[i];
            out[n++] = (c >= ' ' && c != 0x7F) || c == '\r' ? static_cast<char>(c) : '.';
        }
        out[n] = 0;
    }
    return n;
}
