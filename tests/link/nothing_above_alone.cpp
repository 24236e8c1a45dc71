// The link layer with nothing registered above it: this binary links the
// link layer and the layers below only, and wires nothing, so there is no
// receiver for any PID, no session starter and no hook. What arrives is
// counted and dropped, or refused as the link layer refuses on its own;
// nothing crashes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/ax25_addr.h"
#include "base/errtext.h"
#include "base/mem.h"
#include "base/service.h"
#include "base/transport.h"
#include "link/ax25.h"
#include "link/ax25_header.h"
#include "link/ax25_link.h"
#include "link/ax25_pid.h"
#include "link/ax25_tx.h"
#include "link/iface.h"
#include "link/listener.h"
#include "link/port.h"

namespace {

using Bytes = std::vector<uint8_t>;
std::vector<Bytes> g_sent;

int record_send(Interface*, const uint8_t* data, int length) {
    g_sent.emplace_back(data, data + length);
    return 0;
}

Bytes frame(const char* from, const char* to, uint16_t control, uint8_t crpf, const Bytes& info) {
    Ax25Header h{};
    EXPECT_EQ(ax25_addr_from_text(h.source, from), 1);
    EXPECT_EQ(ax25_addr_from_text(h.dest, to), 1);
    h.control = control;
    h.crpf = crpf;
    h.modulo = 8;
    ax25_hdr_set_reserved_bits(&h, 0);
    uint8_t out[AX25_HEADER_MAX + 300];
    int n = ax25_frame_encode(&h, info.data(), static_cast<int>(info.size()), out, sizeof out);
    EXPECT_GT(n, 0);
    return Bytes(out, out + (n > 0 ? n : 0));
}

class NothingAbove : public ::testing::Test {
  protected:
    Interface iface{};
    Port* port = nullptr;
    int32_t live = g_mem.live;

