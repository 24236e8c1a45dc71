// The HF modem drivers reading their modem program: VARA's command lines
// (CR-ended, with the link events they carry) and its data connection (the
// user's bytes, or NET/ROM frames in SLIP on a port with L3PEER), and
// ARDOP's command lines and length-prefixed data records. Socket pairs
// stand in for the modem's two TCP connections; a user attached through the
// TNC stream kind types modem commands and reads what the modem sends, and
// an incoming call without a user asks for a session of its own (refused
// or accepted by the input). Nothing is left for the next input: the driver
// is disconnected and reset at the end of each.
//
// Input: [bits 0..1: 0 VARA, 1 VARA with L3PEER, 2 ARDOP; bit 2: a user is
//         attached first; bit 3: sessions for callers are refused]
//        records [kind: 0 command connection, 1 data connection, 2 the
//        user types, 3 the user reads, 4 the user leaves or comes back]
//        [length] bytes...
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <sys/socket.h>
#include <unistd.h>

#include "base/transport.h"
#include "base/mbuf.h"
#include "base/timer.h"
#include "tnc/ardop.h"
#include "link/iface.h"
#include "tnc/modem_tnc.h"
#include "support.h"

namespace {

const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE vara\nINTNUM 8300\nMTU 256\nCONFIG MYCALL Q1NOD\nENDINTERFACE\n"
              "INTERFACE 2\nTYPE vara\nINTNUM 8310\nMTU 256\nENDINTERFACE\n"
              "INTERFACE 3\nTYPE ardop\nINTNUM 8515\nMTU 256\nCONFIG INITIALIZE\nENDINTERFACE\n"
              "PORT 1\nID vara\nINTERFACENUM 1\nENDPORT\n"
              "PORT 2\nID vara layer 3\nINTERFACENUM 2\nL3PEER Q1PER\nENDPORT\n"
              "PORT 3\nID ardop\nINTERFACENUM 3\nENDPORT\n";

bool s_refuse_callers;
int s_caller = -1; // the handle of a caller's session

int session_start(int, int, int handle) {
    if (s_refuse_callers) return -1;
    s_caller = handle;
    return 0;
}

void drain(int fd) {
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// A connection's two ends: the driver's and the modem's.
struct Pair {
    int node = -1, modem = -1;
    Pair() {
        int fd[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd) != 0) std::abort();
        node = fd[0];
        modem = fd[1];
    }
    ~Pair() { close(modem); }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
};

// The stream operations of the user's transport kind.
struct UserOps {
    int (*open)(Out* os, int port, const void* dest, const void* own, int flag);
    int (*close)(int handle);
    Mbuf* (*get)(int handle);
    int (*put)(Mbuf* b, int handle);
};
constexpr UserOps k_vara_user = {vara_stream_open, vara_stream_close, vara_stream_get,
                                 vara_stream_put};
constexpr UserOps k_ardop_user = {ardop_stream_open, ardop_stream_close, ardop_stream_get,
                                  ardop_stream_put};

// One input against one driver: the records in order, polling the driver
// after each (`poll` reads and sends), `bounds` checks its buffers.
void run(fuzz::Input& in, Interface* iface, int port, const UserOps& ops, const int* ctrl_sock,
         const Pair& ctrl, const Pair& data, bool user_first, void (*bounds)(Interface*)) {
    int user = user_first ? ops.open(nullptr, port, nullptr, "Q1OPR", 0) : -1;
    while (!in.empty() && *ctrl_sock >= 0) {
        uint8_t kind = in.u8() % 5;
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        switch (kind) {
        case 0:
        case 1:
            send(kind == 0 ? ctrl.modem : data.modem, bytes, len, MSG_DONTWAIT | MSG_NOSIGNAL);
            break;
        case 2:
            if (user >= 0) {
                Mbuf* b = mbuf_from_data(bytes, static_cast<int>(len));
                if (b && ops.put(b, user) < 0) mbuf_free(b);
            }
            break;
        case 3:
            for (int h : {user, s_caller})
                while (Mbuf* b = h >= 0 ? ops.get(h) : nullptr)
                    mbuf_free(b);
            break;
        default:
            if (user >= 0) {
                ops.close(user);
                user = -1;
            } else {
                user = ops.open(nullptr, port, len ? nullptr : "Q1ABC", "Q1OPR", 0);
            }
            break;
        }
        iface->ops.rx_poll(iface);
        if (iface->ops.tx_poll) iface->ops.tx_poll(iface);
        bounds(iface);
        drain(ctrl.modem);
        drain(data.modem);
    }
    if (user >= 0) ops.close(user);
    if (s_caller >= 0) ops.close(s_caller);
}

void vara_bounds(Interface* iface) {
    const ModemTnc* m = vara_record(iface);
    if (m->ctrl.fill < 0 || m->ctrl.fill > MODEM_RX_SIZE || m->cmd_len < 0 ||
        m->cmd_len > MODEM_CMD_LINE_MAX || m->slip_len < 0 || m->slip_len > MODEM_SLIP_MAX ||
        m->rxq_bytes < 0 || m->rxq_bytes > MODEM_USER_QUEUE_MAX + MODEM_RX_SIZE ||
        m->ctrl.sendq_count > MODEM_CTRL_QUEUE_MAX)
        std::abort();
}

void ardop_bounds(Interface* iface) {
    const ArdopTnc* a = ardop_record(iface);
    if (a->ctrl.fill < 0 || a->ctrl.fill > ARDOP_RX_SIZE || a->data.fill < 0 ||
        a->data.fill > ARDOP_RX_SIZE || a->cmd_len < 0 || a->cmd_len > ARDOP_CMD_LINE_MAX ||
        a->rxq_bytes < 0 || a->rxq_bytes > ARDOP_USER_QUEUE_MAX + ARDOP_RX_SIZE)
        std::abort();
}

void vara_input(fuzz::Input& in, int number, bool user_first) {
    Interface* iface = iface_find(number);
    ModemTnc* m = vara_record(iface);
    Pair ctrl, data;
    m->ctrl.sock = ctrl.node;
    m->data.sock = data.node;
    m->ctrl.state = m->data.state = MC_ESTABLISHED;
    m->last_rx = g_uptime_seconds;
    run(in, iface, number, k_vara_user, &m->ctrl.sock, ctrl, data, user_first, vara_bounds);
    // Closes both connections the driver still holds and resets the link.
    vara_disconnect(m);
    m->tries = 0;
    if (m->in_use || m->rxq || m->rxq_bytes || m->link_state != ML_IDLE) std::abort();
}

void ardop_input(fuzz::Input& in, bool user_first) {
    Interface* iface = iface_find(3);
    ArdopTnc* a = ardop_record(iface);
    Pair ctrl, data;
    a->ctrl.sock = ctrl.node;
    a->data.sock = data.node;
    a->ctrl.state = a->data.state = AC_ESTABLISHED;
    a->ctrl.fill = a->data.fill = 0;
    run(in, iface, 3, k_ardop_user, &a->ctrl.sock, ctrl, data, user_first, ardop_bounds);
    ardop_disconnect(a);
    ardop_clear_queues(a);
    a->in_use = 0;
    a->attempts = 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    transport_session_start_set(session_start);
    if (!vara_record(iface_find(1)) || !vara_record(iface_find(2)) || !ardop_record(iface_find(3)))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::reset_ax25();
    uint8_t mode = in.u8();
    s_refuse_callers = (mode & 8) != 0;
    s_caller = -1;
    switch (mode & 3) {
    case 0:
        vara_input(in, 1, (mode & 4) != 0);
        break;
    case 1:
        vara_input(in, 2, (mode & 4) != 0);
        break;
    default:
        ardop_input(in, (mode & 4) != 0);
        break;
    }
    return 0;
}
