// The rig-control text server (service 40): programs written for the
// rigctld protocol tune radio 1 with one command a line, each answered by
// its output and "RPRT n". Extended replies ('+' or another punctuation
// character first) echo the command and use that character between lines.
// A client that opens the way the rig library's network client does
// (\chk_vfo, \dump_state) gets the plain replies that client reads: the
// values alone, a line each, and "RPRT n" only for sets and failures; and
// the one further question it asks before it sets a mode is answered.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aprs/radio.h"
#include "base/mem.h"
#include "base/util.h"
#include "session/session.h"

namespace {

constexpr int RPRT_UNKNOWN = -4;

struct HamlibClient {
    Session* session;
    Radio* radio; // radio 1, looked up again for every line
    bool bare;    // plain replies without names (after \chk_vfo or \dump_state)
    bool extended; // this line asked for an extended reply
};

// Mode names of the protocol by canonical mode code.
constexpr const char* PROTOCOL_MODES[16] = {"AM",     "WFM",   "FM",  "USB",  "LSB",   "CW",
                                            "xxx",    "CWR",   "FAX", "RTTY", "RTTYR", "PKTLSB",
                                            "PKTUSB", "PKTFM", "xxx", "xxx"};

// The rig library's mode bits by canonical mode code (0 for codes it has
// no mode for).
constexpr uint32_t PROTOCOL_MODE_BITS[16] = {0x1,    0x40, 0x20,  0x4,   0x8,   0x2,    0, 0x80,
                                             0x8000, 0x10, 0x100, 0x400, 0x800, 0x1000, 0, 0};

using Handler = int (*)(HamlibClient* c, int argc, char** argv, char sep);

// A value of a query: "Name: value" and the separator, or in the bare
// plain form the value alone on its line.
void value(HamlibClient* c, const char* name, const char* text, char sep) {
    if (c->extended || !c->bare)
        sess_printf_to(c->session, "%s: %s%c", name, text, sep);
    else
        sess_printf_to(c->session, "%s\n", text);
}

// A number of hertz as the protocol writes it; refused (-1) when it is no
// frequency a radio here can take.
bool frequency_arg(const char* text, int* hz) {
    char* end;
    double v = std::strtod(text, &end);
    if (end == text || v < 0 || v > RADIO_FREQ_MAX) return false;
    *hz = static_cast<int>(v);
    return true;
}

int set_freq(HamlibClient* c, int, char** argv, char) {
    if (!c->radio->ops || !c->radio->ops->slot[RS_FREQ]) return RADIO_UNSUPPORTED;
    int hz;
    if (!frequency_arg(argv[0], &hz)) return -1;
    return radio_op(RS_FREQ, c->radio, hz);
}

int get_freq(HamlibClient* c, int, char**, char sep) {
    if (!c->radio->ops || !c->radio->ops->slot[RS_FREQ]) return RADIO_UNSUPPORTED;
    char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(c->radio->frequency));
    value(c, "Frequency", text, sep);
    return 0;
}

int set_mode(HamlibClient* c, int argc, char** argv, char) {
    Radio* r = c->radio;
    if (!r->ops || !r->ops->slot[RS_MODE]) return RADIO_UNSUPPORTED;
    if (argc < 2) return 1;
    int code = radio_mode_code(argv[0]);
    if (code < 0) return 1;
    long passband = std::strtol(argv[1], nullptr, 10);
    if (passband <= 0 || passband > 1000000) return 1;
    r->filter[0] = static_cast<int32_t>(passband);
    return radio_op(RS_MODE, r, radio_mode_find(r, radio_mode_code_name(code)));
}

int get_mode(HamlibClient* c, int, char**, char sep) {
    Radio* r = c->radio;
    if (!r->ops || !r->ops->slot[RS_MODE]) return RADIO_UNSUPPORTED;
    int canon = radio_mode_canon(r);
    value(c, "Mode", canon >= 0 ? PROTOCOL_MODES[canon] : "xxx", sep);
    char text[16];
    std::snprintf(text, sizeof text, "%d", r->filter[0]);
    value(c, "Passband", text, sep);
    return 0;
}

int set_ptt(HamlibClient* c, int, char** argv, char) {
    if (!c->radio->ops || !c->radio->ops->slot[RS_PTT]) return RADIO_UNSUPPORTED;
    return radio_op(RS_PTT, c->radio, std::atoi(argv[0]) ? 1 : 0);
}

int get_ptt(HamlibClient* c, int, char**, char sep) {
    if (!c->radio->ops || !c->radio->ops->slot[RS_PTT]) return RADIO_UNSUPPORTED;
    value(c, "PTT", c->radio->ptt ? "1" : "0", sep);
    return 0;
}

// The rig library's client asks whether commands carry a VFO: they do not.
// Its reply has no result line in either form.
int chk_vfo(HamlibClient* c, int, char**, char) {
    c->bare = true;
    sess_printf_to(c->session, c->extended ? "ChkVFO: 0\n" : "0\n");
    return 0;
}

