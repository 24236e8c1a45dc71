// Output capture: while it runs, what a node command prints in a session
// is collected instead of sent, so that a page can escape it before it
// goes into HTML. Bounded; output past the bound is dropped.
#pragma once
#include "session/session.h"

constexpr int CAPTURE_MAX = 64 * 1024;

struct OutputCapture {
    Session* session;
    Stream saved;
};

void capture_begin(OutputCapture* c, Session* s);
// Restores the session's uplink; the collected text stays until the next
// capture_begin.
void capture_end(OutputCapture* c);
const char* capture_text();
int capture_length();

// Runs one node command line in the session and returns what it printed.
const char* capture_command(Session* s, const char* line, int* length);

// Markup a command printed into the capture (sess_put_markup): kept in the
// text as it is, and marked so that a page copies it unescaped. False when
// the session is not being captured or the markup does not fit.
bool capture_markup(Session* s, const char* html);
// The first markup run of the captured text at or after offset from: its
// length and (in *start) its offset; 0 when there is none.
int capture_markup_next(int from, int* start);
