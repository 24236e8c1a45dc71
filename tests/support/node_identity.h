// The node's callsign and alias (and the callsign's AX.25 address) set for
// one test and put back when it ends, so tests never see each other's node.
#pragma once
#include <cstdio>
#include <cstring>

#include "base/settings.h"
#include "base/ax25_addr.h"

namespace testsupport {
struct NodeIdentity {
    char call[sizeof g_nodecall], alias[sizeof g_nodealias];
    uint8_t addr[sizeof g_nodecall_addr];

    NodeIdentity(const char* new_call, const char* new_alias) {
        std::memcpy(call, g_nodecall, sizeof call);
        std::memcpy(alias, g_nodealias, sizeof alias);
        std::memcpy(addr, g_nodecall_addr, sizeof addr);
        std::snprintf(g_nodecall, sizeof g_nodecall, "%s", new_call);
        std::snprintf(g_nodealias, sizeof g_nodealias, "%s", new_alias);
        ax25_addr_from_text(g_nodecall_addr, new_call);
    }
    ~NodeIdentity() {
        std::memcpy(g_nodecall, call, sizeof call);
        std::memcpy(g_nodealias, alias, sizeof alias);
        std::memcpy(g_nodecall_addr, addr, sizeof addr);
    }
    NodeIdentity(const NodeIdentity&) = delete;
    NodeIdentity& operator=(const NodeIdentity&) = delete;
};
} // namespace testsupport
