// Reading the user's lines and relaying bytes between a session's uplink
// and downlink.
#include <cstdio>
#include <cstring>

#include "base/mbuf.h"
#include "base/runtime.h"
#include "base/timer.h"
#include "base/util.h"
#include "net/net.h"
#include "session/command.h"
#include "session/session.h"

const char* sess_line_shown(const Session* s, char* out, size_t size) {
    if (s->flags & SF_LINE_HIDDEN) {
        std::snprintf(out, size, "****");
        return out;
    }
    return s->input_shown ? s->input_shown(s, s->line, out, size)
                          : cmd_loggable_line(s->line, out, size);
}

int sess_getline(Session* s) {
    if (!s) return -1;
    int n = stream_gets(&s->uplink, s->line, &s->line_pos);
    if (n < 0) return -1;
    if (n == STREAM_LINE_MAX && s->kind != KD_PMS && s->kind != KD_BBS) {
        ids_event(IDS_ATTACK, "%s attempted buffer overflow in %s session", s->uplink.name,
                  sess_service_name(s->service));
        g_cmd_overflow_count++;
    }
    s->last_activity = static_cast<int32_t>(g_node_time);
    // The console shows what the user typed, but no password: neither the
    // answer to the login's password prompt nor one given with a command
    // ("@", PASSWORD, or the application's own), nor the rest of a line too
    // long for the reader whose first piece gave one or may have begun to
    // (the cut may split the command's words). The log shows the line as
    // the console does (sess_line_shown).
    if (s->kind == KD_LOG2 || (s->flags & SF_INPUT_HIDDEN))
        s->flags |= SF_LINE_HIDDEN;
    else
        s->flags &= ~SF_LINE_HIDDEN;
    char shown[STREAM_LINE_MAX + 8];
    const char* p = sess_line_shown(s, shown, sizeof shown);
    if (n == STREAM_LINE_MAX &&
        (std::strcmp(p, s->line) != 0 || (!s->input_shown && cmd_line_may_give_password(s->line))))
        s->flags |= SF_INPUT_HIDDEN;
    else if (n < STREAM_LINE_MAX)
        s->flags &= ~SF_INPUT_HIDDEN;
    if (s == g_watched_session) {
        for (; *p; p++)
            sess_console_echo(static_cast<unsigned char>(*p));
        sess_console_echo('\r');
    }
    return n;
}

int sess_getline_whole(Session* s) {
    for (;;) {
        int n = sess_getline(s);
        if (n < 0) return -1;
        if (n == STREAM_LINE_MAX) {
            s->flags |= SF_DISCARD_LINE;
            continue;
        }
        if (s->flags & SF_DISCARD_LINE) {
            s->flags &= ~SF_DISCARD_LINE;
            s->line[0] = 0;
            return SESS_LINE_TOO_LONG;
        }
        return n;
    }
}

int sess_read_command(Session* s) {
    int n = sess_getline(s);
    if (n < 0) return 0;
    if (n >= SESS_LONG_LINE) {
        // Only a line the reader had to cut has a remainder, which arrives
        // as the next line and is discarded with it; a long line the user
        // ended himself does not cost the following command.
        if (n == STREAM_LINE_MAX)
            s->flags |= SF_DISCARD_LINE;
        else
            s->flags &= ~SF_DISCARD_LINE;
        return 0;
    }
    if (s->flags & SF_DISCARD_LINE) {
        s->flags &= ~SF_DISCARD_LINE;
        return 0;
    }
    if (!((s->flags & SF_TERMPROG) && s->line[0] == '\\')) sess_log_input(s);
    return 1;
}

