// The mailbox session: a record hung on a node session (its application
// data, with the session's poll and close hooks pointing here). Users reach
// it by the node command PMS or by a connection to service 11 ("PMS") or 50
// ("BBS"); a partner mailbox reaches it the same way and is recognised by
// its SID. Each line goes by the input state to message entry, reverse
// forwarding, the dialogues, or the command table.
#pragma once
#include <cstdint>
#include "base/command.h"

#include "pms/pms_store.h"
#include "pms/pms_users.h"

struct Session;
struct PmsMessage;
struct Mbuf;
struct Out;

// Mode flags. READ_WAITING: the text being read waits for room on the
// user's connection and goes on when there is (no line is read meanwhile).
constexpr uint32_t PMS_MODE_PARTNER = 0x001, PMS_MODE_LIST_PAUSED = 0x010,
                   PMS_MODE_READ_PAUSED = 0x020, PMS_MODE_ANSI_WAS_ON = 0x040,
                   PMS_MODE_NO_BULLETINS = 0x080, PMS_MODE_OLR = 0x100,
                   PMS_MODE_READ_WAITING = 0x200;

// Input states.
enum PmsInputState {
    PMS_IN_COMMAND = 0,
    PMS_IN_SUBJECT = 1,
    PMS_IN_BODY = 2,
    PMS_IN_RVS_ANSWER = 3, // reverse forwarding: proposal sent, waiting for OK or NO
    PMS_IN_RVS_SEND = 4,   // sending the body
    PMS_IN_RVS_WAIT = 5,   // "/EX" sent, waiting for "F>"
    PMS_IN_HDR_EDIT = 6,
    PMS_IN_WP_EDIT = 7,
    PMS_IN_STOPPED = 8,
};

constexpr int PMS_READING_LIST_MAX = 100;

struct PmsSession {
    Session* session;
    PmsUserData user; // the user's record; call is the callsign base
    uint32_t connect_time;
    uint32_t mode;
    int32_t sid_flags;    // the partner's SID features
    int32_t state;        // PmsInputState
    int32_t current;      // number of the message last read, made or edited; 0 when none
    PmsMessage* draft;    // the message being entered (not stored yet; owned)
    int32_t proposed;     // number proposed to a partner in reverse
    // The next body line to send in reverse, kept while the body it was
    // found in stays (pms_body_generation); else found again by the count
    // of lines sent. Null once the whole body went.
    const Mbuf* rvs_next;
    const Mbuf* rvs_body;
    uint32_t rvs_generation;
    int32_t rvs_lines;    // body lines sent
    int32_t rvs_offset;   // characters sent of the line under way (a long one goes in parts)
    int32_t rvs_last;     // the last character sent of that body
    bool holds_queue;     // the partner's queue is marked busy by this session
    char* import_source;  // file named by MB or MP
    int32_t list_bound, list_count, list_max;
    int32_t page_lines;
    // The text of the message being read, held until its end or until the
    // user leaves it; where a reading stopped inside it goes on (the next
    // line) and the routing filter's state there. A long line stops inside
    // itself: reading_offset of its characters have gone. reading_number
    // is the message's number as its header showed it.
    PmsTextHold reading_text;
    const Mbuf* reading_at;
    int32_t reading_filter;
    int32_t reading_offset;
    int32_t reading_number;
    int32_t reading_list[PMS_READING_LIST_MAX];
    int32_t list_pos, list_remaining;
    int32_t show_headers;
    char edit_call[80];
    int32_t read_count, sent_count;
};

// Where the mailbox session prints: its node session.
Out* pms_out(const PmsSession* ps);

// Node command PMS: the mailbox, or with a node name that node's mailbox.
int pms_cmd_pms(CmdCtx& ctx, int argc, char** argv);
// Start functions of services 11 and 50: 0, or negative to refuse.
int pms_service_pms(Session* s);
int pms_service_bbs(Session* s);
// 0; -1 when the mailbox is off; -2 without memory.
int pms_session_new(Session* s);
int pms_session_poll(Session*, void* record);
void pms_session_close(void* record);
// A line in the command state: 0, or -1 to end the mailbox.
int pms_session_input(PmsSession* ps, char* line);
void pms_prompt(PmsSession* ps);
// Sends "NO - reason" to a partner.
void pms_send_no(Out* os, const char* reason);
// 1 when a proposal went to the partner, 0 when nothing is queued.
int pms_rvs_propose(PmsSession* ps);

// The mailbox command table: the handler's result (PMS_CMD_PROMPTED when it
// printed the prompt itself).
int pms_cmd_dispatch(PmsSession* ps, int argc, char** argv);
// The JSON command lines.
int pms_jcmd_line(PmsSession* ps, char* line);
