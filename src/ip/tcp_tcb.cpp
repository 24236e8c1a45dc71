// TCP connection records: the pool made once at start-up, handles 1..999,
// lookups, the ring of recently closed connections and the segment format.
//
// A full pool makes room for a newcomer as a busy host does: first from
// what is left of connections the node has closed (TIME-WAIT, then those
// whose data has all been acknowledged or that were refused), then from a
// stranger's half-open
// connection (the oldest: forged SYNs push out each other, never a
// connection at work), then from a stranger's
// connection as the session share chooses (see Rank): one whose session
// is a one-shot service's idle a minute, else one that holds a door (it
// has not sent a byte, or its session has not logged in; or closed by the
// node and not yet acknowledged). A /24 or an address at its bound makes
// room within itself. A connection that gives way is reset. Silent
// connections, and ones that sent a byte to a service without a login,
// could otherwise hold every record and refuse everybody, and connections
// the node closed would hold theirs for the half minute of TIME-WAIT,
// which squatters reopening what the node closes turn into a full pool.
#include <cstring>
#include <new>
#include <tuple>

#include "base/list.h"
#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/runtime.h"
#include "base/stats.h"
#include "ip/ip.h"
#include "ip/ip_tunnel.h"
#include "ip/tcp.h"
#include "net/net.h"
#include "platform/platform.h"

Tcb* g_tcb_list = nullptr;
TcpPeerMarks g_tcp_peer_marks{};

