// The RADIO configuration block, the RADIO command (management and the
// radio subcommands) and the radio-control session.
#include <cctype>
#include "base/command.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "aprs/radio.h"
#include "base/config.h"
#include "base/errtext.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "link/com.h"
#include "net/net.h"
#include "platform/platform.h"
#include "session/command.h"
#include "session/session.h"

const ConfigKeyword g_radio_table[] = {
    {"bauds", CFG_T_INT, 150, 115200},
    {"com", CFG_T_TEXT, 1, 63},
    {"endradio", CFG_T_NONE, 0, 0},
    {"frequency", CFG_T_INT, 0, RADIO_FREQ_MAX},
    {"mode", CFG_T_TEXT, 2, 6},
    {"name", CFG_T_TEXT, 1, 63},
    {"offset", CFG_T_INT, 0, 10000},
    {"pttmethod", CFG_T_INT, 0, 10},
    {"rxaudiodev", CFG_T_TEXT, 1, 63},
    {"squelch", CFG_T_INT, 0, 255},
    {"stopbits", CFG_T_INT, 1, 2},
    {"txaudiodev", CFG_T_TEXT, 1, 63},
    {"txfreq", CFG_T_INT, 0, RADIO_FREQ_MAX},
    {"type", CFG_T_INT, 0, 6},
    {"volume", CFG_T_INT, 0, 255},
    {nullptr, 0, 0, 0},
};

namespace {

constexpr const char* SYNTAX = "RA[dio] <cmd | number> [subcommand [args..]]";
constexpr const char* UNSUPPORTED = "Operation not supported on this radio\r";
constexpr uint32_t USER = 30, SYSOP_F = 60;

Radio* s_radio; // the radio the running subcommand acts on

// The radio-control session's data.
struct RadioControl {
    int32_t index;
    int32_t exit;
    Session* session; // the session it controls from
};

void is(Out* os, const char* caption, const char* value) {
    txt_printf(os, TXT_IS, caption, value);
}

void show_frequency(Out* os, const char* caption, int32_t hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld.%06ld MHz", static_cast<long>(hz / 1000000),
                  static_cast<long>(hz % 1000000));
    is(os, caption, text);
}

void show_int(Out* os, const char* caption, int32_t value, bool unknown_below_zero) {
    char text[16];
    if (unknown_below_zero && value < 0)
        std::snprintf(text, sizeof text, "unknown");
    else
        std::snprintf(text, sizeof text, "%d", value);
    is(os, caption, text);
}

bool has(int slot) {
    return s_radio->ops && s_radio->ops->slot[slot];
}

const char* shift_text(int shift, char* buf, size_t size) {
    switch (shift) {
    case 0:
        return "off (simplex)";
    case 1:
        return "tx low";
    case 2:
        return "tx high";
    default:
        std::snprintf(buf, size, "%d", shift);
        return buf;
    }
}

// "145.5" MHz with up to six decimals as Hz; -1 when it is no frequency here.
long megahertz(const char* text) {
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) return -1;
    char* end;
    long whole = std::strtol(text, &end, 10);
    long fraction = 0;
    if (*end == '.') {
        char digits[7] = "000000";
        for (int i = 0; i < 6 && std::isdigit(static_cast<unsigned char>(end[1 + i])); i++)
            digits[i] = end[1 + i];
        fraction = std::strtol(digits, nullptr, 10);
    }
    if (whole < 0 || whole > RADIO_FREQ_MAX / 1000000) return -1;
    long hz = whole * 1000000 + fraction;
    return hz <= RADIO_FREQ_MAX ? hz : -1;
}

// A CTCSS index from an index or a tone in hertz; -1 after a message.
int ctcss_arg(Out* os, const char* text) {
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) {
        txt_printf(os, TXT_BAD_ARGUMENT, text);
        return -1;
    }
    char* end;
    long whole = std::strtol(text, &end, 10);
    if (*end != '.' && whole <= 51) return static_cast<int>(whole);
    long tenths =
        whole * 10 +
        (*end == '.' && std::isdigit(static_cast<unsigned char>(end[1])) ? end[1] - '0' : 0);
    if (tenths < 670 || tenths > 2541) {
        txt_printf(os, TXT_OUT_OF_RANGE, static_cast<int>(whole));
        return -1;
    }
    int index = ctcss_index(static_cast<int>(tenths));
    if (index < 0) txt_printf(os, TXT_BAD_ARGUMENT, text);
    return index;
}

