// The accept rate of each address, in a table of many addresses.
//
// Each address has two buckets of credit, the usual one and the busy
// pace's, that time refills. Every attempt spends the usual one, a
// refused one too, down to a debt, so that an address that goes on
// trying faster than its rate stays refused until it slows down. Held
// together by /24 or in all, a flood from one address or from many would
// spend the credit of everybody else behind the same limit; held one by
// one, an address that keeps to its rate is never refused, whoever else
// floods.
//
// The busy pace's bucket refills at the address's share of what the node
// lets in while busy: the node's pace split among the /24s that asked
// again in the last second or so, and a /24's among its addresses that
// did, never below an honest client's pace. One address or a few that flood leave
// everybody else a large share; a crowd leaves everybody the honest pace,
// and its /24 keeps the share of a single one. Only the connections let in
// spend it: an address a little faster than its share gets its share,
// where a debt of refusals would keep it refused as long as it tries.
//
// In a crowd the honest pace is shared out once more by what each address
// asks in an epoch, its refused tries too. A flooding one, asking for more
// than two bursts' worth while its usual rate still lets it in, gives a
// connection's credit into a pool on an attempt while the pool is not
// full, one at most in an epoch; a light one (a burst's worth at most),
// out of its own credit, is let in on a connection from the pool, up to a
// burst's worth of tries in the epoch. Every connection the crowd is let
// in is paid for when it is taken, from an address's credit or from what
// one gave into the pool, so that however its addresses split and time
// their tries the crowd gets no more than the honest pace of its
// addresses; and the flooding ones give up only what the light ones take
// (and the pool's fill, once). One heavy or flooding in the last epoch
// counts as such, so that a flooder does not drain the pool while its
// tries of a new epoch climb.
//
// The table is set-associative: an address hashes (with a key drawn at
// start, so nobody can aim a crowd of addresses at one set) to a set of a
// few slots, so a check reads one set whatever the table's size. A
// newcomer to a full set takes the slot with the most credit. That is
// the address that has kept best to its rate, and forgetting it costs it
// nothing: a forgotten address comes back with full buckets, which is at
// least what it had. The addresses in debt, the flooders, keep their
// slots and their debt; only a set full of debtors gives one up.
#include "net/accept_rate.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "net/acl.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
constexpr int k_ways = 16; // the keys of a set fill one cache line
constexpr int k_sets = ACCEPT_RATE_SLOTS / k_ways;
static_assert((k_sets & (k_sets - 1)) == 0, "a power of two of sets");
// Time beyond this refills nothing more (the buckets are full long before).
constexpr uint32_t k_refill_cap_ms = 100000;
constexpr uint32_t k_report_ms = 10000;
// Lines of one report: addresses named one by one in a /24, and lines in
// all; the refusals of the rest are summed up for their /24, or for the
// other addresses.
constexpr int k_report_per_net = 4;
constexpr int k_report_lines = 16;
// The addresses and /24s that ask are counted over seconds, the last one
// and this one; the /24s in cells of a table by a keyed hash (two /24s in
// one cell share one /24's share, which nobody can aim at).
constexpr uint32_t k_epoch_ms = 1000;
constexpr int k_net_cells = 4096;

// Credit is kept in thousandths of a connection.
struct Bucket {
    int32_t full;
    int32_t per_s;
};
constexpr Bucket k_usual{ACCEPT_BURST * 1000, ACCEPT_PER_S};
constexpr Bucket k_busy{ACCEPT_BUSY_BURST * 1000, ACCEPT_BUSY_PER_S};

struct RateSet {
    uint32_t key[k_ways]; // the address; 0 free (no connection comes from 0.0.0.0)
    uint32_t at_ms[k_ways];
    int32_t usual[k_ways];
    int32_t busy[k_ways];
    uint32_t refused[k_ways]; // since the last report
    uint32_t counted[k_ways]; // the epoch it was last counted among the askers; 0 not yet
    uint32_t tries[k_ways];   // its attempts in that epoch, refused ones too
    uint32_t given[k_ways];   // connections it gave into the pool in that epoch
    uint32_t heavy[k_ways];   // the epoch it last asked beyond a light pace; 0 never
    uint32_t flooding[k_ways]; // the epoch it last asked beyond two bursts' worth; 0 never
};
RateSet s_sets[k_sets];

