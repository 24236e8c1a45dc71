// The host stack's TCP row of the stream operations: its handles (from
// TSOCK_HOST_BASE) are host sockets. Output buffers the session layer hands
// over are queued per handle and written as the socket takes them; input is
// read into buffers on demand.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h> // MSG_PEEK, MSG_MORE

#include "net/hsock.h"
#include "base/runtime.h"
#include "base/mbuf.h"
#include "base/netutil.h"
#include "net/net.h"
#include "platform/platform.h"
#include "base/transport.h"
#include "base/sockaddr.h"

namespace {
struct TsockState {
    Mbuf* queue;      // buffers accepted but not yet written to the socket
    int queued;       // bytes in queue
    bool fin;         // the far end has closed its side: nothing more to read
    bool broken;      // the connection failed or was reset: nothing can be sent
    bool received;    // anything has been received
    // The addresses below are known (a connected socket's never change): the
    // far end's from the accept, each asked for once otherwise.
    bool remote_known, local_known;
    bool waiting_room; // output is held back: the wait wakes when the socket takes more
    bool file_held;    // a file being sent found the socket full
    bool pieces_held;  // shared pieces offered found the socket full
    // Read empty in that pass, after that wait, in that millisecond: not
    // asked again until one of them has moved on.
    bool dry;
    uint16_t dry_pass;
    uint32_t dry_wait, dry_ms;
    // Found holding unread input by a look for the far end's close after
    // that wait: a close cannot be seen before the input is read, so the
    // next look waits for the next wait (a busy pass asks for room many
    // times).
    bool unread;
    uint32_t unread_wait;
    // The far end's address as the status gives it, made once it is known.
    char remote_name[sizeof StreamStatus{}.remote_name];
    uint32_t local_addr, remote_addr;
    uint16_t local_port, remote_port;
    // An upload kept in the kernel: the pipe it passes through (made when
    // first wanted, closed with the handle), its size, and the bytes in it;
    // hold_no once the system could not make the pipe or move input so.
    bool hold_open, hold_no;
    int hold_ends[2];
    int hold_size, held;
};
TsockState s_state[TSOCK_HOST_MAX];

TsockState* state_of(int handle) {
    if (tsock_host_socket(handle) < 0) return nullptr;
    return &s_state[handle - TSOCK_HOST_BASE];
}

// A handle the main loop's wait did not find ready has nothing to read and
// no close or error to report: it costs no system call. Nor does one read
// dry earlier in this pass (what comes meanwhile is read in the next, which
// the wait starts at once). The millisecond keeps a loop that is driven
// without passes or waits (a test's) from never asking again.
bool read_dry_now(const TsockState* t) {
    return t && t->dry && t->dry_pass == g_tick_passes && t->dry_wait == plat_wait_number() &&
           t->dry_ms == plat_tick_ms();
}

bool quiet(int handle) {
    if (read_dry_now(state_of(handle))) return true;
    return !plat_fd_ready(tsock_host_socket(handle));
}

void found_dry(TsockState* t) {
    t->dry = true;
    t->dry_pass = g_tick_passes;
    t->dry_wait = plat_wait_number();
    t->dry_ms = plat_tick_ms();
}

bool would_block(int rc) {
    return rc == -WSA_EWOULDBLOCK || rc == -WSA_EINPROGRESS || rc == -WSA_ENOBUFS;
}

// Writes as much of the queue as the socket takes.
void drain_queue(int handle, TsockState* t) {
    while (t->queue && !t->broken) {
        Mbuf* b = t->queue;
        if (b->count <= 0) {
            mbuf_free(static_cast<Mbuf*>(list_pop(&t->queue)));
            continue;
        }
        // Buffers queued behind this one join it in the same segments; the
        // last goes out at once (the socket does not wait for ACKs).
        int n = tsock_host_send(handle, b->data, b->count, b->next ? MSG_MORE : 0);
        if (n < 0) {
            if (!would_block(n)) t->broken = true;
            return;
        }
        b->data += n;
        b->count -= n;
        t->queued -= n;
        if (b->count > 0) return; // the socket is full
    }
}

// While some output is held back the main loop's wait also wakes when the
// socket has room again.
void drain(int handle, TsockState* t) {
    drain_queue(handle, t);
    bool held = (t->queue || t->file_held || t->pieces_held) && !t->broken;
    if (held != t->waiting_room) {
        t->waiting_room = held;
        plat_watch_fd_output(tsock_host_socket(handle), held);
    }
}

// A connection still being made: completed, failed or pending.
void check_connect(int handle, TsockState* t) {
    int rc = hsock_connect_result(tsock_host_socket(handle));
    if (rc < 0)
        t->broken = true;
    else if (rc > 0)
        tsock_host_set_state(handle, 2);
}

// Peeks whether the far end has closed: only once no data is left to read.
// A far end that only closed its sending side can still be written to.
void check_closed(int handle, TsockState* t) {
    if (quiet(handle)) return;
    if (t->unread && t->unread_wait == plat_wait_number()) return;
    char c;
    int n = tsock_host_recv(handle, &c, 1, MSG_PEEK);
    if (n > 0) {
        t->unread = true;
        t->unread_wait = plat_wait_number();
    }
    if (would_block(n)) found_dry(t);
    if (n == 0) t->fin = true;
    if (n < 0 && !would_block(n) && n != -WSA_ENOTCONN) t->fin = t->broken = true;
}

// Reads and drops what is still unread, so that closing the socket ends the
// connection with a FIN after the last output rather than with a reset that
// could destroy it. A socket read empty just now (this pass, this wait, this
// millisecond) has nothing to drop: asking again would only hear EAGAIN.
void discard_input(int handle, const TsockState* t) {
    if (read_dry_now(t)) return;
    char junk[512];
    for (int i = 0; i < 128; i++)
        if (tsock_host_recv(handle, junk, sizeof junk, 0) <= 0) break;
}

// The session layer asks for these on every new output buffer: a connected
// socket's addresses are asked for once, when first wanted, and kept with
// the handle. Until the connection is made they are asked afresh each time.
bool sock_addrs(int handle, uint32_t* addr, uint16_t* port, bool remote) {
    int sock = tsock_host_socket(handle);
    if (sock < 0) return false;
    TsockState* t = &s_state[handle - TSOCK_HOST_BASE];
    bool& known = remote ? t->remote_known : t->local_known;
    uint32_t& a = remote ? t->remote_addr : t->local_addr;
    uint16_t& p = remote ? t->remote_port : t->local_port;
    if (!known) {
        if (!hsock_address(sock, remote, addr, port)) return false;
        if (tsock_host_state(handle) != 2) return true;
        a = *addr;
        p = *port;
        known = true;
    }
    *addr = a;
    *port = p;
    return true;
}
} // namespace

