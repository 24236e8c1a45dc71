// The agent's encoding, its registry walk and whole requests answered.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/stats.h"
#include "snmp/snmp.h"

namespace {
using Bytes = std::vector<uint8_t>;

// ---- an encoder and decoder of the test's own ----
Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes oid(const char* dotted) {
    std::vector<uint32_t> sub;
    for (const char* p = dotted; *p;) {
        sub.push_back(static_cast<uint32_t>(std::strtoul(p, const_cast<char**>(&p), 10)));
        if (*p == '.') p++;
    }
    Bytes out{static_cast<uint8_t>(sub[0] * 40 + sub[1])};
    for (size_t i = 2; i < sub.size(); i++) {
        Bytes b;
        uint32_t x = sub[i];
        do {
            b.insert(b.begin(), static_cast<uint8_t>((x & 0x7F) | (b.empty() ? 0 : 0x80)));
            x >>= 7;
        } while (x);
        out.insert(out.end(), b.begin(), b.end());
    }
    return tlv(0x06, out);
}
const Bytes k_null = {0x05, 0x00};
Bytes varbind(const char* name, const Bytes& value = k_null) {
    return tlv(0x30, cat({oid(name), value}));
}
Bytes text(const std::string& s) {
    return tlv(0x04, Bytes(s.begin(), s.end()));
}
Bytes request(uint8_t pdu, std::initializer_list<Bytes> vbs,
              const std::string& community = "public", const Bytes& id = {0x02, 0x01, 0x2A},
              const Bytes& version = {0x02, 0x01, 0x00}) {
    Bytes list;
    for (const Bytes& v : vbs)
        list = cat({list, v});
    Bytes pdu_body = cat({id, {0x02, 0x01, 0x00}, {0x02, 0x01, 0x00}, tlv(0x30, list)});
    return tlv(0x30, cat({version, text(community), tlv(pdu, pdu_body)}));
}

struct Node {
    uint8_t tag = 0;
    Bytes content;
    std::vector<Node> kids;
};
// Decodes one element (constructed tags 0x30 and 0xA0..0xA3 recursively);
// any length form. Fails the test on a malformed element.
size_t decode(const uint8_t* p, size_t avail, Node* out) {
    if (avail < 2) {
        ADD_FAILURE() << "element cut short";
        return avail;
    }
    out->tag = p[0];
    size_t len = p[1], at = 2;
    if (len & 0x80) {
        int k = static_cast<int>(len & 0x7F);
        len = 0;
        for (int i = 0; i < k; i++)
            len = (len << 8) | p[at++];
    }
    if (at + len > avail) {
        ADD_FAILURE() << "element runs past its container";
        return avail;
    }
    out->content.assign(p + at, p + at + len);
    if (out->tag == 0x30 || (out->tag >= 0xA0 && out->tag <= 0xA3)) {
        for (size_t pos = 0; pos < len;) {
            out->kids.emplace_back();
            pos += decode(p + at + pos, len - pos, &out->kids.back());
        }
    }
    return at + len;
}

struct Response {
    bool answered = false;
    Bytes community, request_id;
    int status = -1, index = -1;
    std::vector<std::pair<Bytes, Node>> vbs; // OID content, value
};

class SnmpAgent : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(g_stats.snmp, 0, sizeof g_stats.snmp);
        std::snprintf(g_hostname, sizeof g_hostname, "%s", "q1abc.example");
        snmp_system_reset();
        ASSERT_EQ(snmp_mib2_register(), 0);
        ASSERT_EQ(snmp_ax25_register(), 0);
        ASSERT_EQ(snmp_snmp_group_register(), 0);
    }
    void TearDown() override {
        snmp_mib_clear();
        g_hostname[0] = 0;
    }

    Response ask(const Bytes& req, bool may_set = true) {
        uint8_t out[SNMP_MSG_MAX + 64];
        Response r;
        int n = snmp_handle(req.data(), static_cast<int>(req.size()), may_set, out, sizeof out);
        if (n < 0) return r;
        r.answered = true;
        Node msg;
        EXPECT_EQ(decode(out, static_cast<size_t>(n), &msg), static_cast<size_t>(n));
        EXPECT_EQ(msg.tag, 0x30);
        if (msg.kids.size() != 3) {
            ADD_FAILURE() << "message has " << msg.kids.size() << " parts";
            return r;
        }
        EXPECT_EQ(msg.kids[0].content, Bytes{0});
        r.community = msg.kids[1].content;
        const Node& pdu = msg.kids[2];
        EXPECT_EQ(pdu.tag, SNMP_PDU_RESPONSE);
        if (pdu.kids.size() != 4) {
            ADD_FAILURE() << "PDU has " << pdu.kids.size() << " parts";
            return r;
        }
        r.request_id = pdu.kids[0].content;
        r.status = pdu.kids[1].content.at(0);
        r.index = pdu.kids[2].content.at(0);
        for (const Node& vb : pdu.kids[3].kids) {
            EXPECT_EQ(vb.kids.size(), 2u);
            if (vb.kids.size() == 2) r.vbs.emplace_back(vb.kids[0].content, vb.kids[1]);
        }
        return r;
    }
    static Bytes oid_content(const char* dotted) {
        Bytes t = oid(dotted);
        return Bytes(t.begin() + 2, t.end());
    }
};