// Addresses, or /24s, that asked in an epoch and the one before.
struct Askers {
    uint32_t epoch;
    uint32_t now;
    uint32_t last;
};
Askers s_net_cells[k_net_cells];
Askers s_nets;
// Connections the heavy askers of a crowd gave up, for the light ones.
// Kept small: a light address takes a few at once (a NAT's round, a page's
// pieces), and the heavy ones give again as soon as it takes them.
constexpr int32_t k_pool_full = ACCEPT_BUSY_BURST;
int32_t s_pool;
// The epoch now, and the tick it began at.
uint32_t s_epoch = 1;
uint32_t s_epoch_at;
uint32_t s_hash_key;
bool s_keyed;
// The last sign that connections come faster than the node takes them.
bool s_busy_seen;
uint32_t s_busy_at;
// Refusals of addresses forgotten before the report named them.
uint32_t s_forgotten_refused;
uint32_t s_last_report;

uint32_t set_of(uint32_t addr) {
    if (!s_keyed) {
        if (!plat_random_bytes(&s_hash_key, sizeof s_hash_key)) s_hash_key = plat_tick_ms();
        s_keyed = true;
    }
    uint32_t h = (addr ^ s_hash_key) * 0x9E3779B1u;
    h ^= h >> 15;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return h & (k_sets - 1);
}

// The count brought to epoch: this epoch's becomes the last one's.
void roll(Askers& a, uint32_t epoch) {
    if (a.epoch == epoch) return;
    a.last = a.epoch + 1 == epoch ? a.now : 0;
    a.now = 0;
    a.epoch = epoch;
}

uint32_t asking(const Askers& a) {
    return a.now > a.last ? a.now : a.last;
}

// The cell of addr's /24, brought to the epoch. One multiplication
// spreads the keyed /24s well enough: two in one cell only share a share.
Askers& net_cell(uint32_t addr) {
    static_assert(k_net_cells == 1 << 12, "the hash's top 12 bits");
    roll(s_nets, s_epoch);
    Askers& cell = s_net_cells[((addr >> 8) ^ s_hash_key) * 0x9E3779B1u >> 20];
    roll(cell, s_epoch);
    return cell;
}

// Counts addr among the addresses that ask, on its first attempt of an
// epoch.
void count_asker(uint32_t addr) {
    if (net_cell(addr).now++ == 0) s_nets.now++;
}

// Light: it kept to a burst's worth of tries in this epoch and the last.
bool light(const RateSet& set, int way) {
    return set.heavy[way] == 0 || set.heavy[way] + 1 < s_epoch;
}

// An attempt of an address that asks again, counted among its tries of
// the epoch; beyond a burst's worth it is heavy, beyond two it floods.
void count_try(RateSet& set, int way) {
    uint32_t tries = ++set.tries[way];
    if (tries == static_cast<uint32_t>(ACCEPT_BUSY_BURST) + 1) set.heavy[way] = s_epoch;
    if (tries == 2 * static_cast<uint32_t>(ACCEPT_BUSY_BURST) + 1) set.flooding[way] = s_epoch;
}

// Flooding: beyond two bursts' worth of tries in this epoch or the last.
// Only such an address gives into the pool: a gateway or a few users
// behind one address who ask a little beyond a burst keep the honest pace.
bool flooding(const RateSet& set, int way) {
    return set.flooding[way] != 0 && set.flooding[way] + 1 >= s_epoch;
}

// Whether addr shares the busy pace with so many that each gets the
// honest pace.
bool in_crowd(uint32_t addr) {
    constexpr uint64_t crowd = ACCEPT_BUSY_ALL_PER_S / ACCEPT_BUSY_PER_S;
    roll(s_nets, s_epoch);
    return asking(s_nets) >= crowd ||
           static_cast<uint64_t>(asking(s_nets)) * asking(net_cell(addr)) >= crowd;
}

// The busy pace's refill of addr's bucket, in connections a second: its
// share of what the node lets in.
Bucket busy_share(uint32_t addr) {
    if (in_crowd(addr)) return k_busy;
    uint64_t askers = static_cast<uint64_t>(asking(s_nets)) * asking(net_cell(addr));
    return Bucket{k_busy.full, static_cast<int32_t>(ACCEPT_BUSY_ALL_PER_S / (askers ? askers : 1))};
}

