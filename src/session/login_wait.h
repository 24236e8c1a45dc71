// Newcomers held at the door: a login from an address that holds its few
// logins not done waits a moment for one of them to end, instead of being
// refused at once.
#pragma once
#include <cstdint>

// Holds the connection (transport kind and handle) of a newcomer to the
// service from addr:port that the login share refused only because its
// address holds its three (LOGIN_ADDRESS_FULL): nobody reads it meanwhile,
// it has no session and takes no record of the pool. It is asked again
// every few ticks (sess_start_waiting) until its session starts, its time
// is up (then it is refused and closed), or its client goes (then it is
// closed). False when there is no room to hold it (the caller refuses it).
bool login_wait_hold(int service, int kind, int handle, uint32_t addr, uint16_t port);
// A transport gives the handle to a new connection: one held under it is
// gone (its record was pushed out), and is forgotten without a close.
void login_wait_forget(int kind, int handle);
// Connections held now.
int login_wait_count();
// Closes every held connection.
void login_wait_clear();

// Starts the session of a held connection if its address may begin one
// now (sess_create.cpp): 1 started, 0 still waits, -1 refused (the caller
// closes the connection). last: its time is up, it waits no more.
int sess_start_waiting(int service, int kind, int handle, bool last);
