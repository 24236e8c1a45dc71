// NET/ROM layer 3: the frame and the local calls, the neighbour (route)
// table, the node table with its three route slots per destination, the
// router with its per-destination queues and fair sender, the input with
// delivery and relay, and the NODES broadcasts. One thread; every table is
// changed from the main loop only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/geo.h"
#include "base/list.h"
#include "base/timer.h"
#include "base/ax25_addr.h"
#include "base/reader.h"
#include "link/listener.h"

struct Port;
struct Mbuf;
struct Out;
struct AxRoute;
struct Ax25Link;
struct CallListEntry;

// ---- the layer 3 frame ----
constexpr int L3_HEADER_LEN = 15;
constexpr int L3_PAYLOAD_MAX = 241;
constexpr int L3_FRAME_MAX = L3_HEADER_LEN + L3_PAYLOAD_MAX;
constexpr uint8_t NR_ROUTING_INFO = 0xFF, NR_NODE_POLL = 0xFE;

// Result codes of layer 3 (-3200 minus the reason).
constexpr int NRL3_NOMEM = -3202, NRL3_SIZE = -3203, NRL3_NOROUTE = -3204, NRL3_NOTSUPP = -3215,
              NRL3_UNKNOWN = -3227, NRL3_QUEUE = -3228;

// Laid out exactly as the first 15 bytes of a frame.
struct L3Header {
    uint8_t origin[AX25_ADDR_LEN];
    uint8_t dest[AX25_ADDR_LEN];
    uint8_t ttl;
};
static_assert(sizeof(L3Header) == L3_HEADER_LEN);

// Family and id of the protocol extensions (payload bytes 0 and 1).
constexpr uint16_t PROTEXT_NRR = 0x0001, PROTEXT_NCMP = 0x0F00, PROTEXT_APRS = 0x0F02,
                   PROTEXT_GNET = 0x0F03, PROTEXT_NDP = 0x0F13, PROTEXT_IP = 0xC30C,
                   PROTEXT_IP_SENT = 0x0C0C;

// The header's length, or READ_SHORT (base/reader.h) for a frame shorter
// than a header.
int l3_header_parse(L3Header* out, const uint8_t* frame, int length);
uint8_t* l3_header_build(const L3Header* hdr, uint8_t* out);
int l3_frame_is_netrom(const uint8_t* frame, int length);
int nr_alias_parse(const uint8_t* field, char* out);
void nr_alias_pad(uint8_t* out, const char* alias);
int nr_alias_check(const char* alias);

// The NET/ROM socket address (family 6).
constexpr uint8_t NR_SOCKADDR_FAMILY = 6;
struct NrSockAddr {
    uint8_t family;
    uint8_t node[AX25_ADDR_LEN];
    uint8_t user[AX25_ADDR_LEN];
    uint16_t value;
};
int nr_addr_make(NrSockAddr* out, const char* user, const char* node, int value);
int nr_addr_resolve(NrSockAddr* out, const char* name, int value);
// "user@node".
char* nr_addr_text(const NrSockAddr* a, char* buf, int size);

// ---- local calls ----
constexpr uint8_t NRCALL_GNET = 0x02; // entry accepts GlobalNet and NDP
extern ListenerCall* g_nr_local_calls;
// A handler (ListenerCallback) registered here is called with its own user
// value and these flags: the packet's TTL in bits 0..7 and, for a protocol
// extension, NR_LISTEN_PROTEXT with the extension's family and id in bits
// 8..23.
constexpr int NR_LISTEN_PROTEXT = 0x1000000;
inline int nr_listen_ttl(int flags) {
    return flags & 0xFF;
}
inline int nr_listen_protext(int flags) {
    return (flags >> 8) & 0xFFFF;
}
int nr_listen(const uint8_t* call, int kind, int number, ListenerCallback handler, uintptr_t user,
              int flags);
int nr_register_call(const uint8_t* call, int number, int flags);
void nr_unlisten(const uint8_t* call, int kind, int number);
ListenerCall* nr_local_call_find(const uint8_t* call);
// Letters and digits, then an SSID "-n" at most: the only callsign text the
// saved node file writes back as it was read.
bool nr_call_text_valid(const char* text);
// The node's own callsign or any callsign it answers on NET/ROM.
bool nr_call_is_self(const uint8_t* call);
struct NrLocalNode {
    uint8_t call[AX25_ADDR_LEN];
    uint8_t alias[AX25_ADDR_LEN]; // the alias as an address
};
int nr_add_local_node(const NrLocalNode* rec, int kind, int number, ListenerCallback handler,
                      uintptr_t user, int flags, int quality);
void nr_remove_local_node(const NrLocalNode* rec, int kind, int number);
int l3_send(const uint8_t* origin, const uint8_t* dest, int ttl, const uint8_t* payload,
            int length);
