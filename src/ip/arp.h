// Address resolution: every IPv4 datagram that leaves through a port passes
// through arp_output, which chooses the way by the port's interface
// protocol. Links that carry bare datagrams take them as they are; AX.25,
// NET/ROM and Ethernet need the next hop's hardware address, which the ARP
// cache holds or an ARP request (RFC 826, with the amateur hardware types)
// obtains. Datagrams wait in a bounded queue of the pending entry meanwhile.
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/timer.h"

struct Port;
struct Mbuf;

// Hardware types (the number is also the one on the wire).
constexpr int ARP_HW_NETROM = 0, ARP_HW_ETHER = 1, ARP_HW_X = 2, ARP_HW_AX25 = 3;
constexpr int ARP_HW_TYPES = 4;
constexpr int ARP_HWADDR_MAX = 64; // AX.25: destination and digipeaters, 7 bytes each
constexpr int ARP_PKT_HWADDR_MAX = 16;

struct ArpHwType {
    bool registered;
    const char* name;
    uint8_t addr_len;
    uint16_t ip_type;  // the link's type field for IP
    uint16_t arp_type; // and for ARP
    uint8_t broadcast[7];
};

// Entry flags.
constexpr uint8_t ARP_PENDING = 0x01, ARP_PUBLISHED = 0x02, ARP_TIMED = 0x04, ARP_MAY_CREATE = 0x40;

struct ArpPending {
    ArpPending* prev;
    ArpPending* next;
    Port* port;
    char mode;
    Mbuf* data;
};

struct ArpEntry {
    ArpEntry* prev;
    ArpEntry* next;
    uint32_t ip;
    uint8_t hwtype;
    uint8_t hwaddr[ARP_HWADDR_MAX];
    uint8_t hwlen;
    uint8_t digis; // AX.25: addresses before the last one
    uint8_t flags;
    Timer timer;
    ArpPending* queue;
    int queued;
};

struct ArpSettings {
    uint8_t learn_default; // 1 on
    int32_t timeout_s;     // lifetime of learned entries
    int32_t wait_s;        // lifetime of a pending entry
    int32_t maxq;          // datagrams queued per pending entry
    uint8_t cmd_access;
};
extern ArpSettings g_arp;
extern ArpEntry* g_arp_entries; // active list

// Port flag word: the port has its own learn setting (0x200), which is on
// when 0x100 is set.
constexpr uint32_t PORT_ARP_LEARN_ON = 0x0100, PORT_ARP_LEARN_OWN = 0x0200;

// Result codes (layer 27).
enum ArpResult {
    ARP_ERR_MODE = -2701,
    ARP_ERR_NO_MEMORY = -2702,
    ARP_ERR_NO_SEND = -2793,
    ARP_ERR_BAD_MODE = -2794,
    ARP_ERR_QUEUE_FULL = -2795,
    ARP_ERR_NO_ENTRY = -2796,
    ARP_ERR_NO_TYPE = -2797,
    ARP_ERR_NO_PORT = -2798,
    ARP_ERR_PROTOCOL = -2799,
};

// Decoded packet.
struct ArpPacket {
    uint16_t hwtype, prot;
    uint8_t hwlen, plen;
    uint16_t opcode;
    uint8_t sender_hw[ARP_PKT_HWADDR_MAX];
    uint32_t sender_ip;
    uint8_t target_hw[ARP_PKT_HWADDR_MAX];
    uint32_t target_ip;
};

int arp_init();
void arp_init_ether();
void arp_deinit();
const ArpHwType* arp_hwtype(int number);
// Text of a hardware address of a type (length bytes of it): 0, -1 for an
// unknown type.
int arp_hwaddr_text(char* buf, int size, const uint8_t* addr, int length, int number);
// Parses a hardware address of a type (upper-cased text): its length, -1.
int arp_hwaddr_parse(uint8_t* out, const char* text, int number);
ArpEntry* arp_find(int number, uint32_t ip);
ArpEntry* arp_find_resolved(int number, uint32_t ip);
ArpEntry* arp_add(uint32_t ip, int number, int length, const uint8_t* addr, uint8_t flags);
void arp_entry_free(ArpEntry* e);
void arp_flush();
int arp_flush_timed(); // the entries with a running timer: their number
void arp_drop_port(Port* port);
int arp_output(Port* port, uint32_t ip, char mode, const uint8_t* data, int length);
void arp_input(Port* port, const uint8_t* data, int length);
void arp_request(Port* port, uint32_t ip, int number);
int arp_send_resolved(Port* port, int number, const uint8_t* addr, int addr_len, char mode,
                      const uint8_t* data, int length);
int arp_path_mtu(Port* port, uint32_t ip, char mode);
const uint8_t* arp_netrom_call(uint32_t ip);
int arp_netrom_link_port(uint32_t ip);
// 0, or -1 when the packet is too short for its fixed part or its
// addresses; hardware addresses longer than 16 bytes are cut to 16 (the
// length field keeps the stated value, which input refuses).
int arp_parse(ArpPacket* p, const uint8_t* data, int length);
Mbuf* arp_build(const ArpPacket* p);
const char* arp_opcode_name(int opcode); // null outside 1..4
int arp_cmd(CmdCtx& ctx, int argc, char** argv);