// ---- values ----
TEST(SnmpValue, IntegersTakeTheFewestBytes) {
    struct Case {
        int64_t n;
        uint8_t tag;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, SNMP_T_INTEGER, {0x00}},
        {127, SNMP_T_INTEGER, {0x7F}},
        {128, SNMP_T_INTEGER, {0x00, 0x80}},
        {-1, SNMP_T_INTEGER, {0xFF}},
        {-128, SNMP_T_INTEGER, {0x80}},
        {-129, SNMP_T_INTEGER, {0xFF, 0x7F}},
        {2147483647, SNMP_T_INTEGER, {0x7F, 0xFF, 0xFF, 0xFF}},
        {-2147483648LL, SNMP_T_INTEGER, {0x80, 0x00, 0x00, 0x00}},
        {255, SNMP_T_COUNTER, {0x00, 0xFF}},
        // Unsigned kinds at 2^31 and above need a leading zero byte.
        {2147483648LL, SNMP_T_COUNTER, {0x00, 0x80, 0x00, 0x00, 0x00}},
        {4294967295LL, SNMP_T_GAUGE, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SnmpValue v;
        if (c.tag == SNMP_T_INTEGER)
            snmp_value_int(&v, static_cast<int32_t>(c.n));
        else
            snmp_value_unsigned(&v, c.tag, static_cast<uint32_t>(c.n));
        EXPECT_EQ(Bytes(v.data, v.data + v.len), c.bytes) << c.n;
        int64_t back = 0;
        EXPECT_TRUE(snmp_value_number(&v, &back));
        EXPECT_EQ(back, c.n);
    }
}