void tsock_host_note_peer(int handle, uint32_t addr, uint16_t port) {
    TsockState* t = state_of(handle);
    if (!t) return;
    t->remote_addr = addr;
    t->remote_port = port;
    t->remote_known = true;
    t->remote_name[0] = 0;
}

void tsock_host_forget(int handle) {
    int i = handle - TSOCK_HOST_BASE;
    if (i < 0 || i >= TSOCK_HOST_MAX) return;
    mbuf_free_chain(&s_state[i].queue);
    if (s_state[i].hold_open) {
        hsock_hold_close(s_state[i].hold_ends);
    }
    s_state[i] = TsockState{};
}

int tsock_open(Out*, int, const void* addr, const void* local, int) {
    const uint8_t* a = static_cast<const uint8_t*>(addr);
    if (!a || (a[0] != SA_IPV4 && a[0] != SA_IPV4_ALT)) return -1;
    const uint8_t* l = static_cast<const uint8_t*>(local);
    uint16_t port = static_cast<uint16_t>(sock_addr_port(a));
    // Port 0: listen for the one connection the far address will make.
    int handle = port == 0 ? tsock_host_listen(l && l[0] == SA_IPV4 ? sock_addr_ipv4(l) : 0,
                                               sock_addr_ipv4(a))
                           : tsock_host_open(sock_addr_ipv4(a), port);
    if (handle >= 0) tsock_host_forget(handle);
    return handle;
}

