// Host sockets: the thin layer over the operating system's sockets that the
// node uses besides its own TCP/IP stack. Every call returns a negative
// Windows Sockets error number on failure unless stated otherwise; addresses
// are IPv4 numbers and ports are numbers, both in host byte order. Sockets are
// non-blocking and are polled from the main tick, never waited on.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/list.h"
#include "base/service.h"

struct Out;

// A host TCP listener that turns accepted connections into sessions.
struct HostListener {
    HostListener* prev;
    HostListener* next;
    uint16_t port;
    uint16_t service; // node service number (21 HTTP, 4 Telnet, ...)
    int socket;
};

struct HostPeer {
    uint32_t addr;
    uint16_t port;
};

extern HostListener* g_host_listeners;
extern int g_status_socket; // UDP 7373, remote console; -1 when closed
extern int g_netmon_socket; // UDP, node events; -1 when closed

// Error of hsock_listen_service when the port already has a listener.
constexpr int HSOCK_PORT_IN_USE = -100;

int hsock_init();
void hsock_cleanup();
int hsock_socket(int type, int protocol);
int hsock_bind(int sock, uint32_t addr, uint16_t port);
int hsock_listen(int sock, int backlog);
// A backlog above any system's maximum: listen() takes the system's own.
constexpr int HSOCK_BACKLOG_MAX = 65535;
int hsock_close(int sock);
int hsock_raw_open(int protocol);
int hsock_sendto(int sock, uint32_t addr, uint16_t port, const void* data, int length);
int hsock_raw_send(int sock, uint32_t addr, const void* data, int length);
// Lets a raw ICMP socket take only what answers echo requests that carry
// the identifier `ident`: their echo replies, and the errors (unreachable,
// source quench, time exceeded) that quote them. The kernel drops every
// other ICMP message of the host before it wakes the node. 0, or a
// negative error (the socket then takes everything, as before).
int hsock_raw_icmp_answers(int sock, uint16_t ident);
// The TTL of a socket's datagrams: the value (get), 0 (set), or a negative
// error.
int hsock_get_ttl(int sock);
int hsock_set_ttl(int sock, int ttl);
// A non-blocking TCP socket that sends what it is given at once (no
// waiting for the far end's acknowledgement of earlier small writes).
int hsock_tcp_socket();
// Turns off the delay of small writes on a TCP socket: a reply the node has
// completed leaves now instead of after the client's delayed ACK.
void hsock_set_nodelay(int sock);
int hsock_connect(int sock, uint32_t addr, uint16_t port);
// A connect in progress, asked without waiting: 1 when it has completed, 0
// while it is still pending, or the negative error it failed with.
int hsock_connect_result(int sock);
// Input readiness of up to HSOCK_POLL_MAX sockets at once, asked without
// waiting: active[k] is true when socks[k] has something to read, or a close
// or an error to report. 0, or a negative error when nothing is known.
constexpr int HSOCK_POLL_MAX = 1024;
int hsock_poll_input(const int* socks, int count, bool* active);
int hsock_send(int sock, const void* data, int length, int flags);
// One piece of a gathered send.
struct HsockPiece {
    const void* data;
    int length;
};
// The most pieces one gathered send takes.
constexpr int HSOCK_PIECES_MAX = 256;
// Up to HSOCK_PIECES_MAX pieces in one call, in order, as one send of their
// bytes would take them: the bytes sent (fewer when the socket filled up)
// or a negative error.
int hsock_sendv(int sock, const HsockPiece* pieces, int count, int flags);
int hsock_recv(int sock, void* buffer, int size, int flags);
// Up to length bytes of the open file fd from *offset (moved past them)
// straight from the file system to a connected TCP socket: the bytes sent
// (0 at the file's end), a negative error (-10035 when the socket takes
// nothing now), HSOCK_FILE_ERROR when the file could not be read, or
// HSOCK_NO_SENDFILE when the system cannot send this file so (copy it).
constexpr int HSOCK_NO_SENDFILE = -101, HSOCK_FILE_ERROR = -102;
int hsock_sendfile(int sock, int fd, int64_t* offset, int length);
// Input kept in the kernel on its way from a TCP socket to a file: moved
// into a pipe, counted there, then moved on into the file, never copied
// through the node. hsock_hold_pipe makes the pipe (both ends non-blocking
// and close-on-exec; ends[0] reads, ends[1] writes): the bytes it holds, or
// a negative error.
int hsock_hold_pipe(int ends[2]);
void hsock_hold_close(const int ends[2]);
// Up to size bytes waiting on sock into the pipe's writing end: the bytes
// moved (0 at the end of the input), a negative error (-10035 when none
// wait now), or HSOCK_NO_SPLICE when the system cannot move them so (read
// them instead).
constexpr int HSOCK_NO_SPLICE = -103;
int hsock_splice_in(int sock, int pipe_w, int size);
// The n bytes in the pipe into the file fd at its position: true when all
// were written. The pipe is empty afterwards either way.
bool hsock_splice_out(int pipe_r, int fd, int n);
// One datagram into buffer; the sender's address and port when peer is given.
// 0 or more bytes, -10035 when none is waiting.
int hsock_recvfrom(int sock, void* buffer, int size, HostPeer* peer);
// A datagram of a batch: where it goes (buffer, size), then what came (its
// length and sender).
struct HostDatagram {
    uint8_t* buffer;
    int size;
    int length;
    HostPeer peer;
};
// Up to count datagrams waiting on sock in one system call (a busy socket
// costs one call per batch rather than one per datagram, and a batch that
// empties the socket needs no further call to learn so): how many were
// read, -10035 when none is waiting, or another negative error.
int hsock_recv_batch(int sock, HostDatagram* batch, int count);
// The local (or, with remote, the far) address and port of a socket; false
// when the socket cannot say.
bool hsock_address(int sock, bool remote, uint32_t* addr, uint16_t* port);
// The local port a socket is bound to (0 when unknown).
uint16_t hsock_local_port(int sock);
// A UDP socket bound to addr:port (any address = 0), or a negative error.
int hsock_udp_open(uint32_t addr, uint16_t port);
// True when one of the host's network interfaces has the IPv4 address.
bool hsock_is_host_addr(uint32_t addr);

// A listening TCP socket on addr (0: every address) and port.
int hsock_listen_socket(uint16_t port, uint32_t addr = 0);
int hsock_listen_service(uint16_t port, int service, uint32_t addr = 0);
int hsock_unlisten(uint16_t port);
HostListener* hsock_find_listener(uint16_t port);
int hsock_accept(HostListener* listener, HostPeer* peer, int service);
// One waiting connection of a listening socket, non-blocking and without
// the small-write delay, with its far end in peer: the socket, or -1 when
// none is waiting.
int hsock_accept_socket(int listen_sock, HostPeer* peer);
// Connections waiting on a listening socket to be accepted (0 when the
// system cannot tell).
int hsock_listen_queue(int listen_sock);
// A listening socket on addr (0: any) and a port the system picks, for one
// data connection: the socket or a negative error.
int hsock_listen_ephemeral(uint32_t addr);
void hsock_poll();

const char* hsock_service_name(int service);
// The name as a listener's: "Telnet server", "HTTP Server" (a name that
// already ends in Server or Broker is not given a second word).
const char* hsock_server_name(int service, char* buffer, size_t size);
void hsock_list_listeners(Out* os);
const char* hsock_strerror(int error);
