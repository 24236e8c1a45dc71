// The message store: every mailbox message as one header record in memory,
// kept in one list in number order, and one text file per message in the
// PMS directory ("PMS/00012"). There is no index file: start-up rebuilds
// the store from the message files, and the forward queues by routing each
// message again.
//
// Message file: line 1 is the header "number TS from received to[@at]
// [MID] [&:origin]" (T type, S status), line 2 the subject, the rest the
// body (LF line ends), whose first line is this mailbox's R: line.
//
// Bodies are loaded on demand: pms_msg_load_body and pms_msg_release_body
// come in pairs; the load count keeps a body while anyone uses it, and
// when the last mailbox activity ends every body no reader holds is
// dropped. A reader that writes a long text a part at a time holds it
// (PmsTextHold): an edit or a kill of the message meanwhile does not take
// its lines away.
//
// Numbers: one allocator hands out highest + 1, skipping numbers in use and
// files that exist (a new file is created exclusively), and wraps to 1 past
// 65535; when no number is free a message is refused, never written over
// another.
#pragma once
#include <cstdint>

#include "base/list.h"

struct Mbuf;
struct JsonNode;

constexpr int PMS_CALL_MAX = 6;
constexpr int PMS_AT_MAX = 63;
constexpr int PMS_SUBJECT_MAX = 60;
constexpr int PMS_MID_MAX = 12;
constexpr int PMS_NUMBER_MAX = 65535;

// Status letters.
constexpr char PMS_ST_NEW = 'N', PMS_ST_READ = 'R', PMS_ST_FWD = '$', PMS_ST_DONE = 'F',
               PMS_ST_HELD = 'H', PMS_ST_DUP = 'D', PMS_ST_FAILED = 'X';
// Types: personal, bulletin, e-mail (a personal message handed to the
// e-mail gateway).
constexpr char PMS_TYPE_P = 'P', PMS_TYPE_B = 'B', PMS_TYPE_E = 'E';

struct PmsMessage {
    ListNode links;
    uint16_t number;
    char type;
    char status;
    uint32_t received; // seconds since 1970: when it was stored here
    char to[PMS_CALL_MAX + 1];
    char from[PMS_CALL_MAX + 1];
    char at[PMS_AT_MAX + 1];
    char subject[PMS_SUBJECT_MAX + 1];
    char mid[PMS_MID_MAX + 1];
    char origin[PMS_CALL_MAX + 1]; // the partner or user it came from; empty when made here
    Mbuf* body;                    // lines (each NUL-terminated, LF included), while loaded
    int32_t size;                  // bytes of the stored body
    int32_t load_count;
};

// One MID the mailbox has seen (MIDS.DAT).
struct PmsMid {
    ListNode links;
    char type;
    char mid[PMS_MID_MAX + 1];
    uint16_t day;  // seconds since 1970 / 86400
    uint32_t hash; // of the MID, case folded
    PmsMid* hash_next;
};

// The store's module state.
struct PmsStore {
    PmsMessage* messages; // ascending number order
    int32_t count;
    int32_t highest;      // the last number given out (or the largest read back)
    int32_t sysop_unread; // status N messages for the sysop
    int32_t activity;     // forwarding sessions and mailbox user sessions running
    int32_t log_system;   // LOG_PMS or LOG_PMSD: whose activity runs
    PmsMid* mids;         // newest first
    int32_t mid_count;
};
extern PmsStore g_pms;

// The log system of the activity that runs (PMS or PMSD).
int pms_log_system();
// The store's clock: the node's time in seconds.
uint32_t pms_now();

