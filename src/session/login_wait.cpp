// Newcomers held at the door. A busy node takes a NAT's round of logins
// (telnet, mail, FTP, MQTT opened at once by the address's users) in one
// pass and starts their sessions before any of their clients could read
// its greeting and leave: the fourth and fifth found the address at its
// three logins not done and were refused, though a moment later the first
// three had gone. Such a newcomer now waits: unread, without a session or
// a record of the pool, asked again every few ticks, until its address
// has room, its client goes, or its time is up and it is refused as it
// would have been at once. Bounded per address and in all: with no room
// to hold it, it is refused at once, so holding never costs anybody more
// than refusing did.
#include "session/login_wait.h"

#include "base/sockaddr.h"
#include "base/timer.h"
#include "base/transport.h"
#include "session/session.h"

namespace {
constexpr int k_held_max = 32;        // held in all
constexpr int k_held_per_addr = 3;    // held from one address: its few logins again
constexpr uint32_t k_wait_ms = 5000;  // the longest one waits
constexpr uint32_t k_retry_ticks = 2; // asked again this often (110 ms)

struct Held {
    int service, kind, handle;
    uint32_t addr;
    uint16_t port;
    uint16_t since; // g_ticks when it came
};
// In the order they came: the first of an address gets in first.
Held s_held[k_held_max];
int s_count;
Timer s_timer;

const StreamOps* ops_of(const Held& h) {
    return h.kind >= 0 && h.kind < SK_COUNT ? g_stream_ops[h.kind] : nullptr;
}

void watch(const Held& h, int on) {
    if (const StreamOps* ops = ops_of(h); ops && ops->status)
        ops->status(h.handle, STATUS_WATCH, &on);
}

// Still the connection that was held: a transport whose record went (the
// own stack's table made room) may give its handle to another.
bool still_ours(const Held& h) {
    const StreamOps* ops = ops_of(h);
    StreamStatus st{};
    st.without_local = true;
    if (!ops || !ops->status || ops->status(h.handle, STATUS_GET, &st) < 0 || !st.remote_len)
        return false;
    return sock_addr_ipv4(st.remote_addr) == h.addr &&
           static_cast<uint16_t>(sock_addr_port(st.remote_addr)) == h.port;
}

// Its client has reset or closed it: nobody would read a greeting.
bool client_gone(const Held& h) {
    const StreamOps* ops = ops_of(h);
    if (ops->status(h.handle, STATUS_FAILED, nullptr) > 0) return true;
    return ops->poll && poll_link_state(ops->poll(h.handle)) == LS_FAR_CLOSED;
}

void drop(int i) {
    for (int j = i + 1; j < s_count; j++)
        s_held[j - 1] = s_held[j];
    s_count--;
}

void retry(void*) {
    for (int i = 0; i < s_count;) {
        Held h = s_held[i];
        if (!still_ours(h)) {
            drop(i);
            continue;
        }
        if (client_gone(h)) {
            drop(i);
            ops_of(h)->close(h.handle);
            continue;
        }
        bool last = timer_ticks_since(h.since) >= ms_to_ticks(k_wait_ms);
        int started = sess_start_waiting(h.service, h.kind, h.handle, last);
        if (started == 0) {
            i++;
            continue;
        }
        // Nothing a session's start does holds or forgets a connection:
        // it is still at i.
        drop(i);
        if (started > 0)
            watch(h, 1);
        else
            ops_of(h)->close(h.handle);
    }
    if (s_count > 0) timer_start(&s_timer);
}
} // namespace

void login_wait_forget(int kind, int handle) {
    for (int i = 0; i < s_count; i++)
        if (s_held[i].kind == kind && s_held[i].handle == handle) {
            drop(i);
            return;
        }
}

bool login_wait_hold(int service, int kind, int handle, uint32_t addr, uint16_t port) {
    if (!addr || s_count == k_held_max || kind < 0 || kind >= SK_COUNT || !g_stream_ops[kind])
        return false;
    int from_addr = 0;
    for (int i = 0; i < s_count; i++)
        from_addr += s_held[i].addr == addr;
    if (from_addr >= k_held_per_addr) return false;
    Held& h = s_held[s_count++];
    h = Held{service, kind, handle, addr, port, g_ticks};
    watch(h, 0);
    if (s_timer.state != TIMER_RUNNING) {
        s_timer.duration = k_retry_ticks;
        s_timer.callback = retry;
        timer_start(&s_timer);
    }
    return true;
}

int login_wait_count() {
    return s_count;
}

void login_wait_clear() {
    timer_stop(&s_timer);
    while (s_count > 0) {
        Held h = s_held[--s_count];
        if (still_ours(h)) ops_of(h)->close(h.handle);
    }
}
