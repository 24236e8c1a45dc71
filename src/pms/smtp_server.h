// The SMTP server: mail for the node, on service 45 (a TCP listener, or any
// transport that reaches the service). In Route mode it takes senders and
// recipients of the amateur-radio mail network and stores mail for local
// recipients in the mailbox; in Queue mode it takes everything and leaves
// each mail in MAIL/RQUEUE for another program.
#pragma once
#include <cstddef>
#include <cstdint>

struct Session;

constexpr int SMTP_MODE_QUEUE = 0, SMTP_MODE_ROUTE = 1;
// The longest mail text the server takes, in bytes.
constexpr long SMTP_DATA_MAX = 4L * 1024 * 1024;
// The longest address (between '<' and '>').
constexpr int SMTP_ADDR_MAX = 64;

extern int g_smtp_mode;
extern int g_smtp_max_users;

// Start function of service 45: 0; -1 at the session limit; -2 without memory.
int smtp_service_server(Session* s);
// The next number of MAIL/SEQUENCE.SYS (rewritten through a temporary
// file): 1 and up, or -1 when it cannot be kept.
long smtp_next_seq();
// The data state of an SMTP server session (0 commands, 1 the mail text),
// -1 for a session of another kind.
int smtp_srv_data_state(const Session* s);
// A mail client's AUTH line as logs and a console watching the session
// show it, in the SMTP and the POP3 server: the word and its mechanism,
// and " ****" for what follows (the credentials an initial response
// carries). Null for a line that is no AUTH.
const char* mail_auth_shown(const char* line, char* out, size_t size);
