// The rig-control text server (service 40): programs written for the
// rigctld protocol tune radio 1 with one command a line, each answered by
// its output and "RPRT n". Extended replies ('+' or another punctuation
// character first) echo the command and use that character between lines.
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
};

// Mode names of the protocol by canonical mode code.
constexpr const char* PROTOCOL_MODES[16] = {"AM",     "WFM",   "FM",  "USB",  "LSB",   "CW",
                                            "xxx",    "CWR",   "FAX", "RTTY", "RTTYR", "PKTLSB",
                                            "PKTUSB", "PKTFM", "xxx", "xxx"};

using Handler = int (*)(HamlibClient* c, int argc, char** argv, char sep);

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
    sess_printf_to(c->session, "Frequency: %lu%c", static_cast<unsigned long>(c->radio->frequency),
                   sep);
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
    sess_printf_to(c->session, "Mode: %s%cPassband: %d%c",
                   canon >= 0 ? PROTOCOL_MODES[canon] : "xxx", sep, r->filter[0], sep);
    return 0;
}

int set_ptt(HamlibClient* c, int, char** argv, char) {
    if (!c->radio->ops || !c->radio->ops->slot[RS_PTT]) return RADIO_UNSUPPORTED;
    return radio_op(RS_PTT, c->radio, std::atoi(argv[0]) ? 1 : 0);
}

int get_ptt(HamlibClient* c, int, char**, char sep) {
    if (!c->radio->ops || !c->radio->ops->slot[RS_PTT]) return RADIO_UNSUPPORTED;
    sess_printf_to(c->session, "PTT: %d%c", c->radio->ptt, sep);
    return 0;
}

struct Command {
    char letter;
    const char* name;
    bool args;
    Handler handler;
};
constexpr Command COMMANDS[] = {
    {'F', "set_freq", true, set_freq}, {'f', "get_freq", false, get_freq},
    {'M', "set_mode", true, set_mode}, {'m', "get_mode", false, get_mode},
    {'T', "set_ptt", true, set_ptt},   {'t', "get_ptt", false, get_ptt},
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
    char* words[10];
    int n = util_parse_args(text, words, 10);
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
    if (extended) {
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
    sess_printf_to(s, "RPRT %d\n", rc);
    return 0;
}

int poll(void* data) {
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
