// The names and callsigns the node answers to itself. No host program
// takes one of them, the sysop's neither: whoever types the name at the
// node's prompt or connects to the callsign meets the node.
#pragma once
#include <cstdint>

// A name the node itself answers to, read as its command parser reads a
// line: the first word, case ignored, blanks and tabs around it skipped.
// That word runs a command (abbreviations included), is an alias, an
// APPL's name or a service's, or reads as a callsign the node answers to;
// with an SSID it is its base name's as well ("PMS-1" is the mailbox's,
// "Q7NOD-3" the node's). A text without a word is the node's too.
bool node_owns_name(const char* name);
// Whether the parser reads the text as one word and nothing else: no
// blanks or control characters around or inside it.
bool node_name_is_one_word(const char* name);
// A callsign the node answers connections on: its own, its alias, the
// mailbox's and the chat's calls and aliases, an APPL's call and alias, a
// port's, and any call a port or NET/ROM answers for a service of the node
// (proxies among them). Aliases match with any SSID.
bool node_owns_call(const uint8_t* call);
// A callsign a host program asks to listen on or register, read as the
// command parser reads the text it came from: blanks and tabs around it
// skipped, case ignored. It is the node's when the callsign so read is one
// the node answers on (node_owns_call), or when it, or it without its SSID,
// is a name the node answers to at its prompt ("PMS-1", "bbs"). The node's
// call with an SSID the node does not answer on is not the node's.
bool node_owns_call_as_read(const uint8_t* call);
// Whether the callsign is one word as a station would call it: valid
// callsign characters, blank-padded at the end only.
bool node_call_is_one_word(const uint8_t* call);
