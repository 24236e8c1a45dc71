// Forwarding to partner mailboxes: a forwarding session is a cooperative
// process ("PMSD%x") that takes one forward queue, runs the partner's
// FWD.SYS connect script (connect over AX.25 or NET/ROM, send lines, wait
// for texts), then conducts the forwarding dialogue: SIDs, one "S"
// proposal per message, subject and body on "OK", "F>" to hand the turn
// over, and the partner's own proposals until "*** DONE". Up to MaxFwds
// sessions run at once, each on its own queue.
#pragma once
#include <cstdint>

#include "base/list.h"
#include "session/session.h"

struct PmsFwdQueue;
struct PmsMessage;
struct Mbuf;

enum PmsFwdMode { PMS_FWD_FORWARD = 1, PMS_FWD_POLL = 2, PMS_FWD_BOTH = 3 };

enum PmsFwdStep {
    PMS_STEP_NONE,
    PMS_STEP_POLL_SETUP,
    PMS_STEP_QUEUE,
    PMS_STEP_SCRIPT,
    PMS_STEP_CONNECTING,
    PMS_STEP_CONNECT_TEXT,
    PMS_STEP_WAIT_TEXT,
    PMS_STEP_SID,
    PMS_STEP_PROMPT,
    PMS_STEP_ANSWER,
    PMS_STEP_SENDING,
    PMS_STEP_PROMPT_AFTER,
    PMS_STEP_REVERSE,
    PMS_STEP_SUBJECT,
    PMS_STEP_BODY,
};

struct PmsFwdSession {
    ListNode links;
    uint16_t number;
    char name[16];
    int32_t step; // PmsFwdStep
    PmsFwdQueue* queue;
    int32_t current;      // message proposed or being sent, -1 none
    PmsMessage* incoming; // being received in reverse (owned)
    Mbuf* incoming_tail;
    char subject[61];
    Mbuf* outgoing; // the whole body being sent
    int32_t send_pos;
    int32_t last_sent; // last byte of the body sent
    Stream conn;
    bool connected;
    int32_t timeout;        // seconds a connect may take
    uint32_t last_activity; // connect start, each line received, each byte sent
    int32_t features;       // the partner's SID
    char line[264];
    int32_t line_pos;
    Mbuf* script;
    char filter[10];
    int32_t mode; // PmsFwdMode
};

extern PmsFwdSession* g_pms_fwd_sessions;
// When pms_fwd_start was last called (every call, also a refused one).
extern uint32_t g_pms_last_fwd_run;
// The fixed idle limit of a forwarding connection, seconds.
constexpr uint32_t PMS_FWD_IDLE = 120;

// 0 when a session was started; -1 refused; -2 without memory.
int pms_fwd_start(const char* call, int mode);
// Starts sessions until one is refused.
void pms_fwd_kick();
int pms_fwd_running();
// Stops every forwarding session; the count stopped.
int pms_fwd_stop_all();
void pms_fwd_send(PmsFwdSession* f, const char* text);
// The next received line, or null (waiting, or the queue was given up).
char* pms_fwd_recv(PmsFwdSession* f);
void pms_fwd_end_queue(PmsFwdSession* f);
// One step of a session (the process's tick).
void pms_fwd_tick(void* session);
