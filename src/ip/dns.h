// Name services of the node: the resolver and its cache, the zone file
// DOMAIN.SYS, the DNS server on UDP port 53 of the node's own stack, the DNS
// and HOST commands and the monitor's DNS decoder. Callers resolve through
// dns_resolve (net.h), which never blocks: an address, 0 while a query is
// on its way (try again on a later tick) or -1.
#pragma once
#include <cstdint>
#include "base/command.h"

struct SockAddr;

// ---- records ----
constexpr int DNS_NAME_MAX = 64; // characters of a name (absolute, with its final '.')
constexpr int DNS_MSG_MAX = 512;
constexpr uint16_t DNS_T_A = 1, DNS_T_NS = 2, DNS_T_CNAME = 5, DNS_T_SOA = 6, DNS_T_MB = 7,
                   DNS_T_MG = 8, DNS_T_MR = 9, DNS_T_PTR = 12, DNS_T_HINFO = 13, DNS_T_MX = 15,
                   DNS_T_TXT = 16, DNS_T_AAAA = 28;
constexpr uint16_t DNS_C_IN = 1;
constexpr int DNS_RCODE_FORMAT = 1, DNS_RCODE_SERVFAIL = 2, DNS_RCODE_NXDOMAIN = 3,
              DNS_RCODE_NOTIMP = 4;
constexpr uint16_t DNS_F_REPLY = 0x8000, DNS_F_AA = 0x0400, DNS_F_RD = 0x0100, DNS_F_RA = 0x0080;
// CNAME and MX records followed in one lookup: a chain that loops ends here.
constexpr int DNS_CHAIN_MAX = 8;
// Seconds a failure (no reply, no server left) and a negative answer are kept.
constexpr uint32_t DNS_FAIL_TTL = 60, DNS_NEGATIVE_TTL = 600;
// Ticks (55 ms) a query or a forward may stay pending.
constexpr uint16_t DNS_QUERY_LIFE = 540;

struct DnsRecord {
    char name[DNS_NAME_MAX + 1]; // absolute, with its final '.'
    uint16_t type, cls;
    uint32_t ttl;  // seconds left; 0 never expires
    uint32_t addr; // A (0: a negative record)
    uint16_t pref; // MX
    // CNAME, NS, PTR, MB, MG, MR target; MX exchange; SOA primary; HINFO cpu; TXT text.
    char data[DNS_NAME_MAX + 1];
    char data2[DNS_NAME_MAX + 1]; // SOA mailbox, HINFO os
    uint32_t soa[5];              // serial, refresh, retry, expire, minimum
    bool written;                 // already in DOMAIN.SYS
};

// ---- wire format ----
struct DnsHeader {
    uint16_t id, flags, qdcount, ancount, nscount, arcount;
};
struct DnsQuestion {
    char name[DNS_NAME_MAX + 1]; // with its final '.' ("." for the root)
    uint16_t type, cls;
};
int dns_parse_header(DnsHeader* h, const uint8_t* msg, int len); // 12, or -1
// A name at *pos (compression followed, jumps bounded, each one backwards) into out
// (DNS_NAME_MAX + 1 bytes, with a final '.'); *pos moves past the name as written.
// 0, or -1 for a name that is cut off, loops, or does not fit.
int dns_decode_name(const uint8_t* msg, int len, int* pos, char* out);
// A name as length-prefixed labels into out: the bytes written, -1 when it does not fit.
int dns_encode_name(const char* name, uint8_t* out, int room);
int dns_parse_question(DnsQuestion* q, const uint8_t* msg, int len, int* pos);
// The end of a question at pos whose name is written out in labels, of any
// length a name may have (up to 255 bytes on the wire, more than a
// DnsQuestion holds): the position after its type and class, both stored;
// -1 when it does not parse.
int dns_question_end(const uint8_t* msg, int len, int pos, uint16_t* type, uint16_t* cls);
// One resource record at *pos: 1 with *rec filled for a kept type, 0 for a record
// only skipped (unknown type, other class), -1 when it does not parse.
int dns_parse_record(DnsRecord* rec, const uint8_t* msg, int len, int* pos);
// A message of one question (and, with addr not 0, one A answer): its length.
int dns_build_message(uint8_t* out, int room, const DnsHeader* h, const DnsQuestion* q,
                      uint32_t addr, uint32_t ttl);
const char* dns_type_name(int type); // "" for 0, the name for 1..16, else null
bool dns_type_is_name(int type);     // data is one domain name (NS, CNAME, MB, MG, MR, PTR)

