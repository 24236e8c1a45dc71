// The SNMP agent's request decoding and answers: one datagram through the
// whole agent (BER headers of every length form, object identifiers, every
// varbind, Get, GetNext and Set over the real MIB of a node with two
// ports). Every answer must fit the buffer and be one SEQUENCE spanning
// exactly what was written.
//
// Input: [flags: bit 0 the requester may set] datagram...
#include <cstdint>
#include <cstdlib>

#include "snmp/snmp.h"
#include "support.h"

namespace {
const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL kiss\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID port 1\nINTERFACENUM 1\nENDPORT\n"
              "PORT 2\nID port 2\nINTERFACENUM 1\nCHANNEL B\nENDPORT\n";
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    fuzz::silence_interfaces();
    if (snmp_mib2_register() != 0 || snmp_ax25_register() != 0 || snmp_snmp_group_register() != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    snmp_system_reset();
    bool may_set = in.u8() & 1;
    static uint8_t out[SNMP_MSG_MAX];
    int n = snmp_handle(in.p, static_cast<int>(in.n), may_set, out, sizeof out);
    if (n < 0) return 0;
    uint8_t tag;
    int len;
    int at = snmp_ber_header(out, n, &tag, &len);
    if (n > static_cast<int>(sizeof out) || at < 0 || tag != SNMP_T_SEQUENCE || at + len != n)
        std::abort();
    return 0;
}