namespace {
Tcb* s_pool = nullptr; // the records, made once
Tcb* s_free = nullptr; // free records, linked through next
int s_pool_size = 0;
int16_t s_last_handle = 0;
// The live record of each handle: every socket call and every poll of a
// connection's session looks its record up, and a full table that makes
// room for a newcomer looks for the handle set free; a walk of the list
// for each made that cost the square of the table.
Tcb* s_by_handle[TCP_HANDLE_MAX + 1];
TcpConnKey s_closed[TCP_CLOSED_RING];

constexpr const char* k_names[] = {"Closed",      "Listen",   "SYN-Sent", "SYN-Rcvd",
                                   "Established", "FinWait1", "FinWait2", "Close-Wait",
                                   "Closing",     "Last-Ack", "Time-Wait"};
constexpr const char* k_upper[] = {"CLOSED",      "LISTEN",    "SYN-SENT",  "SYN-RCVD",
                                   "ESTABLISHED", "FINWAIT-1", "FINWAIT-2", "CLOSE-WAIT",
                                   "CLOSING",     "LAST-ACK",  "TIME-WAIT"};

void free_reseq(Tcb* t) {
    while (t->reseq) {
        TcpReseq* r = t->reseq;
        t->reseq = r->next;
        mbuf_free(r->data);
        delete r;
    }
    t->reseq_bytes = 0;
}

constexpr uint32_t k_net_mask = 0xFFFFFF00u; // a /24: one provider's pool, one campus
constexpr int32_t k_young_s = 2;             // a browser sends on each at its first chance
// A reopened connection goes first for this long: a reopen loop turns
// over its own connections, not others'.
constexpr int32_t k_reopen_s = 20;
constexpr int k_room_per_addr = 3; // silent connections one address holds
// Silent connections a /24 holds before it counts as crowding whatever the
// table's size: a browser's several at once and a login or two.
constexpr int k_room_per_net = 8;

// The order in which records give way: what is left of a connection the
// node closed, then a stranger's (see Rank).
enum Place : uint8_t {
    PLACE_KEPT,      // never gives way
    PLACE_TIME_WAIT, // closed both ways: nothing more to say to the peer
    PLACE_DONE,      // closed by the node, all of its data acknowledged (or refused)
    PLACE_HALF_OPEN, // a stranger's whose handshake the peer has not completed
    PLACE_SILENT,    // a stranger's, not a byte received
    PLACE_OWED,      // a stranger's, closed by the node with data unacknowledged
    PLACE_TYPING,    // a stranger's that has sent something, its session at a door
    PLACE_IDLE,      // a stranger's, its session a one-shot service's idle a minute
};

// The node has sent or queued its FIN.
bool closed_by_node(const Tcb* t) {
    return t->state == TCP_FINWAIT1 || t->state == TCP_FINWAIT2 || t->state == TCP_CLOSING ||
           t->state == TCP_LAST_ACK;
}

bool stranger(Tcb* t) {
    // Asked once a record: the answer does not change while it lasts.
    if (!t->stranger) t->stranger = ip_autoban_allowed(t->key.remote_addr) ? 1 : -1;
    return t->stranger > 0;
}

// Where the record stands; *since: for one that has sent something, the
// node time since when its session has been quiet.
Place place_of(Tcb* t, int32_t* since) {
    *since = 0;
    if (t->state == TCP_TIME_WAIT) return PLACE_TIME_WAIT;
    // Held at the door, its login waiting for room at its address: it
    // would have been refused at once, and goes as a refused one does, so
    // that holding it costs nobody a place.
    if (t->waiting) return PLACE_DONE;
    bool closed = closed_by_node(t);
    // A refused newcomer's record once closed: the rest of its refusal is
    // worth no open connection's place (a churn of refused newcomers
    // would otherwise push out a first-time user waiting at the prompt).
    if (closed && (t->snd_count <= (t->fin_queued ? 1u : 0u) || t->refused)) return PLACE_DONE;
    // Never the node's own opens; only connections that came in.
    if (!t->incoming || (t->flags & TF_APP_OPEN) || !stranger(t)) return PLACE_KEPT;
    if (closed) return PLACE_OWED;
    // Nobody is at work on it yet, and anybody can send a SYN in anybody's
    // name: forged SYNs carrying a byte, which take records, would
    // otherwise hold half the table for good beside anonymous sessions at
    // work holding the other half. A real client whose SYN-ACK was lost
    // loses only its handshake, which it makes again.
    if (t->state == TCP_SYN_RCVD) return PLACE_HALF_OPEN;
    bool open = t->state == TCP_ESTABLISHED || t->state == TCP_CLOSE_WAIT;
    if (!open) return PLACE_KEPT;
    if (t->state == TCP_ESTABLISHED && t->bytes_rcvd.units == 0 &&
        t->bytes_rcvd.thousand_millions == 0)
        return PLACE_SILENT;
    // What it sent is its session's business: the session layer says
    // whether it is still at a door, idle, or kept.
    if (!g_tcp_peer_marks.share) return PLACE_KEPT;
    switch (g_tcp_peer_marks.share(t->handle, since)) {
    case TCP_SHARE_DOOR:
        return PLACE_TYPING;
    case TCP_SHARE_STILL: // a byte long ago is no further than none
        *since = 0;
        return PLACE_SILENT;
    case TCP_SHARE_IDLE:
        return PLACE_IDLE;
    default:
        return PLACE_KEPT;
    }
}

// Where a stranger's record stands when one must give way: the lower goes
// first. A one-shot service's idle a minute goes before every door, as in
// the session pool; among doors and among idle ones what a stranger cannot
// fake cheaply decides, as in the session share: an address that logged in
// with a password lately goes last; one that has sent nothing (or that the
// node closed) before one whose user has typed; among those, a connection
// opened again a moment after its address had one give way goes first;
// then those of a /24 that holds its bound (as though a newcomer of theirs
// made room among them); then any but one made a moment ago (a browser
// sends on each of its connections at once); then a silent one before one
// the node closed; then the one quiet longest, then the oldest. How many
// records an address or a /24 holds below its bound never counts: an
// attacker who uses each address once holds one a /24, and a NAT's two
// users are not worse for it.
struct Rank {
    bool door, regular, typed, settled, roomy, young;
    Place place;
    int32_t since; // quiet since (typed or idle)
    int order;     // in the list, which runs oldest first
    bool operator<(const Rank& o) const {
        return std::tie(door, regular, typed, settled, roomy, young, place, since, order) <
               std::tie(o.door, o.regular, o.typed, o.settled, o.roomy, o.young, o.place, o.since,
                        o.order);
    }
    // Its rank when its /24 holds its bound.
    Rank crowded() const {
        return Rank{door, regular, typed, settled, false, false, place, since, order};
    }
};

// The /24s of the records ranked in one choice, a row each, looked up in
// a table of at least twice the pool's rows, keyed at random so that no
// choice of /24s crowds a few rows; a row of an earlier choice is stale.
struct NetRow {
    uint32_t choice;
    uint32_t net;
    int count;  // such records of the /24
    Tcb* first; // the one of them that goes first, the /24 being crowded
    Rank rank;
};
NetRow* s_nets = nullptr;
uint32_t s_net_bits = 0, s_net_key = 0, s_choice = 0;

NetRow* net_row(uint32_t net) {
    uint32_t h = (net ^ s_net_key) * 0x9E3779B1u;
    h ^= h >> 15;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    uint32_t mask = (1u << s_net_bits) - 1;
    for (uint32_t i = h & mask;; i = (i + 1) & mask) {
        NetRow* row = &s_nets[i];
        if (row->choice != s_choice) {
            *row = NetRow{s_choice, net, 0, nullptr, {}};
            return row;
        }
        if (row->net == net) return row;
    }
}

bool regular(uint32_t addr) {
    return g_tcp_peer_marks.regular && g_tcp_peer_marks.regular(addr);
}

// The record that gives way to a newcomer from `from`, in one pass over
// the list: the oldest TIME-WAIT, else the oldest closed by the node with
// all its data acknowledged, else the oldest stranger's half-open one,
// else (unless it is for a SYN) the stranger's
// that ranks first; *place tells which of them it is. A
// stranger (bounded) whose address or /24 holds its bound takes from its
// own. A stranger's newcomer to a service without a login (service, or
// -1) takes no door's place made a moment ago while anonymous sessions
// hold their half: its first bytes would see it refused. Null when none
// may go.
Tcb* give_way_choice(uint32_t from, TcbFor purpose, int service, Place* place) {
    const bool ranking = purpose != TCB_FOR_SYN;
    const bool bounded = purpose == TCB_FOR_PEER && ip_autoban_allowed(from);
    int quarter = s_pool_size / 4;
    int per_net = quarter > k_room_per_net ? quarter : k_room_per_net;
    static NetRow* crowded[TCP_HANDLE_MAX / k_room_per_net + 1];
    int n_crowded = 0;
    if (++s_choice == 0) { // every row would be stale for another four billion
        std::memset(static_cast<void*>(s_nets), 0, sizeof(NetRow) << s_net_bits);
        s_choice = 1;
    }
    Tcb *done = nullptr, *half_open = nullptr;
    // The first of all as if no /24 were crowded, with its /24's row, and
    // the first of the newcomer's address's.
    Tcb *first = nullptr, *own = nullptr;
    Rank first_rank{}, own_rank{};
    // The first of all but doors made a moment ago.
    Tcb* first_settled = nullptr;
    Rank settled_rank{};
    NetRow *first_row = nullptr, *own_net = nullptr;
    int from_at = 0, order = 0;
    int32_t now = static_cast<int32_t>(g_node_time);
    for (Tcb* t = g_tcb_list; t; t = list_next(t), order++) {
        int32_t since = 0;
        Place p = place_of(t, &since);
        if (p == PLACE_TIME_WAIT) {
            *place = p;
            return t;
        }
        if (p == PLACE_DONE && !done) done = t;
        if (p == PLACE_HALF_OPEN && !half_open) half_open = t;
        if (p < PLACE_SILENT || !ranking) continue;
        uint32_t addr = t->key.remote_addr;
        int32_t age = now - t->created;
        // Only one that has sent nothing is a reopen, or a browser's.
        bool fresh = p == PLACE_SILENT || p == PLACE_OWED;
        bool reopened = fresh && t->reopened && age < k_reopen_s;
        Rank r{p != PLACE_IDLE,
               regular(addr),
               p == PLACE_TYPING,
               !reopened,
               true,
               fresh && !reopened && age < k_young_s,
               p,
               since,
               order};
        NetRow* row = net_row(addr & k_net_mask);
        if (!row->count++ || r.crowded() < row->rank) {
            row->first = t;
            row->rank = r.crowded();
        }
        if (row->count == per_net) crowded[n_crowded++] = row;
        if (!first || r < first_rank) {
            first = t;
            first_rank = r;
            first_row = row;
        }
        if ((p == PLACE_IDLE || age >= k_young_s) && (!first_settled || r < settled_rank)) {
            first_settled = t;
            settled_rank = r;
        }
        if (!bounded || (addr & k_net_mask) != (from & k_net_mask)) continue;
        own_net = row;
        if (addr != from) continue;
        from_at++;
        if (!own || r < own_rank) {
            own = t;
            own_rank = r;
        }
    }
    if (done) {
        *place = PLACE_DONE;
        return done;
    }
    if (half_open) {
        *place = PLACE_HALF_OPEN;
        return half_open;
    }
    if (!first) return nullptr;
    // Within its own, never one of its connections made a moment ago
    // (unless its /24 is crowded); with none else there, as if unbounded.
    Tcb* chosen = nullptr;
    Rank rank{};
    if (from_at >= k_room_per_addr && (!own_rank.young || own_net->count >= per_net)) {
        chosen = own;
        rank = own_rank;
    } else if (from_at < k_room_per_addr && own_net && own_net->count >= per_net) {
        chosen = own_net->first;
        rank = own_net->rank;
    } else {
        chosen = first;
        rank = first_rank;
        if (first_row->count >= per_net) {
            chosen = first_row->first;
            rank = first_row->rank;
        }
        for (int i = 0; i < n_crowded; i++)
            if (crowded[i]->rank < rank) {
                chosen = crowded[i]->first;
                rank = crowded[i]->rank;
            }
    }
    // A door made a moment ago is somebody answering the prompt as likely
    // as not: a newcomer its first bytes would see refused does not push
    // it out (a churn of them would otherwise push out every first-time
    // user before his answer arrives). Asked only now that such a door
    // would go: the question counts the sessions.
    if (rank.place != PLACE_IDLE && service >= 0 && now - chosen->created < k_young_s &&
        g_tcp_peer_marks.anonymous_full && g_tcp_peer_marks.anonymous_full(service)) {
        if (!first_settled) return nullptr;
        chosen = first_settled;
        rank = settled_rank;
    }
    *place = rank.place;
    return chosen;
}

// One connection record gives way to a newcomer from `from` (0 for the
// node's own): false when none may.
bool make_room(uint32_t from, TcbFor purpose, int service) {
    Place place = PLACE_KEPT;
    Tcb* victim = give_way_choice(from, purpose, service, &place);
    if (victim && place >= PLACE_SILENT) {
        // Only a connection that had sent nothing marks its address, and
        // only for another's newcomer: one of the address's own that made
        // room is no reopen of it.
        uint32_t addr = victim->key.remote_addr;
        if (place == PLACE_SILENT && addr != from && g_tcp_peer_marks.gave_way)
            g_tcp_peer_marks.gave_way(addr);
        // One line for a flood, not one a connection.
        ids_event(IDS_FAILURE, "Connections give way to newcomers: the TCP table is full");
    }
    if (!victim) return false;
    if (victim->state == TCP_TIME_WAIT) tcp_gone_remember(victim);
    if (victim->state != TCP_TIME_WAIT) {
        // The peer learns at once that the connection is gone.
        TcpHeader h{};
        h.source_port = victim->key.local_port;
        h.dest_port = victim->key.remote_port;
        h.seq = victim->snd_nxt;
        h.ack = victim->rcv_nxt;
        h.flags = TH_RST | TH_ACK;
        g_stats.tcp_resets_sent++;
        tcp_send_segment(victim->key.local_addr, victim->key.remote_addr, victim->tos, &h, nullptr,
                         0);
    }
    tcp_abort(victim);
    return true;
}
} // namespace

