// Password files: PASSWORD.SYS (sysops) and USERPASS.SYS (users), the
// password list used by web authentication, the sysop challenge, and the
// SHA-1 and base64 helpers other modules share.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/list.h"

constexpr int PASSWD_NAME_MAX = 11;
constexpr int PASSWD_PASS_MAX = 63;

struct PasswdEntry {
    PasswdEntry* prev;
    PasswdEntry* next;
    char name[PASSWD_NAME_MAX + 1];
    char password[PASSWD_PASS_MAX + 1];
    uint8_t value;
};

// The loaded password list (web authentication).
extern PasswdEntry* g_passwd_list;

// Base callsign of a text: up to the first "@", blank or "-", at most 10
// characters, copied into out (size at least 11).
void passwd_base_call(const char* call, char* out, size_t size);
// The callsign a name of the password files stands for: its base (SSID 0)
// as a 7-byte address. False when the base is not one to six letters and
// digits (a longer name would stand for a cut callsign, another station's).
bool passwd_user_call(const char* name, uint8_t* call);
// 1 with the password copied into buf (size bytes) when the callsign has an
// entry in PASSWORD.SYS (sysop) or USERPASS.SYS, else 0.
int passwd_lookup(const char* call, char* buf, size_t size, bool sysop);
// Whether USERPASS.SYS or PASSWORD.SYS still holds a password the example
// node ships with (read from the files at each call). Anyone who has read
// the example knows those: such a node takes logins from loopback only
// (login_password_refused).
bool passwd_examples_in_use();
// The password files that still hold one: "USERPASS.SYS", "PASSWORD.SYS" or
// both joined by " and "; false (out empty) when neither does.
bool passwd_example_files(char* out, size_t size);
// Sets a user's password in USERPASS.SYS (keeping USERPASS.BAK): 0 or -1.
int passwd_set_user(const char* call, const char* password);
// Loads PASSWORD.SYS (sysop) or USERPASS.SYS into the password list; the
// number of entries added, or -1 when the file cannot be read.
int passwd_load(bool sysop);
int passwd_list_add(const char* name, const char* password, int value);
void passwd_free();

// The challenge: five rows of five random character positions of a password;
// the characters at those positions are the answers (any one row is accepted).
struct ChallengeStore {
    uint8_t issued;     // set while an unanswered challenge is out
    char answers[5][6]; // five rows of five characters
};
// Starts a challenge for the password: prints the rows (each the prefix then
// five "%d " positions and a CR) and fills the store. -1 (nothing printed,
// store cleared) for a password of 4 characters or fewer or no randomness.
struct Out;
int passwd_challenge_print(Out* os, const char* password, ChallengeStore* store,
                           const char* prefix);
// 1 when the answer is exactly five characters equal to one issued row
// (without regard to case). The store is cleared either way.
int passwd_challenge_check(ChallengeStore* store, const char* answer);

// Web Basic authentication: 1 with the user name copied, else 0.
int passwd_http_basic_auth(const char* token, char* user, size_t size);
// SHA-1 of a byte string into a 20-byte digest.
void passwd_sha1(const void* data, size_t length, uint8_t digest[20]);
// The Sec-WebSocket-Accept value of a handshake key (base64 of the SHA-1 of
// the key and the protocol's fixed GUID) into out (at least 29 bytes).
void passwd_ws_accept(const char* key, char* out);
// base64 decoding in groups of four characters, NUL-terminated output; the
// number of bytes written (terminator excluded), or -1 when the output of
// out_size bytes is too small or the text is not base64.
int passwd_base64_decode(const char* text, char* out, size_t out_size);

// Case-insensitive lookup of a file name in the working directory: the name
// as found, or the name itself when there is none (static buffer).
const char* passwd_file_path(const char* name);
