// Password guessing and squatting at the login prompt. Failed logins are
// counted per remote address: after a few, the answer to every further
// attempt from there waits a little longer (the session is held, nothing
// sleeps); after LOGINFAILS within an hour the address is banned for an
// hour, unless it is one no automatic ban may take (loopback, trusted),
// which only goes on waiting. The share of the pool that sessions not
// logged in may hold is login_share.cpp's.
#include "session/login_throttle.h"

#include <cstdio>
#include <strings.h>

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

void login_throttle_passed(Session* s, uint32_t addr, bool proved) {
    if (Failures* f = find(addr)) *f = Failures{};
    if (!proved) return;
    if (s) s->proved = 1;
    login_share_proved(addr);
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
    login_share_clear();
}
