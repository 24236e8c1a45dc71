// WA8DED host mode: the channels as the DED transport of session streams.
// A user's connection to the interface's APPL takes a free channel; the
// program's node shell sits on the channel it opened with C.
#include <cstdio>
#include <cstring>

#include "base/mbuf.h"
#include "base/transport.h"
#include "tnc/dedhost.h"

namespace {
constexpr int DED_PACLEN = 255;

// Room for one more buffer of session data for the program.
bool has_room(const DedChannel* c) {
    return c->host->free_buffers > 0 && list_count(c->to_host) < DED_TO_HOST_MAX;
}

int link_state(const DedChannel* c) {
    switch (c->state) {
    case DED_CONNECTED:
        return LS_CONNECTED;
    // What the program sent before D still reaches the session.
    case DED_DISCONNECTING:
        return LS_FAR_CLOSED;
    default:
        return LS_NONE;
    }
}
} // namespace

const StreamOps g_ded_stream_ops = {ded_stream_open, ded_stream_close, ded_stream_recv,
                                    ded_stream_send, ded_stream_poll,  ded_stream_status};

int ded_stream_open(Out*, int appl, const void* name, const void*, int) {
    for (int slot = 0; slot < DED_SLOTS; slot++) {
        DedChannel* c = ded_slot(slot);
        if (!c || c->applnum != appl + 1 || c->state != DED_DISCONNECTED ||
            (c->flags & (DEDCH_REPORT | DEDCH_OVER_LIMIT)))
            continue;
        c->state = DED_CONNECTED;
        c->flags |= DEDCH_REPORT;
        std::snprintf(c->remote, sizeof c->remote, "%s",
                      name ? static_cast<const char*>(name) : "");
        return slot;
    }
    return -1;
}

int ded_stream_close(int slot) {
    DedChannel* c = ded_slot(slot);
    if (!c) return -1;
    if (c->state == DED_CONNECTED) c->flags |= DEDCH_REPORT;
    c->state = DED_DISCONNECTED;
    // The next user of the channel must not be handed this one's data.
    ded_channel_clear(c);
    return 0;
}

Mbuf* ded_stream_recv(int slot) {
    DedChannel* c = ded_slot(slot);
    if (!c || c->state == DED_DISCONNECTED) return nullptr;
    return static_cast<Mbuf*>(list_pop(&c->to_session));
}

int ded_stream_send(Mbuf* b, int slot) {
    DedChannel* c = ded_slot(slot);
    if (!b || !c || c->state == DED_DISCONNECTED || !has_room(c)) return -1;
    int pieces = (b->count + DED_FRAME_DATA_MAX - 1) / DED_FRAME_DATA_MAX;
    if (pieces > c->host->free_buffers) return -1;
    // A data message carries 1..256 bytes: an empty buffer sends nothing.
    for (int at = 0; at < b->count; at += DED_FRAME_DATA_MAX) {
        int n = b->count - at < DED_FRAME_DATA_MAX ? b->count - at : DED_FRAME_DATA_MAX;
        if (!ded_queue_msg(c, DED_MSG_DATA, b->data + at, n)) {
            b->data += at; // the rest is offered again
            b->count -= at;
            return -1;
        }
    }
    mbuf_free(b);
    return 0;
}

int ded_stream_poll(int slot) {
    DedChannel* c = ded_slot(slot);
    if (!c) return 0;
    int bits = (has_room(c) ? SP_ROOM : 0) | (c->to_host ? 0 : SP_IDLE);
    return make_poll_word(link_state(c), bits);
}

int ded_stream_status(int slot, int request, void* record) {
    DedChannel* c = ded_slot(slot);
    if (!c || request != STATUS_GET) return -1;
    if (record) {
        auto* st = static_cast<StreamStatus*>(record);
        *st = StreamStatus{};
        st->kind = SK_DED;
        st->port = 0;
        st->packet_length = DED_PACLEN;
        if (c->call[0] && c->call[0] != (' ' << 1)) ax25_addr_to_text(c->call, st->remote_name);
        st->flags = SS_ROOM | (c->to_host ? 0 : SS_IDLE);
    }
    return c->state;
}
