// Access rules of remote addresses: ACCESS.SYS gives an address a flags value
// by longest prefix; rule files (HTTP.ACL, TELPROXY.ACL, TELGUEST.ACL) permit
// or deny a connection by its first matching line.
#pragma once
#include <cstdint>

// The value of the best ACCESS.SYS rule for an address (host order): 0x01
// valid callsign, 0x02 password, 0x04 guests, 0x08 trusted / no login; 3 when
// no rule matches. ACCESS.SYS is read at the first call when nobody read it.
int acl_ip_level(uint32_t addr);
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
