// The FTP proxy: an FTP connection the node's own TCP took for an address
// that is not the node's (traffic it routes for an inside network) becomes
// a session of service 24, which connects to port 21 of the address the
// client wanted, relays the server's replies and the client's commands, and
// turns each PORT of the client into one the server can reach through a
// NAT entry made for that client's data port.
#pragma once
#include <cstddef>
#include <cstdint>

#include "session/session.h"

// Application start of service 24: 0, -1 when the server cannot be
// reached, -2 without memory.
int ftpx_service(Session* s);

// PORT and EPRT rewrite results: the argument rewritten, or why the line
// is answered by the proxy itself and never reaches the server.
constexpr int FTPX_PORT_REWRITTEN = 1,
              FTPX_PORT_REFUSED = -1, // names another host than the client
    FTPX_PORT_UNREADABLE = -2,        // not an argument the proxy can read
    FTPX_PORT_FAMILY = -3,            // EPRT of another family than IPv4
    FTPX_PORT_NO_ENTRY = -4;          // no NAT entry could be made
// The NAT entry a rewrite made: the client's data port and the translated
// port the server was given.
struct FtpxDataPort {
    uint32_t inside;
    uint16_t inside_port;
    uint16_t global_port;
};
// The argument of a client's PORT line, rewritten in place (size bytes) to
// name a dynamic NAT entry of outside_addr that leads to the client's data
// port. Blanks around the argument and around its numbers are read as
// servers read them; anything else that is not six numbers of 0 to 255
// is unreadable. The entry made goes to *made.
int ftpx_port_rewrite(char* arg, size_t size, uint32_t client_addr, uint32_t outside_addr,
                      FtpxDataPort* made = nullptr);
// The same for the argument of an EPRT line ("|1|a.b.c.d|port|", any
// delimiter, blanks around it): only IPv4 can be rewritten, since no server
// reaches the client through this node otherwise.
int ftpx_eprt_rewrite(char* arg, size_t size, uint32_t client_addr, uint32_t outside_addr,
                      FtpxDataPort* made = nullptr);
