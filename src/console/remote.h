// The remote console: a client program shows one page over UDP and sends
// keys back. The client of page p sends from UDP port 7300 + p to the
// node's status socket; the node answers to that port with the page's
// size and its rows. Only the attached client's datagrams count as keys.
//
// A datagram's sender proves nothing: on the node's own machine any program
// may send from loopback, and the node itself sends from its sockets for
// others (host programs' datagrams). A client therefore attaches with the
// key the node writes at each start to REMOTE.KEY, a file only the node's
// own user may read: the attach (or the first keep-alive) is the two code
// bytes followed by the key's characters; keys and keep-alives of the
// attached client are the two bytes alone.
#pragma once
#include <cstdint>

#include "console/win.h"

constexpr int REMOTE_BASE_PORT = 7300;
constexpr uint16_t REMOTE_DEFAULT_PORT = 7373;
// A client silent for longer than this is gone.
constexpr uint32_t REMOTE_TIMEOUT_S = 30;
constexpr int REMOTE_ATTACH = 0xFFFF, REMOTE_KEEPALIVE = 0xFFFE;
// The key: hexadecimal characters of 16 random bytes.
constexpr int REMOTE_KEY_LEN = 32;
constexpr const char* REMOTE_KEY_FILE = "REMOTE.KEY";
// Makes a new key and writes it to REMOTE.KEY (readable by the node's user
// only): 0, or -1, when no client can attach until the next start.
int con_remote_key_make();
// The key now ("" when there is none).
const char* con_remote_key();

// Where the status socket is bound: loopback, port 7373, unless the
// environment's QNWIN_REMOTE_CONSOLE ("address[:port]") says otherwise
// (0.0.0.0 opens the remote console to the network).
extern uint32_t g_con_remote_addr;
extern uint16_t g_con_remote_port;
constexpr const char* REMOTE_CONSOLE_ENV = "QNWIN_REMOTE_CONSOLE";
// "address[:port]" into the bind address: 0, or -1 with the error text set
// (nothing changed).
int con_remote_setting(const char* value);
// The default, then the environment's setting when it has a valid one.
void con_remote_reset();

// The screen has a client that attached or kept alive within the timeout.
bool win_remote_alive(int screen);
// One datagram from the status socket, if any.
void con_viewer_poll();
// Handles one datagram (the poll's work; tests call it directly).
void con_viewer_datagram(const uint8_t* data, int length, uint32_t addr, uint16_t port);
void win_remote_attach(VirtualScreen* s, uint32_t addr, int port);
void win_remote_keepalive(VirtualScreen* s, uint32_t addr, int port);
void win_remote_size(VirtualScreen* s, int port);
int win_remote_send(uint32_t addr, int port, const char* text, int length);
// The companion of page index p to its viewer (changed rows).
void con_remote_flush(int page_index, bool full);
void con_remote_gone(int screen);