TEST(SnmpBer, HeaderLengthForms) {
    struct Case {
        Bytes data;
        int offset, len;
    };
    Bytes long_one = {0x04, 0x81, 0x80};
    long_one.resize(3 + 0x80);
    Bytes long_two = {0x04, 0x82, 0x01, 0x00};
    long_two.resize(4 + 0x100);
    const Case cases[] = {
        {{0x04, 0x00}, 2, 0},
        {{0x04, 0x01, 0x41}, 2, 1},
        {long_one, 3, 0x80},
        {long_two, 4, 0x100},
        {{0x04}, -1, 0},                      // no length byte
        {{0x04, 0x02, 0x41}, -1, 0},          // content runs past the data
        {{0x04, 0x80}, -1, 0},                // indefinite form
        {{0x04, 0x85, 0, 0, 0, 0, 1}, -1, 0}, // five length bytes
        {{0x04, 0x82, 0x01}, -1, 0},          // length bytes cut short
        {{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, -1, 0},
    };
    for (const Case& c : cases) {
        uint8_t tag;
        int len = 0;
        int at = snmp_ber_header(c.data.data(), static_cast<int>(c.data.size()), &tag, &len);
        EXPECT_EQ(at, c.offset) << "case of " << c.data.size() << " bytes";
        if (at >= 0) {
            EXPECT_EQ(len, c.len);
        }
    }
}

TEST(SnmpBer, ObjectIdentifiers) {
    uint32_t sub[SNMP_OID_MAX];
    const Bytes good = {0x2B, 0x06, 0x01, 0x82, 0x2A, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F};
    ASSERT_EQ(snmp_ber_oid_decode(good.data(), static_cast<int>(good.size()), sub, SNMP_OID_MAX),
              6);
    EXPECT_EQ(std::vector<uint32_t>(sub, sub + 6),
              (std::vector<uint32_t>{1, 3, 6, 1, 298, 0xFFFFFFFF}));
    uint8_t again[32];
    EXPECT_EQ(Bytes(again, again + snmp_ber_oid_encode(sub, 6, again, sizeof again)), good);

    const Bytes bad[] = {
        {},                                         // empty
        {0x2B, 0x86},                               // ends inside a sub-identifier
        {0x2B, 0x80, 0x01},                         // padded with a leading 0x80
        {0x2B, 0x90, 0x80, 0x80, 0x80, 0x00},       // above 32 bits
        {0x2B, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, // six bytes
    };
    for (const Bytes& b : bad)
        EXPECT_EQ(snmp_ber_oid_decode(b.data(), static_cast<int>(b.size()), sub, SNMP_OID_MAX), -1)
            << b.size() << " bytes";
}

// ---- the registry ----
// Rows kept out of index order, as lists often are: 3, 1, 2.
const int k_rows[] = {3, 1, 2};
const void* row_at(int i) {
    return i < 3 ? &k_rows[i] : nullptr;
}
bool s_row_one_gone;
const void* rows_first() {
    return row_at(0);
}
const void* rows_next(const void* r) {
    return row_at(static_cast<int>(static_cast<const int*>(r) - k_rows) + 1);
}
int rows_index(const void* r, uint32_t* sub, int) {
    sub[0] = static_cast<uint32_t>(*static_cast<const int*>(r));
    return 1;
}
int rows_cell(const void* r, int col, SnmpValue* out) {
    int n = *static_cast<const int*>(r);
    if (n == 1 && s_row_one_gone) return -1;
    snmp_value_int(out, n * 100 + col);
    return 0;
}
const SnmpTable k_rows_table = {rows_first, rows_next, rows_index, rows_cell, nullptr};
int scalar_get(const SnmpMibEntry* e, const uint32_t*, int, SnmpValue* out) {
    snmp_value_int(out, e->column);
    return 0;
}

std::string walk_from(const char* start) {
    SnmpOid o{};
    o.len = snmp_oid_parse(start, o.sub, SNMP_OID_MAX);
    std::string seen;
    while (snmp_mib_next(&o) == 0) {
        for (int i = 0; i < o.len; i++)
            seen += (i ? "." : "") + std::to_string(o.sub[i]);
        seen += " ";
    }
    return seen;
}

TEST(SnmpRegistry, GetNextWalksInObjectOrder) {
    const uint32_t base[] = {1, 9};
    const uint32_t entry[] = {1, 9, 5, 1};
    // Registered out of order: the registry sorts them.
    ASSERT_EQ(snmp_table_register(entry, 4, &k_rows_table, 1, 2), 0);
    ASSERT_EQ(snmp_scalar_register(base, 2, 7, scalar_get, nullptr, nullptr), 0);
    ASSERT_EQ(snmp_scalar_register(base, 2, 2, scalar_get, nullptr, nullptr), 0);
    EXPECT_EQ(snmp_scalar_register(base, 2, 2, scalar_get, nullptr, nullptr), -17);
    const uint32_t inside[] = {1, 9, 5, 1, 1, 4};
    SnmpMibEntry overlapping{};
    std::memcpy(overlapping.prefix, inside, sizeof inside);
    overlapping.prefix_len = 6;
    overlapping.get = scalar_get;
    EXPECT_EQ(snmp_mib_register(overlapping), -17);

    s_row_one_gone = false;
    EXPECT_EQ(walk_from("1"), "1.9.2 1.9.5.1.1.1 1.9.5.1.1.2 1.9.5.1.1.3 "
                              "1.9.5.1.2.1 1.9.5.1.2.2 1.9.5.1.2.3 1.9.7 ");
    EXPECT_EQ(walk_from("1.9.5.1.1.1.99"), "1.9.5.1.1.2 1.9.5.1.1.3 1.9.5.1.2.1 1.9.5.1.2.2 "
                                           "1.9.5.1.2.3 1.9.7 ");
    EXPECT_EQ(walk_from("1.9.2.0"), walk_from("1.9.3"));
    EXPECT_EQ(walk_from("1.9.7"), "");
    // A row that has gone is passed over; the walk goes on after it.
    s_row_one_gone = true;
    EXPECT_EQ(walk_from("1.9.4"), "1.9.5.1.1.2 1.9.5.1.1.3 1.9.5.1.2.2 1.9.5.1.2.3 1.9.7 ");

    SnmpValue v;
    SnmpOid o{};
    for (const char* name : {"1.9.2", "1.9.2.0", "1.9.5.1.2.3"}) {
        o.len = snmp_oid_parse(name, o.sub, SNMP_OID_MAX);
        EXPECT_EQ(snmp_mib_get(&o, &v), 0) << name;
    }
    for (const char* name :
         {"1.9.2.1", "1.9.2.0.0", "1.9.5.1.2.9", "1.9.5.1.2", "1.9.6", "1.9.5.1.3.1"}) {
        o.len = snmp_oid_parse(name, o.sub, SNMP_OID_MAX);
        EXPECT_EQ(snmp_mib_get(&o, &v), -1) << name;
    }
    snmp_mib_clear();
}

// ---- whole requests ----
TEST_F(SnmpAgent, SystemGroupAnswersWithAndWithoutTheInstance) {
    for (const char* name : {"1.3.6.1.2.1.1.5", "1.3.6.1.2.1.1.5.0"}) {
        Response r = ask(request(SNMP_PDU_GET, {varbind(name)}));
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.vbs.size(), 1u);
        EXPECT_EQ(r.vbs[0].first, oid_content(name));
        EXPECT_EQ(r.vbs[0].second.tag, SNMP_T_STRING);
        EXPECT_EQ(std::string(r.vbs[0].second.content.begin(), r.vbs[0].second.content.end()),
                  "q1abc.example");
    }
    Response next = ask(request(SNMP_PDU_GETNEXT, {varbind("1.3.6.1.2.1.1")}));
    ASSERT_EQ(next.vbs.size(), 1u);
    EXPECT_EQ(next.vbs[0].first, oid_content("1.3.6.1.2.1.1.1"));
    next = ask(request(SNMP_PDU_GETNEXT, {varbind("1.3.6.1.2.1.1.1")}));
    ASSERT_EQ(next.vbs.size(), 1u);
    EXPECT_EQ(next.vbs[0].first, oid_content("1.3.6.1.2.1.1.2"));
}

TEST_F(SnmpAgent, TheExactBytesOfASmallAnswer) {
    // sysServices with request-id 0x2A: the whole response as a manager
    // reads it.
    const Bytes req = request(SNMP_PDU_GET, {varbind("1.3.6.1.2.1.1.7.0")});
    uint8_t out[256];
    int n = snmp_handle(req.data(), static_cast<int>(req.size()), false, out, sizeof out);
    const Bytes expected = {0x30, 0x27, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',  'l',
                            'i',  'c',  0xA2, 0x1A, 0x02, 0x01, 0x2A, 0x02, 0x01, 0x00, 0x02,
                            0x01, 0x00, 0x30, 0x0F, 0x30, 0x0D, 0x06, 0x08, 0x2B, 0x06, 0x01,
                            0x02, 0x01, 0x01, 0x07, 0x00, 0x02, 0x01, 0x48};
    ASSERT_GT(n, 0);
    EXPECT_EQ(Bytes(out, out + n), expected);
}

TEST_F(SnmpAgent, EveryVarbindLongCommunitiesAndRequestIds) {
    const std::string community(140, 'c');
    const Bytes id = {0x02, 0x04, 0x80, 0x00, 0x00, 0x01}; // negative as written
    Response r = ask(request(
        SNMP_PDU_GET, {varbind("1.3.6.1.2.1.1.5.0"), varbind("1.3.6.1.2.1.1.7.0")}, community, id));
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(std::string(r.community.begin(), r.community.end()), community);
    EXPECT_EQ(r.request_id, (Bytes{0x80, 0x00, 0x00, 0x01}));
    ASSERT_EQ(r.vbs.size(), 2u);
    EXPECT_EQ(r.vbs[0].second.tag, SNMP_T_STRING);
    EXPECT_EQ(r.vbs[1].second.content, Bytes{72});
    EXPECT_EQ(snmp_counter(SNMP_IN_TOTAL_REQ_VARS), 2u);
    // Any community, the empty one too, is answered.
    EXPECT_TRUE(ask(request(SNMP_PDU_GET, {varbind("1.3.6.1.2.1.1.7")}, "")).answered);
}

TEST_F(SnmpAgent, ErrorsNameTheVarbindAndEchoTheRequest) {
    Response r =
        ask(request(SNMP_PDU_GET, {varbind("1.3.6.1.2.1.1.7"), varbind("1.3.6.1.2.1.1.99")}));
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, SNMP_NO_SUCH);
    EXPECT_EQ(r.index, 2);
    ASSERT_EQ(r.vbs.size(), 2u);
    EXPECT_EQ(r.vbs[1].first, oid_content("1.3.6.1.2.1.1.99"));
    EXPECT_EQ(r.vbs[1].second.tag, SNMP_T_NULL);
    // The end of the MIB: the last NET/ROM statistic.
    r = ask(request(SNMP_PDU_GETNEXT, {varbind("1.3.6.1.3.298.6.33")}));
    EXPECT_EQ(r.status, SNMP_NO_SUCH);
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(snmp_counter(SNMP_OUT_NO_SUCH_NAMES), 2u);
}

