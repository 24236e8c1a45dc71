// The login share: sessions that have not logged in (of every service) and
// connections that have sent nothing hold doors: half the pool, three
// logins from one address and half the share from one /24; when the share,
// a /24 or an address is full, or the whole pool, one of them gives way to
// the newcomer, so nobody keeps others out by leaving connections at
// "Callsign:" or silent at any port. Which one goes is the heart of it
// (Candidate::before): what an attacker cannot fake cheaply decides, in
// this order: an address that has logged in with a password lately, then
// typing (a byte within the time a person takes over a prompt), then age. Sessions past no
// login (anonymous ones) are not closed to make room: they hold at most
// the other half of the pool by reservation, and only a one-shot service's
// idle a minute gives way. Logins, and the node's own ground's sessions, never give way.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/log.h"
#include "base/netutil.h"
#include "base/runtime.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "ip/tcp.h"
#include "net/net.h"
#include "platform/platform.h"
#include "session/login_throttle.h"
#include "session/session.h"

namespace {
constexpr int k_login_per_addr = 3;          // logins not done from one address
constexpr uint32_t k_net_mask = 0xFFFFFF00u; // a /24: one provider's pool, one campus
constexpr time_t k_known_s = 3600;           // a password login counts for an hour
// A silent session whose address had one give way to somebody else this
// shortly before it began was opened again at once: it goes before the
// others while it is this new, so a reopen loop turns over the attacker's
// own connections.
constexpr uint32_t k_reopen_ms = 20000;
// A connection made this shortly ago that has sent nothing yet: a
// browser's burst of connections sends on each at its first chance.
constexpr uint32_t k_young_ms = 500;
// The connections a browser opens to a host at once.
constexpr int k_burst = 6;
// One more login from an address at its bound pushes out only a session of
// the address that has sat silent at its prompt this long: a person
// answers within it, and a co-user who opens again at once whatever is
// closed cannot cycle through the address's sessions faster.
constexpr int32_t k_settle_s = 20;

// The multiplier that places an address in its set: odd, drawn once a
// run, so that nobody outside can tell which addresses share a set. With
// a fixed one, four logins from addresses picked to share a regular's set
// pushed its mark out.
uint32_t set_key() {
    static uint32_t key;
    if (!key && !plat_random_bytes(&key, sizeof key)) key = 2654435761u;
    key |= 1;
    return key;
}

// Addresses with a time each, in a fixed table of sets: an address takes
// the entry used longest ago in its set, so the table stays bounded
// whatever comes and a look-up is a few comparisons.
struct AddrTimes {
    static constexpr int k_sets = 256, k_ways = 4;
    struct Entry {
        uint32_t addr; // 0: free
        uint32_t at;
    };
    Entry e[k_sets][k_ways];