// What radio 1 is, in the block the rig library's client reads when it
// opens: protocol version, model, region; receive and transmit ranges (from,
// to, modes, powers, VFO, antenna), each list ended by a line of zeros;
// tuning steps and filters (modes, hertz); RIT, XIT, IF shift, announces,
// preamplifiers, attenuators; the function, level and parameter masks; then
// named capabilities up to "done".
int dump_state(HamlibClient* c, int, char**, char) {
    Radio* r = c->radio;
    Session* s = c->session;
    c->bare = true;
    uint32_t modes = 0;
    for (int i = 0; i < r->mode_count; i++) {
        int code = radio_mode_code(r->mode_names[i]);
        if (code >= 0) modes |= PROTOCOL_MODE_BITS[code];
    }
    bool tx = r->ops && r->ops->slot[RS_PTT];
    const char* zeros = "0 0 0 0 0 0 0\n";
    sess_printf_to(s, "1\n2\n0\n");
    sess_printf_to(s, "0.000000 %d.000000 0x%x -1 -1 0x1 0x1\n%s", RADIO_FREQ_MAX, modes, zeros);
    if (tx) sess_printf_to(s, "0.000000 %d.000000 0x%x 0 0 0x1 0x1\n", RADIO_FREQ_MAX, modes);
    sess_printf_to(s, "%s0x%x 1\n0 0\n0x%x 0\n0 0\n", zeros, modes, modes);
    sess_printf_to(s, "0\n0\n0\n0\n0 \n0 \n0x0\n0x0\n0x0\n0x0\n0x0\n0x0\n");
    sess_printf_to(s, "vfo_ops=0x0\nptt_type=0x%x\nhas_set_vfo=0\nhas_get_vfo=0\n", tx ? 1 : 0);
    sess_printf_to(s, "has_set_freq=%d\nhas_get_freq=%d\ndone\n",
                   r->ops && r->ops->slot[RS_FREQ] ? 1 : 0,
                   r->ops && r->ops->slot[RS_FREQ] ? 1 : 0);
    return 0;
}

// The rig library's client asks whether the mode is locked before it sets
// one (it sets none without an answer): it never is here.
int get_lock_mode(HamlibClient* c, int, char**, char sep) {
    value(c, "Locked", "0", sep);
    return 0;
}

struct Command {
    char letter;
    const char* name;
    bool args;
    Handler handler;
    bool quiet; // the bare plain form ends a success without a result line
};
constexpr Command COMMANDS[] = {
    {'F', "set_freq", true, set_freq, false},
    {'f', "get_freq", false, get_freq, true},
    {'M', "set_mode", true, set_mode, false},
    {'m', "get_mode", false, get_mode, true},
    {'T', "set_ptt", true, set_ptt, false},
    {'t', "get_ptt", false, get_ptt, true},
    // Asked by name only, by the rig library's client.
    {0, "chk_vfo", false, chk_vfo, true},
    {0, "dump_state", false, dump_state, true},
    {0, "get_lock_mode", false, get_lock_mode, false},
};

int line(HamlibClient* c, char* text) {
    Session* s = c->session;
    util_rtrim(text);
    if (text[0] == '#') return 0;
    if (text[0] == 'q' || text[0] == 'Q') return -1;
    char sep = '\n';
    bool extended = false;
    if (text[0] == '+') {
        extended = true;
        text++;
    } else if (std::ispunct(static_cast<unsigned char>(text[0])) && text[0] != '?' &&
               text[0] != '\\' && text[0] != '_') {
        extended = true;
        sep = text[0];
        text++;
    }
    bool long_form = text[0] == '\\';
    if (long_form) text++;
    char first = text[0];
    ArgWords<10> words;
    int n = util_parse_args(text, words);
    if (n < 1) return 0;
    const Command* cmd = nullptr;
    for (const Command& k : COMMANDS)
        if (long_form ? std::strcmp(words[0], k.name) == 0 : first == k.letter) {
            cmd = &k;
            break;
        }
    if (!cmd) {
        sess_printf_to(s, "RPRT %d\n", RPRT_UNKNOWN);
        return 0;
    }
    // A short command may be written without a blank before its argument.
    char** args = words + 1;
    int argc = n - 1;
    char joined[8];
    if (!long_form && std::strlen(words[0]) > 1 && cmd->args) {
        util_strncpy(joined, words[0] + 1, sizeof joined - 1);
        words[0] = joined;
        args = words;
        argc = n;
    }
    c->extended = extended;
    bool chk = cmd->handler == chk_vfo;
    if (extended && !chk) {
        sess_printf_to(s, "%s:", cmd->name);
        if (cmd->args)
            for (int i = 0; i < argc; i++)
                sess_printf_to(s, " %s", args[i]);
        sess_printf_to(s, "%c", sep);
    }
    int rc;
    if (cmd->args)
        rc = argc >= 1 ? cmd->handler(c, argc, args, sep) : -1;
    else
        rc = cmd->handler(c, argc, args, sep);
    // The bare plain form answers a query that succeeded with its values
    // alone; \chk_vfo never has a result line.
    if (chk || (rc == 0 && !extended && c->bare && cmd->quiet)) return 0;
    sess_printf_to(s, "RPRT %d\n", rc);
    return 0;
}

int poll(Session*, void* data) {
    HamlibClient* c = static_cast<HamlibClient*>(data);
    Session* s = c->session;
    while (sess_getline(s) >= 0) {
        c->radio = g_radios[0];
        if (!c->radio || line(c, s->line) < 0) return SESS_POLL_FAIL;
    }
    return SESS_POLL_KEEP;
}

void close_client(void*) {}

} // namespace

int radio_service_hamlib(Session* s) {
    if (!g_radios[0]) return -1;
    HamlibClient* c = mem_new<HamlibClient>();
    if (!c) return -12;
    c->session = s;
    c->radio = g_radios[0];
    s->app_data = c;
    s->poll_hook = poll;
    s->close_hook = close_client;
    return 0;
}
