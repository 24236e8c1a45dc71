// Telnet on interactive streams: the option decoder (every option refused),
// IAC doubling on output, and the outgoing TELNET / TTYLINK commands.
#pragma once
#include <cstdint>
#include "base/command.h"

struct Stream;

// Telnet command bytes.
constexpr int TN_SE = 240, TN_AYT = 246, TN_SB = 250, TN_WILL = 251, TN_WONT = 252, TN_DO = 253,
              TN_DONT = 254, TN_IAC = 255;
constexpr int TN_OPT_ECHO = 1;

// States of the node's own ECHO option (Stream::tn_echo, RFC 1143).
enum TelnetOptionState : uint8_t { TNQ_NO, TNQ_WANTYES, TNQ_YES, TNQ_WANTNO };

// Decoder states kept in Stream::telnet_state.
enum TelnetState : uint8_t {
    TNS_DATA, // plain data
    TNS_IAC,  // IAC seen
    TNS_WILL, // IAC WILL seen, option next
    TNS_WONT,
    TNS_DO,
    TNS_DONT,
    TNS_SB,     // inside a subnegotiation
    TNS_SB_IAC, // IAC inside a subnegotiation
};

// The decoding reader used by stream_getc for streams in telnet mode:
// the next data character, or -1 when the input is empty. Option requests
// are answered on the same stream as they are met.
int telnet_getc(Stream* s);
// Feeds one received byte to the decoder: the data byte (0..255) it yields,
// or -1 when the byte was consumed by the protocol. telnet_getc uses it.
int telnet_decode_byte(Stream* s, int byte);
// Writes one character through the stream's byte writer, doubling IAC. Both
// bytes of a doubled IAC land in one output buffer or neither is taken
// (stream_put_pair): -1 means nothing was written and the caller keeps the
// character.
int telnet_putc(int ch, Stream* s);
// Writes IAC, the command and the option, then flushes the stream.
int telnet_send_option(Stream* s, int command, int option);
// The password prompt: the node offers to echo (WILL ECHO), so that a
// client that agrees stops echoing what is typed; the node then echoes
// nothing. The offer is written into the output buffer, to go out with the
// prompt behind it. 0 when offered, -1 when not (not telnet, or already
// offered).
int telnet_echo_offer(Stream* s);
// After the password line: the offer is withdrawn (WONT ECHO, written into
// the output buffer like the offer). True when the client had agreed, i.e.
// it did not show the line end either.
bool telnet_echo_withdraw(Stream* s);

// Command handler of TELNET ("T[elnet] <host> [port]") and TTYLINK
// ("TT[ylink] <host> [port]"): node table rows {"TELNET", 2, 30, cmd_telnet}
// and {"TTYLINK", 2, 30, cmd_telnet}.
int cmd_telnet(CmdCtx& ctx, int argc, char** argv);
// True when a session below sysop level may not open a TCP link to addr:
// private, loopback, 0/8, link-local, CGNAT, multicast, broadcast and the
// node's own addresses.
bool telnet_addr_restricted(uint32_t addr);