TEST_F(SnmpAgent, SetChangesOnlyWhatItMayAndAllOrNothing) {
    const char* location = "1.3.6.1.2.1.1.6.0";
    Response r = ask(request(SNMP_PDU_SET, {varbind(location, text("lab"))}), false);
    EXPECT_EQ(r.status, SNMP_NO_SUCH);
    EXPECT_EQ(snmp_counter(SNMP_IN_BAD_COMMUNITY_USES), 1u);

    struct Case {
        Bytes vb;
        int status;
    };
    const Case refused[] = {
        {varbind("1.3.6.1.2.1.1.3.0", {0x43, 0x01, 0x05}), SNMP_NO_SUCH}, // sysUpTime
        {varbind(location, {0x02, 0x01, 0x05}), SNMP_BAD_VALUE},          // not a text
        {varbind(location, text("two\rlines")), SNMP_BAD_VALUE},
        {varbind("1.3.6.1.2.1.6.13.1.1.1.2.3.4.1.5.6.7.8.9", {0x02, 0x01, 0x0C}), SNMP_NO_SUCH},
        {varbind("1.3.6.1.4.1.1", text("x")), SNMP_NO_SUCH},
    };
    for (const Case& c : refused) {
        // The good first varbind is not applied when the second fails.
        r = ask(request(SNMP_PDU_SET, {varbind(location, text("kept out")), c.vb}));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.index, 2);
    }
    r = ask(request(SNMP_PDU_GET, {varbind(location)}));
    ASSERT_EQ(r.vbs.size(), 1u);
    EXPECT_EQ(std::string(r.vbs[0].second.content.begin(), r.vbs[0].second.content.end()),
              "broom cupboard");

    r = ask(request(SNMP_PDU_SET, {varbind(location, text("lab"))}));
    EXPECT_EQ(r.status, SNMP_OK);
    ASSERT_EQ(r.vbs.size(), 1u);
    EXPECT_EQ(r.vbs[0].second.content, (Bytes{'l', 'a', 'b'}));
    r = ask(request(SNMP_PDU_GET, {varbind(location)}));
    ASSERT_EQ(r.vbs.size(), 1u);
    EXPECT_EQ(r.vbs[0].second.content, (Bytes{'l', 'a', 'b'}));
}

