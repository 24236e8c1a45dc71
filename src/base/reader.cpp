// The bounded packet reader.
#include "base/reader.h"

#include <cstring>

#include "base/ax25_addr.h"

namespace {
// n more bytes, or the failure recorded.
bool have(Reader* r, size_t n) {
    if (n <= r->length - r->pos) return true;
    reader_fail(r, READ_SHORT);
    return false;
}
} // namespace

const char* read_result_name(int result) {
    switch (result) {
    case READ_OK:
        return "ok";
    case READ_SHORT:
        return "short";
    case READ_BAD_LENGTH:
        return "bad length";
    case READ_BAD_VALUE:
        return "bad value";
    default:
        return "?";
    }
}

void reader_init(Reader* r, const uint8_t* data, int length) {
    r->data = data;
    r->length = data && length > 0 ? static_cast<size_t>(length) : 0;
    r->pos = 0;
    r->error = READ_OK;
}

size_t reader_left(const Reader* r) {
    return r->length - r->pos;
}

int reader_pos(const Reader* r) {
    return static_cast<int>(r->pos);
}

const uint8_t* reader_here(const Reader* r) {
    return r->data + r->pos;
}

ReadResult reader_fail(Reader* r, ReadResult why) {
    if (r->error == READ_OK) r->error = why;
    return why;
}

ReadResult reader_u8(Reader* r, uint8_t* out) {
    if (!have(r, 1)) return READ_SHORT;
    *out = r->data[r->pos++];
    return READ_OK;
}

ReadResult reader_peek_u8(const Reader* r, uint8_t* out) {
    if (r->pos >= r->length) return READ_SHORT;
    *out = r->data[r->pos];
    return READ_OK;
}

ReadResult reader_u16be(Reader* r, uint16_t* out) {
    if (!have(r, 2)) return READ_SHORT;
    const uint8_t* p = r->data + r->pos;
    *out = static_cast<uint16_t>(p[0] << 8 | p[1]);
    r->pos += 2;
    return READ_OK;
}

ReadResult reader_u16le(Reader* r, uint16_t* out) {
    if (!have(r, 2)) return READ_SHORT;
    const uint8_t* p = r->data + r->pos;
    *out = static_cast<uint16_t>(p[0] | p[1] << 8);
    r->pos += 2;
    return READ_OK;
}

ReadResult reader_u32be(Reader* r, uint32_t* out) {
    if (!have(r, 4)) return READ_SHORT;
    const uint8_t* p = r->data + r->pos;
    *out = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
    r->pos += 4;
    return READ_OK;
}

ReadResult reader_bytes(Reader* r, size_t n, const uint8_t** out) {
    if (!have(r, n)) return READ_SHORT;
    *out = r->data + r->pos;
    r->pos += n;
    return READ_OK;
}

ReadResult reader_copy(Reader* r, void* out, size_t n) {
    if (!have(r, n)) return READ_SHORT;
    if (n) std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
    return READ_OK;
}

ReadResult reader_skip(Reader* r, size_t n) {
    if (!have(r, n)) return READ_SHORT;
    r->pos += n;
    return READ_OK;
}

ReadResult reader_callsign(Reader* r, uint8_t* out) {
    return reader_copy(r, out, AX25_ADDR_LEN);
}

ReadResult reader_field16(Reader* r, const uint8_t** out, int* size) {
    size_t start = r->pos;
    uint16_t n;
    if (reader_u16be(r, &n) != READ_OK) return READ_SHORT;
    if (n > reader_left(r)) {
        r->pos = start;
        return reader_fail(r, READ_BAD_LENGTH);
    }
    *out = r->data + r->pos;
    *size = n;
    r->pos += n;
    return READ_OK;
}

ReadResult reader_item(Reader* r, uint8_t* type, const uint8_t** out, int* size) {
    if (!have(r, 2)) return READ_SHORT;
    size_t n = r->data[r->pos];
    if (n < 2 || n > reader_left(r)) return reader_fail(r, READ_BAD_LENGTH);
    *type = r->data[r->pos + 1];
    *out = r->data + r->pos + 2;
    *size = static_cast<int>(n) - 2;
    r->pos += n;
    return READ_OK;
}

ReadResult reader_varlen(Reader* r, int max_bytes, uint32_t* out) {
    uint32_t value = 0;
    uint32_t scale = 1;
    for (int i = 0; i < max_bytes; i++) {
        if (r->pos + static_cast<size_t>(i) >= r->length) {
            // Only the end of the buffer cut it: the caller may wait for more.
            return reader_fail(r, READ_SHORT);
        }
        uint8_t b = r->data[r->pos + static_cast<size_t>(i)];
        value += (b & 0x7Fu) * scale;
        if (!(b & 0x80)) {
            r->pos += static_cast<size_t>(i) + 1;
            *out = value;
            return READ_OK;
        }
        scale *= 128;
    }
    return reader_fail(r, READ_BAD_LENGTH);
}
