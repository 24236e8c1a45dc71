// Password guessing and squatting at the login prompt. Failed logins are
// counted per remote address: after a few, the answer to every further
// attempt from there waits a little longer (the session is held, nothing
// sleeps); after LOGINFAILS within an hour the address is banned for an
// hour, unless it is one no automatic ban may take (loopback, trusted),
// which only goes on waiting. Sessions that have not logged in (of every
// service) and connections that have sent nothing share half the pool,
// three logins from one address; when a /24 or the share is full, one of
// them gives way to the newcomer, so nobody can keep others out by leaving
// connections at "Callsign:" or silent at any port. The node's own ground
// is held to none of it, and its sessions never give way.
#include "session/login_throttle.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>
#include <vector>

#include "base/log.h"
#include "base/netutil.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "net/net.h"
#include "session/login_internal.h"
#include "session/passwd.h"
#include "session/session.h"
#include "base/sockaddr.h"

namespace {
constexpr int k_entries = 256;
constexpr int k_free_failures = 3;  // failures answered at once
constexpr int k_first_delay_s = 2;  // doubles with every further failure
constexpr int k_max_delay_s = 30;
constexpr time_t k_window_s = 3600; // failures counted over an hour
constexpr int k_refuse_s = 3600;
constexpr int k_login_per_addr = 3; // sessions not logged in from one address

struct Failures {
    uint32_t addr; // 0: free
    int32_t count;
    time_t first; // the first failure of the hour being counted
    time_t last;  // the table gives up the entry used longest ago
};
Failures s_table[k_entries];

Failures* find(uint32_t addr) {
    if (!addr) return nullptr;
    for (Failures& f : s_table)
        if (f.addr == addr) {
            if (g_node_time - f.first >= k_window_s) f = Failures{addr, 0, g_node_time, g_node_time};
            return &f;
        }
    return nullptr;
}

// 0 for the first few failures, then doubling up to the most.
int delay_after(int count) {
    if (count < k_free_failures) return 0;
    int delay = k_first_delay_s;
    for (int n = k_free_failures; n < count && delay < k_max_delay_s; n++)
        delay *= 2;
    return delay < k_max_delay_s ? delay : k_max_delay_s;
}

Failures* make(uint32_t addr) {
    if (!addr) return nullptr;
    if (Failures* f = find(addr)) return f;
    Failures* slot = &s_table[0];
    for (Failures& f : s_table) {
        if (!f.addr) {
            slot = &f;
            break;
        }
        if (f.last < slot->last) slot = &f;
    }
    *slot = Failures{addr, 0, g_node_time, g_node_time};
    return slot;
}
} // namespace

int login_throttle_delay(uint32_t addr) {
    const Failures* f = find(addr);
    return f ? delay_after(f->count) : 0;
}

void login_throttle_failed(uint32_t addr) {
    Failures* f = make(addr);
    if (!f) return;
    f->count++;
    f->last = g_node_time;
    int limit = g_cfg.login_fails > 0 ? g_cfg.login_fails : 1;
    if (f->count < limit || ip_autoban_for(addr, k_refuse_s) <= 0) return;
    char text[16];
    ip_ntoa(text, addr);
    ids_event(IDS_ATTACK, "%s failed %d logins within an hour - IP banned for an hour", text,
              static_cast<int>(f->count));
    // The count starts again when the ban is over.
    *f = Failures{};
}

void login_throttle_passed(uint32_t addr) {
    if (Failures* f = find(addr)) *f = Failures{};
}

bool login_password_refused(uint32_t addr) {
    if (ip_is_loopback(addr) || !passwd_examples_in_use()) return false;
    char text[16] = "radio";
    if (addr) ip_ntoa(text, addr);
    log_printf(LOG_SESS, LVL_WARNING,
               "Login from %s refused: USERPASS.SYS or PASSWORD.SYS still holds an example "
               "password; only loopback may log in until they are changed",
               text);
    return true;
}

