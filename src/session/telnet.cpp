// The telnet decoder of interactive streams. The node refuses every option
// but its own ECHO, which it offers while a password is typed: each WILL is
// answered with DONT and each DO with WONT, subnegotiations are swallowed,
// and Are-You-There gets a short text. IAC is doubled on output.
//
// Option requests are answered only when they change something (RFC 1143):
// a refusal is sent once, and the same request again gets no answer until
// the peer has withdrawn it. So a peer that repeats a request, or floods
// them, costs at most one answer per option, and every input byte costs a
// bounded amount of work.
#include "session/telnet.h"

#include "base/runtime.h"
#include "base/timer.h"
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

namespace {
bool bit_test(const uint8_t* bits, int option) {
    return (bits[option >> 3] >> (option & 7)) & 1;
}
void bit_set(uint8_t* bits, int option, bool on) {
    uint8_t mask = static_cast<uint8_t>(1u << (option & 7));
    if (on)
        bits[option >> 3] |= mask;
    else
        bits[option >> 3] &= static_cast<uint8_t>(~mask);
}

// A request the node refuses: answered the first time only.
void refuse(Stream* s, uint8_t* refused, int answer, int option) {
    if (bit_test(refused, option)) return;
    bit_set(refused, option, true);
    telnet_send_option(s, answer, option);
}

// DO and DONT for our own ECHO, by its state.
void echo_do(Stream* s) {
    switch (s->tn_echo) {
    case TNQ_WANTYES: s->tn_echo = TNQ_YES; break;
    case TNQ_WANTNO: s->tn_echo = TNQ_NO; break; // the peer answered our WONT wrongly
    case TNQ_YES: break;
    default: refuse(s, s->tn_refused_do, TN_WONT, TN_OPT_ECHO); break;
    }
}
void echo_dont(Stream* s) {
    if (s->tn_echo == TNQ_YES) telnet_send_option(s, TN_WONT, TN_OPT_ECHO);
    s->tn_echo = TNQ_NO;
    bit_set(s->tn_refused_do, TN_OPT_ECHO, false);
}

// Are-You-There is answered at most once per tick: a flood of it must not
// make the node write sixteen bytes for every two it reads.
void answer_ayt(Stream* s) {
    if (s->tn_ayt_answered && s->tn_ayt_tick == g_ticks) return;
    s->tn_ayt_answered = 1;
    s->tn_ayt_tick = g_ticks;
    stream_puts("\r[Quarnel here]\r", s);
    stream_flush(s);
}

// The node's own ECHO goes out with the text around it (the prompt, the
// greeting) in one buffer: a command flushed on its own would make the text
// behind it wait for the peer's acknowledgement of a three-byte segment.
int put_echo(Stream* s, int command) {
    const uint8_t bytes[3] = {TN_IAC, static_cast<uint8_t>(command), TN_OPT_ECHO};
    return stream_put_run(bytes, 3, s) < 0 ? -1 : 0;
}
} // namespace

int telnet_echo_offer(Stream* s) {
    if (!s || !(s->mode & SM_TELNET) || s->tn_echo != TNQ_NO) return -1;
    s->tn_echo = TNQ_WANTYES;
    bit_set(s->tn_refused_do, TN_OPT_ECHO, false);
    return put_echo(s, TN_WILL);
}

bool telnet_echo_withdraw(Stream* s) {
    if (!s || (s->tn_echo != TNQ_YES && s->tn_echo != TNQ_WANTYES)) return false;
    bool hidden = s->tn_echo == TNQ_YES;
    s->tn_echo = TNQ_WANTNO;
    put_echo(s, TN_WONT);
    return hidden;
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
            answer_ayt(s);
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
        refuse(s, s->tn_refused_will, TN_DONT, byte);
        return -1;
    case TNS_DO:
        s->telnet_state = TNS_DATA;
        if (byte == TN_OPT_ECHO)
            echo_do(s);
        else
            refuse(s, s->tn_refused_do, TN_WONT, byte);
        return -1;
    case TNS_WONT:
        // The peer keeps the option off: a later WILL is a new request.
        s->telnet_state = TNS_DATA;
        bit_set(s->tn_refused_will, byte, false);
        return -1;
    case TNS_DONT:
        s->telnet_state = TNS_DATA;
        if (byte == TN_OPT_ECHO)
            echo_dont(s);
        else
            bit_set(s->tn_refused_do, byte, false);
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

namespace {
// A peer that sends nothing but negotiation, more of it than any client
// needs and for longer than a few seconds, is flooding: its stream is
// marked, read no further, and its session drops it.
constexpr uint32_t k_neg_bytes_max = 4096;
constexpr int32_t k_neg_seconds = 3;

bool negotiation_flood(Stream* s) {
    int32_t now = static_cast<int32_t>(g_node_time);
    if (s->tn_neg_bytes++ == 0) s->tn_neg_since = now;
    if (s->tn_neg_bytes > k_neg_bytes_max && now - s->tn_neg_since >= k_neg_seconds)
        s->tn_flooded = 1;
    return s->tn_flooded != 0;
}
} // namespace

int telnet_getc(Stream* s) {
    if (!s || s->tn_flooded) return -1;
    for (;;) {
        int byte = stream_get_byte(s);
        if (byte < 0) return -1;
        int ch = telnet_decode_byte(s, byte);
        if (ch >= 0) {
            s->tn_neg_bytes = 0;
            return ch;
        }
        if (negotiation_flood(s)) return -1;
    }
}

int telnet_putc(int ch, Stream* s) {
    ch &= 0xFF;
    if (ch == TN_IAC) return stream_put_pair(TN_IAC, TN_IAC, s) < 0 ? -1 : ch;
    return stream_put_byte(ch, s) < 0 ? -1 : ch;
}
