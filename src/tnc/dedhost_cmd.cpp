// WA8DED host mode: the command interpreter. A host frame or an ESC line
// names a command letter and an argument; each letter has a row with its
// handler, and the stored TNC parameters share one numeric handler.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/runtime.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/transport.h"
#include "base/util.h"
#include "tnc/dedhost.h"
#include "link/iface.h"

namespace {
constexpr uint8_t ESC = 0x1B;

DedChannel* current_channel(DedHost* h) {
    return h->current >= 1 ? &h->channels[h->current - 1] : nullptr;
}

void error(DedHost* h, const char* text) {
    ded_reply(h, DED_ERROR, text);
}

void invalid_command(DedHost* h, char letter) {
    char text[32];
    std::snprintf(text, sizeof text, "INVALID COMMAND: %c", letter);
    error(h, text);
}

void invalid_value(DedHost* h, long value) {
    char text[40];
    std::snprintf(text, sizeof text, "INVALID VALUE: %ld", value);
    error(h, text);
}

void reply_number(DedHost* h, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    ded_reply(h, DED_TEXT, text);
}

// A decimal argument within min..max: true with the value, else the reply
// for a text that is no number or a number out of range has gone.
bool number_arg(DedHost* h, const char* arg, int min, int max, int* value) {
    if (!std::isdigit(static_cast<unsigned char>(arg[0]))) {
        error(h, "INVALID PARAMETER");
        return false;
    }
    long v = std::strtol(arg, nullptr, 10);
    if (v < min || v > max) {
        invalid_value(h, v);
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

bool call_set(const uint8_t* call) {
    return call[0] && call[0] != (' ' << 1);
}

const char* call_text(const uint8_t* call, char* buffer) {
    buffer[0] = 0;
    return call_set(call) ? ax25_addr_to_text(call, buffer) : buffer;
}

// "CALL [V|VIA] DIGI DIGI..." (digipeaters may also be separated by commas).
bool parse_path(const char* text, Ax25Path* path) {
    char copy[260];
    util_strncpy(copy, text, sizeof copy - 1);
    for (char* p = copy; *p; p++)
        if (*p == ',') *p = ' ';
    ArgWords<12> words;
    int n = util_parse_args(copy, words);
    if (n < 1) return false;
    *path = Ax25Path{};
    if (!ax25_addr_from_text(path->dest, words[0])) return false;
    int w = 1;
    if (w < n && (strcasecmp(words[w], "V") == 0 || strcasecmp(words[w], "VIA") == 0)) w++;
    for (; w < n; w++) {
        if (path->count >= AX25_MAX_DIGIS) return false;
        if (!ax25_addr_from_text(path->digis[path->count++], words[w])) return false;
    }
    return true;
}

// ---- the stored numeric settings ----
struct ParamRow {
    char letter;
    uint8_t DedHost::*field;
    uint8_t min, max;
};
constexpr ParamRow k_params[] = {
    {'A', &DedHost::a, 0, 1},   {'E', &DedHost::e, 0, 1},   {'F', &DedHost::f, 0, 255},
    {'H', &DedHost::h, 0, 255}, {'N', &DedHost::n, 0, 127}, {'O', &DedHost::o, 1, 7},
    {'P', &DedHost::p, 0, 255}, {'R', &DedHost::r, 0, 1},   {'T', &DedHost::t, 0, 127},
    {'W', &DedHost::w, 0, 127}, {'X', &DedHost::x, 0, 1},   {'Z', &DedHost::z, 0, 3},
};

const ParamRow* param_row(char letter) {
    for (const ParamRow& r : k_params)
        if (r.letter == letter) return &r;
    return nullptr;
}

void cmd_param(DedHost* h, char letter, char* arg) {
    const ParamRow* row = param_row(letter);
    if (!*arg) {
        if (letter == 'H') {
            invalid_command(h, letter);
            return;
        }
        reply_number(h, h->*(row->field));
        return;
    }
    int v;
    if (!number_arg(h, arg, row->min, row->max, &v)) return;
    h->*(row->field) = static_cast<uint8_t>(v);
    ded_ok(h);
}

// ---- the other letters ----

void cmd_buffers(DedHost* h, char letter, char* arg) {
    if (std::toupper(static_cast<unsigned char>(arg[0])) != 'B') {
        invalid_command(h, letter);
        return;
    }
    reply_number(h, h->free_buffers);
}

// A channel of its own for the program's node shell.
void connect_shell(DedHost* h, DedChannel* c) {
    c->state = DED_CONNECTED;
    c->flags |= DEDCH_REPORT;
    std::snprintf(c->remote, sizeof c->remote, "%s", g_nodecall);
    if (transport_session_start(SV_DEDH, SK_DED, c->slot) >= 0) {
        ded_ok(h);
        return;
    }
    c->state = DED_DISCONNECTED;
    c->flags &= static_cast<uint8_t>(~DEDCH_REPORT);
    c->remote[0] = 0;
    error(h, "TNC BUSY - LINE IGNORED");
}

void cmd_connect(DedHost* h, char, char* arg) {
    DedChannel* c = current_channel(h);
    if (!c) {
        Ax25Path path;
        if (!parse_path(arg, &path)) {
            error(h, "INVALID CALLSIGN");
            return;
        }
        h->unproto = path;
        ded_ok(h);
        return;
    }
    if (c->state != DED_DISCONNECTED) {
        error(h, "CHANNEL ALREADY CONNECTED");
        return;
    }
    connect_shell(h, c);
}

void cmd_disconnect(DedHost* h, char letter, char*) {
    DedChannel* c = current_channel(h);
    if (!c) {
        invalid_command(h, letter);
        return;
    }
    if (c->state == DED_DISCONNECTED) {
        error(h, "CHANNEL NOT CONNECTED");
        return;
    }
    if (c->state == DED_CONNECTED) {
        c->state = DED_DISCONNECTING;
    } else {
        ded_channel_clear(c);
        c->state = DED_DISCONNECTED;
    }
    c->flags |= DEDCH_REPORT;
    ded_ok(h);
}

// A message for the program as its host frame.
void deliver_message(DedHost* h, DedChannel* c, Mbuf* b) {
    uint8_t out[DED_FRAME_DATA_MAX + 24];
    int n = 0;
    out[n++] = c->number;
    const uint8_t* body = b->data + 5;
    int len = b->count - 5;
    if (b->data[0] == DED_MSG_DATA) {
        out[n++] = DED_CHANNEL_DATA;
        out[n++] = static_cast<uint8_t>(len - 1);
        std::memcpy(out + n, body, static_cast<size_t>(len));
        n += len;
    } else {
        out[n++] = DED_LINK_STATUS;
        std::memcpy(out + n, body, static_cast<size_t>(len));
        n += len;
        if (h->k)
            n += std::snprintf(reinterpret_cast<char*>(out + n), sizeof out - n, " - %s",
                               util_fmt_hhmmss(static_cast<time_t>(net_get32(b->data + 1))));
        out[n++] = 0;
    }
    ded_send(h, out, n);
}

void poll_channel(DedHost* h, DedChannel* c, const char* arg) {
    int want = 0; // any message
    if (*arg) {
        if (std::strcmp(arg, "0") == 0) {
            want = DED_MSG_DATA;
        } else if (std::strcmp(arg, "1") == 0) {
            want = DED_MSG_STATUS;
        } else {
            ded_ok(h);
            return;
        }
    }
    for (Mbuf* b = c->to_host; b; b = list_next(b)) {
        if (b->count < 6 || (want && b->data[0] != want)) continue;
        list_remove(&c->to_host, b);
        h->free_buffers++;
        deliver_message(h, c, b);
        mbuf_free(b);
        return;
    }
    ded_ok(h);
}

void cmd_poll(DedHost* h, char letter, char* arg) {
    if (!h->host_mode) {
        invalid_command(h, letter);
        return;
    }
    if (DedChannel* c = current_channel(h)) {
        poll_channel(h, c, arg);
        return;
    }
    if ((*arg && std::strcmp(arg, "0") != 0) || !h->mon_queue) {
        ded_ok(h);
        return;
    }
    Mbuf* b = static_cast<Mbuf*>(list_pop(&h->mon_queue));
    h->free_buffers++;
    uint8_t out[DED_FRAME_DATA_MAX + 8];
    out[0] = 0;
    int n =
        b->count < static_cast<int>(sizeof out) - 1 ? b->count : static_cast<int>(sizeof out) - 1;
    std::memcpy(out + 1, b->data, static_cast<size_t>(n));
    mbuf_free(b);
    ded_send(h, out, n + 1);
}

void cmd_ident(DedHost* h, char, char* arg) {
    DedChannel* c = current_channel(h);
    char text[AX25_CALL_TEXT_MAX];
    if (!*arg) {
        ded_reply(h, DED_TEXT, call_text(c ? c->call : h->own_call, text));
        return;
    }
    if (c && c->state != DED_DISCONNECTED) {
        error(h, "NOT WHILE CONNECTED");
        return;
    }
    uint8_t call[AX25_ADDR_LEN];
    if (!ax25_addr_from_text(call, arg)) {
        error(h, "INVALID CALLSIGN");
        return;
    }
    if (c) {
        std::memcpy(c->call, call, sizeof call);
    } else {
        std::memcpy(h->own_call, call, sizeof call);
        for (int n = 0; n < h->count; n++)
            if (h->channels[n].state == DED_DISCONNECTED)
                std::memcpy(h->channels[n].call, call, sizeof call);
    }
    ded_ok(h);
}

void cmd_jump(DedHost* h, char letter, char* arg) {
    if (strncasecmp(arg, "HOST", 4) != 0) {
        invalid_command(h, letter);
        return;
    }
    if (!arg[4]) {
        reply_number(h, h->host_mode);
        return;
    }
    if ((arg[4] != '0' && arg[4] != '1') || arg[5]) {
        error(h, "INVALID PARAMETER");
        return;
    }
    ded_ok(h);
    h->host_mode = static_cast<uint8_t>(arg[4] - '0');
}

void cmd_stamp(DedHost* h, char, char* arg) {
    if (*arg && (std::strchr(arg, ':') || std::strchr(arg, '/'))) {
        ded_ok(h); // setting the clock: the node keeps its own
        return;
    }
    if (!*arg) {
        reply_number(h, h->k);
        return;
    }
    int v;
    if (!number_arg(h, arg, 0, 2, &v)) return;
    h->k = static_cast<uint8_t>(v);
    ded_ok(h);
}

void status_line(DedHost* h, int number) {
    char line[160];
    char name[AX25_PATH_TEXT_MAX + 16];
    int n = std::snprintf(line, sizeof line, "%c(%d) ", number == h->current ? '+' : ' ', number);
    DedChannel* c = number >= 1 ? &h->channels[number - 1] : nullptr;
    bool open = c && c->state != DED_DISCONNECTED;
    if (open)
        n += std::snprintf(line + n, sizeof line - n, "%s", c->remote);
    else if (!c)
        n += std::snprintf(line + n, sizeof line - n, "%s",
                           ded_path_text(&h->unproto, name, sizeof name));
    int waiting = c ? list_count(c->to_host) : list_count(h->mon_queue);
    if (waiting || open)
        n += std::snprintf(line + n, sizeof line - n, "\r      receive %d", waiting);
    if (open) {
        n += std::snprintf(line + n, sizeof line - n, "   send %d   unacked %d",
                           list_count(c->to_session), 0);
        if (c->state != DED_CONNECTED)
            n += std::snprintf(line + n, sizeof line - n, "   retries %d", 0);
    }
    ded_reply(h, DED_TEXT, line);
}

void cmd_list(DedHost* h, char, char* arg) {
    if (!h->host_mode) {
        int number;
        if (!*arg) {
            for (int k = 0; k <= h->count; k++)
                status_line(h, k);
        } else if (number_arg(h, arg, 0, h->count, &number)) {
            status_line(h, number);
        }
        return;
    }
    char text[64];
    DedChannel* c = current_channel(h);
    if (!c) {
        std::snprintf(text, sizeof text, "0 %d", list_count(h->mon_queue));
    } else {
        int status = 0, data = 0;
        for (Mbuf* b = c->to_host; b; b = list_next(b))
            (b->data[0] == DED_MSG_DATA ? data : status)++;
        int link = c->state == DED_CONNECTED ? 4 : c->state == DED_DISCONNECTING ? 3 : 0;
        std::snprintf(text, sizeof text, "%d %d 0 0 0 %d", status, data, link);
    }
    ded_reply(h, DED_TEXT, text);
}

void monitor_report(DedHost* h) {
    char text[200];
    size_t n = 0;
    static constexpr struct {
        uint8_t bit;
        char letter;
    } k_letters[] = {
        {DEDMON_I, 'I'}, {DEDMON_UI, 'U'}, {DEDMON_OTHER, 'S'}, {DEDMON_WHILE_CONNECTED, 'C'}};
    for (const auto& l : k_letters)
        if (h->mon_flags & l.bit) text[n++] = l.letter;
    if (n == 0) text[n++] = 'N';
    text[n] = 0;
    if (h->mon_calls) {
        n += std::snprintf(text + n, sizeof text - n, "%c",
                           (h->mon_flags & DEDMON_EXCLUDE) ? '-' : '+');
        char call[AX25_CALL_TEXT_MAX];
        for (const CallListEntry* e = h->mon_calls; e && n + 12 < sizeof text;
             e = reinterpret_cast<const CallListEntry*>(e->links.next))
            n += std::snprintf(text + n, sizeof text - n, "%s ", ax25_addr_to_text(e->addr, call));
    }
    ded_reply(h, DED_TEXT, text);
}

void cmd_monitor(DedHost* h, char, char* arg) {
    if (!*arg) {
        monitor_report(h);
        return;
    }
    h->mon_flags = 0;
    ax25_calllist_free(&h->mon_calls);
    for (char* p = arg; *p; p++) {
        switch (std::toupper(static_cast<unsigned char>(*p))) {
        case 'I':
            h->mon_flags |= DEDMON_I;
            continue;
        case 'U':
            h->mon_flags |= DEDMON_UI;
            continue;
        case 'S':
            h->mon_flags |= DEDMON_OTHER;
            continue;
        case 'C':
            h->mon_flags |= DEDMON_WHILE_CONNECTED;
            continue;
        case '+':
        case '-': {
            if (*p == '-') h->mon_flags |= DEDMON_EXCLUDE;
            ArgWords<DED_CHANNELS_MAX> words;
            int n = util_parse_args(p + 1, words);
            for (int w = 0; w < n; w++)
                ax25_calllist_add(words[w], &h->mon_calls);
            ded_ok(h);
            return;
        }
        default:
            continue;
        }
    }
    ded_ok(h);
}

void cmd_select(DedHost* h, char letter, char* arg) {
    if (h->host_mode) {
        invalid_command(h, letter);
        return;
    }
    if (!*arg) {
        reply_number(h, h->current);
        return;
    }
    int number;
    if (!number_arg(h, arg, 0, h->count, &number)) return;
    h->current = static_cast<uint8_t>(number);
    DedChannel* c = current_channel(h);
    char text[AX25_PATH_TEXT_MAX + 16];
    if (!c)
        ded_reply(h, DED_TEXT, ded_path_text(&h->unproto, text, sizeof text));
    else if (c->state != DED_DISCONNECTED)
        ded_reply(h, DED_TEXT, c->remote);
    else
        ded_reply(h, DED_TEXT, "CHANNEL NOT CONNECTED");
}

void cmd_unattended(DedHost* h, char, char* arg) {
    if (!*arg) {
        char text[DED_UTEXT_MAX + 16];
        int n = std::snprintf(text, sizeof text, "%d", h->u);
        if (h->u_text[0])
            std::snprintf(text + n, sizeof text - n, " %.*s",
                          static_cast<int>(std::strcspn(h->u_text, "\r")), h->u_text);
        ded_reply(h, DED_TEXT, text);
        return;
    }
    int c = static_cast<unsigned char>(arg[0]);
    if (c < '0') {
        error(h, "INVALID PARAMETER");
        return;
    }
    if (c - '0' > 1) {
        invalid_value(h, c - '0');
        return;
    }
    h->u = static_cast<uint8_t>(c - '0');
    const char* text = util_skip_space(arg + 1);
    if (*text)
        std::snprintf(h->u_text, sizeof h->u_text, "%.*s\r", DED_UTEXT_MAX, text);
    else
        h->u_text[0] = 0;
    ded_ok(h);
}

void cmd_version(DedHost* h, char, char*) {
    char text[96];
    std::snprintf(text, sizeof text, "%s v%s (%s) WA8DED Hostmode Emulation", PROGRAM_NAME,
                  PROGRAM_VERSION, PROGRAM_DATE);
    ded_reply(h, DED_TEXT, text);
}

void cmd_limit(DedHost* h, char, char* arg) {
    if (!*arg) {
        char text[24];
        std::snprintf(text, sizeof text, "%d (%d)", h->limit, 0);
        ded_reply(h, DED_TEXT, text);
        return;
    }
    int v;
    if (!number_arg(h, arg, 0, h->count, &v)) return;
    h->limit = static_cast<uint8_t>(v);
    for (int n = 0; n < h->count; n++) {
        if (n + 1 > v)
            h->channels[n].flags |= DEDCH_OVER_LIMIT;
        else
            h->channels[n].flags &= static_cast<uint8_t>(~DEDCH_OVER_LIMIT);
    }
    ded_ok(h);
}

using Handler = void (*)(DedHost* h, char letter, char* arg);
struct CommandRow {
    char letter;
    Handler run;
};
constexpr CommandRow k_commands[] = {
    {'@', cmd_buffers}, {'A', cmd_param},  {'C', cmd_connect}, {'D', cmd_disconnect},
    {'E', cmd_param},   {'F', cmd_param},  {'G', cmd_poll},    {'H', cmd_param},
    {'I', cmd_ident},   {'J', cmd_jump},   {'K', cmd_stamp},   {'L', cmd_list},
    {'M', cmd_monitor}, {'N', cmd_param},  {'O', cmd_param},   {'P', cmd_param},
    {'R', cmd_param},   {'S', cmd_select}, {'T', cmd_param},   {'U', cmd_unattended},
    {'V', cmd_version}, {'W', cmd_param},  {'X', cmd_param},   {'Y', cmd_limit},
    {'Z', cmd_param},
};

void run_letter(DedHost* h, char letter, const uint8_t* arg, int length) {
    char text[DED_FRAME_DATA_MAX + 2];
    int n = length < DED_FRAME_DATA_MAX ? length : DED_FRAME_DATA_MAX;
    std::memcpy(text, arg, static_cast<size_t>(n));
    text[n] = 0;
    char* a = util_skip_space(text);
    util_rtrim(a);
    for (const CommandRow& row : k_commands)
        if (row.letter == letter) {
            row.run(h, letter, a);
            return;
        }
    invalid_command(h, letter);
}
} // namespace

char* ded_path_text(const Ax25Path* path, char* buffer, int size) {
    char call[AX25_CALL_TEXT_MAX];
    int n = std::snprintf(buffer, static_cast<size_t>(size), "%s", call_text(path->dest, call));
    int count = path->count > AX25_MAX_DIGIS ? AX25_MAX_DIGIS : path->count;
    if (count) n += std::snprintf(buffer + n, static_cast<size_t>(size - n), " via");
    for (int i = 0; i < count && n < size; i++)
        n += std::snprintf(buffer + n, static_cast<size_t>(size - n), " %s",
                           call_text(path->digis[i], call));
    return buffer;
}

void ded_command(DedHost* h, const uint8_t* bytes, int length) {
    if (h->host_mode) {
        if (length < 4) return;
        if (bytes[0] > h->count) {
            error(h, "INVALID CHANNEL");
            return;
        }
        h->current = bytes[0];
        if (bytes[1] == 0) {
            ded_data(h, bytes + 3, length - 3);
            return;
        }
        char letter = static_cast<char>(std::toupper(bytes[3]));
        run_letter(h, letter, bytes + 4, length - 4);
        return;
    }
    if (length < 1) return;
    if (bytes[0] != ESC) {
        ded_data(h, bytes, length);
        return;
    }
    char letter = length >= 2 ? static_cast<char>(std::toupper(bytes[1])) : '\r';
    run_letter(h, letter, bytes + 2, length > 2 ? length - 2 : 0);
}