TEST_F(SnmpAgent, WhatIsNotAnswered) {
    struct Case {
        const char* why;
        Bytes req;
        int counter; // the counter it adds to, -1 none
    };
    Bytes whole = request(SNMP_PDU_GET, {varbind("1.3.6.1.2.1.1.7")});
    const Case cases[] = {
        {"SNMPv2c",
         request(SNMP_PDU_GET, {varbind("1.3.6.1.2.1.1.7")}, "public", {0x02, 0x01, 0x2A},
                 {0x02, 0x01, 0x01}),
         SNMP_IN_BAD_VERSIONS},
        {"Set of NULL", request(SNMP_PDU_SET, {varbind("1.3.6.1.2.1.1.6")}),
         SNMP_IN_ASN_PARSE_ERRS},
        {"Get with a value",
         request(SNMP_PDU_GET, {varbind("1.3.6.1.2.1.1.7", {0x02, 0x01, 0x01})}),
         SNMP_IN_ASN_PARSE_ERRS},
        {"a trap", request(0xA4, {varbind("1.3.6.1.2.1.1.7")}), -1},
        {"a response", request(SNMP_PDU_RESPONSE, {varbind("1.3.6.1.2.1.1.7")}), -1},
        {"cut short", Bytes(whole.begin(), whole.end() - 1), SNMP_IN_ASN_PARSE_ERRS},
        {"not a sequence", cat({{0x31}, Bytes(whole.begin() + 1, whole.end())}),
         SNMP_IN_ASN_PARSE_ERRS},
        {"varbind without a value", request(SNMP_PDU_GET, {tlv(0x30, oid("1.3.6.1.2.1.1.7"))}),
         SNMP_IN_ASN_PARSE_ERRS},
        {"bad OID bytes",
         request(SNMP_PDU_GET, {tlv(0x30, cat({{0x06, 0x02, 0x2B, 0x86}, k_null}))}),
         SNMP_IN_ASN_PARSE_ERRS},
        {"request-id of nine bytes",
         request(SNMP_PDU_GET, {varbind("1.3.6.1.2.1.1.7")}, "public", tlv(0x02, Bytes(9, 1))),
         SNMP_IN_ASN_PARSE_ERRS},
        {"a 256-byte community",
         request(SNMP_PDU_GET, {varbind("1.3.6.1.2.1.1.7")}, std::string(256, 'c')),
         SNMP_IN_ASN_PARSE_ERRS},
    };
    for (const Case& c : cases) {
        uint32_t before[SNMP_COUNTERS];
        for (int i = 0; i < SNMP_COUNTERS; i++)
            before[i] = snmp_counter(i);
        EXPECT_FALSE(ask(c.req).answered) << c.why;
        for (int i = 0; i < SNMP_COUNTERS; i++) {
            uint32_t grew = i == SNMP_IN_PKTS || i == c.counter ? 1 : 0;
            EXPECT_EQ(snmp_counter(i), before[i] + grew) << c.why << ", counter " << i;
        }
    }
}

TEST_F(SnmpAgent, AnEmptyNameIsNoSuchName) {
    Response r = ask(request(SNMP_PDU_GET, {tlv(0x30, cat({{0x06, 0x00}, k_null}))}));
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, SNMP_NO_SUCH);
}

TEST_F(SnmpAgent, AWalkOfTheWholeTreeEndsAndOnlyClimbs) {
    SnmpOid o{};
    o.len = snmp_oid_parse("1.3.6.1", o.sub, SNMP_OID_MAX);
    SnmpOid last = o;
    SnmpValue v;
    int steps = 0;
    while (snmp_mib_next(&o) == 0) {
        ASSERT_GT(snmp_oid_compare(o.sub, o.len, last.sub, last.len), 0) << "step " << steps;
        ASSERT_EQ(snmp_mib_get(&o, &v), 0) << "step " << steps;
        last = o;
        ASSERT_LT(++steps, 10000);
    }
    EXPECT_GT(steps, 100);
}
} // namespace