// ---- subcommands ----

int sub_mode(CmdCtx& ctx, int argc, char** argv);

int sub_mode_word(CmdCtx& ctx, int, char** argv) {
    int code = radio_mode_code(argv[0]);
    char name[8];
    util_strncpy(name, radio_mode_code_name(code), sizeof name - 1);
    char word[] = "mode";
    char* args[] = {word, name};
    return sub_mode(ctx, 2, args);
}

int sub_mode(CmdCtx& ctx, int argc, char** argv) {
    if (argc >= 2) {
        if (strcasecmp(argv[1], "LIST") == 0) {
            out_puts(ctx.out, "Recognised modes:");
            for (int i = 0; i < s_radio->mode_count; i++)
                if (s_radio->mode_names[i][0]) out_printf(ctx.out, "  %s", s_radio->mode_names[i]);
            out_puts(ctx.out, "\r");
            return 0;
        }
        int index = radio_mode_find(s_radio, argv[1]);
        if (index < 0) {
            txt_printf(ctx.out, TXT_BAD_ARGUMENT, argv[1]);
            return 0;
        }
        if (radio_op_report(ctx.out, RS_MODE, s_radio, index) < 0) return 0;
    }
    is(ctx.out, "Mode", radio_mode_name(s_radio));
    return 0;
}

int sub_frequency(CmdCtx& ctx, int argc, char** argv) {
    if (argc >= 2) {
        if (!has(RS_FREQ)) {
            out_puts_colour(ctx.out, COL_ERROR, UNSUPPORTED);
            return 0;
        }
        long hz = megahertz(argv[1]);
        if (hz < 0) {
            txt_printf(ctx.out, TXT_BAD_ARGUMENT, argv[1]);
            return 0;
        }
        radio_op(RS_FREQ, s_radio, static_cast<int>(hz));
    }
    show_frequency(ctx.out, "Frequency", s_radio->frequency);
    return 0;
}

int sub_filter(CmdCtx& ctx, int argc, char** argv) {
    if (argc >= 2) {
        long hz = std::strtol(argv[1], nullptr, 10);
        if (hz < 0 || hz > 1000000) {
            txt_printf(ctx.out, TXT_BAD_ARGUMENT, argv[1]);
            return 0;
        }
        if (radio_op_report(ctx.out, RS_FILTER, s_radio, static_cast<int>(hz)) < 0) return 0;
    }
    int mode = s_radio->mode;
    show_int(ctx.out, "Filter",
             s_radio->type == 3 && mode >= 0 && mode < RADIO_FILTERS ? s_radio->filter[mode]
                                                                     : s_radio->filter[0],
             true);
    return 0;
}

int sub_offset(CmdCtx& ctx, int argc, char** argv) {
    if (argc >= 2)
        s_radio->repeater_offset = static_cast<int32_t>(std::strtol(argv[1], nullptr, 10));
    show_int(ctx.out, "Offset (Hz)", s_radio->repeater_offset, false);
    return 0;
}

int sub_power(CmdCtx& ctx, int argc, char** argv) {
    if (argc >= 2) {
        int on = util_parse_on_off(argv[1]);
        if (on < 0) {
            txt_printf(ctx.out, TXT_BAD_ARGUMENT, argv[1]);
            return 0;
        }
        if (radio_op_report(ctx.out, RS_POWER, s_radio, on) < 0) return 0;
    }
    is(ctx.out, "Radio power state", radio_power_name(s_radio->power));
    return 0;
}

int sub_shift(CmdCtx& ctx, int argc, char** argv) {
    if (argc >= 2) {
        int c = std::toupper(static_cast<unsigned char>(argv[1][0]));
        int shift = c && std::strchr("+HPU2", c) ? 2 : c && std::strchr("-DLM1", c) ? 1 : 0;
        if (radio_op_report(ctx.out, RS_SHIFT, s_radio, shift) < 0) return 0;
    }
    char buf[16];
    is(ctx.out, "Repeater shift", shift_text(s_radio->repeater_shift, buf, sizeof buf));
    return 0;
}

int level(Out* os, int argc, char** argv, int slot, const char* caption, int32_t* value) {
    if (argc >= 2) {
        long v = std::strtol(argv[1], nullptr, 10);
        if (v < 0 || v > 255) {
            txt_printf(os, TXT_OUT_OF_RANGE, static_cast<int>(v));
            return 0;
        }
        if (radio_op_report(os, slot, s_radio, static_cast<int>(v)) < 0) return 0;
    }
    show_int(os, caption, *value, true);
    return 0;
}