namespace {
// Terminal-program mode, user to downlink: a line starting with four
// backslashes is a control line for the node, not for the far end. True when
// the character was taken by the collection.
bool termprog_take(Session* s, int ch) {
    int32_t& pos = s->line_pos;
    if (pos <= 0) {
        if (ch != '\\') return false;
        s->line[0] = '\\';
        pos = 1;
        return true;
    }
    if (pos < 4) {
        if (ch == '\\') {
            s->line[pos++] = '\\';
            return true;
        }
        pos = 0; // not a control line: the backslashes go, the character is sent
        return false;
    }
    if (ch == '\r' || pos > 50) {
        s->line[pos] = 0;
        pos = 0;
        cmd_process_line(s, s->line);
        return true;
    }
    s->line[pos++] = static_cast<char>(ch);
    return true;
}

// What is relayed is collected into the far side's buffer, so that a client
// sending a character at a time does not cost a frame a character; it goes
// after a quiet spell, or when full. A collection that holds a line end goes
// at once while the far side has nothing outstanding, so a typed line does
// not wait for the quiet spell; while frames are still unacknowledged it
// waits for them (a full buffer still goes by itself), so a burst of lines
// leaves in full frames and a peer is not sent a short frame behind every
// full one.
bool line_waits(Stream* dst) {
    const Mbuf* b = dst->output;
    if (!b || b->count <= 0 || !std::memchr(b->data, '\r', static_cast<size_t>(b->count)))
        return false;
    return (stream_poll(dst) & SP_IDLE) != 0;
}
} // namespace

void sess_relay(Session* s, int direction) {
    if (!s) return;
    int d = direction ? 1 : 0;
    Stream* src = d ? &s->uplink : &s->downlink;
    Stream* dst = d ? &s->downlink : &s->uplink;
    if (!(stream_poll(dst) & SP_ROOM)) return;
    bool moved = false;
    if ((src->mode & SM_RAW) || (dst->mode & SM_RAW)) {
        moved = stream_pump(src, dst);
    } else {
        if (s->held[d] >= 0) {
            if (stream_putc(s->held[d], dst) < 0) return;
            s->held[d] = -1;
            moved = true;
        }
        // A client on TCP may end its lines with a bare LF, which the
        // packet side does not take as a line end: it goes on as CR.
        bool lf_ends = d == 1 && stream_is_tcp(src->kind) && !stream_is_tcp(dst->kind);
        // Bytes that need no look one by one (not telnet, not a TCP client's
        // line ends, not a terminal program's control lines) move in runs;
        // telnet and TCP input moves in runs of plain text between the bytes
        // that need the look.
        bool termprog = d == 1 && (s->flags & SF_TERMPROG);
        bool runs = !(src->mode & SM_TELNET) && !stream_is_tcp(src->kind) && !termprog;
        // The far side's room changes only when a buffer leaves for it: it
        // is asked again after each one, not before every byte.
        uint32_t sent = dst->bytes_sent;
        for (;;) {
            if (dst->bytes_sent != sent) {
                sent = dst->bytes_sent;
                if (!(stream_poll(dst) & SP_ROOM)) break;
            }
            int quiet = termprog ? 0 : stream_quiet_room(dst);
            if (quiet > 0) {
                const uint8_t* run = nullptr;
                int n = runs ? stream_take_run(src, &run, quiet)
                             : stream_take_text_run(src, &run, quiet);
                if (n > 0) {
                    stream_write(dst, run, n); // fits: sends nothing, cannot fail
                    moved = true;
                    continue;
                }
                if (runs) break;
                // The next byte needs the look (or nothing is waiting).
            }
            bool after_cr = src->after_cr;
            int ch = stream_getc(src);
            if (ch < 0) break;
            moved = true;
            if (lf_ends && ch == '\n' && !after_cr) ch = '\r';
            if (d == 1 && (s->flags & SF_TERMPROG) && termprog_take(s, ch)) {
                if (s->kind == KD_DEAD || !dst->ops) return; // the control line ended it
                continue;
            }
            if (stream_putc(ch, dst) < 0) {
                s->held[d] = ch;
                break;
            }
        }
    }
    if (moved) {
        s->relay_stamp[d] = g_ticks;
        s->last_activity = static_cast<int32_t>(g_node_time);
    }
    if (static_cast<uint16_t>(g_ticks - s->relay_stamp[d]) > 18 || line_waits(dst))
        stream_flush(dst);
}
