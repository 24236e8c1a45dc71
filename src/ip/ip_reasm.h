// Reassembly of fragmented datagrams addressed to the node (forwarded
// datagrams are never reassembled).
#pragma once
#include <cstdint>

struct IpHeader;
struct Mbuf;

// Limits on what datagrams in assembly may hold at once.
constexpr int IP_REASM_MAX_DATAGRAMS = 64;
constexpr int IP_REASM_MAX_BYTES = 512 * 1024;

// IP_REASM_WHOLE: not a fragment, the payload stands as it is;
// IP_REASM_DONE: *out holds the complete payload (the caller frees it) and
// the header is the first piece's, unfragmented; IP_REASM_PENDING: nothing
// to deliver (yet, or ever).
enum { IP_REASM_PENDING = 0, IP_REASM_WHOLE = 1, IP_REASM_DONE = 2 };
int ip_reassemble(IpHeader* h, const uint8_t* payload, int length, Mbuf** out);
int ip_reasm_count();
int ip_reasm_bytes();
void ip_reasm_clear();
