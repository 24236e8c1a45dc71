// The reader of QUARNEL.CFG: a state machine over top-level keyword lines,
// text blocks and numbered blocks. Every error stops the reading through
// main_fatal with the file name, the line number and the line.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aprs/aprs.h"
#include "chat/chat.h"
#include "console/console_settings.h"
#include "base/config.h"
#include "base/config_rows.h"
#include "base/errtext.h"
#include "node/main.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "link/iface.h"
#include "link/port.h"
#include "netrom/nr.h"
#include "pms/pms.h"
#include "pms/smtp_cmd.h"

namespace {

const char* const kBlockNames[] = {"", "CTEXT", "INFOTEXT", "IDTEXT", "INTERFACE",
                                   "PORT", "ROUTES", "APPL", "CONSOLE", "RADIO"};

int s_state;
Interface* s_iface;
Port* s_port;
Appl* s_appl;
int s_console;
int s_radio;

bool is_text_state(int st) {
    return st == CFG_CTEXT || st == CFG_INFOTEXT || st == CFG_IDTEXT || st == CFG_ROUTES;
}

constexpr auto fail = util_fail;

int failf(const char* format, const char* arg) {
    util_set_errorf(format, arg);
    return -1;
}

void trim_right(char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') s[--n] = 0;
}

Mbuf** text_list(int st) {
    switch (st) {
    case CFG_CTEXT: return &g_ctext;
    case CFG_INFOTEXT: return &g_infotext;
    case CFG_IDTEXT: return &g_idtext;
    default: return &g_routes;
    }
}

int text_line(char* line) {
    std::printf("Ln %d: %s\n", g_cfg_line_number, line);
    if (cfg_is_keyword_line(line)) return failf("Error - unterminated '%s' block!", kBlockNames[s_state]);
    if (std::strcmp(line, "***") == 0) {
        s_state = CFG_TOP;
        return 0;
    }
    int rc = s_state == CFG_ROUTES
                 ? (mbuf_enqueue_copy(&g_routes, line, static_cast<int>(std::strlen(line)) + 1) ? 0 : -1)
                 : cfg_text_add_line(text_list(s_state), line);
    return rc < 0 ? fail("Not enough memory") : 0;
}

// A numbered block is open: its handler takes the line.
int block_line(const char* keyword, const char* value, const char* first) {
    int rc;
    switch (s_state) {
    case CFG_INTERFACE: rc = iface_config_line(s_iface, keyword, value); break;
    case CFG_PORT: rc = port_config_keyword(s_port, keyword, value); break;
    case CFG_APPL: rc = cfg_appl_keyword(s_appl, keyword, first); break;
    case CFG_CONSOLE: rc = con_keyword(&g_con_config[s_console], keyword, first); break;
    default: rc = radio_config_line(s_radio, keyword, value); break;
    }
    if (rc < 0) return -1;
    if (rc > 0) s_state = CFG_TOP;
    return 0;
}

// A row that opens a block: the reader now reads in the block's state.
int open_block(const CfgMainRow* row, int number) {
    switch (row->block) {
    case CFG_INTERFACE:
        if (!(s_iface = iface_new(number))) return -1;
        break;
    case CFG_PORT:
        if (!(s_port = port_new(number))) return -1;
        break;
    case CFG_RADIO:
        if (radio_new(nullptr, number) < 0) return -1;
        s_radio = number;
        break;
    case CFG_APPL:
        if (!(s_appl = appl_new(number - 1))) return fail("Not enough memory");
        break;
    case CFG_CONSOLE:
        s_console = number - 1;
        break;
    default:
        break;
    }
    s_state = row->block;
    return 0;
}

bool opens_block(const CfgMainRow* row) {
    return row && row->effect == CfgEffect::BLOCK;
}

int keyword_line(char* line) {
    char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    char* value = p;
    while (*value && *value != ' ' && *value != '\t' && *value != '=') value++;
    if (*value) *value++ = 0; // the one separating character
    const char* keyword = p;
    if (!*keyword || keyword[0] == ';') return 0;
    char* semi = std::strchr(value, ';');
    if (semi) *semi = 0;
    trim_right(value);
    char first[CFG_LINE_MAX + 1];
    cfg_first_word(first, CFG_LINE_MAX, value);
    std::printf("Ln %d: Key=%s, Value=%s\n", g_cfg_line_number, keyword, value);
    const CfgMainRow* row = cfg_main_find(keyword);

    if (s_state != CFG_TOP) {
        if (opens_block(row) && !is_text_state(row->block))
            return failf("Previous '%s' block unterminated!", kBlockNames[s_state]);
        return block_line(keyword, value, first);
    }
    if (!row) {
        // Console keywords at top level set the defaults of every console.
        int rc = con_keyword(&g_con_defaults, keyword, first);
        if (rc < 0) return -1;
        con_config_copy_defaults();
        return 0;
    }
    int rc = cfg_check_value(row, value);
    if (rc < 0) return cfg_error_text(rc);
    if (opens_block(row)) return open_block(row, std::atoi(first));
    return cfg_main_apply(row, value);
}

int process_line(char* line) {
    trim_right(line);
    if (!line[0] || line[0] == ';' || line[0] == '#') return 0;
    if (is_text_state(s_state)) return text_line(line);
    return keyword_line(line);
}

// Hands main_fatal a reason short enough that the line still fits beside it,
// without the trailing CR some reasons carry for the command replies.
void stop(const char* text) {
    char reason[160];
    size_t n = text ? strnlen(text, sizeof reason - 1) : 0;
    std::memcpy(reason, text ? text : "", n);
    reason[n] = 0;
    trim_right(reason);
    main_fatal(reason);
}

} // namespace

