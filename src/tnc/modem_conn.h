// What the modem drivers (VARA, ARDOP) share about their TCP connections to
// the modem program: opening a non-blocking connection and cutting the
// control connection's bytes into CR-ended lines.
#pragma once
#include <cstdint>

// The new socket, or the negative error with *what naming the call that
// failed ("socket()" or "connect()"). A connection still being made is no
// failure.
int modem_conn_open(uint32_t addr, uint16_t port, const char** what);

// Hands every complete CR-ended line of buf (fill bytes of size) to line(),
// line feeds taken out, and keeps an unfinished one at the front. Stops
// when *sock goes below 0 (a line's handling closed the connection). A line
// that fills the whole buffer is dropped, so the buffer never stays full.
// Returns false when the buffer had to be dropped so.
bool modem_split_lines(uint8_t* buf, int* fill, int size, const int* sock,
                       void (*line)(void* ctx, char* text), void* ctx);