    static Entry* set(AddrTimes& t, uint32_t addr) { return t.e[(addr * set_key()) >> 24]; }
    Entry* find(uint32_t addr) {
        if (!addr) return nullptr;
        Entry* row = set(*this, addr);
        for (int i = 0; i < k_ways; i++)
            if (row[i].addr == addr) return &row[i];
        return nullptr;
    }
    void put(uint32_t addr, uint32_t at) {
        if (!addr) return;
        Entry* row = set(*this, addr);
        Entry* slot = &row[0];
        for (int i = 0; i < k_ways; i++) {
            if (row[i].addr == addr || !row[i].addr) {
                slot = &row[i];
                break;
            }
            if (static_cast<int32_t>(row[i].at - slot->at) < 0) slot = &row[i];
        }
        *slot = Entry{addr, at};
    }
};
// Where a password login succeeded lately (node time), where a silent
// session gave way, and where one beyond its address's bound did
// (millisecond tick).
AddrTimes s_known;
AddrTimes s_gave_way;
AddrTimes s_gave_beyond;
// The /24s (by their first address) let in beyond their part lately, with
// the tick: connections just come, a browser's burst or a flood of them.
AddrTimes s_crowded;
// Whether the newcomer login_admit last saw was opened again at once,
// decided before it made room itself: the session it pushed out is no
// reopen of its own.
uint32_t s_admitted_addr;
bool s_admitted_reopened;

bool reopen_of(uint32_t addr, uint32_t now_ms, AddrTimes& marks = s_gave_way) {
    const AddrTimes::Entry* e = marks.find(addr);
    return e && now_ms - e->at < k_reopen_ms;
}

// Let in beyond its part this shortly ago: a browser's connections have
// sent their requests long before, and a flood that keeps its doors just
// come renews it all the time.
constexpr uint32_t k_crowded_ms = 2000;

bool crowded_net(uint32_t addr, uint32_t now_ms) {
    const AddrTimes::Entry* e = s_crowded.find(addr & k_net_mask);
    return e && now_ms - e->at < k_crowded_ms;
}

bool known(uint32_t addr) {
    const AddrTimes::Entry* e = s_known.find(addr);
    return e && g_node_time - static_cast<time_t>(e->at) < k_known_s;
}

// The IPv4 address a session came from (0: none), as it was when it began.
uint32_t source_addr(const Session* s) {
    return s->source[0] == SA_IPV4 ? net_get32(s->source + 1) : 0;
}

// A connection that came in and has not sent a byte holds a door as one
// that has not logged in does, whatever its service: silent connections
// to the echo port or the web server would otherwise fill the pool.
bool silent(const Session* s) {
    return s->arrived && s->uplink.bytes_received == 0;
}

// A session whose user has sent nothing at all: neither a word at the
// prompt nor a byte anywhere.
bool quiet(const Session* s) {
    return s->uplink.bytes_received == 0;
}

// A door whose user has sent nothing, or nothing for k_settle_s: as good as
// silent. A person answers a prompt within that time (a telnet client's
// option bytes at connect, or the callsign, and then a password looked
// up); a byte sent once and never followed is no more than silence, and
// one who sent it goes as the older of two silent doors.
bool still(const Session* s) {
    return quiet(s) || static_cast<int32_t>(g_node_time) - s->heard_at >= k_settle_s;
}

// A session whose connection its far end has reset already (or a send to
// which failed): nobody is left to serve, and its own pass ends it. Known
// without a system call on both stacks. A flood of connections opened and
// reset at once brings newcomers faster than the passes see them reset.
bool gone(Session* s) {
    return stream_failed(&s->uplink);
}

// A door whose far end has closed with nothing left to read: it can never
// log in, and its own pass ends it once its output is out. Only its
// transport knows (a system call on the host's stack), so it is asked only
// of the few doors of a newcomer's own address: a NAT's users whose rounds
// open several services at once, each closed as soon as it answered, find
// their address at its bound while a busy node has yet to read those
// closes.
bool hung_up(Session* s) {
    return poll_link_state(stream_poll(&s->uplink)) == LS_FAR_CLOSED &&
           !stream_input_pending(&s->uplink);
}

// Not logged in, silent, or of a service that has not yet said it is past
// its door (a web request still being read).
bool holds_door(const Session* s) {
    return s->kind != KD_DEAD && !s->proved &&
           (sess_awaits_login(s) || silent(s) || s->share_pending);
}

// Held to the share: a session that came in from a stranger's address.
bool counted(const Session* s) {
    return s->kind != KD_DEAD && s->stranger && s->arrived && source_addr(s) != 0;
}

// Past no login: a service without one, or a login without a password.
bool anonymous(const Session* s) {
    return s->kind != KD_DEAD && !s->proved && !holds_door(s);
}

// For as long as it may not be pushed out by its own address: the two
// never leave a gap between them.
bool reopened(const Session* s, uint32_t) {
    return s->reopened && g_node_time - s->login_time < k_settle_s;
}

// Only a service without a login has a browser's bursts; a reopened
// connection is not one of them. The node's clock in seconds may have
// turned once meanwhile (one made at its second's end is as young).
bool young(const Session* s, uint32_t now_ms) {
    return !sess_awaits_login(s) && g_node_time - s->login_time <= 1 &&
           now_ms - s->began_ms < k_young_ms && !reopened(s, now_ms);
}

// The share of the pool for sessions not logged in, and what one /24 may
// hold of it: half, but always more than one address holds.
int login_share() {
    // The pool holds MAXSESSIONS records and one reserved for the console.
    int half = (sess_pool_size() - 1) / 2;
    return half > 1 ? half : 1;
}

int login_per_net() {
    int half = login_share() / 2;
    return half > k_login_per_addr ? half : k_login_per_addr + 1;
}

// A stranger's session that may give way, and what orders it.
struct Candidate {
    Session* s;
    int order; // place in the live list: the session that began first is 0
    bool gone, over, known, still, reopened, crowded, young;
    int32_t heard_at; // node time of its last byte
    // Whether it goes before o. One whose connection is gone before any
    // other; then one of an address holding more logins not done than an
    // address may (let in beside a reopen loop of its own, it holds its
    // surplus at its own cost, not its neighbours': a co-user in such a
    // loop at a regular's address would otherwise push out every
    // first-time user of its /24 who thinks over the prompt); a stranger's
    // session before one from an address that logged in with a password
    // lately; a still one (silent, or quiet as long as
    // a person takes over a prompt) before one whose user is typing. Among
    // still ones: one reopened a moment after its address gave way, then
    // one of a /24 let in beyond its part within two seconds (only
    // connections just come are: a flood that opens them faster than they
    // age would otherwise push out, through every login from elsewhere,
    // those who read the prompt), then
    // any but a browser's that has just come, then the one that began
    // first (one that sent a byte long ago is no further than one that
    // sent none). Among those typing: the one that has been quiet longest.
    bool before(const Candidate& o) const {
        if (gone != o.gone) return gone;
        if (over != o.over) return over;
        if (known != o.known) return !known;
        if (still != o.still) return still;
        if (still) {
            if (reopened != o.reopened) return reopened;
            if (crowded != o.crowded) return crowded;
            if (young != o.young) return !young;
        } else if (heard_at != o.heard_at) {
            return heard_at < o.heard_at;
        }
        return order < o.order;
    }
};

// Which sessions a newcomer may push out.
enum class Scope { share, net, address };

// Whether s is a stranger's door the newcomer may push out within the
// scope, its address's own bound aside.
bool in_scope(Session* s, Scope scope, uint32_t addr) {
    if (!s->stranger || !holds_door(s) || s == sess_running()) return false;
    uint32_t from = source_addr(s);
    return from && (scope != Scope::net || (from & k_net_mask) == (addr & k_net_mask));
}

// The addresses within the scope that hold more logins not done than one
// address may (they came in beside a reopen loop of theirs), sorted.
const std::vector<uint32_t>& over_bound(Scope scope, uint32_t addr) {
    // Kept between calls: a newcomer allocates nothing.
    static std::vector<uint32_t> all, over;
    all.clear();
    over.clear();
    for (Session* s = g_sessions; s; s = list_next(s))
        if (in_scope(s, scope, addr) && sess_awaits_login(s)) all.push_back(source_addr(s));
    std::sort(all.begin(), all.end());
    for (size_t i = 0; i < all.size();) {
        size_t same = i;
        while (same < all.size() && all[same] == all[i])
            same++;
        if (same - i > static_cast<size_t>(k_login_per_addr)) over.push_back(all[i]);
        i = same;
    }
    return over;
}

// The session that gives way to a newcomer from addr, within the scope:
// any stranger's waiting session, those of addr's /24, or the still ones
// of addr itself (the address's users who are typing are never pushed
// out by one more of theirs) and any of its whose connection is gone or
// hung up; its s is null when there is none.
Candidate give_way_choice(Scope scope, uint32_t addr) {
    uint32_t now_ms = plat_tick_ms();
    static const std::vector<uint32_t> none;
    const std::vector<uint32_t>& over = scope == Scope::address ? none : over_bound(scope, addr);
    Candidate best{};
    int order = 0;
    for (Session* s = g_sessions; s; s = list_next(s), order++) {
        if (!in_scope(s, scope, addr)) continue;
        uint32_t from = source_addr(s);
        // Only one of the address's logins not done makes room for another:
        // a connection of a service without a login that its client has
        // closed (or reset) would otherwise let one more login in each time.
        // Asked first, so that the system call of hung_up() is made for
        // those alone.
        if (scope == Scope::address && (from != addr || !sess_awaits_login(s))) continue;
        bool lost = gone(s) || (scope == Scope::address && hung_up(s));
        if (scope == Scope::address && !lost &&
            (!still(s) || g_node_time - s->login_time < k_settle_s))
            continue;
        bool beyond = sess_awaits_login(s) && std::binary_search(over.begin(), over.end(), from);
        Candidate c{s,
                    order,
                    lost,
                    beyond,
                    known(from),
                    still(s),
                    reopened(s, now_ms),
                    scope == Scope::share && crowded_net(from, now_ms),
                    young(s, now_ms),
                    s->heard_at};
        if (!best.s || c.before(best)) best = c;
    }
    return best;
}

// A door gives way: it is closed, and its record freed for the newcomer
// (but for the session whose run is under way, which is never chosen);
// whether it was.
bool door_gives_way(const Candidate& c) {
    Session* s = c.s;
    // One whose connection is gone (or hung up) gives nothing up: it is
    // ended as its own pass would end it, and neither marks its address
    // nor counts as a session that gave way.
    if (c.gone) {
        sess_close(s);
        return sess_free_closed(s);
    }
    // Only a still session marks its address as reopening at once: one
    // that was typing was somebody at work, and what the address opens
    // next must not go first for it. One beyond its address's bound, which
    // only its own reopen loop let in, marks the address's next logins as
    // let in beside, typing or not: the loop's connections that each send
    // a byte as they come would otherwise end the loop as they turn over,
    // and keep the address's other users out.
    if (c.still) s_gave_way.put(source_addr(s), plat_tick_ms());
    if (c.over) s_gave_beyond.put(source_addr(s), plat_tick_ms());
    // One line for a flood, not one for each session; the lines of the
    // sessions are summed up with those that open and close them, but a
    // regular's is always written, so that its user's complaint can be
    // traced.
    ids_event(IDS_FAILURE, "Sessions not logged in give way to newcomers: the login share is full");
    sess_logf(s, known(source_addr(s)) ? "A regular's session gave way: not logged in"
                                       : "Gave way: not logged in");
    sess_close(s);
    return sess_free_closed(s);
}

bool give_way(Scope scope, uint32_t addr) {
    Candidate c = give_way_choice(scope, addr);
    if (c.s) door_gives_way(c);
    return c.s != nullptr;
}

// Room in a full scope (its part exceeded by `beyond`) for a newcomer: a
// door gives way, but one that needs no login is let in beside the doors
// when the one that would go is a browser's just come (and so are all the
// others in scope): the newcomer is one more of a browser's connections
// made at once, and the one it would push out sends its request a moment
// later. Only a burst's worth beyond the part: a flood of silent
// connections keeps no more than that.
bool make_room(Scope scope, uint32_t addr, bool login, int beyond) {
    Candidate c = give_way_choice(scope, addr);
    if (!login && c.s && c.young && beyond < k_burst) {
        if (scope == Scope::net) s_crowded.put(addr & k_net_mask, plat_tick_ms());
        return true;
    }
    if (c.s) door_gives_way(c);
    return c.s != nullptr || !login;
}
} // namespace

