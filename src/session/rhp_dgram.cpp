// RHP datagrams received on bound handles: the "recv" notification with the
// members of the receiving family, and the NET/ROM side (NDP datagrams,
// protocol extensions and whole layer 3 packets).
#include <cstring>

#include "base/netutil.h"
#include "link/port.h"
#include "netrom/nr.h"
#include "session/rhp.h"

namespace {
constexpr int NDP_HEAD = 9;

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The members of a NET/ROM datagram and the data behind its headers: false
// when the handle does not take it. A dgram handle takes NDP datagrams for
// its port (every port when it has none) whose checksum, when they carry
// one, holds.
bool netrom_members(const RhpHandle* h, const NrSockAddr* from, const NrSockAddr* to, int flags,
                    RhpMembers* m, const uint8_t** data, int* length, int* src_port,
                    int* dst_port) {
    bool ext = (flags & NR_LISTEN_PROTEXT) != 0;
    switch (h->mode) {
    case RHPM_DGRAM: {
        if (!ext || nr_listen_protext(flags) != PROTEXT_NDP || *length < NDP_HEAD) return false;
        const uint8_t* d = *data;
        if (get16(d + 2) && ndp_checksum(from->node, to->node, d, *length) != 0) return false;
        const auto* mine = reinterpret_cast<const NrSockAddr*>(h->local.b);
        if (mine->value && get16(d + 7) != mine->value) return false;
        *src_port = get16(d + 5);
        *dst_port = get16(d + 7);
        *data = d + NDP_HEAD;
        *length -= NDP_HEAD;
        return true;
    }
    case RHPM_CUSTOM:
        if (!ext) return false;
        if (h->protocol == 0) m->add(", \"protocol\": %d", nr_listen_protext(flags));
        m->add(", \"ttl\": %d", nr_listen_ttl(flags));
        return true;
    case RHPM_SEMIRAW:
        m->add(", \"ttl\": %d", nr_listen_ttl(flags));
        return true;
    default:
        return false;
    }
}
} // namespace

int rhp_dgram_notify(RhpHandle* h, int port, const void* remote, const void* local,
                     const char* extra, int src_port, int dst_port, const uint8_t* data,
                     int length) {
    // A client that has lost its authorisation gets nothing until it has
    // it back.
    if (!h->conn->authorised) return -1;
    RhpMembers m;
    m.add("\"action\": \"rcvd\"");
    if (port > 0) m.add(", \"port\": \"%d\"", port);
    if (extra && *extra) m.add("%s", extra);
    char text[100];
    m.add_quoted("remote", rhp_addr_text(remote, text, sizeof text));
    m.add_quoted("local", rhp_addr_text(local, text, sizeof text));
    if (src_port >= 0) m.add(", \"srcPort\": %d, \"dstPort\": %d", src_port, dst_port);
    if (!m.fits()) return -1;
    return rhp_notify(h, false, "recv", m.text, data, length);
}

int rhp_dgram_rx(const void* reply, const uint8_t* data, int length, const void* dest, Port* port,
                 uintptr_t value, int flags) {
    RhpHandle* h = rhp_handle_find(static_cast<int>(value));
    if (!h || !reply || !dest || !data || length < 0) return 0;
    RhpMembers extra;
    extra.text[0] = 0;
    int src_port = -1, dst_port = -1;
    if (static_cast<const uint8_t*>(dest)[0] == SA_NETROM &&
        !netrom_members(h, static_cast<const NrSockAddr*>(reply),
                        static_cast<const NrSockAddr*>(dest), flags, &extra, &data, &length,
                        &src_port, &dst_port))
        return 0;
    if (!extra.fits()) return 0;
    return rhp_dgram_notify(h, port ? port->number : 0, reply, dest, extra.text, src_port, dst_port,
                            data, length) == 0
               ? 1
               : 0;
}
