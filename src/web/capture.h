// Output capture: a node command line run for a page, its output collected
// in a buffer target instead of sent, so that the page can escape it before
// it goes into HTML. Bounded; output past the bound is dropped.
#pragma once
#include "session/session.h"

constexpr int CAPTURE_MAX = 64 * 1024;

// Runs one node command line in the session with the session's target a
// buffer, and returns what it printed (valid until the next capture).
const char* capture_command(Session* s, const char* line, int* length);

// The first run of the node's own markup (out_put_markup) in the captured
// text at or after offset from: its length and (in *start) its offset; 0
// when there is none. A run is recorded apart from the text, so nothing
// printed can pass for one.
int capture_markup_next(int from, int* start);
