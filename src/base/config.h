// QUARNEL.CFG: the reader, the keyword tables and the keyword files.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/geo.h"
#include "base/text.h"

struct Mbuf;

// ---------------------------------------------------------------------------
// Keyword tables. A table ends with a row whose name is null; a row's index
// is the number by which the table's handler dispatches.
struct ConfigKeyword {
    const char* name; // compared without regard to case
    int32_t type;     // CFG_T_* below
    int32_t minimum;
    int32_t maximum;
};

enum CfgValueType {
    CFG_T_NONE = 0,     // text block or block end: value not looked at
    CFG_T_INT = 1,      // integer, range checked
    CFG_T_TEXT = 2,     // text, length checked
    CFG_T_HEX = 3,      // hexadecimal number, not checked
    CFG_T_IPADDR = 4,   // dotted IPv4 address
    CFG_T_CALL = 5,     // callsign with optional SSID 1..15
    CFG_T_CHAR = 6,     // first character (upper-cased) within min..max
    CFG_T_HWADDR = 7,   // six two-hex-digit groups joined by ':'
    CFG_T_DECIMAL = 8,  // decimal number, range checked on its integer part
    CFG_T_COLOUR = 9,   // one of the 16 colour names
    CFG_T_YESNO = 10,   // yes/no
};

// Check codes of cfg_check_value / cfg_error_text.
enum CfgCheck {
    CFG_BAD_KEYWORD = -1, CFG_MISSING = -2, CFG_INVALID = -3, CFG_RANGE = -4, CFG_LENGTH = -5,
};

extern const char* const g_colour_names[16];

int cfg_find(const ConfigKeyword* table, const char* name);
int cfg_check_value(const ConfigKeyword* row, const char* value);
int cfg_error_text(int code);
int cfg_parse_keyword(const ConfigKeyword* table, const char* name, const char* value);
int cfg_check_range(long lo, long v, long hi);
// A word of decimal digits whose value lies in lo..hi (lo >= 0): 0 or a
// CfgCheck code (CFG_MISSING, CFG_INVALID, CFG_RANGE).
int cfg_check_number(const char* word, long lo, long hi);
// The value of a service-port keyword: one or two port numbers 0..65535
// separated by blanks; 0 or a CfgCheck code.
int cfg_check_ports(const char* value);
void cfg_bad_block_param(const char* block);
int cfg_colour_index(const char* name); // 0..15, -1 when no colour has that name
int cfg_check_call(uint8_t* address, const char* text);
int cfg_set_call(uint8_t* address, char* text, const char* value);  // text of 10 bytes
int cfg_set_alias(uint8_t* address, char* text, const char* value); // text of 7 bytes
int cfg_text_add_line(Mbuf** list, const char* line);
int cfg_parse_list(Mbuf** list, const char* value);
int cfg_parse_calls(void* list, const char* value); // list of CallListEntry (link/ax25_addr.h)
// Dotted quad of four 1..3-digit numbers each below 256; 0 and the address in
// host order, or -1.
int cfg_parse_ipv4(const char* text, uint32_t* address);
// Copies the first word of value, at most max characters, terminated.
void cfg_first_word(char* out, int max, const char* value);

// ---------------------------------------------------------------------------
// Keyword files of name=value lines, read and rewritten through a variable table.
struct ConfigVar {
    const char* name;
    uint8_t type;       // CFG_V_* below
    uint8_t max_length; // longest text for CFG_V_TEXT (storage holds one more)
    void* variable;
};
enum CfgVarType {
    CFG_V_TEXT = 1, CFG_V_BYTE = 2, CFG_V_INT = 3, CFG_V_HEX = 4, CFG_V_FLOAT = 5,
    CFG_V_LONG = 6, CFG_V_IPADDR = 7, CFG_V_LIST = 8,
};

// Splits "name = value ; remark"; 1 when the line is a setting. name_size and
// value_size bound the copies.
int cfg_split_line(const char* line, char* name, int name_size, char* value, int value_size);
int cfg_var_set(const ConfigVar* table, const char* name, const char* value);
int cfg_var_write(const ConfigVar* row, FILE* f);
int cfg_read_file(int log_system, const char* path, const ConfigVar* table);
int cfg_save_file(int log_system, const char* path, const ConfigVar* table);

// ---------------------------------------------------------------------------
// The main configuration file.

// Reads the opened main configuration file line by line, applying every
// keyword. Each error goes through main_fatal; returns 0 at the end of the
// file, -1 when main_fatal returned (start-up after a restart).
int cfg_read_main(FILE* f, const char* name);
// Block state after reading (0 when no block is left open) and the names of
// the states ("", "CTEXT", "INFOTEXT", "IDTEXT", "INTERFACE", ...).
int cfg_block_state();
const char* cfg_block_name(int state);
enum CfgState {
    CFG_TOP = 0, CFG_CTEXT = 1, CFG_INFOTEXT = 2, CFG_IDTEXT = 3, CFG_INTERFACE = 4,
    CFG_PORT = 5, CFG_ROUTES = 6, CFG_APPL = 7, CFG_CONSOLE = 8, CFG_RADIO = 9,
};
// Frees what the configuration made and returns every setting to its default,
// so the next start-up begins afresh.
void cfg_free();

// The top-level keywords are rows that each layer registers (config_rows.h).
// Inside a text block: 1 when the line looks like a keyword line.
int cfg_is_keyword_line(const char* line);

// Longest configuration line; longer lines are read in pieces.
constexpr int CFG_LINE_MAX = 254;
// Languages that exist: DEFAULTLANG and CONSOLELANG must name one of them.
constexpr int CFG_LANGUAGE_COUNT = TXT_LANGUAGES;

// ---------------------------------------------------------------------------
// Node position (6000ths of a degree in GeoPos).
// Writes the 6-character locator of a position in degrees (out: 7 bytes).
void cfg_locator_from_position(double lat, double lon, char* out);
void cfg_locator_from_node();        // g_locator from g_node_pos
int cfg_locator_valid();             // g_locator
int cfg_locator_text_valid(const char* text);
void cfg_position_from_locator();    // g_node_pos from the centre of g_locator
int cfg_position_plausible(const char* call, const GeoPos* position);
// Start-up's node position step: LATITUDE/LONGITUDE, else the APRS position in
// the first IDTEXT line, else LOCATOR; then the plausibility check. 0, or -1
// with "Missing LOCATOR" / "Invalid LAT/LON, LOCATOR or APRS position string!"
// in the shared error text.
int cfg_apply_position();

// ---------------------------------------------------------------------------
// APPL blocks: host applications 0..7 (APPL n opens number n-1).
struct Appl {
    Appl* prev;
    Appl* next;
    uint8_t number;
    int32_t tcp_target;
    char name[9];
    uint8_t call[7];
    uint8_t alias[7];
    uint8_t quality;
    uint8_t flags; // 0x01 call, 0x02 alias, 0x04 name, 0x10..0x80 APPLFLAGS
    uint32_t tcp_addr;
    uint16_t tcp_port;
};
extern Appl* g_appls;
extern const ConfigKeyword g_appl_table[];
Appl* appl_new(int number);
int cfg_appl_keyword(Appl* appl, const char* keyword, const char* value);
Appl* appl_find(int number);
void appl_free_all();
// Pause after an unparsable APRS position in IDTEXT (tests set it to 0).
extern int g_cfg_position_pause_ms;
