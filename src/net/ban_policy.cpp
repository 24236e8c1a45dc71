// Which addresses an automatic ban may take. Source addresses of datagrams
// are easy to forge and login names are typed by anyone, so an automatic
// ban must never cut the node off from its own ground: loopback, its own
// addresses, the name servers it resolves through, addresses the sysop
// trusts in ACCESS.SYS, and whatever the layers above register (the link
// peers of the configuration).
#include "net/acl.h"
#include "net/net.h"

namespace {
constexpr int k_checks_max = 8;
IpBanExempt s_checks[k_checks_max];
int s_check_count;

// ACCESS.SYS value bit of a trusted address.
constexpr int k_access_trusted = 0x08;
} // namespace

void ip_ban_exempt_register(IpBanExempt check) {
    if (!check) return;
    for (int i = 0; i < s_check_count; i++)
        if (s_checks[i] == check) return;
    if (s_check_count < k_checks_max) s_checks[s_check_count++] = check;
}

bool ip_autoban_allowed(uint32_t addr) {
    if (addr == 0 || ip_is_loopback(addr) || ip_is_local(addr) || ip_is_host_addr(addr))
        return false;
    if (acl_ip_level(addr) & k_access_trusted) return false;
    if (dns_host_is_name_server(addr)) return false;
    for (int i = 0; i < s_check_count; i++)
        if (s_checks[i](addr)) return false;
    return true;
}