int sub_squelch(CmdCtx& ctx, int argc, char** argv) {
    return level(ctx.out, argc, argv, RS_SQUELCH, "Squelch", &s_radio->squelch);
}

int sub_volume(CmdCtx& ctx, int argc, char** argv) {
    return level(ctx.out, argc, argv, RS_VOLUME, "Volume", &s_radio->volume);
}

int tone(Out* os, int argc, char** argv, int slot, const char* caption, int32_t* value) {
    if (!has(slot)) {
        out_puts_colour(os, COL_ERROR, UNSUPPORTED);
        return 0;
    }
    if (argc >= 2) {
        int index = ctcss_arg(os, argv[1]);
        if (index < 0) return 0;
        radio_op(slot, s_radio, index);
    }
    show_int(os, caption, *value, false);
    return 0;
}

int sub_ctcss(CmdCtx& ctx, int argc, char** argv) {
    return tone(ctx.out, argc, argv, RS_CTCSS, "Ctcss code number", &s_radio->ctcss);
}

int sub_tsq(CmdCtx& ctx, int argc, char** argv) {
    return tone(ctx.out, argc, argv, RS_TONE_SQUELCH, "Tone Squelch code", &s_radio->tone_squelch);
}

// A step in Hz becomes the radio's; false, said, when it is out of range.
bool set_step(Out* os, const char* text) {
    long hz = std::strtol(text, nullptr, 10);
    if (hz <= 0 || hz > RADIO_FREQ_MAX) {
        txt_printf(os, TXT_BAD_ARGUMENT, text);
        return false;
    }
    s_radio->step = static_cast<int32_t>(hz);
    return true;
}

int sub_step(CmdCtx& ctx, int argc, char** argv) {
    if (argc >= 2 && !set_step(ctx.out, argv[1])) return 0;
    show_int(ctx.out, "STEP (Hz)", s_radio->step, false);
    return 0;
}

int sub_move(CmdCtx& ctx, int argc, char** argv) {
    if (argc >= 2) {
        if (!set_step(ctx.out, argv[1])) return 0;
        show_int(ctx.out, "STEP (Hz)", s_radio->step, false);
    }
    long f = s_radio->frequency;
    f += std::toupper(static_cast<unsigned char>(argv[0][0])) == 'U' ? s_radio->step
                                                                     : -s_radio->step;
    if (f < 0) f = 0;
    if (f > RADIO_FREQ_MAX) f = RADIO_FREQ_MAX;
    s_radio->frequency = static_cast<int32_t>(f);
    show_frequency(ctx.out, "Frequency", s_radio->frequency);
    return 0;
}

int sub_tx(CmdCtx& ctx, int argc, char** argv) {
    if (s_radio->ptt_method == 0) {
        out_puts_colour(ctx.out, COL_ERROR, "Bad cmd - PTTMETHOD is VOX!");
        return 0;
    }
    if (!has(RS_PTT)) {
        out_puts_colour(ctx.out, COL_ERROR, UNSUPPORTED);
        return 0;
    }
    if (argc >= 2) {
        int on = util_parse_on_off(argv[1]);
        if (on < 0) {
            txt_printf(ctx.out, TXT_BAD_ARGUMENT, argv[1]);
            return 0;
        }
        radio_op(RS_PTT, s_radio, on);
        s_radio->last_tx = radio_now();
    }
    is(ctx.out, "TX", s_radio->ptt ? "ON" : "OFF");
    return 0;
}

