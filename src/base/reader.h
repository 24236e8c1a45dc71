// Reading the fields of a packet received from outside: a cursor over a
// buffer whose every read checks the bytes left first and says, by name,
// why a field could not be had. Nothing is ever read past the end, and a
// failed read leaves the cursor where it was.
//
// The results are negative so that a parser may hand one straight back
// where its callers test for "< 0".
#pragma once
#include <cstddef>
#include <cstdint>

enum ReadResult {
    READ_OK = 0,
    READ_SHORT = -1,      // the buffer ends inside the field
    READ_BAD_LENGTH = -2, // a length field is out of range or claims more than is left
    READ_BAD_VALUE = -3,  // the field is there but holds a value the format forbids
};
// "ok", "short", "bad length", "bad value".
const char* read_result_name(int result);

struct Reader {
    const uint8_t* data;
    size_t length;
    size_t pos;
    ReadResult error; // the first failure, READ_OK while there was none
};

// A negative length or a null buffer reads as empty.
void reader_init(Reader* r, const uint8_t* data, int length);
size_t reader_left(const Reader* r);
// The position as an int (buffers are never longer than an int holds).
int reader_pos(const Reader* r);
const uint8_t* reader_here(const Reader* r);

// The first failure of a run of reads is kept; these return it.
ReadResult reader_fail(Reader* r, ReadResult why);

ReadResult reader_u8(Reader* r, uint8_t* out);
ReadResult reader_peek_u8(const Reader* r, uint8_t* out);
ReadResult reader_u16be(Reader* r, uint16_t* out);
ReadResult reader_u16le(Reader* r, uint16_t* out);
ReadResult reader_u32be(Reader* r, uint32_t* out);
// n bytes in place (*out points into the buffer), or copied.
ReadResult reader_bytes(Reader* r, size_t n, const uint8_t** out);
ReadResult reader_copy(Reader* r, void* out, size_t n);
ReadResult reader_skip(Reader* r, size_t n);
// A shifted AX.25 address field (seven bytes), copied as it stands.
ReadResult reader_callsign(Reader* r, uint8_t* out);
// A field of a big-endian 16-bit length and that many bytes: READ_SHORT
// when the length itself is cut, READ_BAD_LENGTH when it claims more than
// is left.
ReadResult reader_field16(Reader* r, const uint8_t** out, int* size);
// An item {length, type, data} whose length byte counts itself and the type
// byte: READ_SHORT without both, READ_BAD_LENGTH for a length below 2 or
// past the end.
ReadResult reader_item(Reader* r, uint8_t* type, const uint8_t** out, int* size);
// A length in 7-bit groups, least significant first, bit 7 set on every
// byte but the last, at most max_bytes long: READ_SHORT when the buffer
// ends on a byte with bit 7 set, READ_BAD_LENGTH when more would be needed.
ReadResult reader_varlen(Reader* r, int max_bytes, uint32_t* out);
