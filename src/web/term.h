// Web terminal and web chat: node sessions whose transport is a slot of
// this table (stream kind TRM). The browser sends typed lines with short
// requests and fetches the output by long polling.
#pragma once
#include <cstdint>
#include <ctime>

struct Mbuf;
struct Session;
struct HttpRequest;
struct Out;

constexpr int TERM_SLOTS = 20;
constexpr int TERM_RING = 10000;
constexpr int TERM_ESCAPE_MAX = 32;
// Typed lines waiting for the session; more are dropped.
constexpr int TERM_INPUT_MAX = 32;
constexpr int TERM_LINE_MAX = 255;
// The node's own markup (links of a listing) held in the ring: each run is
// recorded apart from the bytes, so that nothing a session prints can pass
// for markup. Runs whose start the ring has overwritten are dropped.
constexpr int TERM_MARKUP_RUNS = 256;
constexpr int TERM_MARKUP_MAX = 255;

struct TermMarkupRun {
    uint64_t start; // position in the output ever written to the ring
    int length;
};

struct WebTerminal {
    int index;
    Session* session;
    int session_number;
    int waiting; // number of the HTTP session long polling on this slot
    uint32_t client_addr;
    time_t last_poll;
    char user[13];
    int service;
    int write_pos;
    int changed;
    int column;
    Mbuf* input;
    int input_count;
    char escape[TERM_ESCAPE_MAX];
    int escape_state;
    uint64_t written;                     // bytes ever written to the ring
    TermMarkupRun runs[TERM_MARKUP_RUNS]; // oldest first
    int run_count;
    bool markup_in_tag; // the converter is inside a tag of a markup run
    uint8_t ring[TERM_RING];
};

WebTerminal* http_term_slot(int index);
void http_term_output(WebTerminal* t, const uint8_t* data, int length);
int http_term_release(int index);
// Markup a command printed in a web terminal's session (out_put_markup):
// what the session printed before goes into the ring first, then the
// markup as a run the page copies unescaped. False when the session is no
// terminal page's or the markup does not fit.
bool http_term_markup(Session* s, const char* html);
// Registers the TRM transport.
void http_term_init();

// Converters of ring bytes: a sink receives the converted text for the
// target os.
using TermSink = void (*)(Out* os, const char* text);
// One ring byte of the terminal page (HTML) with ANSI colours decoded.
void http_term_put(Out* os, WebTerminal* t, int ch, TermSink out);
// One byte of a markup run: as it is, but for blanks outside its tags,
// which keep their width as the page's other blanks do.
void http_term_put_markup(Out* os, WebTerminal* t, int ch, TermSink out);
// The same for the chat page (HTML inside a JSON string).
void http_chat_put(Out* os, WebTerminal* t, int ch, TermSink out);
// Text as the inside of a JSON string.
void http_json_puts(Out* os, const char* text, TermSink out);