int sub_status(CmdCtx& ctx, int, char**) {
    Radio* r = s_radio;
    char text[64];
    std::snprintf(text, sizeof text, "Radio #%d Status:\r\r", r->number);
    out_puts_colour(ctx.out, COL_PROMPT, text);
    out_printf(ctx.out, "Description: %s", r->description);
    out_printf(ctx.out, "\rRadio Type: %d", r->type);
    if (r->device[0]) out_printf(ctx.out, "\rControl Device: %s", r->device);
    if (r->rx_audio) out_printf(ctx.out, "\rRX Audio Device: %s", r->rx_audio->name);
    out_printf(ctx.out, "\rFrequency: %ld.%06ld MHz", static_cast<long>(r->frequency / 1000000),
               static_cast<long>(r->frequency % 1000000));
    if (r->tx_frequency && r->tx_frequency != r->frequency)
        out_printf(ctx.out, "\rTX Frequency: %ld.%06ld MHz",
                   static_cast<long>(r->tx_frequency / 1000000),
                   static_cast<long>(r->tx_frequency % 1000000));
    if (r->correction) out_printf(ctx.out, "\rCorrection (ppm): %d", r->correction);
    out_printf(ctx.out, "\rMode: %s", radio_mode_name(r));
    out_printf(ctx.out, "\rPower State: %s", radio_power_name(r->power));
    if (r->volume >= 0)
        out_printf(ctx.out, "\rVolume ctrl: %d", r->volume);
    else
        out_puts(ctx.out, "\rVolume ctrl: unknown");
    if (r->squelch >= 0)
        out_printf(ctx.out, "\rSquelch ctrl: %d", r->squelch);
    else
        out_puts(ctx.out, "\rSquelch ctrl: unknown");
    out_printf(ctx.out, "\rSquelch State: %s", r->squelch_open ? "OPEN" : "CLOSED");
    if (r->squelch_changed) out_printf(ctx.out, " since %s", util_fmt_hhmmss(r->squelch_changed));
    out_printf(ctx.out, "\rRSSI: %d", r->rssi);
    char buf[16];
    out_printf(ctx.out, "\rRepeater shift: %s", shift_text(r->repeater_shift, buf, sizeof buf));
    out_printf(ctx.out, " Offset (Hz): %d\r", r->repeater_offset);
    return 0;
}

int sub_exit(CmdCtx& ctx, int, char**) {
    Session* s = ctx.caller;
    RadioControl* rc = s && s->kind == KD_RIGC ? static_cast<RadioControl*>(s->app_data) : nullptr;
    if (!rc) {
        txt_printf(ctx.out, TXT_ERROR);
        return 0;
    }
    rc->exit = 1;
    txt_printf(ctx.out, TXT_GOODBYE);
    return 0;
}

