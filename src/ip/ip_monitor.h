// IP for people and programs watching: monitor texts of IPv4, ICMP, IGMP,
// IPv6 and ICMPv6, the JSON of a datagram for the ip4mon feed, datagrams
// injected by MQTT clients, and the IP section of the statistics JSON.
#pragma once
#include <cstdint>

struct IpHeader;
struct JsonNode;
struct Out;

const char* ip_proto_name(int protocol); // null when it has none
int ip_proto_parse(const char* text);    // -1 when unknown
const char* icmp_type_name(int type);    // null when it has none
const char* icmp_code_name(int type, int code);

// The ip4mon members of a datagram: 0, -2 when a member could not be added.
int ip_to_monitor_json(JsonNode* obj, const IpHeader* h, const uint8_t* payload, int length);
// True when a feed takes the datagrams sent (or received) at all.
bool ip_feed_wanted(bool sent);
// The received ("rcvd") and sent ("sent") copies of the ipv4 and ip4mon
// feeds, built only while someone subscribes.
void ip_feed_copy(bool sent, const IpHeader* h, const uint8_t* datagram, int length,
                  const uint8_t* payload, int payload_length);
int ip_inject(const uint8_t* data, int length);
int ip_inject_json(const char* text);
int ip_stats_json(JsonNode* parent);

// IPv6, decoded for the monitor only.
struct Ip6Header {
    uint8_t traffic_class;
    uint32_t flow_label;
    uint16_t payload_length;
    uint8_t next_header;
    uint8_t hop_limit;
    uint16_t source[8], dest[8];
};
int ip6_parse_header(const uint8_t* data, int length, Ip6Header* h); // 40, or -1
char* ip6_addr_text(const uint16_t* words, char* text);              // text: 40 bytes
void ip6_dump(Out* os, uint32_t layers, const uint8_t* data, int length);
void icmp6_dump(Out* os, const Ip6Header* h, const uint8_t* data, int length);
void ip_dump_igmp(Out* os, const uint8_t* data, int length);