const char* tcp_state_name(int state) {
    return state >= 0 && state <= 10 ? k_names[state] : "Unknown";
}

const char* tcp_state_upper(int state) {
    return state >= 0 && state <= 10 ? k_upper[state] : "Unknown";
}

int tcp_state_code(int state) {
    switch (state) {
    case TCP_SYN_SENT:
    case TCP_SYN_RCVD:
        return 1;
    case TCP_ESTABLISHED:
        return 2;
    case TCP_FINWAIT2:
    case TCP_CLOSING:
    case TCP_LAST_ACK:
    case TCP_TIME_WAIT:
        return 3;
    case TCP_FINWAIT1:
        return 4;
    case TCP_CLOSE_WAIT:
        return 5;
    default:
        return 0;
    }
}

TcpConnKey tcp_key(uint32_t local_addr, uint16_t local_port, uint32_t remote_addr,
                   uint16_t remote_port) {
    TcpConnKey k{};
    k.local_addr = local_addr;
    k.local_port = local_port;
    k.remote_addr = remote_addr;
    k.remote_port = remote_port;
    return k;
}

bool tcp_key_equal(const TcpConnKey& a, const TcpConnKey& b) {
    return a.local_addr == b.local_addr && a.local_port == b.local_port &&
           a.remote_addr == b.remote_addr && a.remote_port == b.remote_port;
}

