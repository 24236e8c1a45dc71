// Frames for the node's own calls: the link they belong to, incoming
// connections and listening links, and frames in states without transfer.
#include <cstring>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/transport.h"
#include "link/ax25_link.h"
#include "link/axroute.h"
#include "link/port.h"
#include "platform/platform.h"

void l2_rx_ufrm(Ax25Link* link, const Ax25Header* h, const uint8_t* info, int len);
int l2_bind_route(Ax25Link* link);

static uint16_t frame_type(uint16_t control) {
    if (ax25_ctrl_is_i(control)) return 0;
    if (ax25_ctrl_is_s(control)) return control & 0x0F;
    return control & 0xEF;
}

static bool is_sabm(uint16_t type) { return type == AX25_CTL_SABM || type == AX25_CTL_SABME; }

static void refuse(Port* port, const Ax25Header* hdr, const char* format) {
    l2_send_dm(port, hdr);
    g_l2_stats.refused++;
    if (l2_log_on()) log_printf(LOG_AX25, LVL_NOTICE, format, ax25_addr_text(hdr->source), port->number);
}

// Version and modulo from the connecting frame: 0, or -1 when a SABME was
// refused (a DM went out and the link is gone).
static int take_sabm(Ax25Link* link, Port* port, const Ax25Header* hdr, uint16_t type) {
    if ((hdr->crpf & AX25_CR_MASK) == 0) link->version = 1;
    if (type == AX25_CTL_SABM) {
        link->mask = 7;
        link->addr.modulo = 8;
        return 0;
    }
    if (!link->route || link->route->maxframe <= 7) {
        l2_send_dm(port, hdr);
        g_l2_stats.refused++;
        l2_link_free(link);
        return -1;
    }
    link->mask = 127;
    link->addr.modulo = 128;
    return 0;
}

// The common end of an accepted connection: UA, state 5, queued frames.
static void connected_in(Ax25Link* link, const Ax25Header* hdr) {
    l2_send_response(link, static_cast<uint16_t>(AX25_CTL_UA | ((hdr->crpf & AX25_CRPF_PF) ? AX25_CTL_PF8 : 0)));
    link->cnt.frames_rcvd++;
    g_l2_stats.connects++;
    link->reason = link->mask == 127 ? L2R_CONNECTED128 : L2R_CONNECTED8;
    link->cnt.events++;
    // Marked before the state change, whose link-up event tells the direction.
    link->flags = static_cast<uint8_t>((link->flags & ~L2F_LISTENING) | L2F_INCOMING);
    l2_set_state(link, L2_CONNECTED);
}

static void connected_in_tail(Ax25Link* link, Port* port) {
    timer_start(&link->t3);
    l2_send_iframes(link);
    if (l2_log_on())
        log_printf(LOG_AX25, LVL_INFO, "%d incoming connection from %s on port %d", link->id,
                   ax25_addr_text(link->addr.dest), port->number);
    if (netmon_configured()) timer_start(&link->status);
}

static int count_links(const Port* port, const uint8_t* remote) {
    int n = 0;
    for (Ax25Link* l = g_links; l; l = list_next(l))
        if (l->port == port &&
            (!remote || ax25_addr_compare(l->addr.dest, remote) != AX25_ADDR_DIFFERENT))
            n++;
    return n;
}

// Binds an accepted link to its listener: 0, or -1 when the session it
// needs could not be made (the link is then gone).
static int bind_listener(Ax25Link* link, Port* port, const Ax25Header* hdr,
                         const ListenerCall* callentry, const ListenerEntry* entry) {
    if (entry->kind == LISTEN_AGW) link->flags |= L2F_CLAIMED;
    if (entry->number == SV_AGWH2) {
        link->flags |= L2F_AGW;
        return 0;
    }
    if (entry->number == SV_AX25 && !(callentry->flags & LISTEN_ANY_SSID)) return 0;
    link->use = L2U_SESS_AT_CONNECT;
    if (transport_session_start(entry->number, SK_L2, link->id) >= 0) return 0;
    Ax25Header dm = *hdr;
    l2_link_free(link);
    refuse(port, &dm, "Can't accept connection from %s on port %d");
    return -1;
}

