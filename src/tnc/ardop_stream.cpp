// The ARD stream kind: one session at a time talks to an ARDOP modem; the
// handle is the port number.
#include <cstring>

#include "base/list.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/transport.h"
#include "base/util.h"
#include "tnc/ardop.h"
#include "link/iface.h"
#include "link/port.h"

namespace {
constexpr int k_paclen = 256;

ArdopTnc* modem_of(int port) {
    Port* p = port >= 0 ? port_find(port) : nullptr;
    return p && p->iface && p->iface->type == IF_ARDOP ? ardop_port_modem(p) : nullptr;
}
} // namespace

const StreamOps g_ardop_stream_ops = {ardop_stream_open, ardop_stream_close,  ardop_stream_get,
                                      ardop_stream_put,  ardop_stream_status, ardop_stream_state};

int ardop_stream_open(Out* os, int port, const void*, const void* own, int) {
    ArdopTnc* a = modem_of(port);
    if (!a) return -1;
    if (a->in_use) {
        out_puts(os, "Sorry, TNC already in use by another session\r");
        return -1;
    }
    if (a->ctrl.state != AC_ESTABLISHED) {
        out_puts_colour(os, COL_ERROR, "No response from TNC\r");
        return -1;
    }
    ardop_clear_queues(a);
    a->in_use = 1;
    if (own) util_get_word(static_cast<const char*>(own), 9, a->user_call);
    return port;
}

int ardop_stream_close(int port) {
    ArdopTnc* a = modem_of(port);
    if (!a) return -1;
    a->user_call[0] = 0;
    a->in_use = 0;
    ardop_clear_queues(a);
    return 0;
}

Mbuf* ardop_stream_get(int port) {
    ArdopTnc* a = modem_of(port);
    if (!a || !a->rxq) return nullptr;
    Mbuf* b = static_cast<Mbuf*>(list_pop(&a->rxq));
    a->rxq_bytes -= b->count;
    return b;
}

int ardop_stream_put(Mbuf* b, int port) {
    ArdopTnc* a = modem_of(port);
    if (!b || !a) return -1;
    ardop_stream_cmds(a, b->data, b->count);
    mbuf_free(b);
    return 0;
}

int ardop_stream_status(int port) {
    return modem_of(port) ? make_poll_word(LS_CONNECTED, SP_ROOM | SP_IDLE) : -1;
}

int ardop_stream_state(int port, int flag, void* out) {
    ArdopTnc* a = modem_of(port);
    if (!a) return -1;
    if (flag != STATUS_GET) return 0;
    if (!out) return 2;
    auto* st = static_cast<StreamStatus*>(out);
    *st = StreamStatus{};
    st->kind = SK_ARD;
    std::strcpy(st->remote_name, "ARDOP");
    st->port = a->port_number > 0 ? a->port_number : port;
    st->packet_length = k_paclen;
    st->flags = SS_ROOM | SS_IDLE;
    return 2;
}
