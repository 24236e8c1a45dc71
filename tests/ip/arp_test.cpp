// Address resolution on an AX.25 port (protocol ax25 on a recording
// interface): requests, replies, learning, the pending queue and the ARP
// command.
#include "support/ip_fixture.h"

#include "base/ax25_addr.h"
#include "link/ax25_header.h"
#include "link/ax25_tx.h"

using namespace iptest;

namespace {
const uint32_t PEER = addr(44, 1, 0, 9), NODE_AX = addr(44, 1, 0, 2);

// An ARP packet of the AX.25 hardware type.
Bytes arp_packet(int opcode, const char* sender, uint32_t sender_ip, const char* target,
                 uint32_t target_ip) {
    ArpPacket p{};
    p.hwtype = ARP_HW_AX25;
    p.prot = 0xCC;
    p.hwlen = 7;
    p.plen = 4;
    p.opcode = static_cast<uint16_t>(opcode);
    ax25_addr_from_text(p.sender_hw, sender);
    if (target) ax25_addr_from_text(p.target_hw, target);
    p.sender_ip = sender_ip;
    p.target_ip = target_ip;
    Mbuf* b = arp_build(&p);
    Bytes out(b->data, b->data + b->count);
    mbuf_free(b);
    return out;
}

// The PID and the payload of a UI frame the port sent.
struct Ui {
    uint8_t pid;
    Bytes info;
    std::string dest;
};
Ui ui_of(const Bytes& frame) {
    Ax25Header h{};
    int at = ax25_hdr_parse(&h, frame.data(), static_cast<int>(frame.size()));
    EXPECT_GT(at, 0);
    char call[AX25_CALL_TEXT_MAX];
    return Ui{frame[static_cast<size_t>(at)], Bytes(frame.begin() + at + 1, frame.end()),
              ax25_addr_to_text(h.dest, call)};
}

class Arp : public IpStack {
  protected:
    void SetUp() override {
        IpStack::SetUp();
        iface[1].protocol = PR_AX25;
        iface[1].type = IF_LOOPBACK;
        port_set_send_hook(port[1]);
        ax25_addr_from_text(port[1]->portcall, "Q1NOD-1");
        port[1]->ipaddress = NODE_AX;
        port[1]->netmask = addr(255, 255, 0, 0);
        ASSERT_EQ(ip_route_add(addr(44, 1, 0, 0), 16, nullptr, 2, 'd', 1, 0, false), 0);
    }
    void TearDown() override {
        ax25_loop_clear();
        IpStack::TearDown();
    }
    int send_to_peer(int n = 1) {
        int rc = 0;
        for (int i = 0; i < n; i++)
            rc = ip_send(NODE_AX, PEER, IP_PROTO_UDP, 0, 0, reinterpret_cast<const uint8_t*>("x"),
                         1, 0, false);
        return rc;
    }
};
} // namespace

TEST_F(Arp, OneRequestThenTheQueueLeavesInOrderOnTheReply) {
    ASSERT_EQ(send_to_peer(3), 0);
    ASSERT_EQ(g_out.size(), 1u); // one request to QST, the datagrams wait
    Ui req = ui_of(g_out[0].data);
    EXPECT_EQ(req.pid, PID_ARP);
    EXPECT_EQ(req.dest, "QST");
    ArpPacket p;
    ASSERT_EQ(arp_parse(&p, req.info.data(), static_cast<int>(req.info.size())), 0);
    EXPECT_EQ(p.opcode, 1);
    EXPECT_EQ(p.target_ip, PEER);
    EXPECT_EQ(p.sender_ip, NODE_AX);
    EXPECT_EQ(arp_find(ARP_HW_AX25, PEER)->queued, 3);
    // The queue is bounded: the 101st waits nowhere.
    EXPECT_EQ(send_to_peer(97), 0);
    EXPECT_EQ(send_to_peer(), ARP_ERR_QUEUE_FULL);
    g_out.clear();
    Bytes reply = arp_packet(2, "Q1PER-3", PEER, "Q1NOD-1", NODE_AX);
    arp_input(port[1], reply.data(), static_cast<int>(reply.size()));
    ASSERT_EQ(g_out.size(), 100u);
    for (const Sent& s : g_out) {
        Ui u = ui_of(s.data);
        EXPECT_EQ(u.pid, PID_IP);
        EXPECT_EQ(u.dest, "Q1PER-3");
    }
    // Once known, datagrams go at once.
    g_out.clear();
    EXPECT_EQ(send_to_peer(), 0);
    EXPECT_EQ(g_out.size(), 1u);
}

