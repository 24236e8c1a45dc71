#include "console/console_settings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/errtext.h"
#include "console/remote.h"

static ConsoleConfig factory_defaults() {
    ConsoleConfig c{};
    c.caption = {1, 2, 80, 2, 15, 3, 0x03, 0};
    c.main = {1, 3, 80, 22, 15, 0, 0xA7, 400};
    c.command = {1, 23, 80, 23, 14, 1, 0x03, 0};
    c.keyline = {1, 24, 80, 24, 15, 3, 0x03, 0};
    c.tx_colour = 12;
    c.rx_colour = 10;
    c.echo_colour = 14;
    c.prompt_colour = 11;
    c.action_colour = 14;
    c.warn_colour = 13;
    c.caption_colour = 10;
    std::strcpy(c.call, "NOCALL");
    c.monitor_mask = 0x03FF;
    c.monitor_ports = 0xFFFFFFFFu;
    c.language = 0;
    return c;
}

ConsoleConfig g_con_defaults = factory_defaults();
ConsoleConfig g_con_config[CONSOLE_MAX] = {g_con_defaults, g_con_defaults, g_con_defaults,
                                           g_con_defaults, g_con_defaults};

const ConfigKeyword g_console_table[] = {
    {"botwinbgcolor", CFG_T_COLOUR, 0, 15},
    {"botwintxtcolor", CFG_T_COLOUR, 0, 15},
    {"cmdwinbgcolor", CFG_T_COLOUR, 0, 15},
    {"cmdwintxtcolor", CFG_T_COLOUR, 0, 15},
    {"consolecall", CFG_T_CALL, 2, 9},
    {"echocolor", CFG_T_COLOUR, 0, 15},
    {"endconsole", CFG_T_NONE, 0, 0},
    {"actioncolor", CFG_T_COLOUR, 0, 15},
    {"midwinbgcolor", CFG_T_COLOUR, 0, 15},
    {"promptcolor", CFG_T_COLOUR, 0, 15},
    {"midwintxtcolor", CFG_T_COLOUR, 0, 15},
    {"warncolor", CFG_T_COLOUR, 0, 15},
    {"mmask", CFG_T_HEX, 0, 65535},
    {"mports", CFG_T_TEXT, 1, 127},
    {"review", CFG_T_INT, 0, 9999},
    {"rxcolor", CFG_T_COLOUR, 0, 15},
    {"topwinbgcolor", CFG_T_COLOUR, 0, 15},
    {"topwintxtcolor", CFG_T_COLOUR, 0, 15},
    {"txcolor", CFG_T_COLOUR, 0, 15},
    {"captioncolor", CFG_T_COLOUR, 0, 15},
    {"consolelang", CFG_T_INT, 0, CFG_LANGUAGE_COUNT - 1},
    {nullptr, 0, 0, 0},
};

enum {
    CK_BOTWINBG, CK_BOTWINTXT, CK_CMDWINBG, CK_CMDWINTXT, CK_CONSOLECALL, CK_ECHO, CK_END,
    CK_ACTION, CK_MIDWINBG, CK_PROMPT, CK_MIDWINTXT, CK_WARN, CK_MMASK, CK_MPORTS, CK_REVIEW,
    CK_RX, CK_TOPWINBG, CK_TOPWINTXT, CK_TX, CK_CAPTION, CK_CONSOLELANG,
};

void con_config_copy_defaults() {
    for (ConsoleConfig& c : g_con_config) c = g_con_defaults;
}

void con_config_reset() {
    g_con_defaults = factory_defaults();
    con_config_copy_defaults();
    g_bell_mask = 0x007FFF00;
    con_remote_reset();
}

void con_config_fit_rows(ConsoleConfig* c, int rows) {
    c->main.bottom = rows - 2;
    c->command.top = c->command.bottom = rows - 1;
    c->keyline.top = c->keyline.bottom = rows;
}

void con_config_fit_cols(ConsoleConfig* c, int cols) {
    c->caption.right = c->main.right = c->command.right = c->keyline.right = cols;
}

// Numbers 0..highest (at most 31) and ranges separated by blanks or commas;
// "*" selects them all. With strict set a number above highest or any other
// character makes the list bad.
static int64_t list_mask(const char* list, bool strict, int highest) {
    const char* p = list;
    while (*p == ' ') p++;
    if (*p == '*') return static_cast<int64_t>((1ull << (highest + 1)) - 1);
    uint32_t mask = 0;
    while (*p) {
        if (*p == ' ' || *p == ',' || *p == '\t') { p++; continue; }
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            if (strict) return -1;
            p++;
            continue;
        }
        long a = std::strtol(p, const_cast<char**>(&p), 10), b = a;
        if (*p == '-') {
            p++;
            if (!std::isdigit(static_cast<unsigned char>(*p))) {
                if (strict) return -1;
                continue;
            }
            b = std::strtol(p, const_cast<char**>(&p), 10);
        }
        if (strict && (a > highest || b > highest || b < a)) return -1;
        for (long i = a; i <= b && i <= highest; i++)
            mask |= 1u << i;
    }
    return mask;
}

// A day has hours 0..23: an hour past them is a mistake, not an hour.
int64_t con_hours_mask(const char* list) {
    return list_mask(list, true, 23);
}

uint32_t con_parse_mports(const char* text) {
    if (strcasecmp(text, "ALL") == 0) return 0xFFFFFFFFu;
    if (strcasecmp(text, "NONE") == 0) return 0;
    if (text[0] == '#') return static_cast<uint32_t>(std::strtoul(text + 1, nullptr, 16));
    return static_cast<uint32_t>(list_mask(text, false, 31));
}

int con_keyword(ConsoleConfig* c, const char* keyword, const char* value) {
    int k = cfg_parse_keyword(g_console_table, keyword, value);
    if (k < 0) return -1;
    int colour = g_console_table[k].type == CFG_T_COLOUR ? cfg_colour_index(value) : 0;
    switch (k) {
    case CK_BOTWINBG: c->keyline.background = colour; break;
    case CK_BOTWINTXT: c->keyline.foreground = colour; break;
    case CK_CMDWINBG: c->command.background = colour; break;
    case CK_CMDWINTXT: c->command.foreground = colour; break;
    case CK_CONSOLECALL: cfg_first_word(c->call, 9, value); break;
    case CK_ECHO: c->echo_colour = colour; break;
    case CK_END: return 1;
    case CK_ACTION: c->action_colour = colour; break;
    case CK_MIDWINBG: c->main.background = colour; break;
    case CK_PROMPT: c->prompt_colour = colour; break;
    case CK_MIDWINTXT: c->main.foreground = colour; break;
    case CK_WARN: c->warn_colour = colour; break;
    case CK_MMASK: c->monitor_mask = static_cast<uint16_t>(std::strtoul(value, nullptr, 16)); break;
    case CK_MPORTS: c->monitor_ports = con_parse_mports(value); break;
    case CK_REVIEW: c->main.scrollback = std::atoi(value); break;
    case CK_RX: c->rx_colour = colour; break;
    case CK_TOPWINBG: c->caption.background = colour; break;
    case CK_TOPWINTXT: c->caption.foreground = colour; break;
    case CK_TX: c->tx_colour = colour; break;
    case CK_CAPTION: c->caption_colour = colour; break;
    case CK_CONSOLELANG:
        c->language = std::atoi(value);
        break;
    default: cfg_error_text(CFG_BAD_KEYWORD); return -1;
    }
    return 0;
}
