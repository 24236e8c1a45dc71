// White pages: per callsign its home mailbox and that mailbox's route, name,
// QTH and zip, where the information came from and when (WP.DAT). Learnt
// from the R: lines of stored messages, from "WP" update messages, from
// users (commands) and from NCMP records of other nodes; sent on in "WP
// Update" messages. The router completes bare addresses from it.
//
// Classes: G guessed from a message's sender, I from a mailbox's own R:
// line, U given by the user. Remote updates (WP messages, NCMP) change an
// entry only with newer information, and never turn a user-given entry
// into a guessed one.
#pragma once
#include <cstdint>

#include "base/list.h"

struct PmsMessage;
struct Out;

struct PmsWpEntry {
    ListNode links;
    char call[7];       // upper case
    char home_node[10]; // callsign with SSID from NCMP, "?" when unknown
    uint32_t last_update;
    uint32_t last_sent; // last sent in a "WP Update" message
    int32_t flags;      // bits 0-1: class (0 G, 1 I, 2/3 U)
    char name[13];
    char home[7];   // home mailbox
    char route[27]; // with its leading dot
    char zip[8];
    char qth[29];
};

// One update: texts may be null (not carried); time 0 keeps the date.
struct PmsWpUpdate {
    const char* cls;
    const char* home;
    const char* route;
    const char* name;
    const char* qth;
    const char* zip;
    uint32_t time;
};

extern PmsWpEntry* g_pms_wp;

void pms_wp_load();
// 0, or -1 when WP.DAT cannot be written.
int pms_wp_save();
void pms_wp_free();
// Saves WP.DAT when anything changed since it was read or written.
void pms_wp_flush();
PmsWpEntry* pms_wp_find(const char* call);
PmsWpEntry* pms_wp_new(const char* call);
PmsWpEntry* pms_wp_get(const char* call);
void pms_wp_delete(PmsWpEntry* e);
PmsWpEntry* pms_wp_find_info(const char* call);
void pms_wp_fill_route(PmsWpEntry* e);
char pms_wp_class_letter(const PmsWpEntry* e);
void pms_wp_set_class(PmsWpEntry* e, int letter);
void pms_wp_set_home(PmsWpEntry* e, const char* text);
void pms_wp_set_route(PmsWpEntry* e, const char* text);
void pms_wp_set_name(PmsWpEntry* e, const char* text);
void pms_wp_set_qth(PmsWpEntry* e, const char* text);
void pms_wp_set_zip(PmsWpEntry* e, const char* text);
void pms_wp_apply(PmsWpEntry* e, const PmsWpUpdate* u);
// 0, or -1 for an unknown call without both home mailbox and route.
int pms_wp_update(const char* call, const PmsWpUpdate* u);
// The time of an R: line ("R:yymmdd/hhmm"), 0 when it has none.
uint32_t pms_rline_time(const char* line);
void pms_wp_learn_rline(const char* line, const char* sender);
void pms_wp_learn_message(PmsMessage* msg);
// A "WP" update message's "On ..." lines.
void pms_wp_apply_wp_lines(PmsMessage* msg);
// "On yymmdd CALL/C @ HOME.ROUTE zip ZIP NAME QTH\r" into buffer (160 bytes).
char* pms_wp_format_line(const PmsWpEntry* e, char* buffer, int size);
// Prints the matching entries to os: selector 0/'C' call,
// '@' home, 'N' name, 'Q' QTH, 'Z' zip (patterns), 'H' route containing,
// anything else every entry.
void pms_wp_search(Out* os, int selector, const char* pattern);
void pms_wp_show(Out* os, const char* call);
// Housekeeping: "WP Update" messages to the WpUpdateTo addresses.
void pms_wp_send_updates();
// NCMP white-pages records (20 bytes).
constexpr int PMS_WP_RECORD = 20;
int pms_wp_infocast_build(uint8_t* buffer, int n);
void pms_wp_infocast_apply(const uint8_t* record, int length);
void pms_wp_infocast_trace(Out* os, const uint8_t* record, int length);
