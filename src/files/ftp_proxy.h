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

// The IP stack's dynamic NAT: an entry that carries connections made to
// outside:port back to inside:inside_port for lifetime_ms; true with the
// entry's outside address and port. Null: no NAT, PORT lines pass as they are.
using FtpxNatAdd = bool (*)(uint32_t inside, uint16_t inside_port, uint32_t outside,
                            uint32_t lifetime_ms, uint32_t* out_addr, uint16_t* out_port);
extern FtpxNatAdd g_ftpx_nat_add;

// PORT rewrite results.
constexpr int FTPX_PORT_KEPT = 0, FTPX_PORT_REWRITTEN = 1, FTPX_PORT_REFUSED = -1;
// The argument of a client's PORT line, rewritten in place (size bytes)
// for a client at client_addr whose connection to the server leaves from
// outside_addr: refused when it names another host than the client.
int ftpx_port_rewrite(char* arg, size_t size, uint32_t client_addr, uint32_t outside_addr);
