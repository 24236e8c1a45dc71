// The terminal of the operator console. When standard input and standard
// output are both terminals the console takes the terminal over: alternate
// screen, hidden cursor, no auto-wrap, raw keys read without waiting. Every
// way out of the process (normal exit, a fatal signal, a hang-up, the exec
// of REBOOT) gives the terminal back as it was found.
#pragma once
#include <cstdint>

// Takes the terminal over; false (and nothing changed) when standard input
// or standard output is not a terminal.
bool plat_term_open();
// Gives the terminal back; safe to call more than once and from a signal.
void plat_term_close();
bool plat_term_active();
// Bytes that are waiting on the terminal, without waiting: the count (0 when
// none), -1 when the terminal has gone (end of input, hang-up).
int plat_term_read(uint8_t* buffer, int size);
// Writes every byte (retrying short writes); nothing when not active.
void plat_term_write(const char* data, int length);
// The terminal's size in columns and rows; false when unknown.
bool plat_term_size(int* columns, int* rows);
// A size change (SIGWINCH) happened since the last call.
bool plat_term_resized();
// Standard input's descriptor while active (for the idle wait), else -1.
int plat_term_input_fd();