// ---- resolver and cache ----
int32_t dns_resolve_name(const char* name); // what dns_resolve runs for names
// A name made absolute: no '.' gets ".domain."; a final '.' is added. 0, or -1 when it does
// not fit in DNS_NAME_MAX characters.
int dns_qualify(const char* name, const char* domain, char* out);
int dns_cache_lookup(const char* name, uint32_t* addr, uint32_t* ttl);
int dns_lookup(const char* name, uint32_t* addr, uint32_t* ttl);
DnsRecord* dns_cache_find(const char* name, uint16_t cls, uint16_t type);
void dns_cache_add(const DnsRecord* rec);
void dns_cache_add_negative(const char* name, uint16_t cls, uint16_t type, uint32_t ttl);
void dns_cache_touch(uint32_t addr);
int dns_cache_count();
const DnsRecord* dns_cache_at(int index); // most recent first
uint32_t dns_cache_accessed();            // uptime second of the last search
void dns_cache_clear();

struct DnsServer {
    uint32_t addr;
    uint16_t srtt, wait; // ticks
    uint8_t since_reply;
    uint16_t source_port;      // 0: DNS keyword or DNS ADD; else the port that supplied it
    char domain[DNS_NAME_MAX]; // suffix with its final '.', empty for a general server
    uint32_t queries, replies, retries, failures;
};
constexpr int DNS_SERVERS_MAX = 16;
int dns_server_add(uint32_t addr, const char* domain, int source_port);
int dns_server_add_words(int argc, char** argv); // address [domain]
int dns_server_drop(uint32_t addr, int source_port);
DnsServer* dns_server_find(uint32_t addr);
DnsServer* dns_server_for(const char* name);
int dns_server_count();
DnsServer* dns_server_at(int index);
int dns_is_server_traffic(uint32_t source, uint32_t dest);
// Sends the A query for name to the server: the UDP send's result.
int dns_send_query(DnsServer* server, const char* name);
// A reply from a server: 1 when it answers a query this node sent (id and question),
// else 0 and nothing is taken from it.
int dns_reply_expected(uint32_t server, uint16_t id, const DnsQuestion* q, uint16_t* sent_tick);
// The bookkeeping of a reply that answers a query (reply time, counters).
void dns_server_answered(DnsServer* s, uint16_t sent_tick);
// A pending query for the name, and their count.
bool dns_query_pending(const char* name);
int dns_query_count();

// ---- zone file ----
int dns_zone_parse_line(const char* line, DnsRecord* rec); // 0, or -1 (not a record we read)
int dns_zone_format_record(const DnsRecord* rec, uint32_t ttl, char* out, int room);
int dns_zone_lookup(const char* name, uint32_t* addr, uint32_t* ttl);
// The first A record of the file (with TTL left) whose address is addr, or whose name
// begins with prefix (CNAME records followed): 0 with *rec filled, or -1.
int dns_zone_find_addr(uint32_t addr, DnsRecord* rec);
int dns_zone_find_prefix(const char* prefix, DnsRecord* rec);
int dns_save_domain(bool force); // 0 written or not due, -1 failed
// Records of DOMAIN.SYS held in memory at most (about 150 bytes each); a
// larger file is read from the disk at each lookup, as it stands.
constexpr int DNS_ZONE_RECORDS_MAX = 20000;
uint32_t dns_zone_reads();       // times the file was read into memory
uint32_t dns_zone_saved_at();    // node time of the last rewrite, 0 none

// ---- server ----
// Port 53 on the own stack, and the resolver's host socket while servers are listed
// and no Ethernet port carries their traffic. Update follows the server list.
int dns_endpoints_open();
void dns_endpoints_update();
bool dns_running(); // between dns_init and dns_deinit
void dns_endpoints_close();
void dns_udp_input(uint32_t from, uint16_t from_port, const uint8_t* msg, int len,
                   uint16_t local_port, void* user);
int dns_forward_count();
// Replies refused: from no listed server, or answering no question this node asked.
extern uint32_t g_dns_replies_refused;

// ---- start-up, commands, monitor ----
void dns_install(); // hooks into the layers below, at wiring
int dns_init();
void dns_deinit();
int dns_cmd(CmdCtx& ctx, int argc, char** argv);
int dns_cmd_host(CmdCtx& ctx, int argc, char** argv);
void dns_dump(Out* os, const uint8_t* msg, int len);

// Called when a pending query resolves a name (held datagrams, peers by name).
extern void (*g_dns_resolved_hook)(const char* name, uint32_t addr);