LoginAdmit login_admit(uint32_t addr, bool stranger, bool login) {
    // The node's own ground (loopback, trusted addresses) always gets in:
    // many local users may come through one address, and the sysop must
    // get in while strangers fill their share. Its sessions never give way.
    if (addr && !stranger) return LOGIN_IN;
    uint32_t now_ms = plat_tick_ms();
    s_admitted_addr = addr;
    s_admitted_reopened = reopen_of(addr, now_ms);
    int waiting = 0, from_addr = 0, from_net = 0;
    bool reopens_at_addr = false;
    for (Session* s = g_sessions; s; s = list_next(s)) {
        if (!holds_door(s)) continue;
        waiting++;
        uint32_t other = source_addr(s);
        if (!addr || !s->stranger || !other) continue;
        if (other == addr && sess_awaits_login(s)) {
            from_addr++;
            reopens_at_addr = reopens_at_addr || reopened(s, now_ms);
        }
        if ((other & k_net_mask) == (addr & k_net_mask)) from_net++;
    }
    // An address at its few logins makes room among its own that have sat
    // silent a while; while none has, one more is refused (one that came
    // over TCP waits a moment for room, login_wait.cpp), unless some of
    // them were opened again at once after one of theirs gave way, or one
    // it held beyond its few gave way lately: a co-user in a reopen loop
    // does not keep the address's other users out (the /24 and the share
    // still bound them, and what the address holds beyond its few goes
    // first there), whether its reopened connections stay silent or send
    // a byte as they come. A newcomer that needs no login is never refused
    // here (a browser opens several connections at once).
    if (login && from_addr >= k_login_per_addr) {
        if (give_way(Scope::address, addr)) return LOGIN_IN;
        if (!reopens_at_addr && !reopen_of(addr, now_ms, s_gave_beyond)) {
            s_admitted_addr = 0;
            return LOGIN_ADDRESS_FULL;
        }
    }
    // A /24 at its bound makes room within itself; a full share anywhere.
    // What it lets in beside its doors counts beyond the share as well: a
    // flood spread over /24s would otherwise fill the pool a burst each.
    bool in = true;
    if (addr && from_net >= login_per_net())
        in = make_room(Scope::net, addr, login,
                       std::max(from_net - login_per_net(), waiting - login_share()));
    else if (waiting >= login_share())
        in = make_room(Scope::share, addr, login, waiting - login_share());
    return in ? LOGIN_IN : LOGIN_REFUSED;
}

