// Who may use what through RHP. Host programs are the sysop's tool: the
// sysop's client names any address or port. A client that proved a user's
// password may do what that user may do at the node's prompt, no more: send
// from the node's own addresses towards what the node routes.

#include "net/net.h"
#include "session/rhp.h"

bool rhp_is_sysop(const RhpConn* c) {
    return c && c->authorised && c->trusted;
}

int rhp_local_error(const RhpConn* c, const SockAddr& local, int) {
    if (rhp_is_sysop(c) || local.b[0] != SA_IPV4) return RHPE_OK;
    uint32_t addr = sock_addr_ipv4(local.b);
    bool ok = addr == 0 || (!ip_is_loopback(addr) && ip_is_local(addr));
    return ok ? RHPE_OK : RHPE_UNAUTHORISED;
}
