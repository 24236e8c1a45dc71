// Shared by the in-process digipeater and monitor benchmarks: a clock, a
// radio port on a fake interface whose send only counts, frame building,
// and a NetMon collector socket owned by the benchmark.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/hsock.h"
#include "base/settings.h"
#include "digi_peer.h"
#include "link/ax25.h"
#include "link/ax25_header.h"
#include "link/ax25_tx.h"
#include "link/heard.h"
#include "link/iface.h"
#include "link/listener.h"
#include "link/port.h"

namespace digibench {

using digipeer::now_ns;

inline long g_frames_sent;
inline int count_send(Interface*, const uint8_t*, int) {
    g_frames_sent++;
    return 0;
}

// Port 1 with call Q1QRN (one of the node's own calls, so frames via it are
// digipeated) on an interface that only counts what it is asked to send.
struct BenchPort {
    Interface iface{};
    Port* port = nullptr;

    BenchPort() {
        iface.number = 1;
        iface.type = IF_LOOPBACK;
        iface.protocol = PR_AX25;
        iface.ops.send = count_send;
        iface.up = 1;
        iface.chan_port[0] = 1;
        port = port_alloc(1);
        port->iface = &iface;
        port_set_send_hook(port);
        ax25_addr_from_text(port->portcall, "Q1QRN");
        ax25_listen_add(&port->registry, port->portcall, LISTEN_CONNECT, 0, nullptr, 0,
                        LISTEN_OWN_CALL | 2);
        mh_port_resize(port, 15);
    }
    ~BenchPort() { port_free(port); }
    BenchPort(const BenchPort&) = delete;
    BenchPort& operator=(const BenchPort&) = delete;

    // What the interface driver does with a frame it received.
    void receive(const std::vector<uint8_t>& f) {
        ax25_iface_rx_frame(&iface, f.data(), static_cast<int>(f.size()));
    }
};

// A frame; info_len bytes of information behind the PID (none for S and U
// frames: pass 0), the first eight of them `stamp` so that UI frames are
// not taken for duplicates.
inline std::vector<uint8_t> make_frame(const char* from, const char* to, const char* digis,
                                       uint16_t control, int info_len, uint64_t stamp) {
    Ax25Header h{};
    ax25_addr_from_text(h.source, from);
    ax25_addr_from_text(h.dest, to);
    if (digis) h.count = static_cast<int8_t>(ax25_digis_from_text(h.digis, digis));
    h.control = control;
    h.crpf = AX25_CR_COMMAND;
    h.modulo = 8;
    ax25_hdr_set_reserved_bits(&h, 0);
    int len = info_len > 0 ? info_len + 1 : 0;
    std::vector<uint8_t> info(static_cast<size_t>(len), 'x');
    if (len > 0) info[0] = 0xF0;
    if (len > 9) std::memcpy(info.data() + 1, &stamp, sizeof stamp);
    std::vector<uint8_t> out(static_cast<size_t>(AX25_HEADER_MAX + len));
    int n = ax25_frame_encode(&h, info.data(), len, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Rewrites the stamp of a frame made by make_frame (its last info bytes
// are the stamp's place when info_len was more than 8).
inline void restamp(std::vector<uint8_t>& f, int info_len, uint64_t stamp) {
    std::memcpy(f.data() + f.size() - static_cast<size_t>(info_len), &stamp, sizeof stamp);
}

// A loopback UDP socket standing in for the NetMon collector; the node's
// NetMon settings point at it while it lives, with the node's own sending
// socket opened as at start-up. Without the collector NetMon is off.
struct Collector {
    int sock = -1;
    uint16_t saved_port = g_netmon_port;
    int saved_socket = g_netmon_socket;

    explicit Collector(bool on) {
        g_netmon_port = 0;
        if (!on) return;
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 ||
            getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) < 0)
            return;
        std::snprintf(g_netmon_addr, sizeof g_netmon_addr, "127.0.0.1");
        g_netmon_port = ntohs(sa.sin_port);
        g_netmon_socket = hsock_udp_open(0, 0);
    }
    ~Collector() {
        if (sock >= 0) {
            close(sock);
            hsock_close(g_netmon_socket);
        }
        g_netmon_port = saved_port;
        g_netmon_socket = saved_socket;
    }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Datagrams waiting (and the bytes), read and discarded.
    int drain(long* bytes) {
        char buf[4096];
        int n = 0;
        ssize_t got;
        while (sock >= 0 && (got = recv(sock, buf, sizeof buf, MSG_DONTWAIT)) >= 0) {
            n++;
            if (bytes) *bytes += got;
        }
        return n;
    }
};

} // namespace digibench