namespace {
// A one-shot service's session over which no byte has gone either way for
// this long is not in use (a browser's keep-alive between pages, an echo
// left open): it may give way to a newcomer, as a busy web server closes
// idle keep-alive connections.
constexpr int32_t k_idle_s = 60;
// What one address may hold of the anonymous half at least: a browser's
// six connections at once and a household's chat or MQTT client.
constexpr int k_anon_per_addr_min = 8;

// A session of a service people use a request at a time (echo, discard,
// finger, the web between a browser's requests): closing an idle one
// loses nothing of theirs. Every other service's (chat, APRS, MQTT, SMTP,
// a node shell) is one people stay in, and only its own limits end it.
bool one_shot(const Session* s) {
    if (s->flags & (SF_AT_WORK | SF_WEBSOCKET)) return false;
    return s->service == SV_ECHO || s->service == SV_DSCD || s->service == SV_FING ||
           s->service == SV_HTTP;
}

int32_t quiet_since(const Session* s) {
    return std::max(s->heard_at, s->told_at);
}

// A stranger's anonymous one-shot session idle a minute, with nothing
// waiting for its client: the only kind past its door that may give way.
bool idle_one_shot(const Session* s, int32_t now) {
    return counted(s) && anonymous(s) && one_shot(s) && s->uplink.held_bytes == 0 && !s->feeds &&
           s != sess_running() && now - quiet_since(s) >= k_idle_s;
}

// The sessions among which one must make room: any, those of an address or
// a /24 (addr under mask; mask 0: any), and only the own TCP stack's.
struct Within {
    uint32_t addr = 0, mask = 0;
    bool own = false;
    bool holds(const Session* s) const {
        return (source_addr(s) & mask) == (addr & mask) && (!own || s->own_tcp);
    }
};

struct Idle {
    Session* s;
    uint32_t addr;
    // From an address that logged in with a password lately: its anonymous
    // sessions go after everybody else's, but they do go, or one account
    // holder could keep the pool with idle connections.
    bool known;
    int net, at; // such sessions of its /24 and of its address
    int32_t since;
    bool before(const Idle& o) const {
        if (known != o.known) return !known;
        if (net != o.net) return net > o.net;
        if (at != o.at) return at > o.at;
        return since < o.since;
    }
};

// The idle one-shot session that gives way, null when there is none.
Session* idle_choice(const Within& within) {
    // Kept between calls: a newcomer allocates nothing.
    static std::vector<Idle> all;
    all.clear();
    int32_t now = static_cast<int32_t>(g_node_time);
    for (Session* s = g_sessions; s; s = list_next(s))
        if (idle_one_shot(s, now) && within.holds(s))
            all.push_back(Idle{s, source_addr(s), known(source_addr(s)), 0, 0, quiet_since(s)});
    // Sorted by address, each /24 and each address is one run: one pass
    // counts them, however many there are.
    std::sort(all.begin(), all.end(), [](const Idle& a, const Idle& b) { return a.addr < b.addr; });
    for (size_t i = 0; i < all.size();) {
        size_t end = i;
        while (end < all.size() && (all[end].addr & k_net_mask) == (all[i].addr & k_net_mask))
            end++;
        for (size_t j = i; j < end;) {
            size_t same = j;
            while (same < end && all[same].addr == all[j].addr)
                same++;
            for (size_t k = j; k < same; k++) {
                all[k].net = static_cast<int>(end - i);
                all[k].at = static_cast<int>(same - j);
            }
            j = same;
        }
        i = end;
    }
    const Idle* chosen = nullptr;
    for (const Idle& c : all)
        if (!chosen || c.before(*chosen)) chosen = &c;
    return chosen ? chosen->s : nullptr;
}

bool idle_gives_way(Session* s, const char* why) {
    ids_event(IDS_FAILURE, "%s", why);
    sess_logf(s, "Gave way: idle");
    sess_close(s);
    return sess_free_closed(s);
}

// What strangers' anonymous sessions may hold of `room` records: half of
// them; one address a quarter of that, never fewer than a browser and a
// household need; one /24 half of it, never less than an address.
struct Parts {
    int half, addr, net;
};
Parts anonymous_parts(int room) {
    int half = std::max(room / 2, 1);
    int addr = std::min(half, std::max(k_anon_per_addr_min, half / 4));
    return Parts{half, addr, std::min(half, std::max(addr, half / 2))};
}

// Anonymous sessions held: in all, by a /24 and by an address.
struct Held {
    int all, net, at;
};

// Whether held reaches one of the parts; within is narrowed to those that
// may make room (an address's, a /24's), never widened.
bool at_bound(const Held& held, const Parts& parts, Within* within) {
    if (held.at >= parts.addr)
        within->mask = ~0u;
    else if (held.net >= parts.net)
        within->mask = std::max(within->mask, k_net_mask);
    else
        return held.all >= parts.half;
    return true;
}

// The sessions of the own TCP stack's connections by handle, for its full
// table's questions.
Session* s_own_tcp[TCP_HANDLE_MAX + 1];

// Session s, at its door, is about to be past it without a password.
bool admit_anonymous(Session* s) {
    s->share_pending = 0;
    if (!counted(s)) return true;
    uint32_t addr = source_addr(s);
    Held pool{}, own{};
    for (const Session* o = g_sessions; o; o = list_next(o)) {
        if (o == s || !counted(o) || !anonymous(o)) continue;
        uint32_t from = source_addr(o);
        int net = (from & k_net_mask) == (addr & k_net_mask), at = from == addr;
        pool = Held{pool.all + 1, pool.net + net, pool.at + at};
        if (s->own_tcp && o->own_tcp) own = Held{own.all + 1, own.net + net, own.at + at};
    }
    Within within{addr, 0, false};
    // The pool holds MAXSESSIONS records and one reserved for the console.
    bool full = at_bound(pool, anonymous_parts(sess_pool_size() - 1), &within);
    if (s->own_tcp && at_bound(own, anonymous_parts(tcp_pool_size()), &within)) {
        within.own = true;
        full = true;
    }
    if (!full) return true;
    if (Session* idle = idle_choice(within)) {
        idle_gives_way(idle,
                       "Idle sessions give way to newcomers: anonymous sessions hold their half");
        return true;
    }
    // One line for a flood; the session's own with those that close it.
    ids_event(IDS_FAILURE, "Anonymous newcomers refused: anonymous sessions hold their half");
    sess_logf(s, "Refused: anonymous sessions hold their half of the pool");
    if (s->own_tcp) tcp_own_refused(s->own_tcp);
    return false;
}
} // namespace

