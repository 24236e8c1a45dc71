// Reed-Solomon RS(255,239) codec and the FEC frame layer of FEC ports.
//
// Polynomials are written highest degree first: byte j of a block of L bytes
// is the coefficient of x^(L-1-j), so the parity bytes (the remainder of
// data * x^16 divided by the generator) follow the data highest degree
// first, as a shift-register encoder leaves them. A shortened block is a
// full one whose leading 239 - n data bytes are zero; they change neither
// the parity nor the syndromes, so nothing of them is stored.
#include "link/rs_fec.h"

#include <cstring>

#include "base/errtext.h"
#include "base/util.h"
#include "link/ax25.h"
#include "link/ax25_tx.h"
#include "link/iface.h"
#include "link/port.h"

namespace {

constexpr int NN = 255;      // symbols of a full block
constexpr int LOG_ZERO = NN; // the logarithm table's mark for 0

struct GfTables {
    uint8_t exp[2 * NN];        // alpha^i for i 0..509, so sums of two logs need no modulo
    uint8_t log[256];           // log[0] = LOG_ZERO
    uint8_t gen[RS_PARITY + 1]; // generator polynomial, gen[i] the coefficient of x^i
};

constexpr GfTables make_tables() {
    GfTables t{};
    int sr = 1;
    for (int i = 0; i < NN; i++) {
        t.exp[i] = static_cast<uint8_t>(sr);
        t.log[sr] = static_cast<uint8_t>(i);
        sr <<= 1;
        if (sr & 0x100) sr ^= 0x11D;
    }
    for (int i = NN; i < 2 * NN; i++)
        t.exp[i] = t.exp[i - NN];
    t.log[0] = LOG_ZERO;
    // g(x) = (x + alpha^1)(x + alpha^2)...(x + alpha^16)
    t.gen[0] = 1;
    for (int r = 1; r <= RS_PARITY; r++) {
        for (int j = r; j >= 0; j--) {
            uint8_t low = 0;
            if (t.gen[j] != 0) low = t.exp[t.log[t.gen[j]] + r];
            t.gen[j] = static_cast<uint8_t>((j > 0 ? t.gen[j - 1] : 0) ^ low);
        }
    }
    return t;
}

constexpr GfTables k_gf = make_tables();

uint8_t mul(uint8_t a, uint8_t b) {
    if (a == 0 || b == 0) return 0;
    return k_gf.exp[k_gf.log[a] + k_gf.log[b]];
}

uint8_t div(uint8_t a, uint8_t b) { // b != 0
    if (a == 0) return 0;
    return k_gf.exp[k_gf.log[a] + NN - k_gf.log[b]];
}

uint8_t alpha_pow(int e) {
    return k_gf.exp[((e % NN) + NN) % NN];
}

// p(x) at x, coefficients p[0..deg] lowest degree first.
uint8_t poly_eval(const uint8_t* p, int deg, uint8_t x) {
    uint8_t v = 0;
    for (int i = deg; i >= 0; i--)
        v = static_cast<uint8_t>(mul(v, x) ^ p[i]);
    return v;
}

// The 16 syndromes r(alpha^1)..r(alpha^16) of a block of len bytes; true
// when all are zero (a codeword).
bool syndromes(const uint8_t* block, int len, uint8_t* s) {
    bool zero = true;
    for (int i = 0; i < RS_PARITY; i++) {
        uint8_t x = k_gf.exp[i + 1], v = 0;
        for (int j = 0; j < len; j++)
            v = static_cast<uint8_t>(mul(v, x) ^ block[j]);
        s[i] = v;
        if (v) zero = false;
    }
    return zero;
}

// Berlekamp-Massey: the error locator lambda[0..16] (lowest degree first)
// of the syndromes; returns its register length L.
int berlekamp_massey(const uint8_t* s, uint8_t* lambda) {
    uint8_t b[RS_PARITY + 1] = {1};
    std::memset(lambda, 0, RS_PARITY + 1);
    lambda[0] = 1;
    int L = 0, shift = 1;
    uint8_t last_d = 1;
    for (int r = 0; r < RS_PARITY; r++) {
        uint8_t d = s[r];
        for (int i = 1; i <= L; i++)
            d ^= mul(lambda[i], s[r - i]);
        if (d == 0) {
            shift++;
            continue;
        }
        uint8_t before[RS_PARITY + 1];
        std::memcpy(before, lambda, sizeof before);
        uint8_t coef = div(d, last_d);
        for (int i = 0; i + shift <= RS_PARITY; i++)
            lambda[i + shift] ^= mul(coef, b[i]);
        if (2 * L <= r) {
            L = r + 1 - L;
            std::memcpy(b, before, sizeof b);
            last_d = d;
            shift = 1;
        } else {
            shift++;
        }
    }
    return L;
}

// Work buffers: the last encoded frame and the last decoded frame live
// apart, so a frame sent while a decoded one is still in use spoils nothing.
uint8_t s_enc[512];
uint8_t s_dec[512];

void complement(uint8_t* p, int n) {
    for (int i = 0; i < n; i++)
        p[i] = static_cast<uint8_t>(~p[i]);
}

} // namespace

