// Access rules of remote addresses: ACCESS.SYS gives an address a flags value
// by longest prefix; rule files (HTTP.ACL, TELPROXY.ACL, TELGUEST.ACL) permit
// or deny a connection by its first matching line.
#pragma once
#include <cstdint>

// The value of the best ACCESS.SYS rule for an address (host order): 0x01
// valid callsign, 0x02 password, 0x04 guests, 0x08 trusted / no login; 3 when
// no rule matches. ACCESS.SYS is read at the first call when nobody read it.
int acl_ip_level(uint32_t addr);
// The ACCESS.SYS bit that makes an address trusted.
constexpr int ACL_TRUSTED = 0x08;
// Whether a client is trusted by its address alone (host order): loopback,
// or an address whose ACCESS.SYS rule has the trusted bit. A private
// network is not trusted until the sysop gives it that bit: anyone on a
// shared LAN, a guest Wi-Fi or a neighbour's VPN has such an address.
bool acl_addr_trusted(uint32_t addr);
// (Re)reads ACCESS.SYS (name looked up without regard to case in the working
// directory): the number of rules, -1 when there is no file (no rules then).
int acl_read_access();
// Appends one access rule: 0, or -1 when the table is full or the prefix
// length is above 32.
int acl_access_add(uint32_t net, int prefix_len, int value);
// Drops every access rule (ACCESS.SYS is then read again at the next use).
void acl_clear();
// Non-zero when the first matching line of the rules file is "permit"; 0 for
// "deny", no matching line or no file. Addresses in host order.
int acl_file_check(const char* file, uint32_t src, uint32_t dst, int port);
// Non-zero when the rules file may permit src on port to some destination:
// the question before a destination's name is looked up, so that a client
// the rules refuse anyway cannot make the node resolve names.
int acl_file_may_permit(const char* file, uint32_t src, int port);