int tcp_pool_init(int count) {
    tcp_pool_free();
    if (count < 1) count = 1;
    if (count > TCP_HANDLE_MAX) count = TCP_HANDLE_MAX;
    s_pool = new (std::nothrow) Tcb[count];
    if (!s_pool) return -2;
    std::memset(static_cast<void*>(s_pool), 0, sizeof(Tcb) * static_cast<size_t>(count));
    s_net_bits = 1;
    while ((1 << s_net_bits) < 2 * count)
        s_net_bits++;
    s_nets = new (std::nothrow) NetRow[1u << s_net_bits]();
    if (!s_nets) {
        tcp_pool_free();
        return -2;
    }
    s_choice = 0;
    if (!plat_random_bytes(&s_net_key, sizeof s_net_key)) s_net_key = plat_tick_ms();
    s_pool_size = count;
    for (int i = count - 1; i >= 0; i--) {
        s_pool[i].next = s_free;
        s_free = &s_pool[i];
    }
    s_last_handle = 0;
    std::memset(s_closed, 0, sizeof s_closed);
    return 0;
}

void tcp_pool_free() {
    while (g_tcb_list)
        tcp_tcb_free(g_tcb_list);
    delete[] s_pool;
    s_pool = s_free = nullptr;
    delete[] s_nets;
    s_nets = nullptr;
    s_pool_size = 0;
    s_last_handle = 0;
}