int rs_encode_block(uint8_t* buffer, int n) {
    if (!buffer || n < 1 || n > RS_DATA_MAX) return -1;
    uint8_t reg[RS_PARITY] = {};
    for (int i = 0; i < n; i++) {
        uint8_t fb = buffer[i] ^ reg[0];
        std::memmove(reg, reg + 1, RS_PARITY - 1);
        reg[RS_PARITY - 1] = 0;
        // reg -= fb * (g(x) - x^16), highest remaining degree first
        for (int j = 0; j < RS_PARITY; j++)
            reg[j] ^= mul(fb, k_gf.gen[RS_PARITY - 1 - j]);
    }
    std::memcpy(buffer + n, reg, RS_PARITY);
    return n + RS_PARITY;
}

int rs_decode_block(uint8_t* buffer, int n) {
    if (!buffer || n < 1 || n > RS_DATA_MAX) return -1;
    const int len = n + RS_PARITY;
    uint8_t s[RS_PARITY];
    if (syndromes(buffer, len, s)) return 0;
    uint8_t lambda[RS_PARITY + 1];
    int L = berlekamp_massey(s, lambda);
    int deg = RS_PARITY;
    while (deg > 0 && lambda[deg] == 0)
        deg--;
    if (deg != L || L > RS_PARITY / 2) return -1;
    // Chien search: a root alpha^-p of lambda is an error at degree p. A
    // degree beyond the block lies in the zero padding, which was never
    // sent: the block is not correctable (the padding is known to be zero).
    int where[RS_PARITY / 2];
    int count = 0;
    for (int p = 0; p < NN; p++) {
        if (poly_eval(lambda, deg, alpha_pow(-p)) != 0) continue;
        if (p >= len || count == L) return -1;
        where[count++] = p;
    }
    if (count != L) return -1;
    // Forney (first root 1): e = omega(X^-1) / lambda'(X^-1), with
    // omega = S(x) lambda(x) mod x^16.
    uint8_t omega[RS_PARITY] = {};
    for (int i = 0; i < RS_PARITY; i++)
        for (int j = 0; j <= i && j <= deg; j++)
            omega[i] ^= mul(s[i - j], lambda[j]);
    uint8_t deriv[RS_PARITY] = {}; // odd terms of lambda, one degree down
    for (int i = 1; i <= deg; i += 2)
        deriv[i - 1] = lambda[i];
    uint8_t fixed[NN];
    std::memcpy(fixed, buffer, static_cast<size_t>(len));
    for (int k = 0; k < count; k++) {
        uint8_t xinv = alpha_pow(-where[k]);
        uint8_t den = poly_eval(deriv, deg > 0 ? deg - 1 : 0, xinv);
        if (den == 0) return -1;
        fixed[len - 1 - where[k]] ^= div(poly_eval(omega, RS_PARITY - 1, xinv), den);
    }
    // Whatever the algebra says, only a codeword counts as corrected.
    if (!syndromes(fixed, len, s)) return -1;
    std::memcpy(buffer, fixed, static_cast<size_t>(n));
    return count;
}

