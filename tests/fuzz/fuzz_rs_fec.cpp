// Reed-Solomon decoding of FEC frames, against what the code promises:
// a block with at most 8 byte errors comes back as it was sent, any block
// the decoder calls correctable is within 8 bytes of a codeword, and a frame survives
// encoding (one block or an interleaved pair) and decoding unchanged.
//
// Input: [mode] then
//   0 [data length] [error count] ([position] [xor])... data...
//   1 [data length] block... (decoded as received)
//   2 frame... (encoded, errors at [count] ([position] [xor])... , decoded)
//   3 payload... (an FEC payload as received, and the interleaved pair)
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/rs_fec.h"
#include "support.h"

namespace {

struct Errors {
    int count;
    uint16_t position[8];
    uint8_t value[8];
};

Errors read_errors(fuzz::Input& in) {
    Errors e{};
    e.count = in.u8() % 9;
    for (int k = 0; k < e.count; k++) {
        e.position[k] = in.u16();
        e.value[k] = static_cast<uint8_t>(in.u8() | 1); // never 0: a real error
    }
    return e;
}

// Damages at most e.count distinct bytes of buf (positions taken modulo len).
void apply(const Errors& e, uint8_t* buf, int len) {
    for (int k = 0; k < e.count; k++)
        buf[e.position[k] % len] ^= e.value[k];
}

void corrected_block(fuzz::Input& in) {
    int n = in.u8() % RS_DATA_MAX + 1;
    Errors e = read_errors(in);
    uint8_t sent[RS_DATA_MAX + RS_PARITY] = {};
    size_t got;
    std::memcpy(sent, in.take(static_cast<size_t>(n), &got), got);
    if (rs_encode_block(sent, n) < 0) std::abort();
    uint8_t block[sizeof sent];
    std::memcpy(block, sent, sizeof block);
    apply(e, block, n + RS_PARITY);
    int fixed = rs_decode_block(block, n);
    if (fixed < 0 || fixed > e.count || std::memcmp(block, sent, static_cast<size_t>(n)) != 0)
        std::abort();
}

void received_block(fuzz::Input& in) {
    int n = in.u8() % RS_DATA_MAX + 1;
    uint8_t block[RS_DATA_MAX + RS_PARITY] = {};
    size_t got;
    std::memcpy(block, in.take(static_cast<size_t>(n + RS_PARITY), &got), got);
    uint8_t received[sizeof block];
    std::memcpy(received, block, sizeof block);
    int fixed = rs_decode_block(block, n);
    if (fixed < 0) return;
    // Only the data is corrected in place: the codeword of the corrected data
    // lies at most `fixed` (at most 8) bytes from what was received.
    if (rs_encode_block(block, n) < 0) std::abort();
    int distance = 0;
    for (int k = 0; k < n + RS_PARITY; k++)
        distance += block[k] != received[k];
    if (fixed > RS_PARITY / 2 || distance > fixed) std::abort();
}

void frame_round_trip(fuzz::Input& in) {
    Errors e = read_errors(in);
    size_t len;
    const uint8_t* bytes = in.take(RS_FRAME_MAX, &len);
    if (len < RS_ENCODED_MIN - RS_PARITY) return; // too short to be decoded
    uint8_t frame[RS_FRAME_MAX];
    std::memcpy(frame, bytes, len);
    const uint8_t* out = frame;
    int n = rs_encode_frame(&out, static_cast<int>(len));
    if (n < RS_ENCODED_MIN || n > RS_ENCODED_MAX) std::abort();
    uint8_t air[RS_ENCODED_MAX];
    std::memcpy(air, out, static_cast<size_t>(n));
    // An interleaved pair takes 8 errors per block; a single block 8.
    apply(e, air, n);
    const uint8_t* payload = air;
    int plen = n;
    if (rs_decode_frame(&payload, &plen) != 0) std::abort();
    if (plen != static_cast<int>(len) - RS_HEADER_LEN ||
        std::memcmp(payload, frame + RS_HEADER_LEN, static_cast<size_t>(plen)) != 0)
        std::abort();
}

void received_payload(fuzz::Input& in) {
    const uint8_t* payload = in.p;
    int len = static_cast<int>(in.n);
    if (rs_decode_frame(&payload, &len) == 0 && (len < 0 || len > RS_ENCODED_MAX)) std::abort();
    uint8_t buf[2 * 256];
    int m = static_cast<int>(in.n < sizeof buf ? in.n : sizeof buf);
    std::memcpy(buf, in.p, static_cast<size_t>(m));
    rs_deinterleave(buf, m);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_with_scratch_dir(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    switch (in.u8() & 3) {
    case 0:
        corrected_block(in);
        break;
    case 1:
        received_block(in);
        break;
    case 2:
        frame_round_trip(in);
        break;
    default:
        received_payload(in);
        break;
    }
    return 0;
}