bool login_share_anonymous(Session* s) {
    return !s || !holds_door(s) || admit_anonymous(s);
}

bool login_share_first_bytes(Session* s) {
    s->share_heard = 1;
    return sess_service_self_admitting(s->service) || admit_anonymous(s);
}

bool login_share_make_room() {
    if (Session* idle = idle_choice(Within{}))
        return idle_gives_way(idle,
                              "Idle sessions give way to newcomers: the session pool is full");
    Candidate door = give_way_choice(Scope::share, 0);
    return door.s && door_gives_way(door);
}

bool login_share_anonymous_full(int service) {
    if (sess_service_begins_with_login(service) || sess_service_self_admitting(service))
        return false;
    int held = 0;
    for (const Session* o = g_sessions; o; o = list_next(o))
        if (o->own_tcp && counted(o) && anonymous(o)) held++;
    return held >= anonymous_parts(tcp_pool_size()).half;
}

TcpShare login_share_tcp(int handle, int32_t* since) {
    *since = 0;
    Session* s = handle > 0 && handle <= TCP_HANDLE_MAX ? s_own_tcp[handle] : nullptr;
    // One no session reads is a host program's (accepted at its listener).
    if (!s || s->own_tcp != handle || !counted(s)) return TCP_SHARE_KEPT;
    if (holds_door(s)) {
        if (still(s)) return TCP_SHARE_STILL;
        *since = s->heard_at;
        return TCP_SHARE_DOOR;
    }
    if (!idle_one_shot(s, static_cast<int32_t>(g_node_time))) return TCP_SHARE_KEPT;
    *since = quiet_since(s);
    return TCP_SHARE_IDLE;
}