static void l2_incoming_connect(Port* port, const Ax25Header* hdr, uint16_t type,
                                ListenerCall* callentry) {
    ListenerEntry* entry = ax25_listen_session_entry(callentry);
    if (!entry || !entry->number) {
        g_l2_stats.frames_no_link++;
        return;
    }
    Ax25Link* link = nullptr;
    if (count_links(port, nullptr) < port->users && count_links(port, hdr->source) < port->sesslimit)
        link = l2_link_new(port, hdr, 0);
    if (!link) {
        refuse(port, hdr, "Refused connection from %s on port %d");
        return;
    }
    link->use = L2U_NONE;
    if (take_sabm(link, port, hdr, type) < 0) return;
    if (bind_listener(link, port, hdr, callentry, entry) < 0) return;
    connected_in(link, hdr);
    // Node connections get the connect text as the port's connect-text
    // flags say for a call taken with any SSID (the alias) or an exact one.
    uint32_t ct = (callentry->flags & LISTEN_ANY_SSID) ? PORT_CTF_ANY_SSID : PORT_CTF_EXACT;
    if (entry->number == SV_AX25 && (port->ctflags & ct))
        l2_send_port_ctext(link);
    connected_in_tail(link, port);
}

static void l2_accept_listen(Ax25Link* link, Port* port, const Ax25Header* hdr, uint16_t type) {
    l2_hdr_reverse(&link->addr, hdr);
    if (l2_bind_route(link) < 0) {
        l2_link_free(link);
        refuse(port, hdr, "Refused connection from %s on port %d");
        return;
    }
    if (take_sabm(link, port, hdr, type) < 0) return;
    connected_in(link, hdr);
    connected_in_tail(link, port);
}

static Ax25Link* listening_link(const Port* port, const uint8_t* call) {
    for (Ax25Link* l = g_links; l; l = list_next(l))
        if (l->port == port && (l->flags & L2F_LISTENING) &&
            ax25_addr_compare(l->addr.source, call) == AX25_ADDR_SAME)
            return l;
    return nullptr;
}

// The call is one this port accepts connects to, from this caller.
static bool accepts_calls(const Port* port, const Ax25Header* hdr, const ListenerCall* callentry) {
    bool valid = !port->validcalls || ax25_calllist_match(hdr->source, port->validcalls);
    return callentry && (port->cflags & PORT_CF_ACCEPT) && valid;
}

// A SABM to the call would make a session.
static bool takes_connect(const Port* port, const Ax25Header* hdr, const ListenerCall* callentry) {
    if (!accepts_calls(port, hdr, callentry)) return false;
    const ListenerEntry* entry = ax25_listen_session_entry(callentry);
    return entry && entry->number;
}

static void l2_rx_unknown_link(Port* port, const Ax25Header* hdr, ListenerCall* callentry) {
    uint16_t type = frame_type(hdr->control);
    if (is_sabm(type)) {
        if (Ax25Link* l = listening_link(port, hdr->dest)) {
            l2_accept_listen(l, port, hdr, type);
            return;
        }
    }
    if (accepts_calls(port, hdr, callentry)) {
        if (is_sabm(type)) {
            l2_incoming_connect(port, hdr, type, callentry);
            return;
        }
        // A poll, and any I frame, for a link this end does not have (it
        // was restarted, or dropped the link) is answered DM with F = P: the
        // peer learns at once that its link is gone instead of repeating
        // its data until its retries run out.
        bool command = (hdr->crpf & AX25_CR_MASK) == AX25_CR_COMMAND;
        bool poll = (hdr->crpf & AX25_CRPF_PF) != 0;
        if (command && type != AX25_CTL_UI && (poll || ax25_ctrl_is_i(hdr->control))) {
            l2_send_dm_final(port, hdr, poll);
            return;
        }
    }
    g_l2_stats.frames_no_link++;
}

// An I or S frame on a link without information transfer: only a poll is
// answered.
static void rx_outside_transfer(Ax25Link* link, const Ax25Header* h) {
    if ((h->crpf & 7) != (AX25_CR_COMMAND | AX25_CRPF_PF)) return;
    switch (link->state & L2_STATE_MASK) {
    case L2_UNCONNECTED: l2_send_response(link, AX25_CTL_DM | AX25_CTL_PF8); break;
    case L2_FRMR_SENT: l2_send_frmr(link, 0, 0); break;
    case L2_DISCONNECTING:
        l2_send_response(link, AX25_CTL_DM | AX25_CTL_PF8);
        l2_set_state(link, L2_UNCONNECTED);
        break;
    default: break;
    }
}

// I and UI frames carry a PID and data; only FRMR among the others may
// carry information.
static bool info_allowed(uint16_t type, const Ax25Header* h, int len) {
    if (ax25_ctrl_is_i(h->control) || type == AX25_CTL_UI) return len > 1;
    // An XID command's parameters are answered, not read (l2_rx_ufrm).
    bool xid_command = type == AX25_CTL_XID && (h->crpf & AX25_CR_MASK) == AX25_CR_COMMAND;
    return len == 0 || type == AX25_CTL_FRMR || xid_command;
}