TEST_F(Arp, RequestsAreAnsweredForOwnAndPublishedAddressesOnly) {
    Bytes req = arp_packet(1, "Q1PER-3", PEER, nullptr, NODE_AX);
    arp_input(port[1], req.data(), static_cast<int>(req.size()));
    ASSERT_EQ(g_out.size(), 1u);
    Ui u = ui_of(g_out[0].data);
    EXPECT_EQ(u.dest, "Q1PER-3");
    ArpPacket p;
    ASSERT_EQ(arp_parse(&p, u.info.data(), static_cast<int>(u.info.size())), 0);
    EXPECT_EQ(p.opcode, 2);
    char call[AX25_CALL_TEXT_MAX];
    EXPECT_STREQ(ax25_addr_to_text(p.sender_hw, call), "Q1NOD-1");
    EXPECT_EQ(p.sender_ip, NODE_AX);
    // The requester was learned on the way.
    EXPECT_NE(arp_find_resolved(ARP_HW_AX25, PEER), nullptr);
    // Another address: no answer unless published.
    g_out.clear();
    Bytes other = arp_packet(1, "Q1PER-3", PEER, nullptr, addr(44, 1, 0, 77));
    arp_input(port[1], other.data(), static_cast<int>(other.size()));
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(run(arp_cmd, "ARP PUBLISH 44.1.0.77 ax25 Q1PUB"), "Ok\n");
    arp_input(port[1], other.data(), static_cast<int>(other.size()));
    ASSERT_EQ(g_out.size(), 1u);
    Ui pub = ui_of(g_out[0].data);
    ASSERT_EQ(arp_parse(&p, pub.info.data(), static_cast<int>(pub.info.size())), 0);
    EXPECT_STREQ(ax25_addr_to_text(p.sender_hw, call), "Q1PUB");
    // Malformed packets: counted, ignored.
    Bytes seven(7, 0);
    arp_input(port[1], seven.data(), 7);
    Bytes long_hw = req;
    long_hw[4] = 17;
    arp_input(port[1], long_hw.data(), static_cast<int>(long_hw.size()));
    EXPECT_EQ(port[1]->cnt.arp_bad, 2u);
}

TEST_F(Arp, LearningFollowsThePortOrTheDefault) {
    Bytes req = arp_packet(1, "Q1PER-3", PEER, nullptr, addr(44, 1, 0, 77));
    EXPECT_EQ(run(arp_cmd, "ARP LEARN 2 OFF"), "ARP LEARN port 2 is OFF\n");
    arp_input(port[1], req.data(), static_cast<int>(req.size()));
    EXPECT_EQ(arp_find(ARP_HW_AX25, PEER), nullptr);
    // The default does not change a port with its own setting.
    EXPECT_EQ(run(arp_cmd, "ARP LEARN default ON"), "ARP Learn Default = ON\n");
    EXPECT_EQ(run(arp_cmd, "ARP LEARN 2"), "ARP LEARN port 2 is OFF\n");
    EXPECT_EQ(run(arp_cmd, "ARP LEARN 2 ON"), "ARP LEARN port 2 is ON\n");
    arp_input(port[1], req.data(), static_cast<int>(req.size()));
    EXPECT_NE(arp_find(ARP_HW_AX25, PEER), nullptr);
    EXPECT_EQ(run(arp_cmd, "ARP LEARN 9"), "Invalid port\n");
}

TEST_F(Arp, TheCommandAddsListsAndFlushes) {
    EXPECT_EQ(run(arp_cmd, "ARP ADD 44.1.2.3 ax25 Q1ABC-2,Q1DIG"), "Ok\n");
    EXPECT_EQ(run(arp_cmd, "ARP PUBLISH 44.1.2.4 ax25 Q1ABC-2,Q1DIG"), "Error 1 (unspecified)\n");
    EXPECT_EQ(run(arp_cmd, "ARP ADD 44.1.2.5 netrom Q1NRN"), "Ok\n");
    // A learned entry that the sysop adds over becomes permanent.
    Bytes req = arp_packet(1, "Q1PER-3", PEER, nullptr, addr(44, 1, 0, 77));
    arp_input(port[1], req.data(), static_cast<int>(req.size()));
    EXPECT_EQ(run(arp_cmd, "ARP ADD 44.1.0.9 ax25 Q1PER-3"), "Ok\n");
    EXPECT_NE(arp_find(ARP_HW_AX25, PEER)->timer.state, TIMER_RUNNING);
    send_to_peer(); // a pending entry for 44.1.0.10 is made by the next one
    ip_send(NODE_AX, addr(44, 1, 0, 10), IP_PROTO_UDP, 0, 0, reinterpret_cast<const uint8_t*>("x"),
            1, 0, false);
    EXPECT_EQ(run(arp_cmd, "ARP"), "ARP:\n"
                                   "Host             type       Time    Q  Hw Address\n"
                                   "44.1.2.3         AX25          0    0  Q1ABC-2,Q1DIG\n"
                                   "44.1.2.5         Netrom        0    0  Q1NRN\n"
                                   "44.1.0.9         AX25          0    0  Q1PER-3\n"
                                   "44.1.0.10        AX25         29    1  \n"
                                   "(End of list)\n");
    EXPECT_EQ(run(arp_cmd, "ARP FLUSH"), "1 entries deleted\n");
    EXPECT_EQ(run(arp_cmd, "ARP DROP 44.1.2.5 netrom"), "Ok\n");
    EXPECT_EQ(run(arp_cmd, "ARP DROP 44.1.2.5 netrom"), "Error (1)\n");
    // A type word that is none of the names, or a type this node has no
    // entries of, is answered too.
    EXPECT_EQ(run(arp_cmd, "ARP DROP 44.1.2.3 ether"), "Unrecognised or bad argument 'ether'\n");
    EXPECT_EQ(run(arp_cmd, "ARP DROP 44.1.2.3 Ethernet"), "Error (1)\n");
    // A user is refused; a sysop may; private addresses from level 3.
    EXPECT_EQ(run(arp_cmd, "ARP", LEVEL_USER), "Command needs SYSOP status\n");
    EXPECT_EQ(run(arp_cmd, "ARP ADD 10.1.1.1 ax25 Q1PRV"), "Ok\n");
    EXPECT_EQ(run(arp_cmd, "ARP", LEVEL_SYSOP).find("10.1.1.1"), std::string::npos);
    EXPECT_NE(run(arp_cmd, "ARP", LEVEL_TRUSTED).find("10.1.1.1"), std::string::npos);
}