// One row per line, in the table's order (which settles abbreviations).
// clang-format off
const CommandEntry SUBCOMMANDS[] = {
    {"AM", 1, USER, sub_mode_word, "A[m]", "Select Amplitude Modulation mode"},
    {"CTcss", 1, USER, sub_ctcss, "CT[css] [freq | code]", "Display/set CTCSS frequency or code"},
    {"CW", 1, USER, sub_mode_word, "CW", "Select CW mode"},
    {"CWR", 1, USER, sub_mode_word, "CWR", "Select 'reverse' CW mode"},
    {"Down", 1, USER, sub_move, "D[own] [Hz]", "Step frequency down by STEPsize or Hz"},
    {"Exit", 1, USER, sub_exit, "E[xit]", "Exit radio control session"},
    {"Frequency", 1, USER, sub_frequency, "F[requency] [Hz]", "Enquire or set radio's frequency"},
    {"FIlter", 1, USER, sub_filter, "FI[lter] [Hz]", "Enquire or set IF filter width"},
    {"FM", 1, USER, sub_mode_word, "FM", "Select Narrow FM mode"},
    {"FMN", 1, USER, sub_mode_word, "FMN", "Select Narrow FM mode"},
    {"FMW", 1, USER, sub_mode_word, "FMW", "Select Wide FM mode"},
    {"LSB", 1, USER, sub_mode_word, "LSB", "Select Lower Side Band mode"},
    {"Mode", 1, USER, sub_mode, "M[ode] [AM | CW | FM | LSB | USB ... LIST]", "Enquire or set modulation mode"},
    {"NFM", 1, USER, sub_mode_word, "NFM", "Select Narrow FM mode"},
    {"Offset", 1, USER, sub_offset, "O[ffset] [Hz]", "Display / Set Repeater TX Offset"},
    {"Power", 1, USER, sub_power, "P[ower] [on | off]", "Enquire or set radio's on/off state"},
    {"SHift", 1, USER, sub_shift, "SH[ift] [- | 0 | +]", "Display / Set Repeater TX Shift"},
    {"Squelch", 1, USER, sub_squelch, "S[quelch] [0-100]", "Enquire or set squelch level"},
    {"SSB", 1, USER, sub_mode_word, "SSB", "Select Single Side Band mode"},
    {"Status", 1, USER, sub_status, "S[tatus]", "Display current settings"},
    {"STEp", 1, USER, sub_step, "STE[p] [Hz]", "Enquire / set step size for UP/DOWN"},
    {"Tx", 1, USER, sub_tx, "T[x] [on | off]", "Begin / end transmissions"},
    {"TSq", 1, USER, sub_tsq, "TS[q] [freq | code]", "Display/set Tone Squelch frequency or code"},
    {"Volume", 1, USER, sub_volume, "V[olume] [0-100]", "Enquire or set audio volume"},
    {"Up", 1, USER, sub_move, "U[p] [Hz]", "Step frequency up by STEP or Hz"},
    {"USB", 1, USER, sub_mode_word, "USB", "Select Upper Side Band mode"},
    {"WFM", 1, USER, sub_mode_word, "WFM", "Select Wide FM mode"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on

void radio_subcmd(CmdCtx& ctx, Radio* r, int argc, char** argv) {
    s_radio = r;
    if (argc < 1 || cmd_execute(ctx, SUBCOMMANDS, argc, argv) < 0)
        txt_printf(ctx.out, TXT_SYNTAX, SYNTAX);
    s_radio = nullptr;
}

// The radio a number word names; null after a message.
Radio* radio_of(Out* os, const char* word) {
    if (!util_is_number(word)) {
        out_printf(os, "%s is not a radio number!\r", word);
        return nullptr;
    }
    long n = std::strtol(word, nullptr, 10);
    if (n < 1 || n > RADIO_MAX) {
        txt_printf(os, TXT_OUT_OF_RANGE, static_cast<int>(n > 99999 ? 99999 : n));
        return nullptr;
    }
    if (!g_radios[n - 1]) {
        out_printf(os, "Radio %ld doesn't exist!\r", n);
        return nullptr;
    }
    return g_radios[n - 1];
}

int control_input(Session*, void* data) {
    RadioControl* rc = static_cast<RadioControl*>(data);
    Session* s = rc->session;
    if (!s || sess_getline(s) < 0) return SESS_POLL_KEEP;
    CmdCtx ctx = cmd_ctx_session(s);
    if (!radio_exists(rc->index)) {
        txt_printf(ctx.out, TXT_ERROR);
        return SESS_POLL_DONE;
    }
    ArgWords<10> words;
    int n = util_parse_args(s->line, words);
    if (n > 0) radio_subcmd(ctx, g_radios[rc->index], n, words);
    return rc->exit ? SESS_POLL_DONE : SESS_POLL_KEEP;
}

void control_close(void* data) {
    RadioControl* rc = static_cast<RadioControl*>(data);
    if (radio_exists(rc->index)) g_radios[rc->index]->controller = nullptr;
}

int mgmt_add(CmdCtx& ctx, int, char** argv) {
    if (radio_new(ctx.out, std::atoi(argv[1])) < 0) {
        out_printf(ctx.out, "%s\r", g_error_text);
        out_set_colour(ctx.out, COL_NORMAL);
        return 0;
    }
    txt_printf(ctx.out, TXT_OK);
    return 0;
}

int mgmt_control(CmdCtx& ctx, int, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    if (s->app_data) {
        txt_printf(ctx.out, TXT_BUSY);
        return 0;
    }
    Radio* r = radio_of(ctx.out, argv[1]);
    if (!r) return 0;
    RadioControl* rc = mem_new<RadioControl>();
    if (!rc) return -2;
    rc->index = r->number - 1;
    rc->session = s;
    s->app_data = rc;
    s->poll_hook = control_input;
    s->close_hook = control_close;
    sess_set_kind(s, KD_RIGC);
    r->controller = s;
    char text[64];
    std::snprintf(text, sizeof text, "Controlling radio %d (use exit) to return to node\r",
                  r->number);
    out_puts_colour(ctx.out, COL_INFO, text);
    s->flags |= SF_RETURN_TO_NODE;
    return 0;
}

int mgmt_drop(CmdCtx& ctx, int, char** argv) {
    out_print_result(ctx.out, radio_drop(std::atoi(argv[1]) - 1));
    return 0;
}

int mgmt_list(CmdCtx& ctx, int, char**) {
    bool any = false;
    for (const Radio* r : g_radios)
        if (r) {
            out_printf(ctx.out, "  %d   %s\r", r->number, r->description);
            any = true;
        }
    if (!any) txt_printf(ctx.out, TXT_NONE);
    return 0;
}

const CommandEntry MANAGEMENT[] = {
    {"Add", 2, SYSOP_F, mgmt_add, "A[dd] <number>", "Add a radio"},
    {"Control", 2, SYSOP_F, mgmt_control, "C[ontrol] <number>", "Control a radio directly"},
    {"Drop", 2, SYSOP_F, mgmt_drop, "D[rop] <number>", "Remove a radio"},
    {"List", 1, SYSOP_F, mgmt_list, "L[ist]", "List radios & statii"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};

// The radio at the end of its block: its line opened.
int radio_open(Radio* r) {
    if (!r->type) return util_fail("Missing TYPE");
    if (r->type == 4 && r->ptt_method < 0) r->ptt_method = r->device[0] ? 4 : 0;
    if (!r->device[0]) return util_fail("Missing COM");
    if (r->type >= 2 && r->type <= 5) {
        int slot = com_open(r->device);
        if (slot < 0) return slot;
        if (slot == 0) return util_fail("Missing COM");
        int index = slot - 1;
        if (!r->bauds) r->bauds = r->type == 2 ? 1200 : r->type == 4 ? 4800 : 9600;
        if (!r->stop_bits) r->stop_bits = 2;
        int rc = com_configure(index, r->bauds, 8, 'N', r->stop_bits);
        if (rc < 0) {
            com_close(index);
            util_set_error("Invalid comms parameter(s)");
            return rc;
        }
        com_control(index, COM_CTL_FLOW, 0);
        r->handle = index;
        return 0;
    }
    char addr[64];
    util_strncpy(addr, r->device, sizeof addr - 1);
    char* sep = std::strchr(addr, ':');
    if (!sep) sep = std::strchr(addr, ' ');
    if (!sep) return util_fail("COM: Invalid format");
    *sep = 0;
    uint32_t ip = ip_aton(addr);
    long port = std::strtol(sep + 1, nullptr, 10);
    if (ip == 0 || port <= 0 || port > 65535) return util_fail("COM: Bad parameter");
    r->server_addr = ip;
    r->server_port = static_cast<uint16_t>(port);
    return 0;
}

} // namespace

int radio_config_line(int number, const char* keyword, const char* value) {
    if (number < 1 || number > RADIO_MAX || !g_radios[number - 1])
        return util_fail("Invalid radio number");
    Radio* r = g_radios[number - 1];
    int row = cfg_parse_keyword(g_radio_table, keyword, value ? value : "");
    if (row < 0) return -1;
    const char* name = g_radio_table[row].name;
    long v = value ? std::strtol(value, nullptr, 10) : 0;
    if (std::strcmp(name, "endradio") == 0) return radio_open(r) < 0 ? -1 : 1;
    if (std::strcmp(name, "bauds") == 0)
        r->bauds = static_cast<int32_t>(v);
    else if (std::strcmp(name, "com") == 0)
        util_strncpy(r->device, value, sizeof r->device - 1);
    else if (std::strcmp(name, "frequency") == 0)
        r->frequency = r->tx_frequency = static_cast<int32_t>(v);
    else if (std::strcmp(name, "mode") == 0) {
        int index = radio_mode_find(r, value);
        if (index < 0) return util_fail("Unrecognised or bad parameter");
        r->mode = index;
    } else if (std::strcmp(name, "name") == 0)
        util_strncpy(r->description, value, sizeof r->description - 1);
    else if (std::strcmp(name, "offset") == 0)
        r->correction = static_cast<int32_t>(v);
    else if (std::strcmp(name, "pttmethod") == 0)
        r->ptt_method = static_cast<int32_t>(v);
    else if (std::strcmp(name, "rxaudiodev") == 0) {
        r->rx_audio = audio_new(value, 0);
        if (!r->rx_audio) return util_fail("Can't open rx audio device");
    } else if (std::strcmp(name, "squelch") == 0)
        r->squelch = static_cast<int32_t>(v);
    else if (std::strcmp(name, "stopbits") == 0)
        r->stop_bits = static_cast<int32_t>(v);
    else if (std::strcmp(name, "txfreq") == 0)
        r->tx_frequency = static_cast<int32_t>(v);
    else if (std::strcmp(name, "type") == 0) {
        if (radio_set_type(r, static_cast<int>(v)) < 0) return util_fail("Invalid radio type");
    } else if (std::strcmp(name, "volume") == 0)
        r->volume = static_cast<int32_t>(v);
    return 0;
}

int radio_cmd(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2) return 0;
    if (cmd_execute(ctx, MANAGEMENT, argc - 1, argv + 1) == 0) return 0;
    Radio* r = radio_of(ctx.out, argv[1]);
    if (!r) return 0;
    radio_subcmd(ctx, r, argc - 2, argv + 2);
    return 0;
}
