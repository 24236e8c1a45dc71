// AX.25 frame transmit: every frame the node sends is encoded here, handed
// to the port's send operation, counted and captured. Also the node-wide
// AX.25 counters and the hooks through which later layers (frame trace,
// taps, bridge, digipeater, heard list, FEC) join the frame paths.
#pragma once
#include <cstdint>

#include "base/util.h"
#include "base/ax25_addr.h"
#include "link/ax25_header.h"
#include "link/ax25_pid.h"
#include "link/link_errors.h"

struct Port;

constexpr int AX25_INFO_MAX = 2048;      // longest information field sent
constexpr int AX25_RX_FRAME_MAX = 1500;  // longest frame accepted


// TXOK bits of a port.
constexpr uint8_t TXOK_SEND = 0x01;      // transmitting allowed
constexpr uint8_t TXOK_DEAF = 0x02;      // every received frame is discarded

// Node-wide counters of the AX.25 layer.
struct Ax25Stats {
    uint32_t frames_rcvd, corrupt, discarded, qst, l2_heard, ui_heard, digipeated;
    uint32_t l2_sent, refused, send_failed;
    ByteCounter bytes_rcvd, bytes_sent;
    uint32_t bytes_rcvd_total;  // second receive total (wraps)
    uint32_t loop_dropped;      // internal-port frames lost to a full loop queue
    uint8_t rx_active, tx_active; // activity indicators for the status screen
};
extern Ax25Stats g_ax25_stats;

// The one slot a layer above fills (the host sockets' frame taps, from
// node_wire.cpp); null: nobody listens. The trace, the heard list, the
// bridge, the digipeater and FEC are the link layer's own and are called
// directly.
struct Ax25Hooks {
    // AX.25 frame taps: kind 3 received, 0x83 sent; the encoded frame.
    void (*tap)(Port* port, int kind, const uint8_t* frame, int len);
};
extern Ax25Hooks g_ax25_hooks;

// ---- central sender ----
int ax25_send_frame(Port* port, Ax25Header* hdr, const uint8_t* info, int len);
int ax25_port_transmit(Port* port, const uint8_t* frame, int len);
// A frame that comes already encoded from outside (an MQTT put): sent as
// it is, and traced and published on the JSON feed as the node's own.
int ax25_send_encoded(Port* port, const uint8_t* frame, int len);
int ax25_port_output(Port* port, const uint8_t* frame, int len);

// ---- port send operations ----
// The interface's own send (protocol ax25 on loopback, tcp, udp).
int port_send_iface(Port* port, const uint8_t* frame, int len);
// Internal ports: the frame is queued and arrives at ax25_input of the same
// port on the next tick, so a reply is never produced inside the send.
int port_send_internal(Port* port, const uint8_t* frame, int len);
// Delivers the queued internal-port frames (one round; frames queued while
// it runs wait for the next). The loop timer calls it; tests may too.
void ax25_loop_poll();
void ax25_loop_clear();
constexpr int AX25_LOOP_QUEUE_MAX = 64;

// ---- UI, TEST and raw senders ----
int ax25_send_ui(Port* port, Ax25Header* hdr, uint8_t pid, const uint8_t* data, int len);
int ax25_send_ui_path(Port* port, const Ax25Path* path, const uint8_t* source, uint8_t pid,
                      const uint8_t* data, int len);
int ax25_send_ui_sockaddr(Port* port, const Ax25SockAddr* dest, const Ax25SockAddr* source,
                          uint8_t pid, const uint8_t* data, int len);
int ax25_send_ui_text(Port* port, const Ax25SockAddr* dest, const Ax25SockAddr* source,
                      const uint8_t* data, int len);
int ax25_send_ui_buf(Port* port, const Ax25SockAddr* dest, const Ax25SockAddr* source,
                     const uint8_t* buf, int len);
void ax25_send_ui_all_ports(const Ax25Path* path, const uint8_t* source, const uint8_t* data, int len);
void ax25_send_ui_all_ports_from(const uint8_t* source, const uint8_t* data, int len);
int ax25_send_test(Port* port, const Ax25SockAddr* dest, const Ax25SockAddr* source,
                   const uint8_t* data, int len);
int ax25_send_addressed(Port* port, const Ax25SockAddr* dest, const Ax25SockAddr* source,
                        const uint8_t* data, int len);
// A frame described by a flat JSON object (REST and MQTT): 0 or the driver's
// result when sent; -1 bad port or addresses, -12 bad or missing fields,
// or an AX.25 error code.
int ax25_json_send_frame(const char* text);
