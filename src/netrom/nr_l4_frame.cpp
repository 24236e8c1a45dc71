// The layer 4 header: five bytes (circuit number, two bytes that depend on
// the opcode, opcode and flags), then for connect requests the window and
// the originating user and node callsigns, for CONN ACK the window.
#include <cstring>

#include "netrom/nr_l4.h"

namespace {
// Header length by opcode; requests carry one more byte when their
// extension byte is set.
constexpr int HEADER_LEN[9] = {5, 20, 6, 5, 5, 5, 5, 5, 20};

bool is_request(int op) {
    return op == L4_CONN_REQ || op == L4_CONN_REQX;
}
} // namespace

int l4_header_parse(L4Header* out, const uint8_t* frame, int length) {
    if (!out || !frame || length < L4_HEADER_MIN) return -1;
    std::memset(out, 0, sizeof *out);
    out->op = frame[4];
    int op = l4_opcode(out);
    if (op > L4_CONN_REQX) return -1;
    if (length < HEADER_LEN[op]) return -1;
    out->cct = static_cast<uint16_t>(frame[0] | frame[1] << 8);
    out->b2 = frame[2];
    out->b3 = frame[3];
    if (op == L4_CONN_ACK) out->window = frame[5];
    if (!is_request(op)) return HEADER_LEN[op];
    out->window = frame[5];
    std::memcpy(out->user, frame + 6, AX25_ADDR_LEN);
    std::memcpy(out->node, frame + 13, AX25_ADDR_LEN);
    // Exactly one byte more is the extension byte; longer tails (a
    // timeout and two more bytes some nodes add) are not.
    if (length == L4_HEADER_MAX) {
        out->ext = frame[20];
        return L4_HEADER_MAX;
    }
    return L4_CONN_HEADER;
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
