// UDP on the node's own stack: input from local delivery with its checks
// (runts, checksums, Fraggle attacks, scans of closed ports) and output
// through ip_send. The endpoints of both stacks are one table (net.h).
#pragma once
#include <cstddef>
#include "base/command.h"
#include <cstdint>

struct IpHeader;
struct Port;

constexpr int UDP_HDR_LEN = 8;

// The callback's result, or a counter's value for what no endpoint took.
int udp_input(Port* port, const IpHeader* h, const uint8_t* datagram, int length, bool broadcast);
int udp_output(uint32_t dst, uint16_t dst_port, uint32_t src, uint16_t src_port, const void* data,
               int length);
// Installs the own stack's output and address claims into the endpoint
// table.
void udp_own_install();
// Names and reports a UDP datagram from a banned sender.
void udp_log_blocked(uint32_t source, uint16_t dst_port, const uint8_t* payload, int length);
// NAT: the ports and checksum of a datagram for new endpoints; 0, or -1
// when its checksum did not verify (it is then left as it was).
int udp_nat_rewrite(uint32_t old_src, uint32_t old_dst, uint32_t new_src, uint16_t new_sport,
                    uint32_t new_dst, uint16_t new_dport, uint8_t* datagram, int length);
int udp_inject_json(const char* text);
int udp_cmd(CmdCtx& ctx, int argc, char** argv);
// flags: 0x01 the whole datagram is here. An IPv6 datagram gives its
// addresses (eight 16-bit words each) instead of source and dest.
void udp_dump(Out* os, uint32_t layers, uint32_t source, uint32_t dest, const uint8_t* datagram,
              int length, int flags, const uint16_t* source6 = nullptr,
              const uint16_t* dest6 = nullptr);
// Decoders of well-known payloads (udp_dump.cpp): by destination port, and
// each on its own. udp_netbios_name converts a first-level encoded NetBIOS
// name (32 letters A..P, then the scope) into out; other texts are copied.
void udp_dump_payload(Out* os, uint32_t layers, uint16_t dport, const uint8_t* data, int length);
void udp_dump_mndp(Out* os, const uint8_t* data, int length);
void udp_dump_netbios_dgm(Out* os, const uint8_t* data, int length);
void udp_dump_ssdp(Out* os, const uint8_t* data, int length);
void udp_netbios_name(const char* text, char* out, size_t size);
