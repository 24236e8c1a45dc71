// AGWPE frames from both sides of the protocol. The node's AGWPE server
// reads a host program's byte stream (a session of the AGWPORT service on
// a scripted TCP transport, from a loopback address that needs no login or
// from a public one that must send "P" first) and acts on every frame
// kind: queries, registrations, UI and raw frames, links and monitoring.
// The agw interface reads a packet engine's byte stream (a socket pair
// standing in for the engine's TCP connection) and hands its "K" frames to
// the port of their channel. Both keep within the 3000-byte data limit: a
// header announcing more ends the connection.
//
// Input: [bit 0: the agw interface's engine, else the AGWPE server;
//         bit 1: the server's client comes from a public address]
//        records [length] bytes..., each one read of the stream
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "base/settings.h"
#include "tnc/agw_internal.h"
#include "link/iface.h"
#include "session/agw_server.h"
#include "session/session.h"
#include "support.h"
#include "support/fake_stream.h"

namespace {
FakeTransport* s_tcp;
Interface* s_agw;

// Two ports on an agw interface (engine ports 0 and 1): the server's port
// positions 0 and 1, and the client's channels A and B.
const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE agw\nINTNUM 8000\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID engine A\nINTERFACENUM 1\nCHANNEL A\nMHEARD Y\nRFBAUDS 9600\nENDPORT\n"
              "PORT 2\nID engine B\nINTERFACENUM 1\nCHANNEL B\nENDPORT\n";

void drain(int fd) {
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// Writes all of it to the engine's end, draining what the node sent so that
// neither side's buffer fills.
bool write_all(int fd, int node_fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w < 0) {
            if (errno != EAGAIN) return false;
            drain(fd);
            if (node_fd < 0) return false;
            continue;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void engine_side(fuzz::Input& in) {
    AgwIface* a = agw_record(s_agw);
    int pair[2];
    if (!a || socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) std::abort();
    a->sock = pair[0];
    a->state = AGWC_CONNECTED;
    a->rxlen = 0;
    a->outlen = 0;
    while (!in.empty() && a->sock >= 0) {
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        if (!len) continue;
        if (!write_all(pair[1], a->sock, bytes, len)) break;
        // One read per poll, as the main loop does; a piece bigger than the
        // socket hands over at once is read over several polls.
        for (int k = 0; k < 4 && a->sock >= 0; k++)
            s_agw->ops.rx_poll(s_agw);
        if (a->rxlen < 0 || a->rxlen > static_cast<int>(sizeof a->rx)) std::abort();
        drain(pair[1]);
    }
    // A header over the limit closed the connection; otherwise close it here.
    if (a->sock >= 0) {
        close(a->sock);
        a->sock = -1;
    }
    a->state = AGWC_UNCONNECTED;
    close(pair[1]);
}

void server_side(fuzz::Input& in, bool public_client) {
    for (FakeConn& c : FakeTransport::conns)
        c = FakeConn{};
    int h = FakeTransport::add(public_client ? "192.0.2.2:1000" : "127.0.0.1:1000");
    FakeTransport::conns[h].remote_ip = public_client ? 0xC0000202u : 0x7F000001u;
    Session* s = sess_create(SV_AGWH, SK_TCP, h);
    if (!s) std::abort();
    AgwClient* c = static_cast<AgwClient*>(s->app_data);
    if (!c || (c->logged_in != 0) == public_client) std::abort();
    while (!in.empty()) {
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        FakeTransport::conns[h].input.emplace_back(reinterpret_cast<const char*>(bytes), len);
        sess_poll_all();
        // The server ended the client (its record is gone) or the session.
        if (sess_find(s->number) != s || s->app_data != c) break;
        if (c->phase > 1 || c->head_len >= AGW_HEADER_LEN ||
            (c->phase == 1 && c->data_pos >= c->hdr.data_len))
            std::abort();
        FakeTransport::conns[h].sent.clear();
    }
    if (sess_find(s->number) == s) sess_close(s);
    for (int k = 0; k < 3; k++)
        sess_poll_all();
    // The client's record went with its session, and with it its callsigns.
    if (g_agw_clients) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    s_tcp = new FakeTransport(SK_TCP);
    g_cfg.max_sessions = 8;
    g_cfg.sess_limit = 32767;
    if (sess_pool_init() != 0) std::abort();
    s_agw = iface_find(1);
    if (!agw_record(s_agw)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::InScratchDir here;
    fuzz::reset_ax25();
    uint8_t mode = in.u8();
    if (mode & 1)
        engine_side(in);
    else
        server_side(in, (mode & 2) != 0);
    return 0;
}
