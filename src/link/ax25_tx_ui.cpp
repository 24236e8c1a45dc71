// UI, TEST and raw frames for the node's modules and host programs.
#include <cstring>

#include "base/list.h"
#include "link/ax25_tx.h"
#include "link/port.h"

// Modulo 8, reserved bits set, no modulo-128 mark: the form of every
// unconnected frame the node sends.
static void unconnected(Ax25Header* hdr) {
    hdr->modulo = 8;
    ax25_hdr_set_reserved_bits(hdr, 0);
}

int ax25_send_ui(Port* port, Ax25Header* hdr, uint8_t pid, const uint8_t* data, int len) {
    if (!data || len <= 0 || len >= AX25_INFO_MAX) return AX25_ERR_LENGTH;
    hdr->crpf = AX25_CR_COMMAND;
    hdr->control = AX25_CTL_UI;
    uint8_t info[AX25_INFO_MAX];
    info[0] = pid;
    std::memcpy(info + 1, data, static_cast<size_t>(len));
    return ax25_send_frame(port, hdr, info, len + 1);
}

int ax25_send_ui_path(Port* port, const Ax25Path* path, const uint8_t* source, uint8_t pid,
                      const uint8_t* data, int len) {
    if (path->count > AX25_MAX_DIGIS) return AX25_ERR_DIGIS;
    Ax25Header hdr{};
    ax25_hdr_reply(&hdr, path, source);
    unconnected(&hdr);
    return ax25_send_ui(port, &hdr, pid, data, len);
}

// Header from socket addresses: destination with its digipeaters, the
// source's callsign; SSID bits only.
static int header_from_sockaddr(Ax25Header* hdr, const Ax25SockAddr* dest, const Ax25SockAddr* source) {
    if (dest->count > AX25_MAX_DIGIS) return AX25_ERR_BADADDR;
    Ax25Path path{};
    std::memcpy(path.dest, dest->call, AX25_ADDR_LEN);
    std::memcpy(path.digis, dest->digis, sizeof path.digis);
    path.count = dest->count;
    *hdr = Ax25Header{};
    ax25_hdr_reply(hdr, &path, source->call);
    unconnected(hdr);
    return 0;
}

int ax25_send_ui_sockaddr(Port* port, const Ax25SockAddr* dest, const Ax25SockAddr* source,
                          uint8_t pid, const uint8_t* data, int len) {
    Ax25Header hdr;
    int rc = header_from_sockaddr(&hdr, dest, source);
    if (rc < 0) return rc;
    return ax25_send_ui(port, &hdr, pid, data, len);
}

int ax25_send_ui_text(Port* port, const Ax25SockAddr* dest, const Ax25SockAddr* source,
                      const uint8_t* data, int len) {
    return ax25_send_ui_sockaddr(port, dest, source, PID_NO_L3, data, len);
}

int ax25_send_ui_buf(Port* port, const Ax25SockAddr* dest, const Ax25SockAddr* source,
                     const uint8_t* buf, int len) {
    if (!buf || len <= 1) return AX25_ERR_LENGTH;
    return ax25_send_ui_sockaddr(port, dest, source, buf[0], buf + 1, len - 1);
}

void ax25_send_ui_all_ports(const Ax25Path* path, const uint8_t* source, const uint8_t* data, int len) {
    for (Port* p = g_ports; p; p = list_next(p)) {
        if (!p->unproto.dest[0] || p->unproto.dest[0] == ' ' << 1) continue;
        ax25_send_ui_path(p, path ? path : &p->unproto, source ? source : p->portcall, PID_NO_L3, data, len);
    }
}

void ax25_send_ui_all_ports_from(const uint8_t* source, const uint8_t* data, int len) {
    ax25_send_ui_all_ports(nullptr, source, data, len);
}

int ax25_send_test(Port* port, const Ax25SockAddr* dest, const Ax25SockAddr* source,
                   const uint8_t* data, int len) {
    Ax25Header hdr;
    int rc = header_from_sockaddr(&hdr, dest, source);
    if (rc < 0) return rc;
    hdr.crpf = AX25_CR_COMMAND | AX25_CRPF_PF;
    hdr.control = AX25_CTL_TEST | AX25_CTL_PF8;
    return ax25_send_frame(port, &hdr, data, len);
}

int ax25_send_addressed(Port* port, const Ax25SockAddr* dest, const Ax25SockAddr* source,
                        const uint8_t* data, int len) {
    if (!data || len <= 0 || dest->count > AX25_MAX_DIGIS) return AX25_ERR_BADADDR;
    if (len > AX25_INFO_MAX + 2) return AX25_ERR_LENGTH;
    uint8_t frame[AX25_ADDR_FIELD_MAX + AX25_INFO_MAX + 2];
    uint8_t* p = ax25_hdr_build(frame, source->call, dest->call, dest->count, dest->digis);
    std::memcpy(p, data, static_cast<size_t>(len));
    return ax25_port_transmit(port, frame, static_cast<int>(p - frame) + len);
}
