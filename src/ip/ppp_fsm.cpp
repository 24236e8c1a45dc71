// The option-negotiation automaton that LCP, IPCP and PAP share: states,
// events, retries, the restart timer, identifiers, Terminate, Code-Reject,
// Protocol-Reject and Echo.
#include <cstdio>
#include <cstring>

#include "base/netutil.h"
#include "ip/ppp.h"
#include "link/iface.h"
#include "link/port.h"

namespace {
const char* const k_state_names[] = {"Initial",  "Starting", "Closed",   "Stopped",  "Closing",
                                     "Stopping", "Req-Sent", "Ack-Rcvd", "Ack-Sent", "Opened"};
const char* const k_code_names[] = {"CfgReq",  "CfgAck",  "CfgNak",  "CfgRej",
                                    "TermReq", "TermAck", "CodeRej", "ProtRej",
                                    "EchoReq", "EchoRep", "DiscReq"};

// The largest control packet the automaton builds or accepts.
constexpr int CTL_MAX = PPP_MRU_MAX;

void logf(const PppFsm* f, int level, const char* fmt, int value) {
    if (!f->link || f->link->log_level < level) return;
    char text[120];
    std::snprintf(text, sizeof text, fmt, value);
    ppp_log(f, text);
}

void logs(const PppFsm* f, int level, const char* text) {
    if (f->link && f->link->log_level >= level) ppp_log(f, text);
}

void log_hex(const PppFsm* f, const char* what, const uint8_t* p, int n) {
    if (!f->link || f->link->log_level < 5) return;
    char text[210];
    int k = std::snprintf(text, sizeof text, "%s %d: ", what, n);
    for (int i = 0; i < n && k < 197; i++)
        k += std::snprintf(text + k, sizeof text - static_cast<size_t>(k), "%02x ", p[i]);
    ppp_log(f, text);
}

bool is_lcp(const PppFsm* f) {
    return f->ops->protocol == PPP_LCP;
}

uint32_t our_magic(const PppFsm* f) {
    const LcpBlock* b = f->link ? lcp_block(f->link) : nullptr;
    return b && (b->local_work.flags & lcp_bit(LCP_MAGIC)) ? b->local_work.magic : 0;
}

void irc(PppFsm* f, bool terminate) {
    f->retry = terminate ? f->max_terminate : f->max_configure;
}

void str(PppFsm* f) {
    if (f->retry > 0) {
        f->retry--;
        timer_start(&f->timer);
        ppp_send_ctl(f, PPPC_TERM_REQ, 0, nullptr, 0);
    }
}

void sta(PppFsm* f, uint8_t id) {
    ppp_send_ctl(f, PPPC_TERM_ACK, id, nullptr, 0);
}

void tld(PppFsm* f) {
    logs(f, 2, "Layer down");
    if (f->ops->down) f->ops->down(f);
}

void tls(PppFsm* f) {
    logs(f, 3, "Layer started");
    if (f->ops->started) f->ops->started(f);
    f->state = PPPS_STARTING;
}

void tlf(PppFsm* f) {
    logs(f, 3, "Layer finished");
    if (f->ops->finished) f->ops->finished(f);
}

// A new negotiation: the retries counted afresh, our request sent.
void start_config(PppFsm* f) {
    irc(f, false);
    ppp_fsm_send_config(f);
    f->state = PPPS_REQ_SENT;
}

// An answer to a request when none is awaited: a layer that was up goes
// down, and the negotiation starts over.
void renegotiate(PppFsm* f) {
    if (f->state == PPPS_OPENED) tld(f);
    ppp_fsm_send_config(f);
    f->state = PPPS_REQ_SENT;
}

// Codes 2..4 must answer our last request.
int dispatch(PppFsm* f, uint8_t code, uint8_t id, const uint8_t* data, int n) {
    if (code >= PPPC_CONF_ACK && code <= PPPC_CONF_REJ && id != f->last_id) return -1;
    switch (code) {
    case PPPC_CONF_REQ:
        return f->ops->request ? f->ops->request(f, id, data, n) : 1;
    case PPPC_CONF_ACK:
        return f->ops->ack ? f->ops->ack(f, data, n) : -1;
    case PPPC_CONF_NAK:
        return f->ops->nak ? f->ops->nak(f, data, n) : -1;
    case PPPC_CONF_REJ:
        return f->ops->reject ? f->ops->reject(f, data, n) : -1;
    default:
        return -1;
    }
}

void code_reject(PppFsm* f, const uint8_t* packet, int length) {
    // The copy must fit the peer's MRU with our own header in front.
    int room = ppp_peer_mru(f->link) - 4;
    ppp_send_ctl(f, PPPC_CODE_REJ, static_cast<uint8_t>(f->link->next_id++), packet,
                 length < room ? length : room);
}
} // namespace

