// What the FTP and NFTP servers and clients share: listings written to a
// private temporary file, file times in the FTP form (always UTC), the
// ASCII size of a file, and making text from outside safe for the logs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// A listing of a pattern ("dir/namepattern") in a temporary file of its
// own (gone when closed), positioned at its start; null when the directory
// cannot be read. Long form: one line per entry with date, time, size or
// <DIR> and the name as stored, then the file and directory totals; names
// form: the name and "/" for a directory. Lines end in LF.
FILE* ftpd_list_file(const char* pattern, bool long_form);

// "YYYYMMDDhhmmss" of a time, in UTC (out holds 15 bytes).
void ftp_time_text(time_t t, char* out, size_t size);
// The time of such a text (UTC; a fraction after "." is ignored), or -1
// when the text is not one.
time_t ftp_time_parse(const char* text);
// The MDTM answer for a real path: "213 YYYYMMDDhhmmss\r", or a 550 line.
void ftpd_mdtm_reply(const char* path, char* out, size_t size);

// Bytes a regular file takes in ASCII type (CR dropped, LF sent as CR LF);
// -1 when it cannot be read.
long long ftp_ascii_size(const char* path);

// One line of an FTP-style reply: its code, or 0 for a text line. *multi
// is the code of an open multi-line reply (0 none) and is kept up to date;
// *final is set for the last line of a reply. A multi-line reply ends
// only at its own code followed by a blank; a code is three digits, the
// first 1 to 5.
int ftp_reply_line(const char* line, int* multi, bool* final);

// RNTO: the rename (never over another file) and its reply line.
const char* ftp_rename_reply(const char* from, const char* to);
// TYPE <A | B | I | L 8>: the type asked for (unchanged on a refusal) and
// the reply line.
void ftp_type_reply(int argc, char** argv, bool* ascii, char* out, size_t size);

// A copy of text from outside with everything but printable ASCII shown
// as "?", for logs and events; cut to fit.
void ftp_printable(const char* in, char* out, size_t size);
// Where a line that gives a PASS command its password has the word PASS
// (any case, blanks, tabs or a quote around it, something after it), or
// null: how every log, console view and echo of an FTP or NFTP line finds
// the password to hide.
const char* ftp_pass_word(const char* line);
// A typed command line as the session log shows it: printable, and a PASS
// command's password hidden (ftp_pass_word): "PASS ****".
void ftp_log_text(const char* line, char* out, size_t size);

// USER: the name made safe as a folder name (anything but a letter, a digit
// or '-' becomes '_'), then, for a user of the password file, the
// challenge as "331- " lines to os and into *challenge (cleared first).
// Whether the user is known; *sysop whether as a sysop.
struct ChallengeStore;
struct Out;
bool ftp_user_challenge(Out* os, char* user, ChallengeStore* challenge, bool* sysop);

// The folder under root that is a user's own area, one for FTP and NFTP
// whatever case each keeps the name in: the name in capitals when that
// folder exists, else an existing folder of the name in another case (kept
// where an older node made it), else the name in capitals, made now. The
// folder's name goes to out; false when there is none and none can be made.
bool ftp_user_area(const char* root, const char* user, char* out, size_t size);
