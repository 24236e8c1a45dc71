// Failed logins per remote address and the limits on sessions that have
// not logged in yet. The counters live in a fixed table; an address not
// heard from for longest gives up its entry.
#pragma once
#include <cstdint>

struct Session;

// Seconds the answer to a login attempt from addr waits: 0 for the first
// three failures of the hour, then doubling from 2 up to 30.
int login_throttle_delay(uint32_t addr);
// A failed login from addr; at LOGINFAILS within an hour the address is
// banned for an hour (when an automatic ban may take it).
void login_throttle_failed(uint32_t addr);
// A login on session s (null: none) from addr succeeded: its count starts
// again. proved: with a password (not a guest's); the session then never
// gives way as idle, and the address counts as known to the login share
// for an hour.
void login_throttle_passed(Session* s, uint32_t addr, bool proved = true);
void login_throttle_clear();
// Whether a login with a password from addr (0: a client without a network
// address, a radio link or a circuit) is refused however right the
// password: while the password files still hold the example node's
// passwords, only loopback may log in. The log says why.
bool login_password_refused(uint32_t addr);
// What a client refused so is told.
constexpr const char* LOGIN_EXAMPLES_REFUSED =
    "This node takes logins from its own machine only until its example passwords "
    "are changed\r";
// Whether a new session from addr (0: unknown; stranger: one an automatic
// ban may take, asked once by the caller) that came in (login: one that has
// still to log in) may begin. Sessions not logged in (sess_awaits_login)
// and connections that came in and have sent nothing may hold half the
// session pool, half the share from one /24, and three logins from one
// address. When the newcomer's address, its /24 or the share is full, a
// stranger's such session gives way to it (it is closed), the first of
// them in this order:
//  - one from an address that has not logged in with a password within the
//    hour before one from an address that has;
//  - a silent one (no byte sent) before one whose user has sent something;
//  - among silent ones: one opened again a moment after a silent session
//    of its address gave way to somebody else (for its first 20 s), then
//    the older before a browser's that came a moment ago, then the one
//    that began first;
//  - among the others: the one whose user has been quiet longest.
// Within an address only its sessions that have sat silent for 20 s give
// way (a co-user who opens again at once what is closed cannot cycle
// through them faster than people answer); while none has, one more login
// is refused unless some of them were opened again at once after one of
// theirs gave way or was closed at the login time (then it gets in beside
// them). A login is refused
// only when none may give way; a newcomer without a login never is. The
// node's own ground (loopback, trusted addresses) always may begin, and
// its sessions never give way.
bool login_admit(uint32_t addr, bool stranger, bool login);
// A session that may hold a door begins (its source is set): what orders
// it when one must give way is noted.
void login_share_begins(Session* s);
// The whole pool is taken and a newcomer needs a record: a stranger's
// session that has been idle both ways for a minute gives way (it is
// closed and its record freed): the idle session of the /24, then the
// address, holding most of them, then the one idle longest; those of an
// address that has logged in with a password within the hour go after all
// others. For a newcomer that needs a login (login), while anonymous
// sessions hold half the pool, one of them quiet for a couple of seconds
// goes when none is idle. Sessions in the middle of an exchange, with
// output still waiting for the client, whose user logged in with a
// password, that the node opened, or of the node's own ground never give
// way. True when a record was freed; during a pass of the session machine,
// when none can be, nobody gives way.
bool login_idle_give_way(bool login);
// A session is closed because its time ran out.
void login_share_timed_out(const Session* s);
// A login with a password from addr succeeded.
void login_share_proved(uint32_t addr);
// The marks of addr for the own TCP stack's table (TcpPeerMarks): whether
// it logged in with a password within the hour, whether a silent
// connection of it gave way a moment ago, and that one gives way now.
bool login_share_regular(uint32_t addr);
bool login_share_reopens(uint32_t addr);
void login_share_gave_way(uint32_t addr);
void login_share_clear();
// The same counting per account, for services whose logins name one (the
// mail reader's): guesses at one account from many addresses wait too.
// The name is compared without regard to case; no ban follows. The wait
// is for strangers only: an address that has logged in to the account
// before (its owner's) is answered at once, however many guesses others
// made; its own failures still count by address. A login leaves the
// guesses counted, so the guessers stay slowed. Guesses at names the
// service has no account for (exists false) are counted as well, but never
// in the place of an account's count.
int login_throttle_account_delay(const char* account, uint32_t addr);
void login_throttle_account_failed(const char* account, bool exists);
void login_throttle_account_passed(const char* account, uint32_t addr);