int rs_encode_pair(uint8_t* buffer, int n) {
    if (!buffer || n <= RS_DATA_MAX || n > RS_FRAME_MAX) return -1;
    int n1 = (n + 1) / 2, n2 = n / 2;
    uint8_t a[NN], b[NN];
    std::memcpy(a, buffer, static_cast<size_t>(n1));
    std::memcpy(b, buffer + n1, static_cast<size_t>(n2));
    int l1 = rs_encode_block(a, n1), l2 = rs_encode_block(b, n2);
    int o = 0;
    for (int k = 0; k < l1; k++) {
        buffer[o++] = a[k];
        if (k < l2) buffer[o++] = b[k];
    }
    return o;
}

int rs_deinterleave(uint8_t* buffer, int m) {
    int l1 = (m + 1) / 2, l2 = m / 2;
    if (!buffer || l2 <= RS_PARITY || l1 > NN) return -1;
    uint8_t a[NN], b[NN];
    for (int k = 0; k < l1; k++)
        a[k] = buffer[2 * k];
    for (int k = 0; k < l2; k++)
        b[k] = buffer[2 * k + 1];
    int c1 = rs_decode_block(a, l1 - RS_PARITY);
    if (c1 < 0) return -1;
    int c2 = rs_decode_block(b, l2 - RS_PARITY);
    if (c2 < 0) return -1;
    std::memcpy(buffer, a, static_cast<size_t>(l1 - RS_PARITY));
    std::memcpy(buffer + l1 - RS_PARITY, b, static_cast<size_t>(l2 - RS_PARITY));
    return c1 + c2;
}

int rs_encode_frame(const uint8_t** frame, int length) {
    if (!frame || !*frame || length < 1 || length > RS_FRAME_MAX) return -1;
    std::memmove(s_enc, *frame, static_cast<size_t>(length));
    *frame = s_enc;
    int n = length <= RS_DATA_MAX ? rs_encode_block(s_enc, length) : rs_encode_pair(s_enc, length);
    if (n < 0) return -1;
    complement(s_enc, n);
    return n;
}

int rs_decode_frame(const uint8_t** payload, int* length) {
    if (!payload || !*payload || !length) return -1;
    int m = *length;
    if (m < RS_ENCODED_MIN || m > RS_ENCODED_MAX) return -1;
    std::memmove(s_dec, *payload, static_cast<size_t>(m));
    complement(s_dec, m);
    int data;
    if (m < 256) {
        data = m - RS_PARITY;
        if (rs_decode_block(s_dec, data) < 0) return -1;
    } else {
        data = m - 2 * RS_PARITY;
        if (rs_deinterleave(s_dec, m) < 0) return -1;
    }
    *payload = s_dec + RS_HEADER_LEN;
    *length = data - RS_HEADER_LEN;
    return 0;
}

int ax25_send_fec(Port* port, const uint8_t* frame, int length) {
    if (!port || !port->send || length < 0 || (length > 0 && !frame)) return -1;
    if (length + RS_HEADER_LEN > RS_FRAME_MAX) return -1;
    uint8_t fec[RS_FRAME_MAX] = {0x00, 0x01, 0x03, 0x00};
    if (length > 0) std::memcpy(fec + RS_HEADER_LEN, frame, static_cast<size_t>(length));
    const uint8_t* out = fec;
    int n = rs_encode_frame(&out, length + RS_HEADER_LEN);
    if (n < 0) return -1;
    return port->send(port, out, n);
}

int rs_fec_input(Port* port, const uint8_t* payload, int length) {
    if (!port) return -1;
    const uint8_t* ax25 = payload;
    int n = length;
    if (rs_decode_frame(&ax25, &n) < 0) {
        if (port->iface) port->iface->counters[IFC_CHECKSUM]++;
        return -1;
    }
    // ax25_input may send (and so encode) or receive again (a loopback):
    // the frame leaves the decoder's buffer first.
    uint8_t frame[RS_ENCODED_MAX];
    std::memcpy(frame, ax25, static_cast<size_t>(n));
    ax25_input(port, frame, n);
    return 0;
}

int rs_fec_set(Port* port, int on) {
    if (!port) return -1;
    if (!on) {
        port->fec = 0;
        return 0;
    }
    if (!port->iface || port->iface->protocol != PR_KISS) {
        util_set_error("FEC needs a KISS interface");
        return -1;
    }
    port->fec = 1;
    return 0;
}
