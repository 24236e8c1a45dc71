// Failed logins per remote address and the limits on sessions that have
// not logged in yet. The counters live in a fixed table; an address not
// heard from for longest gives up its entry.
#pragma once
#include <cstdint>

struct Session;
enum TcpShare : uint8_t;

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
// The login share. A stranger's session (one that came in from an address
// an automatic ban may take) is, for the share, one of three kinds: it
// holds a door (it has not logged in, or has sent nothing, or its service
// has not yet said it is past its door), it is a login (its user proved
// who they are with a password), or it is anonymous (past no login: a
// service without one, or a login without a password). Only doors give
// way to newcomers in the share's order, and anonymous sessions of a
// one-shot service (echo, discard, finger, the web between requests) over
// which nothing has gone either way for a minute. Nothing else is ever
// closed by the share: logins (whose transfers, FTP's, POP3's, the
// mailbox's, are theirs), sessions the node opened, a session with a
// request under way (SF_AT_WORK) or output waiting for its client, and
// anonymous sessions of services people stay in (chat, APRS, MQTT, SMTP,
// in the middle of a mail's DATA or not, a node shell), which their own
// limits end.
// The node's own ground, and sessions without an address (radio, NET/ROM)
// are held to none of it.
//
// Whether a new session from addr (0: unknown; stranger: one an automatic
// ban may take, asked once by the caller) that came in (login: one that has
// still to log in) may begin. Doors may hold half the session pool, half
// the share from one /24, and three logins from one address. When the
// newcomer's address, its /24 or the share is full, a stranger's door
// gives way to it (it is closed), the first of them in this order:
//  - one whose connection its far end has reset already (it serves nobody;
//    of the newcomer's address too, however new);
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
// them). A login is refused only when none may give way; a newcomer
// without a login never is. The node's own ground (loopback, trusted
// addresses) always may begin, and its sessions never give way.
// LOGIN_ADDRESS_FULL: refused only because its address holds its three
// (the caller may hold the newcomer a moment and ask again, login_wait.h).
enum LoginAdmit { LOGIN_IN, LOGIN_REFUSED, LOGIN_ADDRESS_FULL };
LoginAdmit login_admit(uint32_t addr, bool stranger, bool login);
// A session that may hold a door begins (its source and its uplink are
// set): what orders it when one must give way is noted.
void login_share_begins(Session* s);
// Session s, of a service without a login and past its door, turns into a
// login (the web port's CONNECT local:23): a newcomer login of its address
// for login_admit, or its address would get one more each time. False:
// refused, and the caller ends it.
bool login_share_turns_login(Session* s);
// Its record is freed.
void login_share_ends(Session* s);
// Session s is about to be past its door without a password: the first
// bytes of a connection to a service without a login (the session layer
// asks itself), an anonymous login done (a chat callsign, an MQTT CONNECT
// without a password, an SMTP client's first command, a guest's login),
// a web request without credentials. Strangers' anonymous sessions hold at
// most half the pool, one address at most a quarter of that but never
// fewer than 8 (a browser's six connections at once and a household's
// other clients), one /24 at most half of it; on the own TCP stack the
// same parts of MAXTCP too. Beyond them a one-shot session idle a minute
// (of the address, the /24 or on the own stack, as the part that is full
// asks) gives way; when none may, false: the caller gives its service's
// busy answer and ends the session, which closes nobody at work. True for
// a session that is past its door already, a login, or not a stranger's.
bool login_share_anonymous(Session* s);
// The first bytes of a stranger's connection to a service without a login
// have come (the session layer asks, once they are read): as
// login_share_anonymous, but for a service that says itself when
// (sess_service_admits_itself), whose session holds a door until it does.
bool login_share_first_bytes(Session* s);
// The whole pool is taken and a newcomer needs a record: as when the share
// is full, a stranger's anonymous one-shot session idle both ways for a
// minute gives way (the idle session of the /24, then the address, holding
// most of them, then the one idle longest; one from an address that has
// logged in with a password within the hour after all others), else a
// stranger's door in the share's order. Its record is freed at once (also
// during a pass of the session machine: never the session whose run is
// under way). True when a record was freed.
bool login_share_make_room();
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
// What the session of the own TCP stack's connection `handle` is to the
// share (TcpPeerMarks::share): kept, a door (*since: when its user last
// sent anything) or an idle one-shot session (*since: when anything last
// went either way). A connection no session reads is kept (a host
// program reads it).
TcpShare login_share_tcp(int handle, int32_t* since);
// Whether a stranger's newcomer to the own stack's service (one without a
// login) would be refused at its first bytes: anonymous sessions hold
// their half of the connection table (TcpPeerMarks::anonymous_full).
bool login_share_anonymous_full(int service);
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
