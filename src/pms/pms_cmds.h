// The mailbox command language: the command table and its handlers, the
// list and read engines with their pauses, and the commands that change
// the store. Every handler takes the mailbox session, the word count and
// the words (the first upper-cased) and prints to that session.
#pragma once
#include <cstdint>

struct PmsSession;
struct PmsMessage;
struct Out;

using PmsCmdHandler = int (*)(PmsSession* ps, int argc, char** argv);

struct PmsCommandEntry {
    const char* name; // the letters to type are upper case; matched ignoring case
    int min_words;    // the command word included
    int min_level;    // 0 guest, 1 user, 2 sysop
    PmsCmdHandler handler;
    const char* syntax;
    const char* help;
};

// The table in matching order, ended by a row without name.
extern const PmsCommandEntry g_pms_commands[];
// "? <word>" for words that are no row's name: the syntax of a sending
// command the prompt offers (true when the word is one), and the row an
// abbreviation runs, when the level may use it.
bool pms_query_send_syntax(Out* os, const char* word);
void pms_query_abbreviation(Out* os, const char* word, int level);

// A handler that already printed its own prompt returns this, so that the
// input router does not print a second one.
constexpr int PMS_CMD_PROMPTED = 1;

// ---- general commands ----
int pms_cmd_query(PmsSession* ps, int argc, char** argv);
int pms_cmd_help(PmsSession* ps, int argc, char** argv);
int pms_cmd_man(PmsSession* ps, int argc, char** argv);
int pms_cmd_bye(PmsSession* ps, int argc, char** argv);
int pms_cmd_info(PmsSession* ps, int argc, char** argv);
int pms_cmd_jlist(PmsSession* ps, int argc, char** argv);
int pms_cmd_jklist(PmsSession* ps, int argc, char** argv);
int pms_cmd_name(PmsSession* ps, int argc, char** argv);
int pms_cmd_olr(PmsSession* ps, int argc, char** argv);
// "%dm%02ds" into buffer (16 bytes or more).
char* pms_fmt_minsec(uint32_t seconds, char* buffer);
// NH: 1 when the home BBS was set.
struct PmsWpEntry;
int pms_home_bbs_set(Out* os, PmsWpEntry* e, const char* text);

// ---- listing and reading ----
void pms_list_line(Out* os, const PmsMessage* msg, uint32_t mode);
int pms_list_one(PmsSession* ps, const PmsMessage* msg, int* counter);
void pms_list_matching(PmsSession* ps, const char* to, const char* from, const char* at);
void pms_list_continue(PmsSession* ps);
void pms_read_next(PmsSession* ps);
void pms_read_page(PmsSession* ps);
// An answer at the reading prompts (6016 inside a message, 6010 between
// messages of a reading list).
void pms_read_pause_answer(PmsSession* ps, const char* line);
void pms_read_matching(PmsSession* ps, const char* to, const char* from, const char* at);
// An at field against an at pattern: an empty at matches only patterns
// beginning with '*'.
bool pms_at_pattern_match(const char* pattern, const char* at);
int pms_cmd_list(PmsSession* ps, int argc, char** argv);
int pms_cmd_list_addr(PmsSession* ps, int argc, char** argv);
int pms_cmd_lmid(PmsSession* ps, int argc, char** argv);
int pms_cmd_lc(PmsSession* ps, int argc, char** argv);
int pms_cmd_list_status(PmsSession* ps, int argc, char** argv);
int pms_cmd_lm(PmsSession* ps, int argc, char** argv);
int pms_cmd_ln(PmsSession* ps, int argc, char** argv);
int pms_cmd_ls(PmsSession* ps, int argc, char** argv);
int pms_cmd_lt(PmsSession* ps, int argc, char** argv);
int pms_cmd_lup(PmsSession* ps, int argc, char** argv);
int pms_cmd_mine(PmsSession* ps, int argc, char** argv);
int pms_cmd_read(PmsSession* ps, int argc, char** argv);
int pms_cmd_read_addr(PmsSession* ps, int argc, char** argv);
int pms_cmd_rm(PmsSession* ps, int argc, char** argv);

// ---- changing the store ----
// The message of the second word, or null after saying why.
PmsMessage* pms_msg_by_arg(Out* os, int argc, char** argv);
int pms_kill_matching(const char* to, const char* from, const char* at);
int pms_kill_by_status(const char* to, char status);
void pms_msg_unhold(PmsMessage* msg, int session);
// The first word of value, at most max characters, cut at a control
// character (out has room for max + 1).
void pms_first_word(const char* value, int max, char* out);
// A status typed by the sysop: "H" holds ("Held by sysop"), any other
// known status releases a held message's reasons; "U" is stored as N.
void pms_msg_edit_status(PmsMessage* msg, char status);
// The route address from its first word (empty clears it), a bare
// callsign completed from the white pages.
void pms_msg_edit_at(PmsMessage* msg, const char* value);
int pms_reply_start(PmsSession* ps, int argc, char** argv);
void pms_show_to(Out* os, const PmsMessage* msg);
void pms_hdr_edit_input(PmsSession* ps, char* line);
void pms_wp_edit_input(PmsSession* ps, char* line);
int pms_cmd_kill(PmsSession* ps, int argc, char** argv);
int pms_cmd_kat(PmsSession* ps, int argc, char** argv);
int pms_cmd_kf(PmsSession* ps, int argc, char** argv);
int pms_cmd_kh(PmsSession* ps, int argc, char** argv);
int pms_cmd_km(PmsSession* ps, int argc, char** argv);
int pms_cmd_kr(PmsSession* ps, int argc, char** argv);
int pms_cmd_hold(PmsSession* ps, int argc, char** argv);
int pms_cmd_uh(PmsSession* ps, int argc, char** argv);
int pms_cmd_unread(PmsSession* ps, int argc, char** argv);
int pms_cmd_eh(PmsSession* ps, int argc, char** argv);
int pms_cmd_ec(PmsSession* ps, int argc, char** argv);
int pms_cmd_copy(PmsSession* ps, int argc, char** argv);
int pms_cmd_export(PmsSession* ps, int argc, char** argv);
int pms_cmd_mf(PmsSession* ps, int argc, char** argv);
int pms_cmd_make(PmsSession* ps, int argc, char** argv);
int pms_cmd_import(PmsSession* ps, int argc, char** argv);
int pms_cmd_ff(PmsSession* ps, int argc, char** argv);
int pms_cmd_sf(PmsSession* ps, int argc, char** argv);
int pms_cmd_vf(PmsSession* ps, int argc, char** argv);
int pms_cmd_vu(PmsSession* ps, int argc, char** argv);
int pms_cmd_route(PmsSession* ps, int argc, char** argv);
