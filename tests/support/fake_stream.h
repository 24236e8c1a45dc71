// A scripted transport for the session and stream tests: per handle an input
// queue, the bytes sent (and the buffer sizes they came in), a link state,
// room and status flags. Installed in one stream-kind row for the life of a
// FakeTransport object.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "base/mbuf.h"
#include "session/session.h"
#include "base/sockaddr.h"

struct FakeConn {
    bool used = false;
    std::vector<std::string> input; // buffers the transport will hand out
    std::string sent;
    std::vector<int> sent_sizes;
    int link_state = LS_CONNECTED;
    bool room = true;
    bool idle = true;    // all that was sent has left
    int room_sends = -1; // when not negative: room lasts until this many sends
    bool refuse_send = false;
    int packet_length = 256;
    int port = -1;
    uint32_t status_flags = 0;
    std::string remote = "Q8RTN-1";
    uint32_t remote_ip = 0; // reported as an IPv4 far address when set
    uint32_t local_ip = 0;  // reported as an IPv4 local address when set
    int closes = 0;
    int status_fails = 0; // status (code 0) fails while positive
    bool failed = false;  // the far end reset it: STATUS_FAILED says so
    std::vector<std::string> notes;
};

struct FakeTransport {
    static constexpr int MAX = 160; // room for a pool whose slots span several 64-bit words
    static inline FakeConn conns[MAX];
    static inline int open_result = -1; // handle the open operation gives; -1 refuses
    static inline std::string last_open; // the far address the last open asked for (SockAddr bytes)

    int kind;
    const StreamOps* saved;

    static FakeConn* conn(int h) { return h >= 0 && h < MAX ? &conns[h] : nullptr; }

    static int op_open(Out*, int, const void* far, const void*, int) {
        last_open.clear();
        if (far)
            last_open.assign(static_cast<const char*>(far),
                             static_cast<size_t>(sock_addr_len(far)));
        if (open_result >= 0) conns[open_result].used = true;
        return open_result;
    }
    static int op_close(int h) {
        if (FakeConn* c = conn(h)) {
            c->closes++;
            c->link_state = LS_NONE;
        }
        return 0;
    }
    static Mbuf* op_recv(int h) {
        FakeConn* c = conn(h);
        if (!c || c->input.empty()) return nullptr;
        std::string data = c->input.front();
        c->input.erase(c->input.begin());
        return mbuf_from_data(data.data(), static_cast<int>(data.size()));
    }
    static int op_send(Mbuf* b, int h) {
        FakeConn* c = conn(h);
        if (!c || c->refuse_send) return -1;
        c->sent.append(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->count));
        c->sent_sizes.push_back(b->count);
        mbuf_free(b);
        return 0;
    }
    static int op_poll(int h) {
        FakeConn* c = conn(h);
        if (!c) return 0;
        bool room = c->room &&
                    (c->room_sends < 0 || static_cast<int>(c->sent_sizes.size()) < c->room_sends);
        int low = (room ? SP_ROOM : 0) | (c->idle ? SP_IDLE : 0);
        return make_poll_word(c->link_state, low);
    }
    static int op_status(int h, int code, void* data) {
        FakeConn* c = conn(h);
        if (!c) return -1;
        if (code == STATUS_NOTE_TEXT) {
            c->notes.push_back(static_cast<const char*>(data));
            return 0;
        }
        if (code == STATUS_FAILED) return c->failed ? 1 : 0;
        if (code != STATUS_GET) return 0;
        if (c->status_fails > 0) {
            c->status_fails--;
            return -1;
        }
        if (data) {
            StreamStatus* st = static_cast<StreamStatus*>(data);
            *st = StreamStatus{};
            snprintf(st->remote_name, sizeof st->remote_name, "%s", c->remote.c_str());
            st->port = c->port;
            st->packet_length = c->packet_length;
            st->flags = c->status_flags;
            if (c->remote_ip) {
                SockAddr far{};
                st->remote_len = static_cast<uint8_t>(sock_addr_set_ipv4(&far, c->remote_ip, 1024));
                memcpy(st->remote_addr, far.b, st->remote_len);
            }
            if (c->local_ip) {
                SockAddr here{};
                st->local_len = static_cast<uint8_t>(sock_addr_set_ipv4(&here, c->local_ip, 21));
                memcpy(st->local_addr, here.b, st->local_len);
            }
        }
        return c->link_state;
    }
    static constexpr StreamOps OPS = {op_open, op_close, op_recv, op_send, op_poll, op_status};

    explicit FakeTransport(int k) : kind(k), saved(g_stream_ops[k]) {
        for (FakeConn& c : conns)
            c = FakeConn{};
        open_result = -1;
        stream_register_ops(kind, &OPS);
    }
    ~FakeTransport() { stream_register_ops(kind, saved); }
    FakeTransport(const FakeTransport&) = delete;
    FakeTransport& operator=(const FakeTransport&) = delete;

    // A fresh connection; its handle.
    static int add(const std::string& remote = "Q8RTN-1") {
        for (int h = 0; h < MAX; h++)
            if (!conns[h].used) {
                conns[h] = FakeConn{};
                conns[h].used = true;
                conns[h].remote = remote;
                return h;
            }
        return -1;
    }
};

// Runs the sessions until s's connection has handed over all its input (at
// least four passes, at most 64) or s has ended; what s sent is dropped.
inline void fake_session_drain(Session* s) {
    FakeConn& c = FakeTransport::conns[s->uplink.handle];
    for (int i = 0; i < 64 && (!c.input.empty() || i < 4); i++) {
        sess_poll_all();
        if (sess_find(s->number) != s) break;
    }
    c.sent.clear();
}
