// The POP3 server on service 46: a user of POPUSERS.SYS fetches the new
// personal mail addressed to him; what he deletes is removed or marked
// read when he quits.
#pragma once

struct Session;

// Start function of service 46: 0, or -2 without memory.
int pop3_service(Session* s);