int tcp_pool_size() {
    return s_pool_size;
}

Tcb* tsock_tcb_of(int handle) {
    if (handle < 1 || handle > TCP_HANDLE_MAX) return nullptr;
    return s_by_handle[handle];
}

Tcb* tcp_tcb_new(const TcpConnKey& key, TcbFor purpose) {
    // Asked before it makes room: a newcomer that pushed out one of its
    // address's connections is no reopen of its own.
    bool reopened = purpose != TCB_FOR_NODE && g_tcp_peer_marks.reopens &&
                    g_tcp_peer_marks.reopens(key.remote_addr);
    // The service of a stranger's newcomer (see give_way_choice).
    int service = -1;
    if (!s_free && purpose == TCB_FOR_PEER && ip_autoban_allowed(key.remote_addr)) {
        int i = service_index_by_port(key.local_port);
        if (i >= 0) service = g_tcp_services[i].service;
    }
    if (!s_free && !make_room(key.remote_addr, purpose, service)) return nullptr;
    // The next handle not in use; at most one cycle, since the pool holds
    // fewer records than there are handles.
    int16_t h = s_last_handle;
    for (int i = 0; i < TCP_HANDLE_MAX; i++) {
        h = static_cast<int16_t>(h >= TCP_HANDLE_MAX ? 1 : h + 1);
        if (!tsock_tcb_of(h)) break;
    }
    s_last_handle = h;
    Tcb* t = s_free;
    s_free = t->next;
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    t->handle = h;
    s_by_handle[h] = t;
    t->key = key;
    t->reopened = reopened;
    t->created = t->last_activity = static_cast<int32_t>(g_node_time);
    t->rcv_wnd = t->init_wnd = TCP_RCV_WINDOW;
    t->mss = t->cwnd = TCP_DEFAULT_MSS;
    t->ssthresh = 65535;
    t->srtt = TCP_INITIAL_RTT_MS;
    t->rtx_timer.duration = ms_to_ticks(t->srtt);
    t->rtx_timer.callback = tcp_timeout;
    t->rtx_timer.arg = t;
    list_append(&g_tcb_list, t);
    g_stats.tcp_now++;
    g_stats.tcp_total++;
    if (g_stats.tcp_now > g_stats.tcp_peak) g_stats.tcp_peak = g_stats.tcp_now;
    return t;
}

void tcp_own_refused(int handle) {
    if (Tcb* t = tsock_tcb_of(handle)) t->refused = true;
}

void tcp_tcb_free(Tcb* t) {
    if (!t) return;
    if (!(t->flags & TF_CLONED)) ip_local_release(t->key.local_addr);
    list_remove(&g_tcb_list, t);
    if (s_by_handle[t->handle] == t) s_by_handle[t->handle] = nullptr;
    timer_stop(&t->rtx_timer);
    timer_stop(&t->rtt_timer);
    free_reseq(t);
    mbuf_free_chain(&t->rcvq);
    mbuf_free_chain(&t->sendq);
    tcp_remember_closed(t->key);
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    t->next = s_free;
    s_free = t;
    if (g_stats.tcp_now > 0) g_stats.tcp_now--;
}

void tcp_abort(Tcb* t) {
    if (!t) return;
    if (t->state == TCP_ESTABLISHED || t->state == TCP_CLOSE_WAIT) g_stats.tcp_estab_resets++;
    tcp_tcb_free(t);
}

