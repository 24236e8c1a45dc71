// The IP stack's files and the command words they run: IPROUTE.SYS (lines
// of the IP, ARP, ACL and NAT commands, upper-cased as the script runner
// does), the tunnel lists encap.json, ENCAP.TXT and XENCAP.TXT, and
// IPBAN.SYS. What the node writes back from a loaded IPBAN.SYS must load to
// the same tables; everything loaded is freed again.
//
// Input: [file: 0 IPROUTE.SYS, 1 encap.json, 2 ENCAP.TXT, 3 XENCAP.TXT,
//        4 IPBAN.SYS] the file's bytes...
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/mem.h"
#include "ip/acl_rules.h"
#include "ip/arp.h"
#include "ip/dun.h"
#include "ip/ip.h"
#include "ip/ip_route.h"
#include "ip/nat.h"
#include "net/acl.h"
#include "net/net.h"
#include "support.h"

namespace {
const char* const k_config = FUZZ_NODE
    "IPADDRESS 44.1.0.2\n"
    "INTERFACE 1\nTYPE loopback\nPROTOCOL ip\nMTU 576\nENDINTERFACE\n"
    "INTERFACE 2\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
    "PORT 1\nID raw ip\nINTERFACENUM 1\nIPADDRESS 44.1.0.2\nNETMASK 255.255.255.0\nENDPORT\n"
    "PORT 2\nID radio\nINTERFACENUM 2\nENDPORT\n";

const char* const k_names[] = {"IPROUTE.SYS", "encap.json", "ENCAP.TXT", "XENCAP.TXT", "IPBAN.SYS"};

void clear_all() {
    ip_route_clear();
    nat_clear();
    acl_rules_clear();
    acl_clear();
    arp_flush();
    dun_peers_clear();
    ip_ban_clear();
    g_ip = IpSettings{IP_DEFAULT_TTL, 0, 1};
    g_arp.maxq = 100;
}

// The ban tables must come back from what was saved.
void ban_round_trip() {
    ip_read_bans();
    int bans = ip_ban_count(), ports = ip_portban_count();
    if (ip_save_bans() != 0) return;
    ip_ban_clear();
    ip_read_bans();
    if (ip_ban_count() != bans || ip_portban_count() != ports) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    fuzz::start_output_sink();
    ip_install();
    if (arp_init() != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int kind = data[0] % 5;
    fuzz::InScratchDir in_scratch;
    int live = g_mem.live;
    fuzz::write_file(k_names[kind], data + 1, size - 1);
    switch (kind) {
    case 0:
        ip_read_iproute();
        break;
    case 1:
    case 2:
    case 3:
        ip_read_encap();
        break;
    default:
        ban_round_trip();
        break;
    }
    std::remove(k_names[kind]);
    clear_all();
    if (g_mem.live != live) std::abort();
    return 0;
}
