// The small services around the IP core: extra local addresses that
// endpoints bind to, raw protocol listeners that see datagrams before the
// protocol dispatch, IP carried in UDP (route mode 'u') and the raw host
// sockets for IPIP (94) and IP-in-IP (4).
#pragma once
#include <cstdint>

struct Port;
struct IpHeader;

// ---- local addresses ----
// 0 for a null address or one that is already the node's (node or port
// address); 1 when the listed address got one more user; 0 for a new entry;
// -3002 without memory.
int ip_local_add(uint32_t address);
void ip_local_release(uint32_t address);
bool ip_local_listed(uint32_t address);
void ip_local_clear();

// ---- raw listeners ----
// The callback gets the datagram's payload and returns 0 or more when it
// took it (delivery then ends), negative to let the protocol have it.
using IpRawReceive = int (*)(uint32_t source, const uint8_t* payload, int length, uint32_t dest,
                             Port* port, void* user, const IpHeader* header);
int ip_raw_listen(int port_number, uint32_t address, int protocol, IpRawReceive callback,
                  void* user);
int ip_raw_unlisten(int port_number, uint32_t address, int protocol);
// The first listener for (port number or any, address, protocol).
bool ip_raw_deliver(int port_number, uint32_t dest, int protocol, uint32_t source,
                    const uint8_t* payload, int length, Port* port, const IpHeader* header,
                    int* result);
void ip_raw_clear();

// ---- IP over UDP ----
// Opens the endpoint on IPUDPPORT: 0, or -1 with "IPUDP initialisation
// error %d" in the boot log.
int ip_udp_init();
void ip_udp_close();
int ip_udp_send(uint32_t peer, uint16_t peer_port, const uint8_t* datagram, int length);
// True when addr is a peer of the UDP tunnels (a 'u' gateway): IP over UDP
// is taken only from them, and automatic bans spare them.
bool ip_udp_is_gateway(uint32_t addr);

// ---- raw host sockets of the tunnels ----
// Opens the IPIP (94) and IP-in-IP (4) host sockets asked for by IPIP and
// IPENCAP; both are read every tick.
void ip_encap_open();
void ip_encap_close();
void ip_encap_poll_all();
// Sends an encapsulated payload on the host socket of the protocol: the
// send's result, -1 when the socket is not open.
int ip_encap_host_send(int protocol, uint32_t dest, const uint8_t* data, int length);
// One datagram of a raw host socket (the host puts its IP header in front):
// its length with the header parsed into *h and its length in *hlen; 0
// when nothing waits; -1 for a datagram whose header is bad (dropped).
int ip_raw_host_read(int sock, uint8_t* buffer, int size, IpHeader* h, int* hlen);
bool ip_encap_host_open(int protocol);