int tsock_close(int handle) {
    TsockState* t = state_of(handle);
    if (!t) return -1;
    drain(handle, t); // a last try for what is still queued
    discard_input(handle, t);
    // The close alone ends the connection in order: what the socket still
    // holds is sent, then the FIN (no linger is set). A shutdown first would
    // only matter if another process shared the socket, and none does: host
    // sockets are close-on-exec and never duplicated.
    return tsock_host_close(handle);
}

namespace {
// Whether a read may find anything: the connection is up and not read dry.
bool may_read(int handle, TsockState* t) {
    return !t->fin && !t->broken && tsock_host_state(handle) == 2 && !quiet(handle);
}

// What one read of up to size bytes returned, noted: the bytes, or 0.
int note_read(TsockState* t, int n, int size) {
    if (n <= 0) {
        if (would_block(n)) found_dry(t);
        if (n == 0) t->fin = true;
        if (n < 0 && !would_block(n)) t->fin = t->broken = true;
        return 0;
    }
    // Less than asked for: the socket is empty for now.
    if (n < size) found_dry(t);
    t->received = true;
    return n;
}

// One read of what is waiting: the bytes, or 0.
int read_some(int handle, TsockState* t, void* buffer, int size) {
    if (!may_read(handle, t)) return 0;
    return note_read(t, tsock_host_recv(handle, buffer, size, 0), size);
}
} // namespace

Mbuf* tsock_recv(int handle) {
    TsockState* t = state_of(handle);
    if (!t) return nullptr;
    // One read of what is waiting, kept in a buffer of its own size: a
    // keystroke costs a few bytes, a bulk transfer few calls.
    static uint8_t block[TSOCK_HOST_READ_MAX];
    int n = read_some(handle, t, block, sizeof block);
    if (n <= 0) return nullptr;
    Mbuf* b = mbuf_from_data(block, n);
    if (!b) {
        // Bytes read but not kept: the connection cannot go on whole.
        t->fin = t->broken = true;
        return nullptr;
    }
    return b;
}

int tsock_recv_into(int handle, void* buffer, int size) {
    TsockState* t = state_of(handle);
    if (!t) return TSOCK_DIRECT_NO;
    return size > 0 ? read_some(handle, t, buffer, size) : 0;
}

int tsock_recv_hold(int handle, int size) {
    TsockState* t = state_of(handle);
    if (!t || t->hold_no) return TSOCK_DIRECT_NO;
    if (t->hold_open && t->held > 0) {
        // Held and never written: the pipe goes with them.
        hsock_hold_close(t->hold_ends);
        t->hold_open = false;
    }
    t->held = 0;
    if (!t->hold_open) {
        int size_or_error = hsock_hold_pipe(t->hold_ends);
        if (size_or_error <= 0) {
            t->hold_no = true;
            return TSOCK_DIRECT_NO;
        }
        t->hold_open = true;
        t->hold_size = size_or_error;
    }
    if (size > t->hold_size) size = t->hold_size;
    if (size <= 0 || !may_read(handle, t)) return 0;
    int n = tsock_host_splice_in(handle, t->hold_ends[1], size);
    if (n == HSOCK_NO_SPLICE) {
        t->hold_no = true;
        return TSOCK_DIRECT_NO;
    }
    t->held = note_read(t, n, size);
    return t->held;
}

