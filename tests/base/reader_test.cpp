// The bounded packet reader: each read on inputs that end inside the field
// or whose length field says too much. Every input is copied into a heap
// buffer of exactly its size, so a read past the end fails under ASan.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/reader.h"

namespace {
using Bytes = std::vector<uint8_t>;

// An exact-size heap copy: ASan reports a byte read beyond it.
struct Exact {
    std::unique_ptr<uint8_t[]> data;
    int length;
    explicit Exact(const Bytes& b)
        : data(new uint8_t[b.empty() ? 1 : b.size()]), length(static_cast<int>(b.size())) {
        std::copy(b.begin(), b.end(), data.get());
    }
};

enum Op { U8, U16BE, U16LE, U32BE, BYTES3, CALL, FIELD16, ITEM, VARLEN4 };

// One read; what it read as a number (the size for fields and items).
ReadResult run(Reader* r, Op op, uint32_t* value) {
    const uint8_t* p;
    int size = 0;
    ReadResult got = READ_OK;
    switch (op) {
    case U8: {
        uint8_t v = 0;
        got = reader_u8(r, &v);
        *value = v;
        break;
    }
    case U16BE:
    case U16LE: {
        uint16_t v = 0;
        got = op == U16BE ? reader_u16be(r, &v) : reader_u16le(r, &v);
        *value = v;
        break;
    }
    case U32BE:
        got = reader_u32be(r, value);
        break;
    case BYTES3:
        got = reader_bytes(r, 3, &p);
        *value = got == READ_OK ? p[2] : 0;
        break;
    case CALL: {
        uint8_t call[7] = {};
        got = reader_callsign(r, call);
        *value = call[6];
        break;
    }
    case FIELD16:
        got = reader_field16(r, &p, &size);
        *value = static_cast<uint32_t>(size);
        break;
    case ITEM: {
        uint8_t type = 0;
        got = reader_item(r, &type, &p, &size);
        *value = static_cast<uint32_t>(size);
        break;
    }
    case VARLEN4:
        got = reader_varlen(r, 4, value);
        break;
    }
    return got;
}

TEST(Reader, EachReadNamesWhyItFails) {
    struct Case {
        const char* what;
        Op op;
        Bytes input;
        ReadResult result;
        uint32_t value; // when READ_OK
        int pos;        // the position afterwards
    } cases[] = {
        {"u8", U8, {0x9A}, READ_OK, 0x9A, 1},
        {"u8 of nothing", U8, {}, READ_SHORT, 0, 0},
        {"u16be", U16BE, {0x12, 0x34, 0xFF}, READ_OK, 0x1234, 2},
        {"u16le", U16LE, {0x12, 0x34}, READ_OK, 0x3412, 2},
        {"u16 of one byte", U16BE, {0x12}, READ_SHORT, 0, 0},
        {"u32be", U32BE, {0xDE, 0xAD, 0xBE, 0xEF}, READ_OK, 0xDEADBEEF, 4},
        {"u32 of three bytes", U32BE, {1, 2, 3}, READ_SHORT, 0, 0},
        {"bytes", BYTES3, {1, 2, 3}, READ_OK, 3, 3},
        {"bytes cut", BYTES3, {1, 2}, READ_SHORT, 0, 0},
        {"callsign",
         CALL,
         {'Q' << 1, '1' << 1, 'A' << 1, 'B' << 1, 'C' << 1, ' ' << 1, 0x61},
         READ_OK,
         0x61,
         7},
        {"callsign cut",
         CALL,
         {'Q' << 1, '1' << 1, 'A' << 1, 'B' << 1, 'C' << 1, ' ' << 1},
         READ_SHORT,
         0,
         0},
        {"field", FIELD16, {0, 2, 'a', 'b', 'c'}, READ_OK, 2, 4},
        {"empty field", FIELD16, {0, 0}, READ_OK, 0, 2},
        {"field whose length is cut", FIELD16, {0}, READ_SHORT, 0, 0},
        {"field claiming one byte more", FIELD16, {0, 3, 'a', 'b'}, READ_BAD_LENGTH, 0, 0},
        {"field claiming 65535", FIELD16, {0xFF, 0xFF, 'a'}, READ_BAD_LENGTH, 0, 0},
        {"item", ITEM, {4, 9, 'x', 'y', 0}, READ_OK, 2, 4},
        {"item of type only", ITEM, {2, 9}, READ_OK, 0, 2},
        {"item with its length only", ITEM, {4}, READ_SHORT, 0, 0},
        {"item length 1", ITEM, {1, 9, 0}, READ_BAD_LENGTH, 0, 0},
        {"item length 0", ITEM, {0, 9, 0}, READ_BAD_LENGTH, 0, 0},
        {"item past the end", ITEM, {5, 9, 'x', 'y'}, READ_BAD_LENGTH, 0, 0},
        {"varlen of one byte", VARLEN4, {0x7F, 0xFF}, READ_OK, 127, 1},
        {"varlen 128", VARLEN4, {0x80, 0x01}, READ_OK, 128, 2},
        {"varlen of four bytes", VARLEN4, {0xFF, 0xFF, 0xFF, 0x7F}, READ_OK, 268435455, 4},
        {"varlen cut after a continuation", VARLEN4, {0x80, 0x80}, READ_SHORT, 0, 0},
        {"varlen of nothing", VARLEN4, {}, READ_SHORT, 0, 0},
        {"varlen of five bytes", VARLEN4, {0x80, 0x80, 0x80, 0x80, 0x01}, READ_BAD_LENGTH, 0, 0},
    };
    for (const Case& c : cases) {
        Exact in(c.input);
        Reader r;
        reader_init(&r, in.data.get(), in.length);
        uint32_t value = 0;
        ReadResult got = run(&r, c.op, &value);
        EXPECT_EQ(got, c.result) << c.what << ": " << read_result_name(got);
        EXPECT_EQ(r.error, c.result) << c.what;
        EXPECT_EQ(reader_pos(&r), c.pos) << c.what;
        if (c.result == READ_OK) {
            EXPECT_EQ(value, c.value) << c.what;
        }
    }
}

TEST(Reader, TheFirstFailureIsKeptAndEmptyInputsReadNothing) {
    const Bytes b = {0, 9, 'x'};
    Exact in(b);
    Reader r;
    reader_init(&r, in.data.get(), in.length);
    const uint8_t* p;
    int size;
    EXPECT_EQ(reader_field16(&r, &p, &size), READ_BAD_LENGTH);
    uint32_t v;
    EXPECT_EQ(reader_u32be(&r, &v), READ_SHORT);
    EXPECT_EQ(r.error, READ_BAD_LENGTH);
    // The cursor did not move: the bytes are still there to read.
    uint8_t a, c;
    EXPECT_EQ(reader_u8(&r, &a), READ_OK);
    EXPECT_EQ(reader_u8(&r, &c), READ_OK);
    EXPECT_EQ(c, 9);
    EXPECT_EQ(reader_left(&r), 1u);
    EXPECT_EQ(reader_skip(&r, 2), READ_SHORT);

    // A null buffer or a negative length reads as empty.
    for (int length : {-1, 0, 5}) {
        reader_init(&r, length == 5 ? nullptr : in.data.get(), length);
        EXPECT_EQ(reader_left(&r), 0u);
        EXPECT_EQ(reader_u8(&r, &a), READ_SHORT);
        EXPECT_EQ(reader_peek_u8(&r, &a), READ_SHORT);
    }
    EXPECT_STREQ(read_result_name(READ_BAD_LENGTH), "bad length");
}
} // namespace
