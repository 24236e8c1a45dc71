// The login dialogue of sessions that arrive over TCP as telnet, remote sysop
// login and telnet proxy, and over dial-in lines; the sysop "@" command.
// Other transports take the callsign from the link and never come here.
#pragma once
#include <cstdint>
#include "base/command.h"

struct Session;
struct Out;

// Access flags of a remote address (from the access-control rules).
constexpr int LOGIN_F_VALID_CALL = 0x01; // callsign must be a valid amateur callsign
constexpr int LOGIN_F_PASSWORD = 0x02;   // a password is required
constexpr int LOGIN_F_GUEST = 0x04;      // guests are allowed
constexpr int LOGIN_F_NO_LOGIN = 0x08;   // a client is admitted without a login

// One step of the dialogue; returns the session's next kind. Called once by
// sess_create for services Teln, RLOG, TPXY (and PSTN after its quiet wait)
// with an empty line buffer, then with each complete input line while the
// session is in kind Log1 or Log2 (the line is the session's line buffer).
int sess_login(Session* s);
// Same, with the line given explicitly (null = the first call).
int sess_login_line(Session* s, const char* line);
// Checks a typed callsign and makes it the uplink name: 0 accepted, -1
// refused (banned names also ban the remote address).
int sess_login_callsign(Session* s, const char* line, int access_flags);
// Sets the session's language from LANGS.SYS (first matching pattern).
void sess_language_from_file(Session* s);
// "You have %d unread message%s in PMS\r"; nothing when there are none.
void sess_pms_unread_notice(Session* s);
// Access flags of the session's remote address (0x01 for dial-in lines and
// connections whose remote address cannot be read).
int sess_login_access_flags(Session* s);
// True when the typed text is one of the names scanners try (root, admin ...).
bool login_name_is_banned(const char* text);

// Refused logins by service group (0 telnet and others, 1 RLOG, 2 telnet
// proxy): wrong callsigns or passwords, and malicious (banned) names.
extern uint32_t g_login_failed[3];
extern uint32_t g_login_malicious[3];

// The sysop challenge of a session: starts one (no argument) or checks an
// answer (one row of five characters, or the whole password).
void passwd_challenge_start(Out* os, Session* s);
void passwd_challenge_answer(Out* os, Session* s, const char* answer);

// Command handler of "@" ("@ [password]"): node table row
// {"@", 1, 31, cmd_sysop}.
int cmd_sysop(CmdCtx& ctx, int argc, char** argv);