int cfg_is_keyword_line(const char* line) {
    char word[80];
    const char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    int n = 0;
    while (n < 79 && p[n] && p[n] != '=' && !std::isspace(static_cast<unsigned char>(p[n]))) {
        word[n] = p[n];
        n++;
    }
    word[n] = 0;
    // Only a setting written as "KEYWORD=value" betrays a block left open.
    // A bare block keyword is ordinary text here ("CTEXT is shown on
    // connect"): inside a text block only "***" ends it.
    return cfg_main_find(word) && std::strchr(line, '=') != nullptr;
}

int cfg_read_main(FILE* f, const char* name) {
    (void)name; // main_fatal names the file
    // Every reading starts from the ID interval's default and consoles that
    // are copies of the console defaults.
    g_idinterval = 15;
    con_config_copy_defaults();
    s_state = CFG_TOP;
    s_iface = nullptr;
    s_port = nullptr;
    s_appl = nullptr;
    char buf[CFG_LINE_MAX + 1];
    // fgets hands a longer line over in pieces; each piece counts as a line.
    while (std::fgets(buf, sizeof buf, f)) {
        g_cfg_line_number++;
        trim_right(buf);
        std::snprintf(g_cfg_line, sizeof g_cfg_line, "%s", buf);
        if (process_line(buf) < 0) {
            stop(g_error_text);
            return -1;
        }
    }
    return 0;
}

int cfg_block_state() { return s_state; }

const char* cfg_block_name(int state) {
    if (state < 0 || state >= static_cast<int>(sizeof kBlockNames / sizeof kBlockNames[0])) return "";
    return kBlockNames[state];
}

void cfg_free() {
    port_iface_free_all();
    appl_free_all();
    radio_cleanup();
    audio_cleanup();
    pms_reset();
    blog_cleanup();
    wall_cleanup();
    smtp_cleanup();
    wx_cleanup();
    nr_qualadjust_free();
    settings_reset();
    con_config_reset();
    s_state = CFG_TOP;
    s_iface = nullptr;
    s_port = nullptr;
    s_appl = nullptr;
}