int l3_send_protext(const uint8_t* origin, const uint8_t* dest, int ttl, uint16_t family_id,
                    const uint8_t* data, int length);

// ---- neighbours ----
constexpr uint8_t RTF_LOCKED = 0x01, RTF_INP3 = 0x02, RTF_L3RTT = 0x04, RTF_SAME_SW = 0x08,
                  RTF_AUTOQUAL = 0x10, RTF_NONRF = 0x20, RTF_XNET = 0x40, RTF_KEEP = 0x80;
constexpr uint8_t RTS_CLOSED = 0, RTS_OPENING = 1, RTS_OPEN = 2, RTS_FAILED = 3;
constexpr int RT_FAIR_KEYS = 10, RT_HISTORY = 10;
constexpr int HEARD_NODES = 1, HEARD_L3 = 2;

struct RouteHistory {
    uint32_t time;
    uint8_t event; // 1 up, 0 down
};

struct NetromRoute {
    ListNode links;
    uint32_t id;
    Ax25Path addr; // neighbour, digipeaters, count
    uint8_t port;
    uint8_t quality;
    int16_t nodes_via;
    uint8_t flags;
    uint32_t peer_kind;
    uint32_t nodes_heard, last_heard, first_up, last_fail, last_up; // wall-clock seconds
    uint32_t up_count, up_secs, mon_secs;
    uint16_t rtt, link_tt, maxtt;
    uint8_t maxhops, our_version;
    uint16_t rev_tt, their_maxtt;
    uint8_t their_maxhops, their_version, their_flags, link_state;
    uint8_t q_est, q_max, q_min, q_dev;
    uint32_t probes, rx_bytes, nrl3_tx_bytes, rx_rate, tx_rate;
    uint8_t fair_keys[RT_FAIR_KEYS][8];
    uint8_t fair_index;
    uint32_t failures;
    RouteHistory history[RT_HISTORY];
    AxRoute* axr; // the neighbour's link record; this route is one of its users
};

extern NetromRoute* g_nr_routes;
int route_pool_init(int count);
void route_pool_free();
NetromRoute* route_find(const Ax25Path* addr, int port);
NetromRoute* route_find_call(const uint8_t* call, int port);
NetromRoute* route_find_port(int port);
NetromRoute* route_find_id(uint32_t id);
NetromRoute* route_find_or_create(const Ax25Path* addr, Port* port, int quality, int flags,
                                  int maxframe, int frack, int paclen, int heard_kind);
NetromRoute* route_heard(const uint8_t* source, Port* port, int heard_kind);
int route_quality_for(const uint8_t* call, int port);
void route_release(NetromRoute* r);
void route_delete(NetromRoute* r);
void route_drop(NetromRoute* r);
void route_delete_port(Port* port);
void route_update_tt(NetromRoute* r, int sample);
void route_link_history_add(NetromRoute* r, int event);
void route_set_port_maxhops(Port* port);
int route_count(int* open, int* inp3, int* l3rtt, int* same_sw);
// A route's maxtt that switches its supervision off: no probes of any kind,
// and its idle AX.25 link is dropped after IDLETIME.
constexpr uint16_t ROUTE_UNSUPERVISED = 0xFFFF;
// The largest maxtt of the routes (0xFFFF left out), at most 59999.
int inp3_horizon();
// Whether a trip time and hop count learned through the route may make a
// new slot of a node: within the horizon (inp3_horizon) and the route's
// hop limit. A slot the route has already takes worse ones, which tell
// that the node is lost that way.
bool inp3_time_takes(const NetromRoute* r, int trip_time, int hops, int horizon);
// Link uptime in tenths of a percent, 0 before anything was monitored.
uint32_t route_uptime_tenths(const NetromRoute* r);

// ---- nodes ----
constexpr uint32_t NF_LOCAL = 0x01, NF_SAME_SW = 0x02, NF_POSITION = 0x04, NF_PROXY = 0x08,
                   NF_TZ = 0x10, NF_INFOCAST = 0x40, NF_BPQ = 0x80;
constexpr uint8_t SLOT_LOCKED = 0x01, SLOT_DIRECT = 0x04;
constexpr uint8_t HOP_NONRF = 0x80;
constexpr int NODE_SLOTS = 3;

// A direct slot (flag SLOT_DIRECT, slot 0 only) names its peer and port and
// has no route; every other slot names a route.
struct NodeRouteSlot {
    uint8_t flags;
    NetromRoute* route;
    uint8_t obs, time_obs, quality;
    uint16_t trip_time;
    uint8_t hop_byte;
    uint8_t peer[AX25_ADDR_LEN]; // direct slots
    uint8_t peer_port;           // direct slots
};

