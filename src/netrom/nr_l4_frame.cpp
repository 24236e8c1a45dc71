// The layer 4 header: five bytes (circuit number, two bytes that depend on
// the opcode, opcode and flags), then for connect requests the window and
// the originating user and node callsigns, for CONN ACK the window.
#include <cstring>

#include "base/reader.h"
#include "netrom/nr_l4.h"

namespace {
// Header length by opcode; requests carry one more byte when their
// extension byte is set.
constexpr int HEADER_LEN[9] = {5, 20, 6, 5, 5, 5, 5, 5, 20};

bool is_request(int op) {
    return op == L4_CONN_REQ || op == L4_CONN_REQX;
}
} // namespace

ReadResult l4_header_read(L4Header* out, const uint8_t* frame, int length, int* header_len) {
    Reader rd;
    reader_init(&rd, frame, length);
    L4Header h{};
    reader_u16le(&rd, &h.cct);
    reader_u8(&rd, &h.b2);
    reader_u8(&rd, &h.b3);
    reader_u8(&rd, &h.op);
    if (rd.error != READ_OK) return rd.error;
    int op = l4_opcode(&h);
    if (op > L4_CONN_REQX) return READ_BAD_VALUE;
    if (op == L4_CONN_ACK || is_request(op)) reader_u8(&rd, &h.window);
    if (is_request(op)) {
        reader_callsign(&rd, h.user);
        reader_callsign(&rd, h.node);
        // Exactly one byte more is the extension byte; longer tails (a
        // timeout and two more bytes some nodes add) are not.
        if (reader_left(&rd) == 1) reader_u8(&rd, &h.ext);
    }
    if (rd.error != READ_OK) return rd.error;
    *out = h;
    *header_len = reader_pos(&rd);
    return READ_OK;
}

int l4_header_parse(L4Header* out, const uint8_t* frame, int length) {
    int header_len;
    if (!out || l4_header_read(out, frame, length, &header_len) != READ_OK) return -1;
    return header_len;
}

int l4_header_build(const L4Header* h, uint8_t* out) {
    int op = h ? l4_opcode(h) : -1;
    if (op < 0 || op > L4_CONN_REQX) return -1;
    out[0] = static_cast<uint8_t>(h->cct);
    out[1] = static_cast<uint8_t>(h->cct >> 8);
    out[2] = h->b2;
    out[3] = h->b3;
    switch (op) {
    case L4_PROT_EXT:
    case L4_CONN_REQ:
    case L4_DISC_REQ:
    case L4_DISC_ACK:
        out[2] = out[3] = 0;
        break;
    case L4_INFO_ACK:
        out[2] = 0;
        break;
    case L4_RSET:
        out[0] = out[1] = 0;
        break;
    default:
        break;
    }
    int len = HEADER_LEN[op];
    if (op == L4_CONN_ACK) out[5] = h->window;
    if (is_request(op)) {
        out[5] = h->window;
        std::memcpy(out + 6, h->user, AX25_ADDR_LEN);
        std::memcpy(out + 13, h->node, AX25_ADDR_LEN);
        if (h->ext) out[len++] = h->ext;
    }
    out[4] = h->op;
    return len;
}

const char* l4_opcode_name(int op) {
    static constexpr const char* NAMES[9] = {"PROT EXT", "CONN REQ", "CONN ACK",
                                             "DISC REQ", "DISC ACK", "INFO",
                                             "INFO ACK", "RSET",     "CONN REQX"};
    return op >= 0 && op <= L4_CONN_REQX ? NAMES[op] : "unkownn";
}

bool l4_seq_in_window(uint8_t low, uint8_t n, uint8_t high) {
    if (low <= high) return low <= n && n < high;
    return n >= low || n < high;
}
