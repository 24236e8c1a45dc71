// Ports on a fake interface whose send operation records every frame, and
// a frame builder, for the AX.25 transmit and receive tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "node/main.h"
#include "base/mem.h"
#include "base/settings.h"
#include "link/ax25.h"
#include "link/ax25_header.h"
#include "link/ax25_link.h"
#include "link/ax25_tx.h"
#include "link/iface.h"
#include "link/port.h"

namespace ax25test {

using Bytes = std::vector<uint8_t>;

struct Sent {
    int iface; // interface number the frame went to
    Bytes frame;
};
inline std::vector<Sent> g_sent;
inline int g_send_result = 0; // what the fake driver answers

inline int record_send(Interface* i, const uint8_t* data, int length) {
    g_sent.push_back({i->number, Bytes(data, data + length)});
    return g_send_result;
}

inline Bytes text_bytes(const char* text) {
    return Bytes(text, text + std::strlen(text));
}

// Encodes a frame: digis is a comma-separated list or null.
inline Bytes make_frame(const char* from, const char* to, const char* digis, uint16_t control,
                        uint8_t crpf, const Bytes& info = {}, int modulo = 8) {
    Ax25Header h{};
    EXPECT_EQ(ax25_addr_from_text(h.source, from), 1) << from;
    EXPECT_EQ(ax25_addr_from_text(h.dest, to), 1) << to;
    if (digis) h.count = static_cast<int8_t>(ax25_digis_from_text(h.digis, digis));
    h.control = control;
    h.crpf = crpf;
    h.modulo = static_cast<uint8_t>(modulo);
    ax25_hdr_set_reserved_bits(&h, modulo == 128);
    uint8_t out[AX25_HEADER_MAX + AX25_INFO_MAX];
    int n = ax25_frame_encode(&h, info.data(), static_cast<int>(info.size()), out, sizeof out);
    EXPECT_GT(n, 0);
    return Bytes(out, out + (n > 0 ? n : 0));
}

inline Bytes ui_frame(const char* from, const char* to, uint8_t pid, const char* text,
                      const char* digis = nullptr) {
    Bytes info{pid};
    Bytes t = text_bytes(text);
    info.insert(info.end(), t.begin(), t.end());
    return make_frame(from, to, digis, AX25_CTL_UI, AX25_CR_COMMAND, info);
}

// Two fake interfaces (numbers 1 and 2, loopback type, protocol ax25) and the
// ports a test makes on them; globals the AX.25 layer reads are restored.
class Ax25Ports : public ::testing::Test {
  protected:
    Interface iface[2]{};
    std::vector<Port*> ports;
    uint32_t saved_mode = g_mode;
    uint32_t saved_log = g_log_flags;
    int32_t live = g_mem.live;
    Ax25Hooks saved_hooks = g_ax25_hooks;

    void SetUp() override {
        // The frame taps of the host sockets are not under test here.
        g_ax25_hooks = Ax25Hooks{};
        for (int k = 0; k < 2; k++) {
            iface[k].number = static_cast<uint8_t>(k + 1);
            iface[k].type = IF_LOOPBACK;
            iface[k].protocol = PR_AX25;
            iface[k].ops.send = record_send;
            iface[k].up = 1;
        }
        g_sent.clear();
        g_send_result = 0;
        g_ax25_stats = Ax25Stats{};
        g_l2_stats = L2Stats{};
        g_log_flags = 0;
        std::memset(g_nodecall_addr, 0, sizeof g_nodecall_addr);
        ax25_addr_from_text(g_nodecall_addr, "Q1NODE");
    }
    void TearDown() override {
        ax25_loop_clear();
        for (Port* p : ports)
            port_free(p);
        g_mode = saved_mode;
        g_log_flags = saved_log;
        g_ax25_hooks = saved_hooks;
        g_sent.clear();
        EXPECT_EQ(g_mem.live, live);
    }
    // A port on interface k (0 or 1) with the port call registered as the
    // port start does (flags 6).
    Port* add_port(int number, int k = 0, const char* call = "Q1NODE-1") {
        Port* p = port_alloc(number);
        p->iface = &iface[k];
        p->channel = 0;
        port_set_send_hook(p);
        EXPECT_EQ(ax25_addr_from_text(p->portcall, call), 1);
        EXPECT_EQ(ax25_listen_add(&p->registry, p->portcall, LISTEN_CONNECT, 0, nullptr, 0, 6), 0);
        ports.push_back(p);
        return p;
    }
    void drop_port(Port* p) {
        port_free(p);
        std::erase(ports, p);
    }
};

} // namespace ax25test