struct NetromNode {
    ListNode links;
    uint8_t call[AX25_ADDR_LEN];
    char alias[7];
    uint8_t verified;
    char version[5];
    uint8_t dir_flag;
    uint16_t rtt;
    uint32_t frames_in, frames_routed;
    int8_t used_slot;
    NodeRouteSlot slots[NODE_SLOTS];
    uint32_t flags;
    uint8_t hops;
    GeoPos position;
    char locator[9];
    char qth[35];
    int32_t tz_offset;
    uint8_t sw_type;
    uint8_t features[3];
    uint32_t feature_count;
    uint8_t reporter[AX25_ADDR_LEN];
    uint16_t info_tt;
    uint32_t updated, originated, confirmed;
    uint32_t ip_addr;
    uint8_t ip_bits;
    uint16_t tcp_port, reported_tt, reported_slot_tt;
    uint8_t last_sent_quality;
    // The active list's order: sort key, then arrival.
    uint32_t arrival;
    char sort_key[AX25_CALL_TEXT_MAX];
    uint8_t active;
    // The eviction index's record of the node (nr_evict.cpp): the standing
    // it is filed under, and whether it is filed and due to be looked at.
    uint8_t evict_cls, evict_aliased, evict_listed, evict_marked;
    uint8_t evict_m, evict_age;
};

struct NodeUpdate {
    uint8_t kind; // 0 quality, 1 trip time
    uint8_t dest[AX25_ADDR_LEN];
    char alias[7];
    uint8_t neighbour[AX25_ADDR_LEN];
    uint8_t port; // 0 local
    uint8_t quality;
    uint8_t flags; // SLOT_LOCKED
    uint8_t hop_byte;
    uint16_t trip_time;
};

extern NetromNode* g_nr_nodes;
int node_pool_init(int count);
void node_pool_free();
NetromNode* node_find_call(const uint8_t* call);
NetromNode* node_find_name(const char* text);
// Asks the cache for the index slots a lookup of that callsign and alias
// (as sent: six characters padded with blanks) will read. A NODES frame
// asks for all its entries at once, so that their lookups in a large table
// do not wait for memory one after another.
void node_prefetch(const uint8_t* call, const uint8_t* wire_alias);
int node_count();
NetromNode* node_alloc(int quality, int no_alias);
NetromNode* node_evict(int quality, int no_alias);
// What a node counts for when the full table must give one up: kept
// (local, or its best route locked or direct), without a usable route, or
// one that may go, with the better of its quality and time quality (m) and
// how stale that route is (age).
enum : uint8_t { EVICT_KEPT = 0, EVICT_ROUTELESS = 1, EVICT_ELIGIBLE = 2 };
struct EvictStanding {
    uint8_t cls;
    bool aliased;
    int m, age;
};
EvictStanding node_evict_standing(const NetromNode* n);
// What the choice looks at among the nodes that may go: the lowest and
// highest quality of the aliased ones and the first in list order at the
// lowest (holder), the first of the stalest, and the last in list order.
struct EvictField {
    int largest, smallest;
    NetromNode *holder, *stalest, *last;
};
// The node given up for a newcomer of that quality (null: none).
NetromNode* node_evict_decide(const EvictField& f, int quality, int no_alias);
// The node node_evict gives up (null: none), taken from the index
// (nr_evict.cpp), and the walk of the list that defines it.
NetromNode* node_evict_choice(int quality, int no_alias);
NetromNode* node_evict_walk(int quality, int no_alias);
// What the index learns: a node joined or left the list, a node's routes
// changed, many changed at once (built afresh at the next choice).
void node_evict_linked(const NetromNode* n);
void node_evict_unlinked(const NetromNode* n);
void node_evict_touch(const NetromNode* n);
void node_evict_rebuild();
// Nodes marked since the index last took them up (the tests' window on it).
size_t node_evict_marks();
// The last node in list order (null: none).
NetromNode* node_last();
// List order: negative when a comes before b.
int node_order(const NetromNode* a, const NetromNode* b);
void node_insert(NetromNode* n);
void node_sort_insert(NetromNode* n);
void node_unlink(NetromNode* n);
void node_free(NetromNode* n);
void node_clear(NetromNode* n);
void node_set_alias(NetromNode* n, const char* alias);
void node_slot_remove(NetromNode* n, int i);
void node_slot_open(NetromNode* n, int i);
NetromNode* node_add_local(const uint8_t* call, const char* alias, int quality);
NetromNode* node_add_peer(const uint8_t* call, const char* alias, const uint8_t* peer, int port);
int node_set_position(NetromNode* n, GeoPos pos);
// Folds a round-trip sample (ms) into a node's time (10 ms units).
void node_update_rtt(uint16_t* rtt, int32_t sample_ms);
void node_set_position_call(const uint8_t* call, GeoPos pos);
int node_route_count(const NetromNode* n);
const char* node_route_via_text(const NetromNode* n, int i);
int node_route_field(const NetromNode* n, int kind, int i);
int node_is_same_software(const NetromNode* n);
const char* node_software_name(const NetromNode* n);
// The name of a software type number 1..10, "?" for any other.
const char* nr_software_type_name(int type);
const char* node_service_name(const NetromNode* n);
int node_has_details(const NetromNode* n);
// The capability words (" INP3", " L3ROUT"...) and the service words
// (" BBS", " PMS"...) of the node's feature bytes, into out.
const char* node_caps_text(const NetromNode* n, char* out, size_t size);
const char* node_services_text(const NetromNode* n, char* out, size_t size);
const char* node_ip_text(const NetromNode* n);
// The first node (in list order) whose sort key is above the text, for a
// walk that resumes behind a given alias or callsign.
NetromNode* node_after_key(const char* key);
// Table statistics of this layer.
struct NodeTableCounts {
    uint32_t count, aliased_overflows, counted_updates, suggested;
};
extern NodeTableCounts g_node_counts;
// Checks the indexes against the list (tests): 0 when they agree.
int node_index_check();