// On an attempt of a flooding asker of a crowd, let in or not, while the
// pool is not full: a connection's credit of its busy pace's bucket given
// into the pool, never more in an epoch than keeps it to its heavy pace.
// Any attempt, so that those who ask most give first. The credit is taken
// now, into a debt if need be, which time pays off whatever the giver
// does next; never beyond the debt a bucket is held to, which is
// forgiven. An address its usual rate refuses gives nothing: it spends no
// busy credit, so what it gave would cost it nothing.
int32_t give(int32_t busy, bool usual_ok, uint32_t addr, RateSet& set, int way) {
    constexpr uint32_t most = ACCEPT_BUSY_PER_S - ACCEPT_BUSY_HEAVY_PER_S;
    if (s_pool >= k_pool_full || !usual_ok || !flooding(set, way) || set.given[way] >= most ||
        busy - 1000 < -k_busy.full || !in_crowd(addr))
        return busy;
    set.given[way]++;
    s_pool++;
    return busy - 1000;
}

// Whether a light asker of a crowd, out of its credit, is let in on a
// connection from the pool: up to a burst's worth of tries in the epoch.
bool take(uint32_t addr, const RateSet& set, int way) {
    if (s_pool <= 0 || !light(set, way) ||
        set.tries[way] > static_cast<uint32_t>(ACCEPT_BUSY_BURST) || !in_crowd(addr))
        return false;
    s_pool--;
    return true;
}

int32_t refilled(int32_t credit, uint32_t elapsed_ms, const Bucket& b) {
    if (elapsed_ms > k_refill_cap_ms) elapsed_ms = k_refill_cap_ms;
    int64_t c = credit + static_cast<int64_t>(elapsed_ms) * b.per_s;
    return c > b.full ? b.full : static_cast<int32_t>(c);
}

// How well a slot's address has kept to its rate at now: the busy pace's
// credit first, then the usual.
int64_t standing(const RateSet& set, int way, uint32_t now) {
    uint32_t elapsed = now - set.at_ms[way];
    return static_cast<int64_t>(refilled(set.busy[way], elapsed, k_busy)) * 4 * k_usual.full +
           refilled(set.usual[way], elapsed, k_usual);
}

// An attempt spends a connection's credit, down to a debt of one burst:
// an address that stops trying is forgiven a few seconds later.
int32_t spent(int32_t credit, const Bucket& b) {
    return credit - 1000 < -b.full ? -b.full : credit - 1000;
}

// The way of addr in its set: its own, a free one, or the one in the best
// standing (the longest unused among equals), given to addr with full
// buckets; fresh tells which.
int way_of(RateSet& set, uint32_t addr, uint32_t now, bool* fresh) {
    int victim = -1;
    int64_t best = INT64_MIN;
    bool free_slot = false;
    *fresh = false;
    for (int i = 0; i < k_ways; i++) {
        if (set.key[i] == addr) return i;
        if (free_slot) continue;
        if (set.key[i] == 0) {
            victim = i;
            free_slot = true;
            continue;
        }
        int64_t s = standing(set, i, now);
        if (s > best || (s == best && now - set.at_ms[i] > now - set.at_ms[victim])) {
            victim = i;
            best = s;
        }
    }
    s_forgotten_refused += set.refused[victim];
    set.key[victim] = addr;
    set.at_ms[victim] = now;
    set.usual[victim] = k_usual.full;
    set.busy[victim] = k_busy.full;
    set.refused[victim] = 0;
    set.counted[victim] = 0;
    set.tries[victim] = 0;
    set.given[victim] = 0;
    set.heavy[victim] = 0;
    set.flooding[victim] = 0;
    *fresh = true;
    return victim;
}

void report_line(uint32_t count, const char* from) {
    log_printf(LOG_TCPH, LVL_WARNING, "%u connections from %s refused",
               static_cast<unsigned>(count), from);
}

// A /24 in a report: how many of its addresses were named, and the
// refusals of the others.
struct NetSum {
    uint32_t net;
    int named;
    uint32_t rest;
};
} // namespace

