// The decoded address field and control of an AX.25 frame (`Ax25Header`,
// also the address block of a link), its wire encoding and decoding, and the
// control field for modulo 8 and 128.
#pragma once
#include <cstdint>

#include "base/ax25_addr.h"

struct Ax25Header {
    uint8_t dest[AX25_ADDR_LEN];
    uint8_t source[AX25_ADDR_LEN];
    uint8_t digis[AX25_MAX_DIGIS][AX25_ADDR_LEN];
    int8_t count;      // digipeaters used, 0..8
    uint16_t control;  // first control byte low, second (modulo 128 I and S) high
    uint8_t crpf;      // bit 0 source C, bit 1 destination C, bit 2 P/F
    uint8_t modulo;    // 8 or 128
};

// crpf: bits 1..0 give the command/response kind; 0 and 3 are the old
// version-1 form and are accepted as they come.
constexpr uint8_t AX25_CR_MASK = 0x03;
constexpr uint8_t AX25_CR_RESPONSE = 0x01;
constexpr uint8_t AX25_CR_COMMAND = 0x02;
constexpr uint8_t AX25_CRPF_PF = 0x04;

// Longest address field: destination, source and 8 digipeaters.
constexpr int AX25_ADDR_FIELD_MAX = (2 + AX25_MAX_DIGIS) * AX25_ADDR_LEN;
// Longest header: address field and two control bytes.
constexpr int AX25_HEADER_MAX = AX25_ADDR_FIELD_MAX + 2;

// ---- control field ----
// S codes (control & 0x0F) and U codes (P/F bit clear).
constexpr uint16_t AX25_CTL_RR = 0x01, AX25_CTL_RNR = 0x05, AX25_CTL_REJ = 0x09,
                   AX25_CTL_SREJ = 0x0D;
constexpr uint16_t AX25_CTL_UI = 0x03, AX25_CTL_DM = 0x0F, AX25_CTL_SABM = 0x2F,
                   AX25_CTL_DISC = 0x43, AX25_CTL_UA = 0x63, AX25_CTL_SABME = 0x6F,
                   AX25_CTL_FRMR = 0x87, AX25_CTL_XID = 0xAF, AX25_CTL_TEST = 0xE3;
constexpr uint16_t AX25_CTL_PF8 = 0x10;    // P/F of U frames and modulo-8 I and S frames
constexpr uint16_t AX25_CTL_PF128 = 0x100; // P/F of modulo-128 I and S frames

inline bool ax25_ctrl_is_i(uint16_t control) { return (control & 0x01) == 0; }
inline bool ax25_ctrl_is_s(uint16_t control) { return (control & 0x03) == 0x01; }
inline bool ax25_ctrl_is_u(uint16_t control) { return (control & 0x03) == 0x03; }

// Control bytes on the wire: 2 for I and S frames of modulo 128, else 1.
int ax25_ctrl_len(uint16_t control, int modulo);
// Writes the control bytes, low byte first; returns the position behind them.
uint8_t* ax25_ctrl_put(uint8_t* out, uint16_t control, int modulo);
uint16_t ax25_ctrl_i(int ns, int nr, int pf, int modulo);
uint16_t ax25_ctrl_s(uint16_t s_code, int nr, int pf, int modulo);
uint16_t ax25_ctrl_u(uint16_t u_code, int pf);
int ax25_ctrl_ns(uint16_t control, int modulo);
int ax25_ctrl_nr(uint16_t control, int modulo);
int ax25_ctrl_pf(uint16_t control, int modulo);

// Frame type code: 0 for I frames, the S code (control & 0x0F) for S
// frames, the control without P/F (control & 0xEF) for U frames.
int ax25_ctrl_type(uint16_t control);
// Name of a frame type code ("I", "RR", "C" for SABM, "TEST" ...; "?" for
// others) and the reverse, case ignored: -1 for an unknown name.
const char* ax25_ctrl_name(int code);
int ax25_ctrl_parse(const char* name);
// The names host-program monitors know (I, RR, UI, RNR, REJ, DM, C, D, UA,
// SABME, FRMR); null for any other frame type code.
const char* ax25_ctrl_host_name(int code);

// ---- address field ----
// Decodes a received frame's address field and control. `modulo` is the
// modulo of the link the frame belongs to (8 or 128), or 0 when the caller
// knows no link: I and S controls are then read as modulo 8. The frame's own
// reserved bits never decide it (peers that send them as 0 are common); they
// stay in the SSID bytes, see ax25_hdr_mod128_mark. Returns the header length
// (address field and control bytes); -1 when the frame is shorter than
// 15 bytes or ends inside the address field or control, -2 for an invalid
// call character, -3 for more than 8 digipeaters.
int ax25_hdr_parse(Ax25Header* hdr, const uint8_t* frame, int len, int modulo = 0);
// 1 when the source carries the modulo-128 mark this node sends (reserved
// bits 01); a hint for frames that belong to no link.
int ax25_hdr_mod128_mark(const Ax25Header* hdr);

// Writes destination, source and min(count, 8) digipeaters with the
// extension bit on the last address only; returns the position behind.
uint8_t* ax25_hdr_build(uint8_t* out, const uint8_t* source, const uint8_t* dest, int count,
                        const uint8_t (*digis)[AX25_ADDR_LEN]);
// Sets the C bits of hdr from crpf, then builds its address field.
uint8_t* ax25_hdr_encode(Ax25Header* hdr, uint8_t* out);
void ax25_hdr_set_reserved_bits(Ax25Header* hdr, int mod128);
int ax25_hdr_reply(Ax25Header* hdr, const Ax25Path* path, const uint8_t* source);

// ---- whole frames ----
// Encoded length of a frame with this header and `len` information bytes;
// -1 when the digipeater count is outside 0..8 or len is negative.
int ax25_frame_size(const Ax25Header* hdr, int len);
// Encodes address field, control and information into out; returns the
// length, or -1 when the header is bad or the frame does not fit in size.
int ax25_frame_encode(Ax25Header* hdr, const uint8_t* info, int len, uint8_t* out, int size);