NetromNode* node_update(const NodeUpdate* u);
int node_update_neighbour(Port* port, const uint8_t* neighbour, const char* alias);
NetromNode* node_learn_origin(int port, const uint8_t* origin, const uint8_t* neighbour);
int node_best_route(const NetromNode* n);
int node_slot_quality(const NodeRouteSlot* s);
int node_slot_time_quality(const NodeRouteSlot* s);
int node_has_open_route(const NetromNode* n);
int node_slot_lock_allows(uint8_t slot_flags, uint8_t update_flags);
// Neighbour callsign of a slot (peer of a direct slot, else the route's).
const uint8_t* node_slot_via(const NodeRouteSlot* s);
int node_slot_port(const NodeRouteSlot* s);

// ---- quality arithmetic ----
int nr_quality_scale(int a, int b);
int nr_quality_from_tt(int tt);
int nr_qualadjust_apply(const uint8_t* call, int quality);
// A QUALADJUST value ("pattern factor" or "default factor"): 0, or -1 with
// the reason in the shared error text.
int nr_qualadjust_parse(const char* value);
void nr_qualadjust_free();

// ---- router ----
// States of an L3Link: new, its AX.25 link asked for, up, to be deleted.
constexpr uint8_t L3L_NEW = 0, L3L_CONNECTING = 1, L3L_UP = 2, L3L_DELETE = 3;
struct L3Link {
    ListNode links;
    uint8_t dest[AX25_ADDR_LEN];
    Ax25Path neighbour;
    Port* port;
    Mbuf* queue;
    uint8_t state;        // L3L_*
    uint32_t last_active; // uptime seconds
    int queued_bytes;
    Ax25Link* ax25; // this tick's AX.25 link to the neighbour (fair sender)
};
constexpr int L3_QUEUE_LIMIT = 100000;
extern L3Link* g_l3_links;
int l3_route_frame(const L3Header* hdr, const uint8_t* payload, int length);
L3Link* l3_link_find(const uint8_t* call);
int l3_link_queue_length(const uint8_t* call);
int l3_link_port(const uint8_t* call);
int l3_max_payload(const uint8_t* call);
int node_is_routable(const uint8_t* call);
int l3_link_transmit(Ax25Link* link, Port* port, const uint8_t* frame, int length);
int l3_link_send_frame(L3Link* l, Mbuf* frame, Ax25Link* link);
void nr_port_delete(Port* port);
void l3_links_free();
int l3_inject_json_frame(const L3Header* hdr, const uint8_t* payload, int length, int key);
int l3_reply_blocked(const L3Header* hdr);
void l3_inject_expire();
void l3_inject_free();

// ---- input ----
constexpr int L3_FROM_PORT = 0, L3_LOOPED = 1, L3_INJECTED = 2, L3_HOSTQ = 3;
void l3_input_frame(Port* port, NetromRoute* route, const uint8_t* frame, int length,
                    int origin_kind);
int l3_deliver_local(Port* port, const L3Header* hdr, const uint8_t* payload, int length,
                     const ListenerCall* entry);
void l3_deliver_or_relay(Port* port, L3Header* hdr, const uint8_t* payload, int length,
                         const ListenerCall* entry, int origin_kind);
NetromNode* l3_learn_origin(Port* port, const uint8_t* origin, const uint8_t* neighbour);
void node_mark_bpq(NetromNode* n, const uint8_t* l4, int length);
int l3_nrl3_receive(int iface_number, const uint8_t* frame, int length);

// ---- the directory client (nr_odn.cpp) ----
// A service announced to the directory: 1 mailbox, 2 chat, 3 callsign proxy
// or application.
constexpr int ODN_SERVICES_MAX = 32;
struct OdnService {
    uint8_t call[AX25_ADDR_LEN];
    char alias[7];
    uint8_t kind;
};
// 0 idle, 1 resolving, 2 connecting, 3 to announce, 4 announced, 5 list
// requested, 7 idle on the connection; -1 when the client is not running.
int odn_state();
uint32_t odn_dir_stamp();
// Reason 0 "closed by Quarnel", 1 "failed to respond", 2 "refused", 3 "closed".
void odn_close(int reason);
// A node-information message (the body behind its type byte).
void odn_node_info_receive(const uint8_t* body, int len);