const char* ppp_state_name(int state) {
    return state >= 0 && state <= PPPS_OPENED ? k_state_names[state] : "?";
}

const char* ppp_code_name(int code) {
    return code >= 1 && code <= 11 ? k_code_names[code - 1] : nullptr;
}

int ppp_peer_mru(const PppLink* link) {
    const LcpBlock* b = link ? lcp_block(link) : nullptr;
    if (b && (b->remote_work.flags & lcp_bit(LCP_MRU))) return b->remote_work.mru;
    return PPP_MRU_DEFAULT;
}

int ppp_port_mtu(const Port* port, int mtu) {
    const PppLink* l = port ? ppp_link(port->iface) : nullptr;
    if (!l) return mtu;
    int mru = ppp_peer_mru(l);
    return mru < mtu ? mru : mtu;
}

int ppp_fsm_ack_matches(PppFsm* f, const uint8_t* data, int n) {
    return n == f->req_length && net_crc16_fcs(data, n) == f->req_crc ? 0 : -1;
}

void ppp_fsm_init(PppFsm* f) {
    f->max_configure = 10;
    f->max_terminate = 2;
    f->timer.duration = ms_to_ticks(f->ops->restart_ms);
    f->timer.callback = ppp_fsm_timeout;
    f->timer.arg = f;
}

int ppp_send_ctl(PppFsm* f, uint8_t code, uint8_t id, const uint8_t* data, int length) {
    if (code == 0 || code > PPPC_DISC_REQ || !f->link || length < 0 || length > CTL_MAX - 4)
        return -1;
    PppLink* l = f->link;
    if (code == PPPC_CONF_REQ) {
        f->req_length = static_cast<uint16_t>(length);
        f->req_crc = net_crc16_fcs(data, length);
    }
    if (code == PPPC_CONF_REQ || code == PPPC_TERM_REQ || code == PPPC_ECHO_REQ) {
        id = l->next_id++;
        f->last_id = id;
    } else if (code == PPPC_PROT_REJ || code == PPPC_DISC_REQ) {
        id = l->next_id++;
    }
    uint8_t pkt[CTL_MAX];
    int n = length + 4;
    pkt[0] = code;
    pkt[1] = id;
    pkt[2] = static_cast<uint8_t>(n >> 8);
    pkt[3] = static_cast<uint8_t>(n);
    if (length) std::memcpy(pkt + 4, data, static_cast<size_t>(length));
    log_hex(f, "Sending control packet of length", pkt, n);
    return ppp_send(l, f->ops->protocol, pkt, n);
}

void ppp_fsm_send_config(PppFsm* f) {
    if (f->retry > 0) {
        f->retry--;
        timer_start(&f->timer);
        if (f->ops->build_request) f->ops->build_request(f);
    }
}

void ppp_fsm_layer_up(PppFsm* f) {
    logs(f, 2, "Layer up");
    timer_stop(&f->timer);
    if (f->ops->up) f->ops->up(f);
    f->state = PPPS_OPENED;
}

void ppp_fsm_up(PppFsm* f) {
    if (!f->options) return;
    switch (f->state) {
    case PPPS_INITIAL:
        f->state = PPPS_CLOSED;
        break;
    case PPPS_STARTING:
        start_config(f);
        break;
    default:
        break;
    }
}

void ppp_fsm_down(PppFsm* f) {
    if (!f->options) return;
    switch (f->state) {
    case PPPS_CLOSED:
    case PPPS_CLOSING:
        timer_stop(&f->timer);
        f->state = PPPS_INITIAL;
        break;
    case PPPS_STOPPED:
        tls(f);
        break;
    case PPPS_STOPPING:
    case PPPS_REQ_SENT:
    case PPPS_ACK_RCVD:
    case PPPS_ACK_SENT:
        timer_stop(&f->timer);
        f->state = PPPS_STARTING;
        break;
    case PPPS_OPENED:
        tld(f);
        timer_stop(&f->timer);
        f->state = PPPS_STARTING;
        break;
    default:
        break;
    }
}