bool tsock_held_to_file(int handle, int fd) {
    TsockState* t = state_of(handle);
    if (!t || !t->hold_open) return false;
    int n = t->held;
    t->held = 0;
    return hsock_splice_out(t->hold_ends[0], fd, n);
}

int tsock_send_file(int handle, int fd, int64_t* offset, int length) {
    TsockState* t = state_of(handle);
    if (!t) return TSOCK_DIRECT_NO;
    if (t->broken) return -1;
    int n = TSOCK_NO_ROOM;
    t->file_held = false;
    // What was handed over before goes first.
    if (tsock_host_state(handle) == 2) drain_queue(handle, t);
    if (tsock_host_state(handle) == 2 && !t->queue && !t->broken) {
        int rc = tsock_host_sendfile(handle, fd, offset, length);
        if (rc == HSOCK_NO_SENDFILE) return TSOCK_DIRECT_NO;
        if (rc == HSOCK_FILE_ERROR) return TSOCK_FILE_FAILED;
        if (rc >= 0)
            n = rc;
        else if (!would_block(rc))
            t->broken = true;
    }
    // Short of what was asked: the socket is full (or the file ends, and
    // the next call says so).
    t->file_held = n == TSOCK_NO_ROOM || (n > 0 && n < length);
    drain(handle, t);
    return t->broken ? -1 : n;
}

int tsock_send_pieces(int handle, const HsockPiece* pieces, int count) {
    TsockState* t = state_of(handle);
    if (!t) return TSOCK_DIRECT_NO;
    if (t->broken) return -1;
    if (tsock_host_state(handle) != 2 || count <= 0) return 0;
    int bytes = 0;
    for (int k = 0; k < count; k++)
        bytes += pieces[k].length;
    int n = 0;
    // What was handed over before goes first.
    drain_queue(handle, t);
    if (!t->queue && !t->broken) {
        n = tsock_host_sendv(handle, pieces, count, 0);
        if (n < 0) {
            if (!would_block(n)) t->broken = true;
            n = 0;
        }
    }
    t->pieces_held = n < bytes;
    drain(handle, t);
    return t->broken ? -1 : n;
}

int tsock_send(Mbuf* b, int handle) {
    TsockState* t = state_of(handle);
    if (!b || !t || t->broken || t->queued >= TSOCK_HOST_QUEUE_MAX) return -1;
    t->queued += b->count;
    list_append(&t->queue, b);
    if (tsock_host_state(handle) == 2) drain(handle, t);
    return 0;
}

namespace {
// The poll word; look_for_close: also ask the socket whether the far end
// has closed (otherwise what earlier reads and looks found is reported).
int poll_word(int handle, TsockState* t, bool look_for_close) {
    int state = tsock_host_state(handle);
    if (state == 3) tsock_host_accept_peer(handle);
    if (state == 1 && !t->broken) check_connect(handle, t);
    state = tsock_host_state(handle);
    if (state == 2 && !t->broken) {
        // Shared pieces held for room are offered again by their owner.
        t->pieces_held = false;
        drain(handle, t);
        if (!t->fin && look_for_close) check_closed(handle, t);
    }
    int low = 0;
    if (t->queued < TSOCK_HOST_QUEUE_MAX && !t->broken) low |= SP_ROOM;
    if (!t->queue || t->broken) low |= SP_IDLE;
    if (!t->received) low |= SP_TCP_NOTHING_RECEIVED;
    if (t->broken) low |= SP_GONE;
    int ls = t->fin || t->broken ? LS_FAR_CLOSED : state == 2 ? LS_CONNECTED : LS_CONNECTING;
    return make_poll_word(ls, low);
}
} // namespace

int tsock_poll(int handle) {
    TsockState* t = state_of(handle);
    return t ? poll_word(handle, t, true) : 0;
}