void login_share_begins(Session* s) {
    s->began_ms = plat_tick_ms();
    s->heard_at = s->told_at = static_cast<int32_t>(g_node_time);
    uint32_t addr = source_addr(s);
    s->reopened =
        addr && addr == s_admitted_addr ? s_admitted_reopened : reopen_of(addr, s->began_ms);
    s_admitted_addr = 0;
    // A service that says itself when its session is past its door (the
    // web server) holds a door until it does.
    s->share_pending = s->arrived && sess_service_self_admitting(s->service);
    int h = s->uplink.handle;
    if (s->uplink.kind == SK_ITCP && h > 0 && h <= TCP_HANDLE_MAX) {
        s->own_tcp = static_cast<int16_t>(h);
        s_own_tcp[h] = s;
    }
}

bool login_share_turns_login(Session* s) {
    if (!s->arrived) return true;
    uint32_t addr = source_addr(s);
    if (login_admit(addr, s->stranger, true) != LOGIN_IN) {
        s_admitted_addr = 0;
        return false;
    }
    // What orders it now is what orders a login that has just begun.
    if (addr) s->reopened = s_admitted_reopened;
    s_admitted_addr = 0;
    return true;
}

void login_share_ends(Session* s) {
    if (s->own_tcp && s_own_tcp[s->own_tcp] == s) s_own_tcp[s->own_tcp] = nullptr;
    s->own_tcp = 0;
}

void login_share_timed_out(const Session* s) {
    // Closed at the login time while still: as good as given way, so that
    // what its address opens again at once counts as a reopen.
    if (s->stranger && still(s) && holds_door(s)) s_gave_way.put(source_addr(s), plat_tick_ms());
}

void login_share_proved(uint32_t addr) {
    // The address's mark of having given way stays: a co-user there who
    // opens again at once whatever is closed is still a reopen loop when
    // another user of the address has just logged in. The address's own
    // users lose nothing by it: its sessions now go after every stranger's.
    if (addr) s_known.put(addr, static_cast<uint32_t>(g_node_time));
}

bool login_share_regular(uint32_t addr) {
    return known(addr);
}

bool login_share_reopens(uint32_t addr) {
    return reopen_of(addr, plat_tick_ms());
}

void login_share_gave_way(uint32_t addr) {
    s_gave_way.put(addr, plat_tick_ms());
}

void login_share_clear() {
    s_known = AddrTimes{};
    s_gave_way = AddrTimes{};
    s_gave_beyond = AddrTimes{};
    s_crowded = AddrTimes{};
    s_admitted_addr = 0;
}
