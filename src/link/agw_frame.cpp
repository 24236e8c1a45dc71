// Encoding and decoding of the AGWPE frame header.
#include "link/agw_frame.h"

#include <cstring>

namespace {
void put_call(uint8_t* out, const char* call) {
    std::memset(out, 0, AGW_CALL_LEN);
    if (!call) return;
    size_t n = strnlen(call, AGW_CALL_LEN);
    std::memcpy(out, call, n);
}

void get_call(char* out, const uint8_t* in) {
    size_t n = strnlen(reinterpret_cast<const char*>(in), AGW_CALL_LEN);
    std::memcpy(out, in, n);
    out[n] = 0;
}
} // namespace

void agw_header_encode(uint8_t* out, int port, char kind, int pid, const char* call_from,
                       const char* call_to, uint32_t data_len) {
    std::memset(out, 0, AGW_HEADER_LEN);
    out[0] = static_cast<uint8_t>(port);
    out[4] = static_cast<uint8_t>(kind);
    out[6] = static_cast<uint8_t>(pid);
    put_call(out + 8, call_from);
    put_call(out + 18, call_to);
    for (int i = 0; i < 4; i++)
        out[28 + i] = static_cast<uint8_t>(data_len >> (8 * i));
}

void agw_header_decode(const uint8_t* in, AgwHeader* h) {
    h->port = in[0];
    h->kind = static_cast<char>(in[4]);
    h->pid = in[6];
    get_call(h->call_from, in + 8);
    get_call(h->call_to, in + 18);
    h->data_len = static_cast<uint32_t>(in[28]) | static_cast<uint32_t>(in[29]) << 8 |
                  static_cast<uint32_t>(in[30]) << 16 | static_cast<uint32_t>(in[31]) << 24;
}