// ---- NODES broadcasts ----
void nr_nodes_send(Port* port);
void nr_nodes_poll_answer(Port* port);
void nr_nodes_due_all();
int nr_nodes_port_enabled(const Port* port);
void nr_nodes_error(const Port* port, const uint8_t* source, const char* text);
void nr_nodes_schedule(uint32_t uptime);
void nr_nodes_ports_reset();
// Per-port state of the NODES sender and the layer 3 port counters that
// the port record has no room for.
struct NrPortState {
    Timer timer;
    char resume[AX25_CALL_TEXT_MAX]; // empty: no resume point
    uint32_t next_due, last_bcast;   // wall-clock seconds
    uint8_t first_frame;
    uint32_t l3_bytes_rcvd, l3_discarded, l3_errors, l3_dropped, l3_bytes_sent;
    uint32_t nodes_frames, nodes_bytes, failures;
};
NrPortState* nr_port_state(int port);

// ---- counters ----
// The layer's global counters are the statistics record's (g_stats, layer 3
// part): packets in and octets, ignored, faulty, received, relayed, sent,
// dropped, NODES broadcasts heard, the L3 link and node table peaks and the
// table overflows, so that STATS, the statistics pages and quarnel.dat
// show them.

// ---- services of the layers above, registered by them at start-up ----
struct CommandEntry;
// Kinds of the frames NET/ROM hands its raw taps: layer 3 received, sent.
constexpr int NR_TAP_RCVD = 6, NR_TAP_SENT = NR_TAP_RCVD | 0x80;
struct NrHooks {
    // IPv4 carried by NET/ROM, for the IP input as if from a link (origin 1).
    void (*ip_input)(Port* port, const uint8_t* data, int len, int origin);
    // Raw NET/ROM listeners: kind NR_TAP_RCVD or NR_TAP_SENT.
    void (*tap)(int port, int kind, const uint8_t* frame, int len);
    // APRS text for the IGate.
    void (*igate_to_rf)(const char* line, int flags);
    // Session layer: callsign proxies and applications at start and end.
    int (*proxy_register_all)();
    int (*appl_register_all)();
    void (*host_reset)();
    void (*proxy_delete)(const uint8_t* call);
    // A reply line for a session that asked (record route): the round trip
    // since its request is added.
    int (*session_reply)(int session, const char* text);
    // The request time of a session by number (its reply's round trip).
    void (*session_stamp)(int session);
    // An amprnet route learned from a neighbour's INP3 entry.
    void (*ip_route_learn)(int port, uint32_t addr, int bits);
    // NCMP echo replies and errors about echo requests for ping (callsign
    // of the node answering, TTL, identifier, sequence).
    void (*ping_reply)(const uint8_t* node, int ttl, uint16_t id, uint16_t seq);
    void (*ping_error)(const uint8_t* target, const uint8_t* reporter, uint16_t id, uint16_t seq,
                       int type_byte, int reason);
    // The mailbox's white-pages records for NCMP infocasts: the record's
    // length (0 skip, -1 the end), one received, and one shown by the
    // monitor (to os).
    int (*wp_infocast_build)(uint8_t* buffer, int n);
    void (*wp_infocast_apply)(const uint8_t* record, int length);
    void (*wp_infocast_trace)(Out* os, const uint8_t* record, int length);
    // The services announced to the directory: how many were written.
    int (*odn_services)(struct OdnService* out, int max);
    // GCMP echo replies for ping: source address, TTL, identifier, sequence.
    void (*gping_reply)(uint32_t source, int ttl, uint16_t id, uint16_t seq);
    // GCMP errors about our echo requests: the request's target, the
    // reporting node's address, identifier, sequence, the error type.
    void (*gping_error)(uint32_t target, uint32_t reporter, uint16_t id, uint16_t seq, int type);
};
extern NrHooks g_nr_hooks;

// ---- one seedable random source (BLEVEL, poll delay, fair pick) ----
void nr_rand_seed(uint32_t seed);
uint32_t nr_rand();

// ---- the parts above layer 3 that it calls ----
// Layer 4 (nr_l4.cpp).
int l4_init();
void l4_cleanup();
void l4_held_tick();
// Requests for the session type wait while the circuits their sender
// already has with this node are asked whether they are still there: for a
// service that keeps one circuit per peer, an old circuit the peer has let
// go (it started again) is gone before the new one comes in, and one that
// still answers stays beside it for the service to choose between.
void l4_hold_service(int session_type, bool on);
int l4_input(const L3Header* hdr, const uint8_t* payload, int length, int service);
// A layer 4 frame in a GlobalNet datagram from source to dest (this node's
// address), carried by the layer 3 packet hdr.
int l4_input_gnet(const L3Header* hdr, uint32_t source, uint32_t dest, const uint8_t* payload,
                  int length, int service);
