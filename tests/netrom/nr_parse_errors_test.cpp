// The layer 3, layer 4, NCMP and INP3 parsers on truncated and over-long
// packets: each failure is named. Inputs are exact-size heap copies, so a
// read past the end fails under ASan.
#include <memory>

#include "nr_fixture.h"
#include "netrom/nr_l4.h"

namespace nrtest {
namespace {

enum Parser { L3, L4, NCMP, RIF };

// The parser's result on an exact-size copy: the header length, or the
// ReadResult.
int parse(Parser which, const Bytes& input) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[input.empty() ? 1 : input.size()]);
    std::copy(input.begin(), input.end(), copy.get());
    const uint8_t* p = input.empty() ? nullptr : copy.get();
    int n = static_cast<int>(input.size());
    switch (which) {
    case L3: {
        L3Header h;
        return l3_header_parse(&h, p, n);
    }
    case L4: {
        L4Header h;
        int len = 0;
        ReadResult got = l4_header_read(&h, p, n, &len);
        return got == READ_OK ? len : got;
    }
    case NCMP:
        return ncmp_header_parse(nullptr, p, n);
    case RIF:
        return inp3_rif_check(p, n);
    }
    return 0;
}

Bytes first(const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

TEST(NrParseErrors, TruncatedAndOverlongFieldsAreNamed) {
    const Bytes l3 = l3_frame("Q1ABC", "Q3XYZ", 7, {});
    const Bytes conn_req = cat({{7, 1, 0, 0, 1, 4}, addr_of("Q5USR"), addr_of("Q5FAR")});
    // An echo request: family, protocol, version 0 and type, code, 0, then
    // the identifier and the sequence.
    const Bytes echo = {0x0F, 0x00, 0x02, 0, 0, 0x12, 0x34, 0x56, 0x78};
    const Bytes router_req = {0x0F, 0x00, 0x00, 0, 0, 0x12, 0x34};
    // One INP3 entry: callsign, hop byte, trip time, an alias option, end.
    const Bytes entry = cat({addr_of("Q5FAR"), {2, 0x01, 0x2C, 5, 0, 'F', 'A', 'R', 0}});
    const Bytes head = first(entry, 10);
    struct Case {
        const char* what;
        Parser parser;
        Bytes input;
        int result;
    } cases[] = {
        {"L3 header", L3, l3, L3_HEADER_LEN},
        {"L3 header a byte short", L3, first(l3, L3_HEADER_LEN - 1), READ_SHORT},
        {"L3 of nothing", L3, {}, READ_SHORT},
        {"L4 INFO", L4, {7, 1, 3, 4, 5, 'x'}, 5},
        {"L4 four bytes", L4, {7, 1, 0, 0}, READ_SHORT},
        {"L4 opcode 9", L4, {7, 1, 0, 0, 9}, READ_BAD_VALUE},
        {"L4 CONN ACK without its window", L4, {7, 1, 3, 0, 2}, READ_SHORT},
        {"L4 CONN REQ", L4, conn_req, L4_CONN_HEADER},
        {"L4 CONN REQ cut in the node callsign", L4, first(conn_req, 19), READ_SHORT},
        {"NCMP echo request", NCMP, echo, 9},
        {"NCMP echo without its sequence", NCMP, first(echo, 8), READ_SHORT},
        {"NCMP router request", NCMP, router_req, 7},
        {"NCMP router request without its stamp", NCMP, first(router_req, 6), READ_SHORT},
        {"NCMP four bytes", NCMP, first(echo, 4), READ_SHORT},
        {"RIF entry", RIF, entry, READ_OK},
        {"RIF of two entries", RIF, cat({entry, entry}), READ_OK},
        {"RIF entry head cut", RIF, first(entry, 9), READ_SHORT},
        {"RIF entry without its end byte", RIF, first(entry, entry.size() - 1), READ_SHORT},
        {"RIF option past the end", RIF, cat({head, {9, 0, 'F', 'A', 'R'}}), READ_BAD_LENGTH},
        {"RIF option of length 1", RIF, cat({head, {1, 0, 0}}), READ_BAD_LENGTH},
        {"RIF option with its length only", RIF, cat({head, {5}}), READ_SHORT},
        {"RIF second entry cut in its head", RIF, cat({entry, first(entry, 8)}), READ_SHORT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.parser, c.input), c.result) << c.what;
    // The old contract of the layer 4 parser stands: -1 for any failure.
    L4Header h;
    const uint8_t op9[] = {7, 1, 0, 0, 9};
    EXPECT_EQ(l4_header_parse(&h, op9, 5), -1);
}

} // namespace
} // namespace nrtest