namespace {
// Addresses whose sessions gave way while not logged in, and how often in
// the hour: a squatter's addresses collect them and go first next time,
// so re-opening what was closed does not push out a newcomer who is
// logging in.
struct GaveWay {
    uint32_t addr; // 0: free
    int32_t count;
    time_t first, last;
};
GaveWay s_gave_way[k_entries];

GaveWay* gave_way_find(uint32_t addr, bool make) {
    GaveWay* slot = nullptr; // a free entry, else the one used longest ago
    for (GaveWay& g : s_gave_way) {
        if (g.addr == addr) {
            if (g_node_time - g.first >= k_window_s) g = GaveWay{addr, 0, g_node_time, g_node_time};
            return &g;
        }
        if (!slot || (slot->addr && (!g.addr || g.last < slot->last))) slot = &g;
    }
    if (!make) return nullptr;
    *slot = GaveWay{addr, 0, g_node_time, g_node_time};
    return slot;
}

int gave_way_count(uint32_t addr) {
    const GaveWay* g = gave_way_find(addr, false);
    return g ? g->count : 0;
}

constexpr uint32_t k_net_mask = 0xFFFFFF00u; // a /24: one provider's pool, one campus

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

bool holds_door(const Session* s) {
    return s->kind != KD_DEAD && (sess_awaits_login(s) || silent(s));
}

// A silent connection made a moment ago: a browser opens several at once
// and sends on each at its first chance.
bool just_made(const Session* s) {
    return !sess_awaits_login(s) && silent(s) && g_node_time - s->login_time < 2;
}

// A stranger's session that has not logged in: one that may give way.
// Whose address is a stranger's was decided when the session began.
bool may_give_way(const Session* s, uint32_t* addr) {
    if (!s->stranger || !holds_door(s)) return false;
    *addr = source_addr(s);
    return *addr != 0;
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

// A session that may give way, and what orders it among the others: the
// one whose key is larger goes first.
struct Candidate {
    Session* s;
    uint32_t addr;
    bool young;   // silent, but made a moment ago
    int gave_way; // times its address gave way before in the hour
    int net;      // sessions not logged in from its /24
    int at;       // from its address
    bool before(const Candidate& o) const {
        if (young != o.young) return !young;
        if (gave_way != o.gave_way) return gave_way > o.gave_way;
        if (net != o.net) return net > o.net;
        if (at != o.at) return at > o.at;
        return s->login_time < o.s->login_time;
    }
};

// The session that gives way to a newcomer, among those of strangers not
// logged in (within the /24 net when it is not 0): the one of the address
// that gave way most often before, then of the /24 and the address
// holding the most, then the one that has waited longest. An honest
// client logs in within seconds and holds one connection, while a
// squatter has to hold many: to keep its own connections from going, an
// attacker would have to hold no more than a newcomer does from each
// /24, from more /24s than the share has room for, and re-open each of
// them more slowly than newcomers come. Null when there is none.
Session* give_way_choice(uint32_t net) {
    // Kept between calls: a newcomer allocates nothing.
    static std::vector<Candidate> all;
    all.clear();
    for (Session* s = g_sessions; s; s = list_next(s)) {
        uint32_t addr;
        if (may_give_way(s, &addr) && (!net || (addr & k_net_mask) == net))
            all.push_back(Candidate{s, addr, just_made(s), gave_way_count(addr), 0, 0});
    }
    // Sorted by address, each /24 and each address is one run: one pass
    // counts them, however many wait.
    std::sort(all.begin(), all.end(),
              [](const Candidate& a, const Candidate& b) { return a.addr < b.addr; });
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
    const Candidate* chosen = nullptr;
    for (const Candidate& c : all)
        if (!chosen || c.before(*chosen)) chosen = &c;
    return chosen ? chosen->s : nullptr;
}

bool give_way(uint32_t net) {
    Session* s = give_way_choice(net);
    if (!s) return false;
    uint32_t addr = source_addr(s);
    if (GaveWay* g = gave_way_find(addr, true)) {
        g->count++;
        g->last = g_node_time;
    }
    // One line for a flood, not one for each session.
    ids_event(IDS_FAILURE, "Sessions not logged in give way to newcomers: the login share is full");
    sess_logf(s, "Gave way: not logged in");
    sess_close(s);
    return true;
}
} // namespace

bool login_admit(uint32_t addr, bool stranger, bool login) {
    // The node's own ground (loopback, trusted addresses) always gets in:
    // many local users may come through one address, and the sysop must
    // get in while strangers fill their share. Its sessions never give way.
    if (addr && !stranger) return true;
    int waiting = 0, from_addr = 0, from_net = 0;
    for (Session* s = g_sessions; s; s = list_next(s)) {
        if (!holds_door(s)) continue;
        waiting++;
        uint32_t other = source_addr(s);
        if (!addr || !s->stranger || !other) continue;
        if (other == addr && sess_awaits_login(s)) from_addr++;
        if ((other & k_net_mask) == (addr & k_net_mask)) from_net++;
    }
    // An address beyond its few logins is refused: it would only push out
    // its own. A newcomer that needs no login is never refused here (a
    // browser opens several connections at once); it only makes room.
    if (login && from_addr >= k_login_per_addr) return false;
    // A /24 at its bound makes room within itself; a full share anywhere.
    if (addr && from_net >= login_per_net()) return give_way(addr & k_net_mask) || !login;
    if (waiting < login_share()) return true;
    return give_way(0) || !login;
}

namespace {
constexpr int k_accounts = 64;
constexpr int k_known_addrs = 4; // addresses an account was used from

struct AccountFailures {
    char name[16]; // empty: free
    bool account;  // a name the service has an account for
    int32_t count;
    time_t first, last;
    uint32_t known[k_known_addrs]; // the latest login's first; 0: none
};
AccountFailures s_accounts[k_accounts];

// The entry a new name takes: a free one, else the one used longest ago
// among those of names without an account. Guesses at names nobody has
// never push out an account's count (else a sweep over many names would
// clear the wait on the one account it aims at); only another account's
// name takes the oldest account's entry when no other is left, and a name
// without an account then goes uncounted.
AccountFailures* account_slot(bool account) {
    AccountFailures *stranger = nullptr, *owned = nullptr;
    for (AccountFailures& a : s_accounts) {
        if (!a.name[0]) return &a;
        AccountFailures*& oldest = a.account ? owned : stranger;
        if (!oldest || a.last < oldest->last) oldest = &a;
    }
    return stranger ? stranger : account ? owned : nullptr;
}

AccountFailures* account_find(const char* name, bool make, bool account = false) {
    if (!name || !name[0]) return nullptr;
    for (AccountFailures& a : s_accounts) {
        if (!a.name[0] || strncasecmp(a.name, name, sizeof a.name - 1) != 0) continue;
        if (g_node_time - a.first >= k_window_s) {
            a.count = 0;
            a.first = g_node_time;
        }
        if (make && account) a.account = true;
        return &a;
    }
    AccountFailures* slot = make ? account_slot(account) : nullptr;
    if (!slot) return nullptr;
    *slot = AccountFailures{};
    snprintf(slot->name, sizeof slot->name, "%s", name);
    slot->account = account;
    slot->first = slot->last = g_node_time;
    return slot;
}
} // namespace

int login_throttle_account_delay(const char* account, uint32_t addr) {
    const AccountFailures* a = account_find(account, false);
    if (!a) return 0;
    for (uint32_t known : a->known)
        if (addr && known == addr) return 0;
    return delay_after(a->count);
}

void login_throttle_account_failed(const char* account, bool exists) {
    if (AccountFailures* a = account_find(account, true, exists)) {
        a->count++;
        a->last = g_node_time;
    }
}

void login_throttle_account_passed(const char* account, uint32_t addr) {
    if (!addr) return;
    AccountFailures* a = account_find(account, true, true);
    if (!a) return;
    a->last = g_node_time;
    // The address moves to the front; the one used longest ago drops out.
    int at = k_known_addrs - 1;
    for (int i = 0; i < k_known_addrs; i++)
        if (a->known[i] == addr) {
            at = i;
            break;
        }
    for (int i = at; i > 0; i--)
        a->known[i] = a->known[i - 1];
    a->known[0] = addr;
}

void login_throttle_clear() {
    for (Failures& f : s_table)
        f = Failures{};
    for (AccountFailures& a : s_accounts)
        a = AccountFailures{};
    for (GaveWay& g : s_gave_way)
        g = GaveWay{};
}
