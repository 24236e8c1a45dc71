// What the FTP server's command half and its transfer half share.
#pragma once
#include "files/ftpd.h"

// A reply line to the client's session (its CR becomes CR LF on the way).
void ftpd_reply(FtpdSession* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One command line from the client.
void ftpd_command(FtpdSession* f, const char* line);
// Starts a transfer of the open file (or the upload's temporary file) in
// the state given: the data connection is made or awaited; false (after
// the reply) when it cannot be.
bool ftpd_transfer_begin(FtpdSession* f, int state, const char* word, const char* vpath);
// Ends a transfer with a reply: the file closed, the data connection
// closed, an upload's temporary file removed.
void ftpd_transfer_end(FtpdSession* f, const char* reply);
// Opens a passive listener (PASV): false when none can be made.
bool ftpd_passive_open(FtpdSession* f, uint32_t* local_addr, uint16_t* port);
// Closes an open passive listener or data connection.
void ftpd_data_close(FtpdSession* f);
// One pass of the session: transfers, then at most one command line; -1
// ends the session.
int ftpd_poll(Session*, void* data);
void ftpd_close(void* data);
