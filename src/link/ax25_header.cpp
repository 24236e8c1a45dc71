#include "link/ax25_header.h"

#include <cstring>
#include <strings.h>

// ---- control field ----

static bool two_bytes(uint16_t control, int modulo) {
    return modulo == 128 && !ax25_ctrl_is_u(control);
}

int ax25_ctrl_len(uint16_t control, int modulo) { return two_bytes(control, modulo) ? 2 : 1; }

uint8_t* ax25_ctrl_put(uint8_t* out, uint16_t control, int modulo) {
    *out++ = static_cast<uint8_t>(control & 0xFF);
    if (two_bytes(control, modulo)) *out++ = static_cast<uint8_t>(control >> 8);
    return out;
}

uint16_t ax25_ctrl_i(int ns, int nr, int pf, int modulo) {
    if (modulo == 128)
        return static_cast<uint16_t>((ns & 0x7F) << 1 | (nr & 0x7F) << 9 | (pf ? AX25_CTL_PF128 : 0));
    return static_cast<uint16_t>((ns & 7) << 1 | (nr & 7) << 5 | (pf ? AX25_CTL_PF8 : 0));
}

uint16_t ax25_ctrl_s(uint16_t s_code, int nr, int pf, int modulo) {
    uint16_t code = (s_code & 0x0C) | 0x01;
    if (modulo == 128)
        return static_cast<uint16_t>(code | (nr & 0x7F) << 9 | (pf ? AX25_CTL_PF128 : 0));
    return static_cast<uint16_t>(code | (nr & 7) << 5 | (pf ? AX25_CTL_PF8 : 0));
}

uint16_t ax25_ctrl_u(uint16_t u_code, int pf) {
    return static_cast<uint16_t>((u_code & 0xEF) | 0x03 | (pf ? AX25_CTL_PF8 : 0));
}

int ax25_ctrl_ns(uint16_t control, int modulo) {
    return modulo == 128 ? (control >> 1) & 0x7F : (control >> 1) & 7;
}

int ax25_ctrl_nr(uint16_t control, int modulo) {
    return modulo == 128 ? (control >> 9) & 0x7F : (control >> 5) & 7;
}

int ax25_ctrl_pf(uint16_t control, int modulo) {
    return (control & (two_bytes(control, modulo) ? AX25_CTL_PF128 : AX25_CTL_PF8)) ? 1 : 0;
}

int ax25_ctrl_type(uint16_t control) {
    if (ax25_ctrl_is_i(control)) return 0;
    if (ax25_ctrl_is_s(control)) return control & 0x0F;
    return control & 0xEF;
}

namespace {
struct CtrlName {
    int code;
    const char* name;
};
constexpr CtrlName k_ctrl_names[] = {
    {0, "I"},          {AX25_CTL_RR, "RR"},     {AX25_CTL_UI, "UI"},     {AX25_CTL_RNR, "RNR"},
    {AX25_CTL_REJ, "REJ"}, {AX25_CTL_SREJ, "SREJ"}, {AX25_CTL_DM, "DM"},     {AX25_CTL_SABM, "C"},
    {AX25_CTL_DISC, "D"},  {AX25_CTL_UA, "UA"},     {AX25_CTL_SABME, "SABME"}, {AX25_CTL_FRMR, "FRMR"},
    {AX25_CTL_XID, "XID"}, {AX25_CTL_TEST, "TEST"},
};
} // namespace

const char* ax25_ctrl_name(int code) {
    for (const CtrlName& c : k_ctrl_names)
        if (c.code == code) return c.name;
    return "?";
}

const char* ax25_ctrl_host_name(int code) {
    if (code == AX25_CTL_SREJ || code == AX25_CTL_XID || code == AX25_CTL_TEST) return nullptr;
    for (const CtrlName& c : k_ctrl_names)
        if (c.code == code) return c.name;
    return nullptr;
}

int ax25_ctrl_parse(const char* name) {
    if (!name) return -1;
    for (const CtrlName& c : k_ctrl_names)
        if (strcasecmp(c.name, name) == 0) return c.code;
    return -1;
}

// ---- address field ----