static void rx_on_link(Ax25Link* link, const Ax25Header* h, const uint8_t* info, int len) {
    uint16_t type = frame_type(h->control);
    link->cnt.frames_rcvd++;
    link->cnt.bytes_rcvd += static_cast<uint32_t>(len);
    link->cnt.report_bytes_rcvd += static_cast<uint32_t>(len);
    link->unanswered_since = 0;
    if (link->route) link->route->last_heard = static_cast<uint32_t>(plat_time_now());
    if (!info_allowed(type, h, len)) {
        l2_send_frmr(link, h->control, L2_FRMR_W | L2_FRMR_X);
        return;
    }
    if (type == AX25_CTL_FRMR) {
        link->cnt.frmr_rcvd++;
        g_l2_stats.frmr_rcvd++;
        if (link->port) link->port->cnt.frmr_rcvd++;
    }
    if (is_sabm(type)) {
        if (++link->sabm_count > L2_SABM_LIMIT) {
            link->sabm_count = L2_SABM_LIMIT;
            l2_txq_clear(link);
            link->outstanding = 0;
            link->sent_span = 0;
        }
    } else {
        link->sabm_count = 0;
    }
    if (ax25_ctrl_is_u(h->control)) {
        l2_rx_ufrm(link, h, info, len);
        return;
    }
    if ((link->state & L2_STATE_MASK) != L2_CONNECTED) {
        rx_outside_transfer(link, h);
        return;
    }
    // An N(R) this node cannot accept has been answered with FRMR: the frame
    // goes no further.
    if (l2_ack_upto(link, h->control) < 0) return;
    if (ax25_ctrl_is_s(h->control)) {
        link->ackf &= static_cast<uint8_t>(~L2A_PEER_TALKS);
        l2_rx_sframe(link, type, h->crpf);
    } else {
        link->ackf |= L2A_PEER_TALKS;
        l2_rx_iframe(link, h->control, h->crpf, info, len);
    }
}

// Both ends called each other at the same moment: the first thing this
// end's connect hears is the peer's own SABM for the same pair of calls.
// Each end would take the other's SABM for the answer to its own and both
// would think they had called. One end gives way, the same one seen from
// both sides: the end whose own call sorts first, when it has a service
// that takes the peer's connect.
static bool crossed_connect(const Ax25Link* link, const Ax25Header* h) {
    return (link->state & L2_STATE_MASK) == L2_CONNECTING && link->use == L2U_OUTGOING &&
           link->cnt.frames_rcvd == 0 && is_sabm(frame_type(h->control));
}

static bool yields_to_peer(const Ax25Link* link, const Port* port, const Ax25Header* h,
                           const ListenerCall* callentry) {
    if (std::memcmp(link->addr.source, link->addr.dest, AX25_ADDR_LEN) >= 0) return false;
    return takes_connect(port, h, callentry);
}

void l2_input(Port* port, const Ax25Header* hdr, const uint8_t* frame, int frame_len,
              ListenerCall* callentry) {
    g_l2_stats.frames_in++;
    if (!port || !frame) return;
    Ax25Header h;
    if (hdr)
        h = *hdr;
    else if (ax25_hdr_parse(&h, frame, frame_len, 0) < 0)
        return;
    // Without links (a port that hears only unconnected traffic) there is
    // nothing to look for.
    Ax25Link* link = nullptr;
    if (g_links) {
        Ax25Header rev;
        l2_hdr_reverse(&rev, &h);
        link = l2_find_link_hdr(port->number, &rev);
    }
    if (!link) {
        l2_rx_unknown_link(port, &h, callentry);
        return;
    }
    // The link's modulo decides how the control is read, not the reserved
    // bits of this frame.
    int hl = ax25_hdr_parse(&h, frame, frame_len, link->mask == 127 ? 128 : 8);
    if (hl < 0) {
        link->cnt.rx_discarded++;
        return;
    }
    if (crossed_connect(link, &h)) {
        if (yields_to_peer(link, port, &h, callentry)) {
            // This end gives its own connect up (its user learns that it
            // failed) and takes the peer's as an incoming one.
            if (l2_log_on())
                log_printf(LOG_AX25, LVL_INFO, "%d connect to %s crossed its own on port %d",
                           link->id, ax25_addr_text(link->addr.dest), port->number);
            l2_set_state(link, L2_UNCONNECTED);
            l2_link_free(link);
            l2_rx_unknown_link(port, &h, callentry);
            return;
        }
        // The peer gives way: its SABM is answered, and this link waits
        // for the answer to its own.
        link->cnt.frames_rcvd++;
        l2_send_response(link, static_cast<uint16_t>(AX25_CTL_UA |
                                                     ((h.crpf & AX25_CRPF_PF) ? AX25_CTL_PF8 : 0)));
        return;
    }
    rx_on_link(link, &h, frame + hl, frame_len - hl);
    if (link->state == L2_UNCONNECTED) l2_link_free(link);
}
