// Screening and export by the sysop's rule files: REJECT.SYS refuses
// proposals, BADWORDS.SYS and HOLD.SYS hold received messages for the
// sysop (status H, reasons in HELD.DAT), EXPORT.SYS copies new messages
// into files. Messages made inside the node are exported, not screened.
#pragma once
#include <cstdint>

#include "base/list.h"

struct PmsMessage;

struct PmsHeld {
    ListNode links;
    int32_t number;
    char reason[80];
};
extern PmsHeld* g_pms_held;

// 1 to refuse a proposal, 0 to accept (size 0: any).
int pms_reject_check(char type, const char* to, const char* from, const char* at, int size);
void pms_badwords_check(PmsMessage* msg);
// local: entered by a user of this mailbox (source "L"), else received.
void pms_hold_check(PmsMessage* msg, int local);
void pms_msg_hold(PmsMessage* msg, const char* reason);
// After a screened message was stored (or failed to be): the entries made
// for it while it had no number take its number and HELD.DAT is saved at
// once; a message that was not stored, or is no longer held, leaves none.
void pms_held_settle(const PmsMessage* msg, bool stored);
void pms_held_load();
void pms_held_save();
void pms_held_free();
void pms_held_remove(int number);
void pms_held_renumber(int old_number, int new_number);
int pms_held_count();
// After a new message is stored: the FBB list line, then EXPORT.SYS.
void pms_export_rules(PmsMessage* msg);
// 0 written; 1004 mode 'W' and the file exists; 6017 cannot open; 1 body
// unreadable. mode 'O' overwrite, 'W' new file only, else a stdio mode;
// format 'M' message (proposal, subject, text, /EX), else the text; start
// 0 after the R: lines, 1 the last R: line, 2 the first line.
int pms_msg_export(PmsMessage* msg, const char* path, const char* mode, const char* format,
                   int start);
