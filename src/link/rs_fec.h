// Reed-Solomon forward error correction of AX.25 frames on FEC ports:
// RS(255,239) over GF(2^8) (field polynomial 0x11D, generator roots
// alpha^1..alpha^16), used shortened, 8 byte errors corrected per block.
//
// A port with `fec` set sends each frame as 0x00 0x01 0x03 0x00 + the AX.25
// frame, encoded as one block (below 240 bytes) or as two blocks
// interleaved byte by byte (240..478 bytes), every byte complemented; its
// KISS input decodes each data frame before AX.25 input. Both ends must
// have FEC on: nothing is negotiated.
#pragma once
#include <cstdint>

struct Port;

constexpr int RS_PARITY = 16;       // parity bytes per block
constexpr int RS_DATA_MAX = 239;    // data bytes of a full block
constexpr int RS_FRAME_MAX = 478;   // longest FEC frame (header + AX.25)
constexpr int RS_ENCODED_MIN = 35;  // 4-byte header + 15-byte frame + parity
constexpr int RS_ENCODED_MAX = 510; // two blocks of 239 + 16
constexpr int RS_HEADER_LEN = 4;

// One block in place: n data bytes (1..239) get their 16 parity bytes
// behind them (room for n + 16). -1 for another n.
int rs_encode_block(uint8_t* buffer, int n);
// n data bytes and 16 parity bytes: corrects the data in place and returns
// the number of corrected bytes, or -1 when the block cannot be corrected
// (more than 8 errors, an error placed in the shortened code's padding, or
// n outside 1..239). A block reported correctable is a valid codeword.
int rs_decode_block(uint8_t* buffer, int n);
// n FEC-frame bytes (240..478) as two blocks, the first holding the larger
// half, interleaved byte by byte: n + 32 bytes in place (room for n + 32).
// -1 for another n.
int rs_encode_pair(uint8_t* buffer, int n);
// m interleaved bytes (even positions the first block, odd the second):
// both blocks decoded, the data of the first followed by the data of the
// second left at the start of the buffer. Total corrections, or -1.
int rs_deinterleave(uint8_t* buffer, int m);

// A FEC frame of `length` bytes (1..478) encoded and complemented into the
// encoder's own buffer; *frame is pointed there. Encoded length, or -1.
int rs_encode_frame(const uint8_t** frame, int length);
// An encoded payload of 35..510 bytes decoded in the decoder's own buffer
// (not the encoder's): on success *payload points at the AX.25 frame after
// the 4-byte header and *length is its length, valid until the next decode.
// 0, or -1 when the length is refused or a block cannot be corrected.
int rs_decode_frame(const uint8_t** payload, int* length);

// The FEC send of a port: header + frame encoded and passed to the port's
// send operation, whose result is returned; -1 without a send operation,
// for a negative length or a frame too long to encode.
int ax25_send_fec(Port* port, const uint8_t* frame, int length);
// A received KISS data payload of an FEC port: decoded, copied out of the
// decoder's buffer and given to ax25_input. A payload that cannot be
// decoded is counted as a checksum error of the interface and dropped (-1).
int rs_fec_input(Port* port, const uint8_t* payload, int length);
// Switches FEC on or off for a port (port start and the FEC command). Only
// a KISS interface decodes FEC on reception, so FEC on any other port is
// refused with "FEC needs a KISS interface" (-1, error text set).
int rs_fec_set(Port* port, int on);
