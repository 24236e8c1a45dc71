// The local terminal of the console: the escape sequences of its keys
// decoded into key codes, and the flush of the front page to it.
#pragma once
#include <cstdint>

// Decodes the key at the start of bytes (length n). Returns the key code and
// sets *used to the bytes it took; *used is 0 when the bytes so far may be
// the start of a longer sequence (wait for more, unless timed_out, when a
// lone ESC is the Esc key). Sequences the console does not know are taken
// whole and give KEY_NONE.
int key_decode(const uint8_t* bytes, int n, bool timed_out, int* used);

bool con_term_active();
bool con_term_open();
void con_term_close();
// The next key from the terminal (bytes read as they come, decoded one key
// at a time); KEY_NONE when none is complete.
int con_term_key();
// Renders the front page's changed rows (every row with full) to the
// terminal, with the bell when a tone is pending.
void con_term_flush(bool full);
// The whole front page on the next flush (a new page, a resize).
void con_term_redraw();