// ---- files ----
char* pms_msg_path(unsigned number, char* buffer, int size);
// Appends "date text" to PMS/PmsErrMsg (the sysop gets it as a message).
void pms_errlog_append(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- records ----
// A new zeroed record (null without memory).
PmsMessage* pms_msg_new();
PmsMessage* pms_msg_find(unsigned number);
// The stored message with the lowest number above `number`, or null.
PmsMessage* pms_msg_after(unsigned number);
// Frees the body lines and the record (null ignored); not for listed records.
void pms_msg_free(PmsMessage* msg);
// Publishes "killed", then frees; the caller has already unlinked it.
void pms_msg_discard(PmsMessage* msg);
// Unlinks a listed record from the list and the number index.
void pms_msg_unlink(PmsMessage* msg);
// Gives a listed record another number (renumbering: the new number is
// free and keeps the list's order).
void pms_msg_set_number(PmsMessage* msg, unsigned number);
// The store as start-up left it: every record and MID freed, counters 0.
void pms_store_reset();

// ---- bodies ----
// 1 when the body is loaded (now or already), 0 when the file cannot be read.
int pms_msg_load_body(PmsMessage* msg);
void pms_msg_release_body(PmsMessage* msg);
// Appends one line (text of length bytes, the LF included when it has one)
// to a body; false without memory. A caller adding many lines keeps *tail
// (null at first) so that each line is linked at once.
bool pms_body_add(Mbuf** body, const char* text, int length, Mbuf** tail = nullptr);
// Frees a body's lines, or leaves them to the readers that hold them
// (PmsTextHold); *body is null either way.
void pms_body_free(Mbuf** body);
// Counts the bodies let go of: a place kept in a loaded body between parts
// of a long text (a line's address) holds while the count has not moved
// and the message still has that body.
uint32_t pms_body_generation();
// A reader that writes a message's text a part at a time (a POP3 client's
// RETR or TOP, the mailbox's R) holds the text from its first line to its
// last. When the message lets go of that text meanwhile (an edit replaces
// it, the message is killed), its lines stay for their holders, and the
// last of them frees them: a reader never gets part of one text and part
// of another, nor a line cut where the text went. Readers of one text
// share its lines; an edit under readers keeps the old lines once more
// until they are done. The hold lives in the reader's own record and is
// listed while held: such a record must not be copied or moved.
struct PmsTextHold {
    ListNode links;
    Mbuf* body;      // the lines held; null when none
    PmsMessage* msg; // whose body they still are; null once it let go of them
    PmsMessage* of;  // the message they were read from; null once it is gone
    bool held;       // listed (also for a text of no lines)
};
// Loads the message's body and holds it (a hold taken before is ended
// first): true, or false with nothing held when the text cannot be read.
bool pms_text_hold(PmsTextHold* hold, PmsMessage* msg);
// Ends a hold (nothing held: nothing happens).
void pms_text_release(PmsTextHold* hold);
// The first line that is not an R: line ("R:" and at least two characters).
const Mbuf* pms_body_skip_rlines(const Mbuf* first);
bool pms_line_is_rline(const Mbuf* line);
// Sum of the line lengths.
int32_t pms_body_size(const Mbuf* body);

// ---- header and file ----
// Header line of a record into buffer (without the LF).
char* pms_header_line(const PmsMessage* msg, char* buffer, int size);
// Parses a header line (see above) into a zeroed record: 0, or -1 when the
// line has fewer than five words.
int pms_header_parse(const char* line, PmsMessage* msg);
// Cuts the header's address, MID and origin fields at their first blank or
// control character: the header line is split at blanks.
void pms_header_fields_cut(PmsMessage* msg);
// Rewrites the file's header line from the record (status, type and
// address changes), through a temporary file: 0, or -1.
int pms_msg_write_header(PmsMessage* msg);
// Writes the whole file anew from the record and its loaded body: 0, or -1.
int pms_msg_rewrite(PmsMessage* msg);

// ---- storing ----
// Received = 1 for a message with its own headers (a partner's), 0 for one
// made here (it gets mail-style header lines). Takes a number, creates the
// file, adds the R: line and lists the record: 0 when stored; -1 when no
// number is free or the file cannot be written (nothing is listed, no file
// is left behind: the caller still owns the record and must free it).
int pms_msg_save(PmsMessage* msg, int received, int log_system, int session);
// Start-up: reads every message file (names of digits only).
void pms_store_scan();
// Reads one message file into the store (start-up); 0, or -1 when skipped.
int pms_msg_load_header(const char* path, unsigned file_number);
// One activity fewer; at 0 every loaded body is dropped.
void pms_activity_end();

// ---- status ----
void pms_msg_mark_read(PmsMessage* msg);
void pms_msg_mark_unread(PmsMessage* msg);
// Sets a status and rewrites the header, keeping the sysop-unread count.
void pms_msg_set_status(PmsMessage* msg, char status);
// A partner took the message: once no other partner's job is pending for
// it, status F (or, with kilonfwd, the message goes).
void pms_msg_forwarded(unsigned number);
// 1 for a personal message for the sysop of this mailbox.
int pms_msg_for_sysop(const PmsMessage* msg);
// Status N messages to the callsign (and to SYSOP for the sysop's call).
int pms_count_unread(const char* call);
// The sysop's unread messages.
int pms_sysop_new_count();

// ---- MIDs ----
// "%07lX%02d%3s": time, number modulo 100, the mailbox call's last three.
void pms_mid_generate(PmsMessage* msg);
const PmsMid* pms_mid_find(const char* mid);
// Records a MID (memory and a line appended to MIDS.DAT).
void pms_mid_add(char type, const char* mid);
void pms_mids_save();
void pms_mids_load();
void pms_mids_expire();
void pms_mids_free();

// ---- making messages ----
void pms_msg_fill(PmsMessage* msg, const char* type, const char* to, const char* at,
                  const char* from, const char* mid, const char* origin);
// A message made inside the node (type, to, at or null, from, subject,
// text lines): stored, exported and routed; 0, or -1 (no memory, or it
// could not be stored).
int pms_create_message(char type, const char* to, const char* at, const char* from,
                       const char* subject, const Mbuf* text, int session);
// A personal message from another subsystem, one text: 0, or -1.
int pms_post_personal(const char* from, const char* to, const char* subject, const char* text,
                      int session);
// Removes a message: file, list, held entries, forward jobs, counts; the
// "killed" event.
void pms_msg_kill(PmsMessage* msg);

// ---- events and JSON ----
// Actions "newmsg", "read", "fwded", "killed" on MQTT (while configured).
void pms_event(const PmsMessage* msg, const char* action);
int pms_msg_json(JsonNode* object, const PmsMessage* msg, const char* action, int with_links);
// With "text": the body from the first line after the R: lines (start 0),
// the last R: line (1) or the first line (2). 0, or -2 when unreadable.
int pms_msg_json_text(JsonNode* object, PmsMessage* msg, int start, int with_links);
// The mail headers a message's text may begin with, by pms_header_index.
constexpr int PMS_HDR_TO = 0, PMS_HDR_FROM = 1, PMS_HDR_DATE = 2, PMS_HDR_SUBJECT = 3,
              PMS_HDR_COUNT = 4;
// PMS_HDR_TO "To: ", PMS_HDR_FROM "From: ", PMS_HDR_DATE "Date: ",
// PMS_HDR_SUBJECT "Subject: ", -1 other.
int pms_header_index(const char* line);