void tcp_set_state(Tcb* t, int state) {
    t->state = static_cast<int8_t>(state);
}

Tcb* tcp_find_conn(const TcpConnKey& key) {
    for (Tcb* t = g_tcb_list; t; t = list_next(t))
        if (tcp_key_equal(t->key, key)) return t;
    return nullptr;
}

Tcb* tcp_find_listener(const TcpConnKey& key) {
    for (Tcb* t = g_tcb_list; t; t = list_next(t)) {
        if (t->key.local_addr != key.local_addr || t->key.local_port != key.local_port) continue;
        if ((t->key.remote_addr == 0 || t->key.remote_addr == key.remote_addr) &&
            (t->key.remote_port == 0 || t->key.remote_port == key.remote_port) &&
            (t->state == TCP_LISTEN || t->state == TCP_CLOSED))
            return t;
    }
    return nullptr;
}

void tcp_remember_closed(const TcpConnKey& key) {
    std::memmove(&s_closed[1], &s_closed[0], sizeof s_closed[0] * (TCP_CLOSED_RING - 1));
    s_closed[0] = key;
}

bool tcp_recently_closed(const TcpConnKey& key) {
    for (const TcpConnKey& k : s_closed)
        if (tcp_key_equal(k, key) && (k.local_port || k.remote_port)) return true;
    return false;
}

int tcp_count_established() {
    int n = 0;
    for (Tcb* t = g_tcb_list; t; t = list_next(t))
        if (t->state == TCP_ESTABLISHED || t->state == TCP_CLOSE_WAIT) n++;
    return n;
}

int tcp_connection_count() {
    int n = 0;
    for (Tcb* t = g_tcb_list; t; t = list_next(t))
        n++;
    return n;
}

int tcp_decode_header(TcpHeader* h, const uint8_t* data, int length) {
    std::memset(h, 0, sizeof *h);
    if (!data || length < 8) return -1;
    h->source_port = net_get16(data);
    h->dest_port = net_get16(data + 2);
    h->seq = net_get32(data + 4);
    if (length < 12) return length;
    if (length < 20) return -1;
    int hlen = (data[12] >> 4) * 4;
    if (hlen < 20 || hlen > length) return -1;
    h->ack = net_get32(data + 8);
    h->flags = data[13];
    h->window = net_get16(data + 14);
    h->checksum = net_get16(data + 16);
    h->urgent = net_get16(data + 18);
    h->header_length = static_cast<uint8_t>(hlen);
    h->option_length = static_cast<uint8_t>(hlen - 20);
    std::memcpy(h->options, data + 20, h->option_length);
    for (int i = 0; i < h->option_length;) {
        uint8_t kind = h->options[i];
        if (kind == 0) break;
        if (kind == 1) {
            i++;
            continue;
        }
        if (i + 1 >= h->option_length) break;
        int olen = h->options[i + 1];
        if (olen < 2 || i + olen > h->option_length) break; // a broken option ends the scan
        if (kind == 2 && olen == 4) h->mss = net_get16(h->options + i + 2);
        i += olen;
    }
    return hlen;
}

Mbuf* tcp_build_segment(uint32_t source, uint32_t dest, const TcpHeader* h, const uint8_t* data,
                        int length) {
    if (length < 0) return nullptr;
    int hlen = h->mss ? 24 : 20;
    Mbuf* b = mbuf_alloc(hlen + length);
    if (!b) return nullptr;
    uint8_t* p = b->data;
    net_put16(p, h->source_port);
    net_put16(p + 2, h->dest_port);
    net_put32(p + 4, h->seq);
    net_put32(p + 8, (h->flags & TH_ACK) ? h->ack : 0);
    p[12] = static_cast<uint8_t>((hlen / 4) << 4);
    p[13] = h->flags;
    net_put16(p + 14, h->window);
    net_put16(p + 16, 0);
    net_put16(p + 18, static_cast<uint16_t>(h->urgent));
    if (h->mss) {
        p[20] = 2;
        p[21] = 4;
        net_put16(p + 22, h->mss);
    }
    if (length > 0 && data) std::memcpy(p + hlen, data, static_cast<size_t>(length));
    b->count = hlen + length;
    IpPseudoHeader ph{source, dest, IP_PROTO_TCP, static_cast<uint16_t>(b->count)};
    net_put16(p + 16, net_pseudo_cksum(&ph, p, b->count));
    return b;
}
