// RHP frame taps: frames seen by raw and trace handles, the AX.25 trace
// decode as members (NET/ROM packets by their layer 3 and 4 headers), and
// the bounded builder of notification members.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "base/netutil.h"
#include "base/transport.h"
#include "link/ax25_header.h"
#include "link/ax25_pid.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "session/rhp.h"
#include "session/session.h"
#include "session/sock_tables.h"

namespace {
constexpr uint8_t FAMILY_MASK = 0x7F;

const char* protocol_name(int pid) {
    switch (pid & 0x3F) {
    case 8:
        return "SEG";
    case 12:
        return "IP";
    case 13:
        return "ARP";
    case 15:
        return "NET/ROM";
    case 48:
        return "DATA";
    default:
        return "?";
    }
}

// An IPv4 packet from or to the client's own address is the client's own
// traffic carried to it: never reported back.
bool own_traffic(const RhpHandle* h, const uint8_t* frame, int length) {
    const RhpConn* c = h->conn;
    if (!c->client_addr || !c->session || !stream_is_tcp(c->session->uplink.kind) || length < 20)
        return false;
    return net_get32(frame + 12) == c->client_addr || net_get32(frame + 16) == c->client_addr;
}

} // namespace

void RhpMembers::add(const char* format, ...) {
    if (n >= MAX) return;
    va_list ap;
    va_start(ap, format);
    n += std::vsnprintf(text + n, static_cast<size_t>(MAX - n), format, ap);
    va_end(ap);
}

void RhpMembers::add_quoted(const char* name, const char* value) {
    add("%s\"%s\": ", n ? ", " : "", name);
    int need = json_quote_string(value, nullptr);
    if (n + need >= MAX) {
        n = MAX;
        return;
    }
    n += json_quote_string(value, text + n);
    text[n] = 0;
}

int rhp_ax25_trace_json(const RhpHandle* h, const uint8_t* frame, int length, char* out, int size,
                        int* data_at) {
    Ax25Header hdr;
    int hl = ax25_hdr_parse(&hdr, frame, length);
    if (hl < 0) return -1;
    int type = ax25_ctrl_type(hdr.control);
    bool text = type == 0 || type == AX25_CTL_UI;
    if (!text && !(h->sock_flags & 0x04)) return -1;
    RhpMembers m;
    char a[AX25_CALL_TEXT_MAX], b[AX25_CALL_TEXT_MAX];
    m.add(", \"srce\": \"%s\", \"dest\": \"%s\"", ax25_addr_to_text(hdr.source, a),
          ax25_addr_to_text(hdr.dest, b));
    if (hdr.count > 0) {
        m.add(", \"digis\": [");
        for (int d = 0; d < hdr.count; d++)
            m.add("%s{\"digiCall\": \"%s\", \"repeated\": %s}", d ? ", " : "",
                  ax25_addr_to_text(hdr.digis[d], a),
                  (hdr.digis[d][6] & AX25_SSID_CH) ? "true" : "false");
        m.add("]");
    }
    int modulo = hdr.modulo == 128 ? 128 : 8;
    const char* name = ax25_ctrl_host_name(type);
    m.add(", \"ctrl\": %d, \"frametype\": \"%s\"", hdr.control, name ? name : "?");
    if (!ax25_ctrl_is_u(hdr.control)) m.add(", \"rseq\": %d", ax25_ctrl_nr(hdr.control, modulo));
    if (type == 0) m.add(", \"tseq\": %d", ax25_ctrl_ns(hdr.control, modulo));
    int cr = hdr.crpf & AX25_CR_MASK;
    const char* kind = cr == AX25_CR_RESPONSE ? "R" : cr == AX25_CR_COMMAND ? "C" : "V1";
    m.add(", \"cr\": \"%s\"", kind);
    if (hdr.crpf & AX25_CRPF_PF) m.add(", \"pf\": \"%s\"", cr == AX25_CR_RESPONSE ? "F" : "P");
    *data_at = hl;
    if (text && length > hl) {
        int pid = frame[hl];
        m.add(", \"ilen\": %d, \"pid\": %d, \"ptcl\": \"%s\"", length - hl - 1, pid,
              protocol_name(pid));
        *data_at = hl + 1;
        // A NET/ROM packet is described by its layer 3 (and 4) headers,
        // which then leave the data.
        if (ax25_pid_class(pid) == PIDC_NETROM && m.fits()) {
            *data_at += l3_frame_json_text(m.text, sizeof m.text, frame + hl + 1, length - hl - 1);
            m.n = static_cast<int>(strnlen(m.text, sizeof m.text));
        }
    }
    if (!m.fits() || m.n >= size) return -1;
    std::memcpy(out, m.text, static_cast<size_t>(m.n) + 1);
    return m.n;
}

void rhp_tap_rx(void* user, int port, int direction, const uint8_t* frame, int length) {
    RhpHandle* h = rhp_handle_find(static_cast<int>(reinterpret_cast<uintptr_t>(user)));
    if (!h || !frame || length <= 0 || !rhp_may_transmit(h->conn)) return;
    // A user's tap of every port hears the radio ports among them.
    if (!rhp_tap_port_ok(h->conn, port)) return;
    int family = h->family & FAMILY_MASK;
    if (family == SA_IPV4 && (length < 20 || own_traffic(h, frame, length))) return;
    RhpMembers m;
    m.add("\"action\": \"%s\"", direction == TAP_DIR_SENT ? "sent" : "rcvd");
    if (h->mode == RHPM_RAW) {
        rhp_notify(h, false, "recv", m.text, frame, length);
        return;
    }
    if (h->mode != RHPM_TRACE) return;
    if (family == SA_NETROM) {
        // The layer 3 (and 4) headers as members, the rest as data.
        int described = l3_frame_json_text(m.text, sizeof m.text, frame, length);
        m.n = static_cast<int>(strnlen(m.text, sizeof m.text));
        if (!m.fits() || described < 0 || described > length) return;
        rhp_notify(h, false, "recv", m.text, frame + described, length - described);
        return;
    }
    if (family != SA_AX25) return;
    if (port) m.add(", \"port\": %d", port);
    char trace[RhpMembers::MAX];
    int data_at = 0;
    if (rhp_ax25_trace_json(h, frame, length, trace, sizeof trace, &data_at) < 0) return;
    m.add("%s", trace);
    if (!m.fits()) return;
    rhp_notify(h, false, "recv", m.text, frame + data_at, length - data_at);
}
