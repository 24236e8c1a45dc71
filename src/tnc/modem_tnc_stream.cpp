// The TNC stream kind: one session at a time uses a modem through it, as a
// terminal to the modem (the TNC command), or as one radio link (CONNECT,
// or a call that came in with nobody attached). Handles carry the port
// number and the attachment's generation (modem_tnc.h).
#include <cstdio>
#include <cstring>

#include "base/list.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "base/util.h"
#include "link/iface.h"
#include "tnc/modem_tnc.h"
#include "link/port.h"

namespace {

constexpr int k_paclen = 256;

// The driver record of a handle's port, whatever the generation.
ModemTnc* port_record(int handle) {
    return handle >= 0 ? vara_port_modem(port_find(handle & 0xFF)) : nullptr;
}

// The record only when the handle is the current attachment's.
ModemTnc* attached(int handle) {
    ModemTnc* m = port_record(handle);
    return m && m->in_use && modem_handle(m) == handle ? m : nullptr;
}

// Callsigns go to the modem in capitals, however the user typed them.
void first_word(const void* text, char* out, int max) {
    util_get_word(static_cast<const char*>(text), max, out);
    util_strupr(out);
}

// The poll word's link state of a user attached to one radio link.
int link_poll_state(const ModemTnc* m) {
    if (m->link_ended) return m->link_was_up ? LS_FAR_CLOSED : LS_NONE;
    switch (m->link_state) {
    case ML_CONNECTED:
        return LS_CONNECTED;
    case ML_DISCONNECTING:
        return LS_DISCONNECTING;
    default:
        return LS_CONNECTING;
    }
}

void set_name_addr(uint8_t* out, uint8_t* len, int room, const char* name) {
    SockAddr a{};
    int n = sock_addr_set_name(&a, name);
    if (n > room) n = room;
    std::memcpy(out, a.b, static_cast<size_t>(n));
    *len = static_cast<uint8_t>(n);
}

} // namespace

const StreamOps g_vara_stream_ops = {vara_stream_open, vara_stream_close,  vara_stream_get,
                                     vara_stream_put,  vara_stream_status, vara_stream_state};

int vara_stream_open(Out* os, int port, const void* dest, const void* own, int) {
    ModemTnc* m = vara_port_modem(port_find(port));
    if (!m || m->locked) return -1;
    if (m->in_use) {
        if (!dest) out_puts(os, "Sorry, TNC already in use by another session\r");
        return -1;
    }
    if (m->ctrl.state != MC_ESTABLISHED) {
        out_puts_colour(os, COL_ERROR, "No TCP connection to TNC!\r");
        return -1;
    }
    int handle = modem_user_attach(m, dest == nullptr);
    if (own) first_word(own, m->own_call, 10);
    if (dest) {
        first_word(dest, m->peer_call, 10);
        if (m->hooks && m->hooks->connect) m->hooks->connect(m);
    }
    return handle;
}

int vara_stream_close(int handle) {
    ModemTnc* m = attached(handle);
    if (!m) return 0; // a stale handle: its attachment has already gone
    // The abort resets the transport too (queues, calls, the user), then
    // tells the modem to drop the radio link.
    if (m->link_state != ML_IDLE && m->hooks && m->hooks->abort)
        m->hooks->abort(m);
    else
        vara_reset(m);
    return 0;
}

Mbuf* vara_stream_get(int handle) {
    ModemTnc* m = attached(handle);
    if (!m || !m->rxq) return nullptr;
    Mbuf* b = static_cast<Mbuf*>(list_pop(&m->rxq));
    m->rxq_bytes -= b->count;
    return b;
}

int vara_stream_put(Mbuf* b, int handle) {
    ModemTnc* m = attached(handle);
    if (!b || !m) return -1;
    if (m->link_state == ML_CONNECTED) {
        // Flow control: while the node's queue and the modem's buffer hold
        // enough, the buffer stays the caller's and is offered again.
        if (!modem_tx_room(m)) return -1;
        int rc = m->hooks && m->hooks->data_send ? m->hooks->data_send(m, b->data, b->count)
                                                 : vara_send_data(m, b->data, b->count);
        if (rc < 0) return -1;
        mbuf_free(b);
        return 0;
    }
    vara_stream_cmds(m, b->data, b->count);
    mbuf_free(b);
    return 0;
}

int vara_stream_status(int handle) {
    ModemTnc* m = port_record(handle);
    if (!m) return -1;
    if (!attached(handle))
        return handle == m->detached_handle ? make_poll_word(m->detached_state, SP_IDLE) : 0;
    int low = (modem_tx_room(m) ? SP_ROOM : 0) | (m->data.sendq_bytes == 0 ? SP_IDLE : 0);
    return make_poll_word(m->terminal ? LS_CONNECTED : link_poll_state(m), low);
}

int vara_stream_state(int handle, int flag, void* out) {
    ModemTnc* m = port_record(handle);
    if (!m) return -1;
    if (flag != STATUS_GET) return 0;
    bool current = attached(handle) != nullptr;
    if (out) {
        auto* st = static_cast<StreamStatus*>(out);
        *st = StreamStatus{};
        st->kind = SK_TNC;
        // A caller on a radio link is known by the call the modem reported.
        const char* name = current && !m->terminal && m->peer_call[0] ? m->peer_call : "VARA";
        std::snprintf(st->remote_name, sizeof st->remote_name, "%s", name);
        st->port = m->port_number > 0 ? m->port_number : -1;
        set_name_addr(st->local_addr, &st->local_len, sizeof st->local_addr, m->own_call);
        set_name_addr(st->remote_addr, &st->remote_len, sizeof st->remote_addr, m->peer_call);
        st->packet_length = k_paclen;
        st->flags = SS_ROOM | SS_IDLE;
    }
    return current ? 2 : 0;
}
