// The name services' parsers: a DNS message from a client (served from the
// zone file, or forwarded), every section of a message walked as the
// resolver reads replies, and DOMAIN.SYS read and rewritten. Names must
// come out absolute and within their bound, and a rewritten zone file
// must read back to the records it was written from.
//
// Input: [kind: 0 a query from a client, 1 a message whose sections are
//        walked, 2 DOMAIN.SYS] the bytes...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/mem.h"
#include "ip/dns.h"
#include "ip/ip.h"
#include "net/net.h"
#include "support.h"

namespace {
const char* const k_config = FUZZ_NODE
    "IPADDRESS 44.1.0.2\nDOMAIN example.net\n"
    "INTERFACE 1\nTYPE loopback\nPROTOCOL ip\nMTU 576\nENDINTERFACE\n"
    "PORT 1\nID raw ip\nINTERFACENUM 1\nIPADDRESS 44.1.0.2\nNETMASK 255.255.255.0\nENDPORT\n";

void check_name(const char* name) {
    size_t n = std::strlen(name);
    if (n == 0 || n > DNS_NAME_MAX || name[n - 1] != '.') std::abort();
}

void walk(const uint8_t* msg, int len) {
    DnsHeader h;
    if (dns_parse_header(&h, msg, len) < 0) return;
    // A question of any length ends within the message, after a name of at
    // most 255 bytes, its type and its class.
    uint16_t type, cls;
    int end = dns_question_end(msg, len, 12, &type, &cls);
    if (end >= 0 && (end < 12 + 5 || end > len || end > 12 + 255 + 4)) std::abort();
    int pos = 12;
    for (int i = 0; i < h.qdcount; i++) {
        DnsQuestion q;
        if (dns_parse_question(&q, msg, len, &pos) < 0) return;
        check_name(q.name);
    }
    int records = h.ancount + h.nscount + h.arcount;
    for (int i = 0; i < records; i++) {
        DnsRecord r;
        int at = pos;
        int rc = dns_parse_record(&r, msg, len, &pos);
        if (rc < 0) return;
        if (pos <= at || pos > len) std::abort();
        if (rc == 1) {
            check_name(r.name);
            // What the cache would write to DOMAIN.SYS is one line.
            char line[512];
            int n = dns_zone_format_record(&r, r.ttl, line, sizeof line);
            if (n > 0 && std::strchr(line, '\n') != line + n - 1) std::abort();
        }
    }
}

void zone_round_trip() {
    uint32_t addr, ttl;
    dns_zone_lookup("gw1.example.net.", &addr, &ttl);
    DnsRecord r;
    dns_zone_find_prefix("gw", &r);
    if (dns_save_domain(true) != 0) return;
    // Every record line written must read back as a record.
    FILE* f = std::fopen("DOMAIN.SYS", "r");
    if (!f) std::abort();
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) >= 0) {
        DnsRecord back;
        if (dns_zone_parse_line(line, &back) == 0) check_name(back.name);
    }
    std::free(line);
    std::fclose(f);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    fuzz::start_output_sink();
    ip_install();
    if (dns_init() != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    int kind = data[0] % 3;
    fuzz::InScratchDir in_scratch;
    int live = g_mem.live;
    dns_cache_clear();
    const uint8_t* msg = data + 1;
    int len = static_cast<int>(size - 1);
    switch (kind) {
    case 0:
        dns_udp_input(0x2C010009u, 3333, msg, len, 53, nullptr);
        break;
    case 1:
        walk(msg, len);
        break;
    default:
        fuzz::write_file("DOMAIN.SYS", msg, size - 1);
        zone_round_trip();
        std::remove("DOMAIN.SYS");
        std::remove("DOMAIN.BAK");
        // Gone from the disk, the zone is gone from memory at the next lookup.
        uint32_t addr, ttl;
        if (dns_zone_lookup("gw1.example.net.", &addr, &ttl) == 0) std::abort();
        break;
    }
    dns_cache_clear();
    if (g_mem.live != live) std::abort();
    return 0;
}
