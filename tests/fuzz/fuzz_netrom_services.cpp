// The NET/ROM services that read bytes from other nodes: a directory
// node-information record, an NCMP message and a GlobalNet datagram (this
// node has a GlobalNet address and a default route), each as it arrives
// for this node or, for NCMP and GlobalNet, in transit. The node table
// must agree with itself afterwards and the GlobalNet routes stay bounded.
//
// Input: [kind] [origin pick] bytes..., kind bits 0..1: 0 directory record,
// 1 NCMP for this node, 2 NCMP in transit, 3 GlobalNet; the origin pick
// chooses one of four callsigns as the layer 3 origin.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/runtime.h"
#include "base/settings.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "netrom/nr_cmd.h"
#include "support.h"

namespace {
const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID link 1\nINTERFACENUM 1\nQUALITY 200\nMINQUAL 10\nENDPORT\n";
uint8_t s_calls[4][AX25_ADDR_LEN];
uint8_t s_far[AX25_ADDR_LEN];

void fresh_tables() {
    nr_cleanup();
    g_cfg.max_nodes = 40;
    g_cfg.max_routes = 10;
    if (nr_init() != 0) std::abort();
    char a[] = "gnet", b[] = "address", c[] = "44.0.0.1";
    char* argv[] = {a, b, c};
    CmdCtx ctx = cmd_ctx_file(nullptr);
    gnet_command(ctx, 3, argv);
    if (gnet_node_address() == 0 || gnet_route_add(0, 0, s_calls[0]) != 0) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_with_scratch_dir(argc, argv);
    fuzz::start_node(argc, argv, k_config);
    const char* names[] = {"Q3AAA", "Q3BBB-1", "Q3CCC-15", "Q1NODE"};
    for (int i = 0; i < 4; i++)
        ax25_addr_from_text(s_calls[i], names[i]);
    ax25_addr_from_text(s_far, "Q5FAR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 600) return 0;
    fuzz::InScratchDir here;
    fuzz::reset_ax25();
    fresh_tables();
    const int kind = data[0] & 3;
    L3Header h{};
    std::memcpy(h.origin, s_calls[data[1] & 3], AX25_ADDR_LEN);
    std::memcpy(h.dest, kind == 2 ? s_far : g_nodecall_addr, AX25_ADDR_LEN);
    h.ttl = static_cast<uint8_t>(data[1] >> 2);
    const uint8_t* body = data + 2;
    const int len = static_cast<int>(size - 2);
    switch (kind) {
    case 0:
        odn_node_info_receive(body, len);
        break;
    case 1:
    case 2:
        if (len <= L3_PAYLOAD_MAX) ncmp_receive(&h, body, len, kind == 1);
        break;
    default:
        if (len <= L3_PAYLOAD_MAX) gnet_receive(&h, body, len);
        break;
    }
    if (node_index_check() != 0) std::abort();
    int routes = 0;
    for (GnetRoute* r = gnet_routes(); r; r = list_next(r))
        if (++routes > GNET_LEARNED_MAX + 1 || r->bits > 32) std::abort();
    return 0;
}
