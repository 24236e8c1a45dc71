// The L2 stream: the six transport operations through which sessions and
// host programs read and write an AX.25 link. The handle is the link id, so
// a stream whose link has gone finds nothing and reports itself closed.
#include <cstring>

#include "base/mbuf.h"
#include "link/ax25_link.h"
#include "link/ax25_pid.h"
#include "link/port.h"
#include "base/transport.h"

// Longest I field l2_queue_data takes from a link that may not segment.
constexpr int PIECE_MAX = 256;

int l2_stream_connect(Out*, int port_number, const void* dest, const void* source, int flag) {
    (void)flag;
    Port* port = port_find(port_number);
    if (!port) return -12;
    Ax25Header block;
    if (!dest || !source ||
        l2_hdr_from_sockaddr(&block, static_cast<const Ax25SockAddr*>(dest),
                             static_cast<const Ax25SockAddr*>(source)) < 0)
        return -1;
    if (l2_find_link_hdr(port_number, &block)) return -9;
    Ax25Link* link = l2_link_new(port, &block, 1);
    if (!link) return -1;
    l2_connect_start(link);
    return link->id;
}

int l2_stream_release(int id) {
    Ax25Link* link = l2_link_by_id(id);
    if (!link) return -1;
    l2_disconnect(link);
    return 0;
}

Mbuf* l2_stream_get(int id) {
    Ax25Link* link = l2_link_by_id(id);
    if (!link) return nullptr;
    Mbuf* b = l2_rxq_take(link);
    l2_rx_unblock(link);
    return b;
}

// After a partial put: the bytes not yet queued move to the start of the
// buffer (behind the PID byte on a claimed link), so that the stream can
// keep writing into it and offer it again.
static void keep_rest(Mbuf* b, bool claimed, uint8_t pid_byte, const uint8_t* rest, int len) {
    uint8_t* base = mbuf_inline(b);
    int head = claimed ? 1 : 0;
    std::memmove(base + head, rest, static_cast<size_t>(len));
    if (claimed) base[0] = pid_byte;
    b->data = base;
    b->count = len + head;
}

int l2_stream_put(Mbuf* b, int id) {
    Ax25Link* link = l2_link_by_id(id);
    if (!link || !b) return -1;
    bool claimed = (link->flags & L2F_CLAIMED) != 0;
    const uint8_t* p = b->data;
    int len = b->count;
    uint8_t pid = PID_NO_L3, pid_byte = 0;
    if (claimed) {
        if (len < 1) {
            mbuf_free(b);
            return 0;
        }
        pid_byte = p[0];
        pid = static_cast<uint8_t>((pid_byte & 0x3F) | 0xC0);
        p++;
        len--;
    }
    // A buffer longer than the link may carry in one frame goes as several
    // frames; whatever cannot be queued stays with the caller.
    const uint8_t* start = p;
    while (len > 0) {
        int n = (len > PIECE_MAX && !(link->flags & L2F_SEGMENT)) ? PIECE_MAX : len;
        if (l2_queue_data(link, pid, p, n) < 0) {
            if (p != start) keep_rest(b, claimed, pid_byte, p, len);
            return -1;
        }
        p += n;
        len -= n;
    }
    mbuf_free(b);
    return 0;
}

int l2_stream_poll(int id) {
    Ax25Link* link = l2_link_by_id(id);
    if (!link) return 0;
    int backlog = l2_tx_backlog(link);
    int low = (backlog < l2_tx_limit(link) ? SP_ROOM : 0) | (backlog == 0 ? SP_IDLE : 0) |
              (link->rxq ? SP_INPUT : 0);
    return make_poll_word(l2_link_status(link), low);
}

// A family-3 socket address of a callsign and digipeaters; its length.
static int put_ax25_addr(uint8_t* out, const uint8_t* call, const uint8_t (*digis)[AX25_ADDR_LEN],
                         int count) {
    Ax25SockAddr sa;
    std::memset(&sa, 0, sizeof sa);
    sa.family = AX25_SOCKADDR_FAMILY;
    ax25_addr_key(call, sa.call);
    sa.count = static_cast<uint8_t>(count);
    for (int i = 0; i < count; i++)
        ax25_addr_key(digis[i], sa.digis[i]);
    int len = 9 + AX25_ADDR_LEN * count;
    std::memcpy(out, &sa, static_cast<size_t>(len));
    return len;
}

int l2_stream_status(int id, int code, void* data) {
    Ax25Link* link = l2_link_by_id(id);
    if (!link) return -1;
    if (code != STATUS_GET) return 0;
    int status = l2_link_status(link);
    if (!data) return status;
    StreamStatus* st = static_cast<StreamStatus*>(data);
    std::memset(st, 0, sizeof *st);
    st->kind = SK_L2;
    ax25_addr_to_text(link->addr.dest, st->remote_name);
    st->local_len =
        static_cast<uint8_t>(put_ax25_addr(st->local_addr, link->addr.source, nullptr, 0));
    int count = link->addr.count < 0                ? 0
                : link->addr.count > AX25_MAX_DIGIS ? AX25_MAX_DIGIS
                                                    : link->addr.count;
    st->remote_len = static_cast<uint8_t>(
        put_ax25_addr(st->remote_addr, link->addr.dest, link->addr.digis, count));
    st->port = link->port ? link->port->number : 0;
    st->packet_length = link->paclen;
    int backlog = l2_tx_backlog(link);
    if (backlog < l2_tx_limit(link)) st->flags |= SS_ROOM;
    if (backlog == 0) st->flags |= SS_IDLE;
    if (link->use == L2U_NONE) st->flags |= SS_QUIET;
    return status;
}

const StreamOps g_l2_stream_ops = {
    l2_stream_connect, l2_stream_release, l2_stream_get, l2_stream_put,
    l2_stream_poll,    l2_stream_status,  true};
