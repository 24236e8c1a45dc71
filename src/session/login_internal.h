// Shared by the login dialogue and the "@" command.
#pragma once
#include <cstddef>
#include <cstdint>

struct Session;

// Failed and malicious login counters by service group.
constexpr int LOGIN_GROUP_TELNET = 0, LOGIN_GROUP_RLOG = 1, LOGIN_GROUP_TPXY = 2, LOGIN_GROUPS = 3;
int login_group(const Session* s);
// Remote IPv4 address of a TCP uplink, 0 otherwise.
uint32_t login_remote_addr(Session* s);
// Dotted remote address, or the uplink name (static buffer).
const char* login_remote_text(Session* s);
// A LAN or loopback address, or one the access rules mark trusted (0x08).
bool login_trusted_addr(Session* s);
// Copies text with bytes outside printable ASCII (and "\") as "\xNN".
const char* login_printable(const char* text, char* out, size_t size);
