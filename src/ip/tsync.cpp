// TSYNC: the time from a time server (RFC 868, TCP port 37), asked by a
// cooperative process so that the command returns at once. The answer is
// gathered until its four bytes are in or ten seconds have passed.
#include <cstring>
#include "base/command.h"
#include <new>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "ip/tcp.h"
#include "net/net.h"

namespace {
constexpr const char* k_name = "TIMESYNC";
constexpr uint16_t k_time_port = 37;
constexpr int k_wait_s = 10;
constexpr uint32_t k_1900_to_1970 = 2208988800u;

struct TimeSyncRequest {
    int32_t started;
    uint8_t state; // 1 waiting for the answer
    int handle;    // -1 once closed
    const StreamOps* ops; // the row of the handle's stack
    uint8_t got[4];
    int have;
};

void tsync_free(void* user) {
    TimeSyncRequest* r = static_cast<TimeSyncRequest*>(user);
    if (r->handle >= 0) r->ops->close(r->handle);
    delete r;
}

void finish(TimeSyncRequest* r) {
    if (r->handle >= 0) r->ops->close(r->handle);
    r->handle = -1;
    r->state = 0;
    proc_kill(k_name);
}

void tsync_poll(void* user) {
    TimeSyncRequest* r = static_cast<TimeSyncRequest*>(user);
    if (r->state != 1) {
        proc_kill(k_name);
        return;
    }
    while (r->have < 4) {
        Mbuf* b = r->ops->recv(r->handle);
        if (!b) break;
        int take = b->count < 4 - r->have ? b->count : 4 - r->have;
        std::memcpy(r->got + r->have, b->data, static_cast<size_t>(take));
        r->have += take;
        mbuf_free(b);
    }
    if (r->have == 4) {
        uint32_t since_1900 = static_cast<uint32_t>(r->got[0]) << 24 |
                              static_cast<uint32_t>(r->got[1]) << 16 |
                              static_cast<uint32_t>(r->got[2]) << 8 | r->got[3];
        int64_t unix_time = static_cast<int64_t>(since_1900) - k_1900_to_1970 + 2;
        timer_set_clock(unix_time);
        finish(r);
        return;
    }
    if (static_cast<int32_t>(g_node_time) - r->started > k_wait_s) finish(r);
}
} // namespace

int64_t g_tsync_last = 0;

// The system clock is left alone (setting it needs privileges and would
// disturb the host's other programs): the time is logged and kept.
void timer_set_clock(int64_t unix_time) {
    g_tsync_last = unix_time;
    log_printf(LOG_SYST, LVL_NOTICE, "Time server says %lld", static_cast<long long>(unix_time));
}

int tsync_cmd(CmdCtx&, int argc, char** argv) {
    if (argc < 2) return 0;
    TimeSyncRequest* r = new (std::nothrow) TimeSyncRequest{};
    if (!r) return 0;
    r->handle = -1;
    if (proc_register(k_name, tsync_poll, r, tsync_free) < 0) {
        delete r;
        return 0;
    }
    SockAddr remote{};
    sock_addr_set_ipv4(&remote, ip_aton(argv[1]), k_time_port);
    r->handle = tcp_open_either(remote.b, nullptr, &r->ops);
    if (r->handle < 0) {
        proc_kill(k_name);
        return 0;
    }
    r->started = static_cast<int32_t>(g_node_time);
    r->state = 1;
    return 0;
}
