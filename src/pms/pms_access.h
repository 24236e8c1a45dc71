// Who may see and change which mailbox message. One function per rule, so
// that the mailbox commands, the REST resources, the JSON commands, MQTT,
// POP3 and the web pages decide alike. Levels are the node's (base/command.h):
// guest 0, user 1, sysop 2; levels 3 and 4 pass every rule. A caller
// without a client of its own (housekeeping, the console) uses LEVEL_TRUSTED.
#pragma once

struct PmsMessage;
struct PmsSession;

// The level of a mailbox session: its node session's, LEVEL_TRUSTED without one.
int pms_level(const PmsSession* ps);

// Listings: held mail only for sysops; below sysop a personal message only
// when it is to or from the caller, or to ALL. Bulletins are shown unless
// the caller hides them.
bool pms_msg_listable(const PmsMessage* msg, const char* call, int level, bool hide_bulletins);
// Reading a message's header fields or changing its status (kill, unread):
// the caller is its sender or addressee, or a sysop.
bool pms_msg_access(const PmsMessage* msg, const char* call, int level);
// Reading its text or copying it: the access rule, or a bulletin, or mail
// to ALL; held mail only for sysops.
bool pms_msg_text_visible(const PmsMessage* msg, const char* call, int level);
// Removing by a to or from pattern (K>, K<): only levels above sysop
// remove other callsigns' mail; anyone may give their own callsign.
bool pms_may_kill_pattern(const char* pattern, const char* call, int level);
// Held mail: seen, released and removed by sysops only.
bool pms_may_see_held(int level);