void ppp_fsm_open(PppFsm* f) {
    if (!f->options) return;
    logs(f, 3, "Open");
    switch (f->state) {
    case PPPS_INITIAL:
        tls(f);
        break;
    case PPPS_CLOSED:
        start_config(f);
        break;
    default:
        break;
    }
}

void ppp_fsm_close(PppFsm* f) {
    if (!f->options) return;
    logs(f, 3, "Close");
    switch (f->state) {
    case PPPS_STARTING:
        tlf(f);
        f->state = PPPS_INITIAL;
        break;
    case PPPS_STOPPED:
        f->state = PPPS_CLOSED;
        break;
    case PPPS_OPENED:
        tld(f);
        [[fallthrough]];
    case PPPS_REQ_SENT:
    case PPPS_ACK_RCVD:
    case PPPS_ACK_SENT:
        irc(f, true);
        str(f);
        f->state = PPPS_CLOSING;
        break;
    case PPPS_STOPPING:
        f->state = PPPS_CLOSING;
        break;
    default:
        break;
    }
}

void ppp_fsm_timeout(void* arg) {
    auto* f = static_cast<PppFsm*>(arg);
    switch (f->state) {
    case PPPS_REQ_SENT:
    case PPPS_ACK_RCVD:
    case PPPS_ACK_SENT:
        if (f->retry > 0) {
            ppp_fsm_send_config(f);
            if (f->state == PPPS_ACK_RCVD) f->state = PPPS_REQ_SENT;
        } else {
            logs(f, 4, "Request retry exceeded");
            f->state = PPPS_STOPPED;
            // A dial-up line hangs up; authentication that never finished
            // ends the link rather than leaving it half up.
            bool dial = f->link->iface && f->link->iface->protocol == PR_DIAL_PPP;
            if (dial || f->ops->protocol == PPP_PAP) tlf(f);
        }
        break;
    case PPPS_CLOSING:
    case PPPS_STOPPING:
        if (f->retry > 0) {
            str(f);
        } else {
            logs(f, 4, "Terminate retry exceeded");
            f->state = f->state == PPPS_CLOSING ? PPPS_CLOSED : PPPS_STOPPED;
            tlf(f);
        }
        break;
    default:
        break;
    }
}