int l4_is_listed_connreq(const uint8_t* payload, int length, const CallListEntry* list);
// NCMP (nr_ncmp.cpp).
constexpr int NCMP_ROUTER_REQUEST = 0, NCMP_ROUTER_REPLY = 1, NCMP_ECHO_REQUEST = 2,
              NCMP_ECHO_REPLY = 3, NCMP_PEERCAST = 4, NCMP_UNREACHABLE = 5, NCMP_INFO = 6,
              NCMP_TYPES = 7;
struct NcmpHeader {
    uint8_t version, type, code;
    uint16_t stamp; // the identifier of echo messages
    uint16_t seq;
};
struct NcmpStats {
    uint32_t received, handled;
    uint32_t rcvd[NCMP_TYPES], sent[NCMP_TYPES]; // by message type
    uint32_t unknown, send_ok, send_failed;
};
extern NcmpStats g_ncmp_stats;
// Reasons of unreachable reports: the one a spent TTL gives.
constexpr int NCMP_TTL_EXCEEDED = 5;
const char* ncmp_reason_name(int reason);
// The header of a message (layer 3 payload): its length, READ_SHORT
// (base/reader.h) when too short.
int ncmp_header_parse(NcmpHeader* out, const uint8_t* msg, int len);
// A packet this node could not deliver: its header and layer 4 part.
void ncmp_send_unreachable(int reason, const L3Header* hdr, const uint8_t* l4, int len);
int ncmp_receive(const L3Header* hdr, const uint8_t* payload, int length, int local);
int ncmp_l3_send(const uint8_t* dest, const uint8_t* origin, int ttl, const uint8_t* msg, int len);
// 0, or the layer 3 error.
int ncmp_send_echo(const uint8_t* target, int payload_len, uint16_t id, int ttl);
int ncmp_send_router_request(const uint8_t* node);
void ncmp_send_peercast(const uint8_t* peer);
void ncmp_send_info(const uint8_t* peer);
void ncmp_init();
void ncmp_cleanup();
void ncmp_daemon_start();
// The monitor line of a message (and the items of an info message): the
// header length, -1 when it is too short. The caller decodes what follows
// a peercast (INP3 entries) and an unreachable report (the returned packet).
int ncmp_monitor_text(Out* os, const uint8_t* msg, int len);
// INP3 (nr_inp3.cpp).
// A RIF body (behind the 0xFF) from a neighbour on a port, or entries a
// distant node reported over NCMP (no port; its trip time and hops added).
void inp3_rif_receive(Port* port, const uint8_t* source, uint16_t extra_tt, int extra_hops,
                      const uint8_t* data, int length);
void inp3_tick(int full);
// Link supervision and record route (nr_supervise.cpp).
void route_supervise_step(NetromRoute* r);
void l3_rtt_receive(NetromRoute* r, const L3Header* hdr, const uint8_t* payload, int length);
int l3_nrr_receive(const L3Header* hdr, const uint8_t* payload, int length, int local);
// GlobalNet and NDP (nr_gnet.cpp, nr_ndp.cpp).
constexpr int GNET_HEAD = 16, GCMP_HEAD = 8, GCMP_QUOTE_MAX = 26;
constexpr int GNET_PROTO_GCMP = 0, GNET_PROTO_L4 = 2;
constexpr uint8_t GCMP_ECHO_REQUEST = 0, GCMP_ECHO_REPLY = 1, GCMP_UNREACHABLE = 2,
                  GCMP_TTL_EXCEEDED = 3;
// Host routes learned from datagrams: at most this many, each dropped an
// hour after the last datagram that refreshed it.
constexpr int GNET_LEARNED_MAX = 256;
constexpr uint32_t GNET_LEARNED_SECS = 3600;
struct GnetRoute {
    ListNode links;
    uint32_t prefix;
    uint8_t bits; // 0..32
    uint8_t gateway[AX25_ADDR_LEN];
    uint8_t learned;
    uint32_t refreshed; // uptime seconds (learned routes)
};
GnetRoute* gnet_routes();
// The longest prefix that covers the address; the later of equal ones.
GnetRoute* gnet_route_find(uint32_t addr);
// 0, or -2 for a bad length or gateway or no memory.
int gnet_route_add(uint32_t prefix, int bits, const uint8_t* gateway);
// 0, or -1 when no route has that prefix and length.
int gnet_route_drop(uint32_t prefix, int bits);
void gnet_age();
int gnet_receive(const L3Header* hdr, const uint8_t* payload, int length);
void gnet_cleanup();
// The result of l3_send; -5 without a source, -4 without a route, -2 for a
// bad length.
int gnet_send(uint32_t dest, uint32_t source, int ttl, int protocol, const uint8_t* data,
              int length);