int tsock_status(int handle, int code, void* data) {
    if (code == STATUS_FAILED) return tsock_failed(handle) ? 1 : 0;
    TsockState* t = state_of(handle);
    if (!t) return -1;
    // A connect that failed leaves the socket connecting for good.
    if (code == STATUS_NEVER_MADE) return t->broken && tsock_host_state(handle) == 1 ? 1 : 0;
    if (code == STATUS_REMOTE_IP || code == STATUS_LOCAL_IP) {
        StreamIpv4* ip = static_cast<StreamIpv4*>(data);
        return sock_addrs(handle, &ip->addr, &ip->port, code == STATUS_REMOTE_IP) ? 0 : -1;
    }
    if (code == STATUS_WATCH) {
        // The wait's readiness is the socket's level: one nobody reads
        // that holds input (or its close) would wake every wait.
        int fd = tsock_host_socket(handle);
        if (fd < 0 || !data) return -1;
        if (*static_cast<const int*>(data))
            plat_watch_socket_tag(fd, static_cast<uint32_t>(handle));
        else
            plat_unwatch_fd(fd);
        return 0;
    }
    if (code != STATUS_GET) return 0;
    // A status is asked for the addresses and the room (a new session asks
    // before its first pass): the far end's close is looked for by the poll
    // of the session's pass, which follows, not here as well.
    int word = poll_word(handle, t, false);
    if (!data) return poll_link_state(word);
    StreamStatus* st = static_cast<StreamStatus*>(data);
    bool without_local = st->without_local;
    *st = StreamStatus{};
    st->kind = SK_TCP;
    st->port = -1; // no radio port carries it
    st->packet_length = TSOCK_HOST_PACLEN;
    st->flags = static_cast<uint32_t>(word & (SS_ROOM | SS_IDLE));
    uint32_t addr = 0;
    uint16_t port = 0;
    SockAddr sa{};
    if (sock_addrs(handle, &addr, &port, true)) {
        // Asked for with every new output buffer: a known far end's text
        // is made once.
        char* name = t->remote_known ? t->remote_name : st->remote_name;
        if (!t->remote_known || !name[0])
            snprintf(name, sizeof t->remote_name, "%s:%u", net_ntoa(addr),
                     static_cast<unsigned>(port));
        if (name != st->remote_name) memcpy(st->remote_name, name, sizeof st->remote_name);
        st->remote_len = static_cast<uint8_t>(sock_addr_set_ipv4(&sa, addr, port));
        memcpy(st->remote_addr, sa.b, st->remote_len);
    }
    if (!without_local && sock_addrs(handle, &addr, &port, false)) {
        st->local_len = static_cast<uint8_t>(sock_addr_set_ipv4(&sa, addr, port));
        memcpy(st->local_addr, sa.b, st->local_len);
    }
    return poll_link_state(word);
}

bool tsock_failed(int handle) {
    TsockState* t = state_of(handle);
    return !t || t->broken;
}

uint32_t tsock_remote_addr(int handle) {
    uint32_t addr = 0;
    uint16_t port = 0;
    return sock_addrs(handle, &addr, &port, true) ? addr : 0;
}

uint32_t tsock_local_addr(int handle) {
    uint32_t addr = 0;
    uint16_t port = 0;
    return sock_addrs(handle, &addr, &port, false) ? addr : 0;
}

int tsock_listen(const void* addr, int value) {
    const uint8_t* a = static_cast<const uint8_t*>(addr);
    if (!a || a[0] != SA_IPV4) return -1;
    return hsock_listen_service(static_cast<uint16_t>(sock_addr_port(a)), value);
}

int tsock_unlisten(const void* addr, int) {
    const uint8_t* a = static_cast<const uint8_t*>(addr);
    if (!a || a[0] != SA_IPV4) return -1;
    return hsock_unlisten(static_cast<uint16_t>(sock_addr_port(a)));
}

const StreamOps g_tsock_ops = {tsock_open, tsock_close, tsock_recv,
                               tsock_send, tsock_poll,  tsock_status};