    void SetUp() override {
        iface.number = 1;
        iface.type = IF_LOOPBACK;
        iface.protocol = PR_AX25;
        iface.ops.send = record_send;
        iface.up = 1;
        ASSERT_EQ(l2_init(), 0);
        port = port_alloc(1);
        ASSERT_NE(port, nullptr);
        port->iface = &iface;
        port_set_send_hook(port);
        port->cflags |= PORT_CF_ACCEPT;
        // The node's own call takes links without a session until text
        // arrives; an application's call wants a session at once.
        uint8_t call[AX25_ADDR_LEN];
        ASSERT_EQ(ax25_addr_from_text(call, "Q1NODE-1"), 1);
        ASSERT_EQ(ax25_listen_add(&port->registry, call, LISTEN_CONNECT, SV_AX25, nullptr, 0, 6),
                  0);
        ASSERT_EQ(ax25_addr_from_text(call, "Q1NODE-2"), 1);
        ASSERT_EQ(ax25_listen_add(&port->registry, call, LISTEN_CONNECT, SV_CHAT, nullptr, 0, 6),
                  0);
        g_sent.clear();
        g_ax25_stats = Ax25Stats{};
        g_l2_stats = L2Stats{};
    }
    void TearDown() override {
        l2_deinit();
        ax25_loop_clear();
        port_free(port);
        EXPECT_EQ(g_mem.live, live);
    }
    void input(const Bytes& f) { ax25_input(port, f.data(), static_cast<int>(f.size())); }
    uint16_t sent_control(size_t k) {
        Ax25Header h{};
        EXPECT_GT(ax25_hdr_parse(&h, g_sent.at(k).data(), static_cast<int>(g_sent[k].size()), 0),
                  0);
        return h.control;
    }
};

TEST_F(NothingAbove, NoReceiverIsRegisteredForAnyPid) {
    for (int c = 0; c < AX25_PID_CLASSES; c++)
        for (int slot = 0; slot < AX25_SLOTS; slot++)
            EXPECT_EQ(ax25_pid_find(slot, c), nullptr) << "class " << c << " slot " << slot;
    EXPECT_LT(transport_session_start(SV_AX25, SK_L2, 1), 0);
}

// UI frames of every protocol reach the link layer, which has no link for
// them: each is counted there, nothing is sent and nothing is discarded as
// refused by a protocol.
TEST_F(NothingAbove, UiFramesOfEveryPidAreCountedAndDropped) {
    struct Case {
        const char* to;
        Bytes info;
    } cases[] = {
        {"NODES", {PID_NETROM, 0xFF, 'N', 'O', 'D', 'E'}},
        {"QST", {PID_IP, 0x45, 0x00}},
        {"Q1NODE-1", {PID_ARP, 0x00, 0x03}},
        {"Q9XYZ", {PID_NO_L3, 'h', 'i'}},
        {"Q1NODE-1", {0xC3, 'x'}},
        {"Q1NODE-1", {}},
    };
    for (const Case& c : cases)
        input(frame("Q1ABC", c.to, AX25_CTL_UI, AX25_CR_COMMAND, c.info));
    EXPECT_EQ(g_ax25_stats.ui_heard, 6u);
    EXPECT_EQ(g_l2_stats.frames_no_link, 6u);
    EXPECT_EQ(port->cnt.discarded, 0u);
    EXPECT_TRUE(g_sent.empty());
}

// A caller whose link wants a session at once is refused (DM): there is no
// session starter. A link that waits for its first text is accepted, and
// its I frames, whatever their PID, are counted and dropped while the link
// goes on acknowledging them.
TEST_F(NothingAbove, LinksWithoutSessionsOrProtocols) {
    input(frame("Q1ABC", "Q1NODE-2", AX25_CTL_SABM | AX25_CTL_PF8, AX25_CR_COMMAND | AX25_CRPF_PF,
                {}));
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(sent_control(0), AX25_CTL_DM | AX25_CTL_PF8);
    EXPECT_EQ(g_links, nullptr);
    EXPECT_EQ(g_l2_stats.refused, 1u);

    g_sent.clear();
    input(frame("Q1ABC", "Q1NODE-1", AX25_CTL_SABM | AX25_CTL_PF8, AX25_CR_COMMAND | AX25_CRPF_PF,
                {}));
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(sent_control(0), AX25_CTL_UA | AX25_CTL_PF8);
    Ax25Link* l = g_links;
    ASSERT_NE(l, nullptr);
    const Bytes infos[] = {
        {PID_NO_L3, 'h', 'i'}, {PID_NETROM, 1, 2, 3}, {PID_IP, 0x45}, {0xC3, 'x'}};
    int ns = 0;
    for (const Bytes& info : infos) {
        input(frame("Q1ABC", "Q1NODE-1", ax25_ctrl_i(ns, 0, 0, 8), AX25_CR_COMMAND, info));
        ns++;
    }
    EXPECT_EQ(l->vr, 4);
    EXPECT_EQ(l->cnt.bad_pid, 4u);
    EXPECT_EQ(l->cnt.rx_discarded, 4u);
    EXPECT_EQ(l->rxq, nullptr);
    EXPECT_EQ(l->state & L2_STATE_MASK, L2_CONNECTED);
}

// Packets of a protocol that arrive without AX.25 (Ethernet, SLIP) find
// nobody to take them.
TEST_F(NothingAbove, PacketsWithoutAx25FindNoReceiver) {
    const uint8_t ip[] = {0x45, 0x00, 0x00, 0x14};
    uint8_t from[AX25_ADDR_LEN];
    ASSERT_EQ(ax25_addr_from_text(from, "Q1ABC"), 1);
    EXPECT_FALSE(ax25_pid_packet(PID_IP, port, nullptr, ip, sizeof ip, AX25_RX_TO_NODE));
    EXPECT_FALSE(ax25_pid_packet(PID_NETROM, port, from, ip, sizeof ip, 0));
}

// The host-mode TNCs and modem programs register their interface types and
// protocols from the layer above: without them their words are unknown, as
// any word no row has, and the link layer's own stay as they are.
TEST(NothingAboveIfaces, TypesAndProtocolsRegisteredAboveAreUnknown) {
    for (const char* type : {"agw", "ardop", "vara"})
        EXPECT_EQ(iface_type_lookup(type), 0) << type;
    for (const char* protocol : {"tnc2", "dedhost", "ardop", "vara"})
        EXPECT_EQ(iface_protocol_parse(protocol), -1) << protocol;
    EXPECT_STREQ(iface_type_name(IF_AGW), "16");
    EXPECT_STREQ(iface_protocol_name(PR_DEDHOST), "12");
    EXPECT_FALSE(iface_protocol_allowed(IF_ASYNC, PR_TNC2));
    EXPECT_FALSE(iface_protocol_allowed(IF_VARA, PR_VARA));
    EXPECT_EQ(iface_type_lookup("axudp"), IF_AXUDP);
    EXPECT_EQ(iface_type_lookup("i2c"), IF_I2C);
    EXPECT_TRUE(iface_protocol_allowed(IF_ASYNC, PR_KISS));

    // In a configuration block the type reads as none, and the protocol is
    // refused as an unknown one.
    int32_t live = g_mem.live;
    Interface* i = iface_new(9);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(iface_config_line(i, "PROTOCOL", "tnc2"), -1);
    EXPECT_STREQ(g_error_text, "Invalid protocol");
    EXPECT_EQ(iface_config_line(i, "TYPE", "vara"), 0);
    EXPECT_EQ(iface_config_line(i, "MTU", "256"), 0);
    EXPECT_EQ(iface_config_line(i, "ENDINTERFACE", ""), -1);
    EXPECT_STREQ(g_error_text, "Missing TYPE");
    // Set by number, the type is refused at its start the same way.
    i->type = IF_ARDOP;
    EXPECT_LT(iface_start(i), 0);
    EXPECT_STREQ(g_error_text, "Missing TYPE");
    EXPECT_EQ(i->up, 0);
    iface_free(i);
    EXPECT_EQ(g_mem.live, live);
}

} // namespace
