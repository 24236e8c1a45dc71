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
    uint8_t ring[TERM_RING];
};

WebTerminal* http_term_slot(int index);
void http_term_output(WebTerminal* t, const uint8_t* data, int length);
int http_term_release(int index);
// Registers the TRM transport.
void http_term_init();

// Converters of ring bytes: a sink receives the converted text for the
// target os.
using TermSink = void (*)(Out* os, const char* text);
// One ring byte of the terminal page (HTML) with ANSI colours decoded.
void http_term_put(Out* os, WebTerminal* t, int ch, TermSink out);
// The same for the chat page (HTML inside a JSON string).
void http_chat_put(Out* os, WebTerminal* t, int ch, TermSink out);
// Text as the inside of a JSON string.
void http_json_puts(Out* os, const char* text, TermSink out);
