// Ethernet: the hardware type "external" reaches an adapter through packet
// capture, and protocol ether carries whole Ethernet frames on it or on any
// frame driver (loopback, TCP and UDP pipes): IPv4 and ARP for the IP layer,
// and AX.25 in frames of EtherType 0x08FF (a 16-bit length field, low byte
// first, of the AX.25 frame length + 5, then the frame), so nodes on one LAN
// exchange AX.25 without radios.
#pragma once
#include <cstdint>

#include "link/link_errors.h"

struct Interface;
struct Out;
struct Port;

constexpr uint16_t ETH_TYPE_IP = 0x0800, ETH_TYPE_ARP = 0x0806, ETH_TYPE_AX25 = 0x08FF;
constexpr int ETH_HDR_LEN = 14;
constexpr int ETH_MIN_FRAME = 60; // shorter frames are padded with zeros
constexpr int ETH_MAX_FRAME = 1514;
constexpr int ETH_CAPTURE_MAX = 1700; // longer captures are dropped and counted
constexpr int ETH_POLL_MAX = 64;      // frames read per interface and tick

struct EthHeader {
    uint8_t dest[6];
    uint8_t src[6];
    uint16_t type;
};

// Status-page activity of Ethernet: bit 0x01 received, 0x02 sent.
extern uint8_t g_eth_activity;

// Start of type external: COM (the adapter name) and, for protocol ether, a
// nonzero ETHADDR are required; ether opens the capture (eth_init), ip comes
// up without a driver. "Error initialising EXTERNAL interface" on failure.
int eth_external_open(Interface* iface);
// Opens the adapter `device` and installs send, rx_poll, driver_close and
// status. On failure prints "\nError opening EXTERN interface\n" and
// "Pcap: %s\n" with the capture library's reason; -1.
int eth_init(Interface* iface);
void eth_poll(Interface* iface);
int eth_send(Interface* iface, const uint8_t* frame, int length);
void eth_close(Interface* iface);
void eth_status(Out* os, Interface* iface);

// A frame to `dest` from the interface's ETHADDR, padded to 60 bytes,
// traced to the monitor and handed to the interface's send.
int eth_send_frame(Port* port, const uint8_t* dest, uint16_t type, const uint8_t* payload,
                   int length);
// The send operation of ether ports: an AX.25 frame broadcast as 0x08FF.
int eth_port_send_ax25(Port* port, const uint8_t* frame, int length);
// The rx_frame operation of protocol ether on frame drivers.
void eth_iface_rx_frame(Interface* iface, const uint8_t* frame, int length);
// One received Ethernet frame of a port: filtered, traced and dispatched by
// EtherType (IP, ARP, AX.25; others ignored).
void eth_input(Port* port, const uint8_t* frame, int length);

EthHeader eth_hdr_parse(const uint8_t* frame);     // frame of 14 bytes or more
char* eth_mac_text(char* out, const uint8_t* mac); // out: 18 bytes
int eth_mac_parse(uint8_t* out, const char* text); // groups read, at most 6
// The monitor's decoder for Ethernet frames (kind 7).
void eth_monitor_text(Out* os, uint16_t layers, const uint8_t* frame, int length);
