// Network pipes as interface types: tcp (a byte pipe over one TCP
// connection, client or server), udp (datagrams between a local port and one
// remote address) and axtcp (AX.25 frames between nodes over TCP links).
#pragma once
#include <cstdint>

#include "base/service.h"

struct Interface;
struct Out;
struct Port;
struct TcpIface;

// ---- tcp interface ----
// Longest frame a frame protocol may carry over TCP.
constexpr int TCPIF_FRAME_MAX = 1598;
int tcpif_init(Interface* iface);
void tcpif_rx_poll(Interface* iface);
int tcpif_send(Interface* iface, const uint8_t* data, int len);
void tcpif_status(Out* os, Interface* iface);
void tcpif_close(Interface* iface);
int tcpif_framed(int protocol); // frames travel behind a 2-byte length
void tcpif_log(TcpIface* t, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int tcpif_connect(TcpIface* t);
void tcpif_close_socket(TcpIface* t);

// ---- udp interface ----
int udpif_init(Interface* iface);
int udpif_send(Interface* iface, const uint8_t* data, int len);
void udpif_input(uint32_t from_addr, uint16_t from_port, const uint8_t* data, int len,
                 uint16_t local_port, void* user);
void udpif_status(Out* os, Interface* iface);
void udpif_close(Interface* iface);

// ---- tun interface and the raw-IP protocol ----
// Opens or makes the TUN device named by COM and installs the driver's
// operations; -1 with the reason in the error text.
int tun_iface_init(Interface* iface);
// The receive-frame operation of protocol ip: one datagram from the
// interface, counted and traced on the port of its first channel and
// handed to IP input as addressed to the node.
void ip_link_input(Interface* iface, const uint8_t* data, int length);

// ---- axtcp interface ----
// A record's length field covers frame and CRC: a sender refuses more than
// this, and so does the receiver (the limit is the same on both sides).
constexpr int AXTCP_RECORD_MAX = 512;
// Incoming links one server keeps at a time.
constexpr int AXTCP_INCOMING_MAX = 32;
int axtcp_iface_init(Interface* iface);
int axtcp_port_attach(Port* port);
void axtcp_rx_poll(Interface* iface);
int axtcp_send(Interface* iface, const uint8_t* data, int len);
void axtcp_status(Out* os, Interface* iface);
void axtcp_close(Interface* iface);
void axtcp_stats_text(Out* os);

struct AxtcpStats {
    uint32_t heard, too_short, bad_header, bad_crc, rcvd, sent, unsent_notconn, unsent_misc,
        failed_logins;
};
extern AxtcpStats g_axtcp_stats;
