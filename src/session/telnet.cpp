// The telnet decoder of interactive streams. The node refuses every option:
// each WILL is answered with DONT and each DO with WONT, subnegotiations are
// swallowed, and Are-You-There gets a short text. IAC is doubled on output.
#include "session/telnet.h"

#include "session/session.h"

int telnet_send_option(Stream* s, int command, int option) {
    if (!s) return -1;
    // The three bytes go out together in a buffer of their own, after what
    // was already waiting. They are written as one unit: a command without
    // its option byte would swallow the next data byte at the far end.
    if (stream_flush(s) < 0) return -1;
    const uint8_t bytes[3] = {TN_IAC, static_cast<uint8_t>(command), static_cast<uint8_t>(option)};
    if (stream_put_run(bytes, 3, s) < 0) return -1;
    return stream_flush(s) < 0 ? -1 : 0;
}

int telnet_decode_byte(Stream* s, int byte) {
    byte &= 0xFF;
    switch (s->telnet_state) {
    case TNS_DATA: {
        int previous = s->last_in;
        s->last_in = static_cast<uint8_t>(byte);
        if (byte == TN_IAC) {
            s->telnet_state = TNS_IAC;
            return -1;
        }
        // The LF or NUL behind a CR ends no second line.
        if ((s->mode & SM_CRLF) && previous == '\r' && (byte == 0 || byte == '\n')) return -1;
        return byte;
    }
    case TNS_IAC:
        s->telnet_state = TNS_DATA;
        switch (byte) {
        case TN_IAC:
            return TN_IAC;
        case TN_AYT:
            stream_puts("\r[Quarnel here]\r", s);
            stream_flush(s);
            return -1;
        case TN_SB:
            s->telnet_state = TNS_SB;
            return -1;
        case TN_WILL:
            s->telnet_state = TNS_WILL;
            return -1;
        case TN_WONT:
            s->telnet_state = TNS_WONT;
            return -1;
        case TN_DO:
            s->telnet_state = TNS_DO;
            return -1;
        case TN_DONT:
            s->telnet_state = TNS_DONT;
            return -1;
        default:
            return -1; // NOP, GA, BRK ... carry nothing for us
        }
    case TNS_WILL:
        s->telnet_state = TNS_DATA;
        telnet_send_option(s, TN_DONT, byte);
        return -1;
    case TNS_DO:
        s->telnet_state = TNS_DATA;
        telnet_send_option(s, TN_WONT, byte);
        return -1;
    case TNS_WONT:
    case TNS_DONT:
        s->telnet_state = TNS_DATA;
        return -1;
    case TNS_SB:
        if (byte == TN_IAC) s->telnet_state = TNS_SB_IAC;
        return -1;
    case TNS_SB_IAC:
        // IAC SE ends the subnegotiation; IAC IAC (a data 255) and anything
        // else stay inside it.
        s->telnet_state = byte == TN_SE ? TNS_DATA : TNS_SB;
        return -1;
    default:
        s->telnet_state = TNS_DATA;
        return -1;
    }
}

int telnet_getc(Stream* s) {
    if (!s) return -1;
    for (;;) {
        int byte = stream_get_byte(s);
        if (byte < 0) return -1;
        int ch = telnet_decode_byte(s, byte);
        if (ch >= 0) return ch;
    }
}

int telnet_putc(int ch, Stream* s) {
    ch &= 0xFF;
    if (ch == TN_IAC) return stream_put_pair(TN_IAC, TN_IAC, s) < 0 ? -1 : ch;
    return stream_put_byte(ch, s) < 0 ? -1 : ch;
}