int gcmp_send_echo(uint32_t target, int payload_len, uint16_t id, int ttl);
// The monitor lines of a datagram (and of its GCMP message): the header
// length, -1 when too short. Layer 4 (protocol 2) follows at that offset.
int gnet_monitor_text(Out* os, const uint8_t* frame, int len);
int ndp_receive(const L3Header* hdr, const uint8_t* payload, int length);
// NDP datagrams (nr_ndp.cpp).
constexpr int NDP_DATA_MAX = 232;
constexpr int NDP_ERR_SIZE = -4203;
struct NdpStats {
    uint32_t received, bad_checksum;
};
extern NdpStats g_ndp_stats;
// Over the two callsigns (shifted AX.25 form) and the datagram; a datagram
// that carries its checksum sums to 0.
uint16_t ndp_checksum(const uint8_t* origin, const uint8_t* dest, const uint8_t* dgram, int len);
// The result of l3_send; NDP_ERR_SIZE above NDP_DATA_MAX bytes.
int ndp_send(const uint8_t* origin, const uint8_t* dest, uint16_t src_port, uint16_t dst_port,
             const uint8_t* data, int len);
int ndp_reply(const L3Header* hdr, uint16_t src_port, uint16_t dst_port, const uint8_t* data,
              int len);
// Monitor text of a datagram into out: its length. The data follows with
// the monitor's text option.
int ndp_monitor_text(const uint8_t* dgram, int len, int text_option, char* out, int size);
// Monitor feeds of layer 3 (nr_feeds.cpp). A layer 3 frame delivered here
// ("rcvd") or sent on a link ("sent"): its raw copy (nr3b), its JSON
// (nr3bmon) and, sent, the layer 4 JSON (nr4mon), each while its feed bit
// is set.
void l3_mqtt_json_publish(const char* direction, const L3Header* hdr, const uint8_t* payload,
                          int length);
// A routing frame this node sent on a port (NODES to all, RIF to one
// neighbour): the nr3amon copy.
void nr_nodes_mqtt_sent(Port* port, const uint8_t* frame, int length);
// Frames put into the router from MQTT: a raw frame (kind "nr3b") or one
// described in JSON (kind "nr3bmon"); the router's result, -1 for a frame
// or callsign that does not parse, -12 for a missing or short payload, -2
// without memory.
int l3_mqtt_put_raw(const uint8_t* frame, int length);
int l3_mqtt_put_json(const char* text);
// The same for a RIF sent to one neighbour.
void nr_rif_mqtt_sent(Port* port, const uint8_t* neighbour, const uint8_t* frame, int length);
// Frames described in JSON: at most this many "key": value pairs, and a
// payload of at most this many bytes.
constexpr int L3_JSON_PAIRS_MAX = 20, L3_JSON_PAYLOAD_MAX = 2048;
struct JsonPair;
// "fromNode", "toNode" (valid callsigns, else -1) and "ttl" (default the
// configured layer 3 TTL) of a described frame.
int l3_json_frame_header(L3Header* h, int count, const JsonPair* pairs);
// The layer 4 members of a frame behind its layer 3 header: the header's
// length (with the connect request tail it read), 0 when the header does
// not parse ("l4err" added), -2 when a member cannot be added.
struct JsonNode;
int l4_part_json(JsonNode* object, const uint8_t* frame, int length);
// A callsign of a frame as displays and JSON show it: the SSID byte's
// command and spare bits do not show. Writes and returns out.
const char* nr_call_text(const uint8_t* addr, char* out);
// The callsign as a string member of the object: false when it cannot be added.
bool nr_json_add_call(JsonNode* object, const char* name, const uint8_t* addr);
// The same members appended as text (", " before each) for the remote-host
// trace, with "infoLen" in place of "paylen" for INFO: the header's length,
// 0 when it does not parse, -2 when no memory.
int l4_header_json_text(char* text, size_t size, const uint8_t* frame, int length);
// The nr4mon copy of a layer 4 frame (sent 1 or received 0).
void l4_mqtt_monitor(int sent, const L3Header* l3, const uint8_t* frame, int length);

// One entry of a routing information body (behind its 0xFF) as the
// monitors read it: the fixed part and the options that fit. An option
// running past the end ends the entry and the body.
constexpr int RIF_OPTIONS_MAX = 16;
struct RifOption {
    int type;
    const uint8_t* value;
    int length; // of the value
};
struct RifEntryView {
    const uint8_t* call;
    unsigned hops, tt;
    RifOption options[RIF_OPTIONS_MAX];
    int count;
};
// Reads the entry at pos: where the next one starts, -1 when none is left.
int rif_entry_read(const uint8_t* body, int length, int pos, RifEntryView* e);