bool accept_rate_allows(uint32_t addr, uint32_t now_ms) {
    if (addr == 0 || acl_addr_trusted(addr)) return true;
    RateSet& set = s_sets[set_of(addr)];
    bool fresh;
    int way = way_of(set, addr, now_ms, &fresh);
    uint32_t elapsed = now_ms - set.at_ms[way];
    if (now_ms - s_epoch_at >= k_epoch_ms) {
        // After a silent epoch, the one before it is no longer the last.
        s_epoch += now_ms - s_epoch_at < 2 * k_epoch_ms ? 1 : 2;
        s_epoch_at = now_ms;
    }
    // An address that asks again shares the busy pace with the others
    // that do, and is counted among them once an epoch. One that asks
    // for the first time (or again after it was forgotten) spends the
    // burst it comes with, not the pace: counted, a flood from addresses
    // used once, each of whose connections comes out of its own burst,
    // would leave every other address only the honest pace, a shared
    // address's several users less than they need.
    if (!fresh && set.counted[way] != s_epoch) {
        set.counted[way] = s_epoch;
        set.tries[way] = 0;
        set.given[way] = 0;
        count_asker(addr);
    }
    if (!fresh) count_try(set, way);
    int32_t usual = refilled(set.usual[way], elapsed, k_usual);
    // Refilled at the honest pace first: the address's share, which is
    // never less, need not be worked out when that fills the bucket, nor
    // for an address beyond its usual rate.
    int32_t busy = refilled(set.busy[way], elapsed, k_busy);
    if (usual >= 1000 && busy < k_busy.full)
        busy = refilled(set.busy[way], elapsed, busy_share(addr));
    set.at_ms[way] = now_ms;
    bool node_busy = s_busy_seen && now_ms - s_busy_at < ACCEPT_BUSY_MS;
    bool allowed = usual >= 1000 && (busy >= 1000 || !node_busy);
    set.usual[way] = spent(usual, k_usual);
    // The busy pace's is spent whether or not the node is busy, so that it
    // shows the address's recent pace when it becomes busy.
    if (allowed)
        busy = spent(busy, k_busy);
    else if (usual >= 1000 && !fresh && take(addr, set, way))
        allowed = true;
    else
        set.refused[way]++;
    if (node_busy && !fresh) busy = give(busy, usual >= 1000, addr, set, way);
    set.busy[way] = busy;
    return allowed;
}

void accept_rate_busy(uint32_t now_ms) {
    s_busy_seen = true;
    s_busy_at = now_ms;
}

void accept_rate_report(uint32_t now_ms) {
    if (now_ms - s_last_report < k_report_ms) return;
    s_last_report = now_ms;
    NetSum nets[k_report_lines];
    int n_nets = 0, lines = 0;
    uint32_t others = s_forgotten_refused;
    s_forgotten_refused = 0;
    for (RateSet& set : s_sets) {
        for (int i = 0; i < k_ways; i++) {
            if (!set.refused[i]) continue;
            uint32_t addr = set.key[i], count = set.refused[i];
            set.refused[i] = 0;
            NetSum* net = nullptr;
            for (int n = 0; n < n_nets && !net; n++)
                if (nets[n].net == (addr & 0xFFFFFF00u)) net = &nets[n];
            if (!net && n_nets < k_report_lines) {
                net = &nets[n_nets++];
                *net = NetSum{addr & 0xFFFFFF00u, 0, 0};
            }
            if (net && net->named < k_report_per_net && lines < k_report_lines) {
                char text[16];
                ip_ntoa(text, addr);
                report_line(count, text);
                net->named++;
                lines++;
            } else if (net) {
                net->rest += count;
            } else {
                others += count;
            }
        }
    }
    for (int n = 0; n < n_nets; n++) {
        if (!nets[n].rest) continue;
        if (lines < k_report_lines) {
            char text[24];
            ip_ntoa(text, nets[n].net);
            std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), "/24");
            report_line(nets[n].rest, text);
            lines++;
        } else {
            others += nets[n].rest;
        }
    }
    if (others) report_line(others, "other addresses");
}

void accept_rate_clear() {
    std::memset(s_sets, 0, sizeof s_sets);
    std::memset(s_net_cells, 0, sizeof s_net_cells);
    s_nets = Askers{};
    s_pool = 0;
    s_epoch = 1;
    s_epoch_at = 0;
    s_busy_seen = false;
    s_forgotten_refused = 0;
    s_last_report = 0;
}