int ax25_hdr_parse(Ax25Header* hdr, const uint8_t* frame, int len, int modulo) {
    std::memset(hdr, 0, sizeof *hdr);
    if (!frame || len <= 2 * AX25_ADDR_LEN) return -1;
    if (ax25_addr_load(hdr->dest, frame) < 0) return -2;
    if (ax25_addr_load(hdr->source, frame + AX25_ADDR_LEN) < 0) return -2;
    int pos = 2 * AX25_ADDR_LEN;
    const uint8_t* last = frame + AX25_ADDR_LEN;
    while (!(last[6] & AX25_SSID_EXT)) {
        if (hdr->count >= AX25_MAX_DIGIS) return -3;
        if (len - pos < AX25_ADDR_LEN) return -1;
        last = frame + pos;
        if (ax25_addr_load(hdr->digis[hdr->count], last) < 0) return -2;
        hdr->count++;
        pos += AX25_ADDR_LEN;
    }
    if (pos >= len) return -1;
    hdr->modulo = modulo == 128 ? 128 : 8;
    uint16_t control = frame[pos];
    if (two_bytes(control, hdr->modulo)) {
        if (len - pos < 2) return -1;
        control = static_cast<uint16_t>(control | frame[pos + 1] << 8);
    }
    hdr->control = control;
    hdr->crpf = static_cast<uint8_t>(((hdr->dest[6] & AX25_SSID_CH) ? 2 : 0) |
                                     ((hdr->source[6] & AX25_SSID_CH) ? 1 : 0) |
                                     (ax25_ctrl_pf(control, hdr->modulo) ? AX25_CRPF_PF : 0));
    return pos + ax25_ctrl_len(control, hdr->modulo);
}

int ax25_hdr_mod128_mark(const Ax25Header* hdr) {
    return (hdr->source[6] & AX25_SSID_RESERVED) == (AX25_SSID_RESERVED & ~AX25_SSID_RES_HIGH);
}

uint8_t* ax25_hdr_build(uint8_t* out, const uint8_t* source, const uint8_t* dest, int count,
                        const uint8_t (*digis)[AX25_ADDR_LEN]) {
    if (count < 0) count = 0;
    if (count > AX25_MAX_DIGIS) count = AX25_MAX_DIGIS;
    uint8_t* p = out;
    p = ax25_addr_copy(dest, p);
    p = ax25_addr_copy(source, p);
    for (int i = 0; i < count; i++) p = ax25_addr_copy(digis[i], p);
    // Extension bit: clear on every address but the last.
    for (uint8_t* ssid = out + 6; ssid < p; ssid += AX25_ADDR_LEN) *ssid &= ~AX25_SSID_EXT;
    p[-1] |= AX25_SSID_EXT;
    return p;
}

uint8_t* ax25_hdr_encode(Ax25Header* hdr, uint8_t* out) {
    hdr->dest[6] &= ~AX25_SSID_CH;
    hdr->source[6] &= ~AX25_SSID_CH;
    switch (hdr->crpf & AX25_CR_MASK) {
    case AX25_CR_COMMAND: hdr->dest[6] |= AX25_SSID_CH; break;
    case AX25_CR_RESPONSE: hdr->source[6] |= AX25_SSID_CH; break;
    default: break;
    }
    return ax25_hdr_build(out, hdr->source, hdr->dest, hdr->count, hdr->digis);
}

void ax25_hdr_set_reserved_bits(Ax25Header* hdr, int mod128) {
    hdr->dest[6] |= AX25_SSID_RESERVED;
    hdr->source[6] |= AX25_SSID_RESERVED;
    int count = hdr->count < 0 ? 0 : hdr->count > AX25_MAX_DIGIS ? AX25_MAX_DIGIS : hdr->count;
    for (int i = 0; i < count; i++) hdr->digis[i][6] |= AX25_SSID_RESERVED;
    if (mod128) hdr->source[6] &= ~AX25_SSID_RES_HIGH;
}

int ax25_hdr_reply(Ax25Header* hdr, const Ax25Path* path, const uint8_t* source) {
    int count = path->count > AX25_MAX_DIGIS ? AX25_MAX_DIGIS : path->count;
    ax25_addr_key(path->dest, hdr->dest);
    ax25_addr_key(source, hdr->source);
    for (int i = 0; i < count; i++) ax25_addr_key(path->digis[i], hdr->digis[i]);
    hdr->count = static_cast<int8_t>(count);
    return count;
}

// ---- whole frames ----

int ax25_frame_size(const Ax25Header* hdr, int len) {
    if (hdr->count < 0 || hdr->count > AX25_MAX_DIGIS || len < 0) return -1;
    return 2 * AX25_ADDR_LEN + AX25_ADDR_LEN * hdr->count + ax25_ctrl_len(hdr->control, hdr->modulo) +
           len;
}

int ax25_frame_encode(Ax25Header* hdr, const uint8_t* info, int len, uint8_t* out, int size) {
    int total = ax25_frame_size(hdr, len);
    if (total < 0 || total > size || (len > 0 && !info)) return -1;
    uint8_t* p = ax25_hdr_encode(hdr, out);
    p = ax25_ctrl_put(p, hdr->control, hdr->modulo);
    if (len > 0) std::memcpy(p, info, static_cast<size_t>(len));
    return total;
}
