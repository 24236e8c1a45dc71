// The directory client's reading of node-information records: every field
// checked against what remains, the node's own record ignored, services
// entered as direct peers with the details that came before them, and the
// record's own node made a peer of the ODN port.
#include <string>

#include "link/ip_peers.h"
#include "nr_fixture.h"

namespace nrtest {
namespace {

Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes tlv(int type, const Bytes& v) {
    Bytes out{static_cast<uint8_t>(type), static_cast<uint8_t>(v.size())};
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

Bytes cat_pos(int32_t lat, int32_t lon) {
    Bytes v = be32(static_cast<uint32_t>(lat));
    Bytes l = be32(static_cast<uint32_t>(lon));
    v.insert(v.end(), l.begin(), l.end());
    return v;
}

Bytes cat_call(const char* call, const Bytes& rest) {
    Bytes v = addr_of(call);
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes service(const char* call, const std::string& alias, int kind) {
    Bytes v = addr_of(call);
    v.push_back(static_cast<uint8_t>(alias.size()));
    v.insert(v.end(), alias.begin(), alias.end());
    v.push_back(static_cast<uint8_t>(kind));
    return tlv(6, v);
}

// Header of six bytes (count, flag byte, internet address), callsign,
// alias, then the items.
Bytes record(const char* call, const std::string& alias, const std::vector<Bytes>& items,
             uint32_t inet = 0x7F000309u, uint8_t flag = 1) {
    Bytes r{6, 0, flag};
    for (uint8_t b : be32(inet))
        r.push_back(b);
    Bytes c = addr_of(call);
    r.insert(r.end(), c.begin(), c.end());
    r.push_back(static_cast<uint8_t>(alias.size()));
    r.insert(r.end(), alias.begin(), alias.end());
    for (const Bytes& i : items)
        r.insert(r.end(), i.begin(), i.end());
    return r;
}

class NrOdn : public NetromTest {
  protected:
    void TearDown() override {
        axip_peers_free();
        NetromTest::TearDown();
    }
    void take(const Bytes& body) {
        odn_node_info_receive(body.data(), static_cast<int>(body.size()));
    }
};

TEST_F(NrOdn, RecordMakesPeersOfItsNodeAndServices) {
    Bytes pos = tlv(4, cat_pos(51 * 6000, -2 * 6000));
    take(
        record("Q4DIR", "DIR",
               {tlv(1, {0x2B, 0x67}), service("Q4DIR-1", "DIRBBS", 1), pos, tlv(7, text("Hilltop")),
                service("Q4DIR-2", "DIRCHT", 2), tlv(10, text("504pLONG")), tlv(99, {1, 2, 3})}));
    NetromNode* bbs = find("Q4DIR-1");
    NetromNode* chat = find("Q4DIR-2");
    NetromNode* self = find("Q4DIR");
    ASSERT_NE(bbs, nullptr);
    ASSERT_NE(chat, nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(bbs->verified, 1);
    EXPECT_EQ(chat->verified, 2);
    EXPECT_STREQ(bbs->alias, "DIRBBS");
    EXPECT_FALSE(bbs->flags & NF_POSITION) << "the position came after the service";
    EXPECT_TRUE(chat->flags & NF_POSITION);
    EXPECT_EQ(chat->position.lat, 51 * 6000);
    EXPECT_STREQ(chat->qth, "Hilltop");
    EXPECT_STREQ(self->version, "504p") << "four characters kept";
    EXPECT_EQ(self->dir_flag, 1);
    for (const NetromNode* n : {bbs, chat, self}) {
        ASSERT_TRUE(n->slots[0].flags & SLOT_DIRECT);
        EXPECT_EQ(Bytes(n->slots[0].peer, n->slots[0].peer + 7), addr_of("Q4DIR"));
    }
    AxipPeer* peer = axip_find_peer(addr_of("Q4DIR").data());
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->addr, 0x7F000309u);
    EXPECT_EQ(peer->udp_port, 11111);
    // The same record again updates the peer, it adds none.
    take(record("Q4DIR", "DIR", {tlv(1, {0x2B, 0x68})}, 0x7F00030Au));
    EXPECT_EQ(axip_peer_count(0), 1);
    EXPECT_EQ(axip_find_peer(addr_of("Q4DIR").data())->udp_port, 11112);
}

TEST_F(NrOdn, MalformedRecordsChangeNothing) {
    Bytes good = record("Q4DIR", "DIR", {tlv(1, {0x2B, 0x67}), service("Q4DIR-1", "BBS", 1)});
    struct Case {
        const char* what;
        Bytes body;
    } cases[] = {
        {"13 bytes", Bytes(good.begin(), good.begin() + 13)},
        {"header longer than the body", Bytes{200, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"alias past the end",
         [] {
             Bytes b = record("Q4DIR", "", {});
             b.back() = 40;
             b.push_back('X');
             return b;
         }()},
        {"own record",
         record("Q1NODE", "NODE", {tlv(1, {0x2B, 0x67}), service("Q1NODE-5", "X", 1)})},
        {"service alias past its item",
         record("Q4DIR", "DIR", {tlv(6, cat_call("Q4DIR-1", {30, 'A', 1}))}, 0)},
        {"service item cut short", record("Q4DIR", "DIR", {tlv(6, {0x80, 0x80})}, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int before = node_count();
        take(c.body);
        EXPECT_EQ(node_count(), before);
        EXPECT_EQ(axip_peer_count(0), 0);
    }
    // Fourteen bytes are enough for a record without items.
    take(record("Q4DIR", "", {}));
    EXPECT_EQ(axip_peer_count(0), 0) << "no UDP port: no peer";
}

} // namespace
} // namespace nrtest