void ppp_fsm_input(PppFsm* f, const uint8_t* p, int length) {
    if (length < 4 || !f->options) return;
    log_hex(f, "Rcvd control packet of length", p, length);
    uint8_t code = p[0], id = p[1];
    int n = ((p[2] << 8) | p[3]) - 4;
    if (n < 0 || n > 1500 || n > length - 4) return;
    const uint8_t* data = p + 4;
    // Echo, Discard and Protocol-Reject belong to LCP alone; other
    // protocols answer them as unknown codes.
    bool known =
        code >= PPPC_CONF_REQ && (code <= PPPC_CODE_REJ || (is_lcp(f) && code <= PPPC_DISC_REQ));
    if (!known) {
        logf(f, 4, "Rcvd unknown type: %d", code);
        code_reject(f, p, n + 4);
        return;
    }
    int rc;
    switch (code) {
    case PPPC_CONF_REQ:
        switch (f->state) {
        case PPPS_CLOSED:
            sta(f, id);
            break;
        case PPPS_STOPPED:
            irc(f, false);
            ppp_fsm_send_config(f);
            f->state = dispatch(f, code, id, data, n) == 0 ? PPPS_ACK_SENT : PPPS_REQ_SENT;
            break;
        case PPPS_REQ_SENT:
        case PPPS_ACK_SENT:
            f->state = dispatch(f, code, id, data, n) == 0 ? PPPS_ACK_SENT : PPPS_REQ_SENT;
            break;
        case PPPS_ACK_RCVD:
            if (dispatch(f, code, id, data, n) == 0) ppp_fsm_layer_up(f);
            break;
        case PPPS_OPENED:
            tld(f);
            f->state = dispatch(f, code, id, data, n) == 0 ? PPPS_ACK_SENT : PPPS_REQ_SENT;
            irc(f, false);
            ppp_fsm_send_config(f);
            break;
        default:
            break;
        }
        break;
    case PPPC_CONF_ACK:
        switch (f->state) {
        case PPPS_CLOSED:
        case PPPS_STOPPED:
            sta(f, id);
            break;
        case PPPS_REQ_SENT:
            if (dispatch(f, code, id, data, n) == 0) {
                irc(f, false);
                f->state = PPPS_ACK_RCVD;
            }
            break;
        case PPPS_ACK_SENT:
            if (dispatch(f, code, id, data, n) == 0) {
                irc(f, false);
                ppp_fsm_layer_up(f);
            }
            break;
        case PPPS_OPENED:
        case PPPS_ACK_RCVD:
            renegotiate(f);
            break;
        default:
            break;
        }
        break;
    case PPPC_CONF_NAK:
    case PPPC_CONF_REJ:
        switch (f->state) {
        case PPPS_CLOSED:
        case PPPS_STOPPED:
            sta(f, id);
            break;
        case PPPS_REQ_SENT:
        case PPPS_ACK_SENT:
            rc = dispatch(f, code, id, data, n);
            if (rc == 0) {
                irc(f, false);
                ppp_fsm_send_config(f);
            }
            break;
        case PPPS_OPENED:
        case PPPS_ACK_RCVD:
            renegotiate(f);
            break;
        default:
            break;
        }
        break;
    case PPPC_TERM_REQ:
        logs(f, 4, "Peer requested Termination");
        switch (f->state) {
        case PPPS_CLOSED:
        case PPPS_STOPPED:
        case PPPS_CLOSING:
        case PPPS_STOPPING:
        case PPPS_REQ_SENT:
            sta(f, id);
            break;
        case PPPS_ACK_RCVD:
        case PPPS_ACK_SENT:
            sta(f, id);
            f->state = PPPS_REQ_SENT;
            break;
        case PPPS_OPENED:
            // Wait one restart period for the peer to go, then finish: a
            // Stopping machine without a timer would never leave it.
            tld(f);
            f->retry = 0;
            sta(f, id);
            timer_start(&f->timer);
            f->state = PPPS_STOPPING;
            break;
        default:
            break;
        }
        break;
    case PPPC_TERM_ACK:
        switch (f->state) {
        case PPPS_CLOSING:
            timer_stop(&f->timer);
            tlf(f);
            f->state = PPPS_CLOSED;
            break;
        case PPPS_STOPPING:
            timer_stop(&f->timer);
            tlf(f);
            f->state = PPPS_STOPPED;
            break;
        case PPPS_ACK_RCVD:
            f->state = PPPS_REQ_SENT;
            break;
        case PPPS_OPENED:
            tld(f);
            irc(f, false);
            ppp_fsm_send_config(f);
            f->state = PPPS_REQ_SENT;
            break;
        default:
            break;
        }
        break;
    case PPPC_CODE_REJ:
        logf(f, 4, "Rcvd Code Reject: %d", n > 0 ? data[0] : 0);
        switch (f->state) {
        case PPPS_CLOSING:
            tlf(f);
            timer_stop(&f->timer);
            f->state = PPPS_CLOSED;
            break;
        case PPPS_STOPPING:
        case PPPS_REQ_SENT:
        case PPPS_ACK_RCVD:
        case PPPS_ACK_SENT:
            tlf(f);
            timer_stop(&f->timer);
            f->state = PPPS_STOPPED;
            break;
        case PPPS_OPENED:
            tld(f);
            irc(f, true);
            str(f);
            f->state = PPPS_STOPPING;
            break;
        default:
            break;
        }
        break;
    case PPPC_PROT_REJ:
        if (f->link->log_level >= 4) {
            char text[80];
            std::snprintf(text, sizeof text, "Rcvd protocol reject: %s", f->ops->name);
            ppp_log(f, text);
        }
        break;
    case PPPC_ECHO_REQ:
        if (f->state == PPPS_OPENED && n >= 4) {
            uint8_t reply[CTL_MAX];
            uint32_t m = our_magic(f);
            reply[0] = static_cast<uint8_t>(m >> 24);
            reply[1] = static_cast<uint8_t>(m >> 16);
            reply[2] = static_cast<uint8_t>(m >> 8);
            reply[3] = static_cast<uint8_t>(m);
            int room = ppp_peer_mru(f->link) - 4;
            int rest = n - 4 < room - 4 ? n - 4 : room - 4;
            if (rest > 0) std::memcpy(reply + 4, data + 4, static_cast<size_t>(rest));
            ppp_send_ctl(f, PPPC_ECHO_REP, id, reply, 4 + (rest > 0 ? rest : 0));
        }
        break;
    default:
        break; // Echo-Reply, Discard-Request
    }
}