// ---- link supervision and record route (nr_supervise.cpp) ----
// The routes monitor's event window: the console installs it.
using RouteMonitorSink = void (*)(int level, const char* text);
extern RouteMonitorSink g_route_monitor_sink;
void route_monitor_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void route_link_open(NetromRoute* r);
void route_link_up(NetromRoute* r);
void route_link_down(NetromRoute* r);
// The link to a neighbour ended that had waited for it in vain since before
// the neighbour's latest NODES broadcast: the neighbour restarted, and only
// the link is gone.
void route_link_outlived(NetromRoute* r);
// An AX.25 link that retried out has lost its neighbour: the route falls now.
// Between two supervision steps the link would be gone and merely asked for
// again, with frames still aimed at the dead neighbour.
void route_l2_link_lost(const Ax25Link* al);
// Subscribes NET/ROM to the link layer's state changes (route_l2_link_lost
// for every link that ends).
void nr_link_watch_install();
void l3rtt_request(NetromRoute* r);
void l3rtt_request_on_link(Ax25Link* link, NetromRoute* r);
int l3_route_send_raw(NetromRoute* r, const uint8_t* frame, int length);
// Sends a layer 3 frame on an "nrl3" port (no AX.25 link): 0, or -1.
int l3_nrl3_send(NetromRoute* r, Port* port, const uint8_t* frame, int length);
// A record-route request of a session went out; only its answer reaches it.
void nrr_request_sent(int session);
void nrr_pending_clear();
// The route text of record-route entries (8 bytes each): its length.
int nrr_route_text(const uint8_t* entries, int length, char* out, int size);

// ---- INP3 (nr_inp3.cpp) ----
constexpr int INP3_RIF_MAX = 200;
// -1 worse (or newly unreachable), 1 better by enough to tell, else 0.
int inp3_tt_change(int old_tt, int new_tt);
int inp3_entry_length(const NetromNode* n, int mode);
// Appends one entry to a RIF (INP3_RIF_MAX bytes): its length, -1 when it
// does not fit. Mode below 0 or trip time 60000: no options.
int inp3_rip_entry_write(uint8_t* rif, int* length, const NetromNode* n, uint16_t tt,
                         uint8_t hop_byte, int mode);
// The entry NCMP peercasts carry: every detail but the alias.
int inp3_full_entry_write(uint8_t* buf, int* length, int cap, const NetromNode* n);
void inp3_own_entry(NetromNode* n);
// Unix time of the last full broadcast and of the last triggered entry.
uint32_t inp3_stamp();
uint32_t inp3_last_triggered();
void inp3_forget_stale(NetromNode* n);
void inp3_age();
// The next ten-second step sends a full set (a neighbour just said INP3).
void inp3_full_due();
// One entry at data[*pos] (the position moves past it): 1 applied, 0
// ignored, or a negative ReadResult for a malformed one (the position at
// the end).
int inp3_rip_entry_receive(Port* port, NetromRoute* route, const uint8_t* source, uint16_t extra_tt,
                           int extra_hops, const uint8_t* data, int* pos, int length);
// READ_OK when every entry and option of the RIF body lies inside it, else
// why the first that does not cannot be read.
ReadResult inp3_rif_check(const uint8_t* data, int length);
// 1 when inp3_rif_check finds the body sound.
int inp3_rif_valid(const uint8_t* data, int length);
void inp3_cleanup();

// ---- housekeeping ----
void node_obsolescence_timer(void* arg);
extern uint32_t g_inp3_last_full; // uptime of the last full INP3 broadcast
extern uint8_t g_l3rtt_call[AX25_ADDR_LEN], g_keepli_call[AX25_ADDR_LEN];
extern const uint8_t g_nr_nodes_call[AX25_ADDR_LEN]; // NODES, where broadcasts go
uint32_t nr_now();    // wall-clock seconds
uint32_t nr_uptime(); // uptime seconds

// ---- the saved node file (nr_file.cpp) ----
#include <cstdio>
int node_lacks_quality_route(const NetromNode* n);
int node_qnode_line_write(const NetromNode* n, FILE* f);
// The text after "QNODE ADD " (changed in place): 0, or -1.
int node_qnode_line_parse(char* text);
// Every line of the file to f: 0, or -1 at the first write error.
int node_file_write(FILE* f);

// ---- file lines shared by the ROUTES block, ROUTES ADD and NODES ADD ----
// One route group of a NODE ADD line (call[:alias], neighbour, port,
// quality, "!"): 0, -1, or a reason it was refused:
constexpr int NODE_ADD_SELF = -2;     // the node is one of this node's own calls
constexpr int NODE_ADD_SELF_VIA = -3; // the neighbour is this node, on a port (only 0 may)
int node_add_slot_line(int argc, char** argv);
