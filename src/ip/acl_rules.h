// The IP access-control list: ordered permit and deny rules that routing
// applies to every datagram NAT did not translate. While the list is empty
// everything passes; once it has a rule, what no rule permits is refused.
#pragma once
#include <cstdint>
#include "base/command.h"

struct IpHeader;

struct AclAddress {
    uint32_t addr, mask;
    uint16_t port; // 0 any
};
// "*", or an address with an optional "/mask" (dotted or a prefix length)
// and ":port": 0, or -1 for a bad text. 0.0.0.0 with the full mask stands
// for the node itself.
int acl_parse_address(const char* text, AclAddress* out);
// 1 passes, 0 refused (and logged as the ACL LOG level asks).
int acl_check(const IpHeader* h, const uint8_t* payload, int length);
int acl_rule_add(const AclAddress& src, const AclAddress& dst, int protocol, bool permit);
int acl_rule_count();
void acl_rules_clear();
extern uint8_t g_acl_log; // 0x01 daily log, 0x02 IDS event
int acl_cmd(CmdCtx& ctx, int argc, char** argv);
