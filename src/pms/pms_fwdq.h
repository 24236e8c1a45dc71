// Forward queues: per partner (or per node) a queue of jobs, one per
// message awaiting forwarding there. Routing fills them; forwarding
// sessions and partners that take mail in reverse empty them. Queues live
// in memory only: start-up routes every stored message again.
//
// Also the partner file FWD.SYS (per partner: whether and when to forward
// and the connect script) and the feature letters of a partner's SID.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/list.h"

struct Mbuf;
struct PmsMessage;

constexpr int PMS_QUEUE_PARTNER = 0, PMS_QUEUE_NODE = 1;
enum PmsJobState { PMS_JOB_QUEUED = 0, PMS_JOB_SENDING = 1, PMS_JOB_DONE = 2, PMS_JOB_FAILED = 3 };

struct PmsFwdJob {
    ListNode links;
    uint32_t number;
    int32_t fails;
    int32_t state; // PmsJobState
};

struct PmsFwdQueue {
    ListNode links;
    int32_t type; // PMS_QUEUE_*
    char call[10];
    PmsFwdJob* jobs;
    PmsFwdJob* last_job; // routing appends in number order
    uint32_t newest;     // latest received time of the queued messages
    // Set by whoever serves the queue (a forwarding session, or a partner
    // taking mail in reverse) when it takes it, cleared by the same owner.
    int32_t busy;
};

extern PmsFwdQueue* g_pms_queues;

void pms_fwd_enqueue(const PmsMessage* msg, const char* call, int type);
PmsFwdQueue* pms_fwd_queue_find(const char* call, int type);
// A new empty queue (poll runs); null without memory.
PmsFwdQueue* pms_fwd_queue_new(const char* call, int type);
PmsFwdJob* pms_fwd_job_find(PmsFwdQueue* q, uint32_t number);
// Jobs of a message, in every queue, that are not done.
int pms_fwd_jobs_pending(uint32_t number);
void pms_fwd_jobs_cancel_msg(uint32_t number);
int pms_fwd_queue_cancel(const char* call, int type);
int pms_fwd_job_cancel(const char* call, uint32_t number, int type);
void pms_fwd_job_done(PmsFwdQueue* q, uint32_t number);
// The body could not be read or prepared: counted; past MaxFwdFails the
// job is done (the message, still awaiting forwarding, gets status X).
void pms_fwd_job_failed(PmsFwdQueue* q, uint32_t number);
// A job being sent goes back to queued (the exchange ended before it).
void pms_fwd_job_requeue(const char* call, uint32_t number);
int pms_fwd_queue_busy(const char* call);
void pms_fwd_queue_lock(const char* call);
void pms_fwd_queue_unlock(const char* call);
int pms_fwd_queue_pending(const char* call, int type);
// For queues nobody serves: done jobs go, failed ones are queued again,
// empty queues go.
void pms_fwd_queues_purge();
void pms_fwd_queues_free();
// Renumbering: every job of an old number takes the new one.
void pms_fwd_jobs_renumber(uint32_t old_number, uint32_t new_number);
// The message of the next queued job, its body loaded (the caller releases
// it); the job is then being sent. Null when no job is queued.
PmsMessage* pms_fwd_next_job(PmsFwdQueue* q, int log_system, int session);

// One FWD.SYS entry.
struct PmsFwdPartner {
    char call[10]; // a callsign with its SSID, as the queue names it
    char options[12];
    char days[128];
    char hours[128];
    Mbuf* script; // lines (NUL-terminated)
};
// The next complete entry of the file: 0, or -1 at its end (record cleared).
int pms_fwd_partner_read(FILE* f, PmsFwdPartner* p);
void pms_fwd_partner_clear(PmsFwdPartner* p);
// The first entry of a partner: 0, or -1.
int pms_fwd_partner_find(const char* call, PmsFwdPartner* p);
// Whether an entry's days and hours lines hold the local weekday and hour
// of a time.
bool pms_fwd_partner_now(const PmsFwdPartner* p, uint32_t time);

// SID feature bits of the text after '['.
constexpr int PMS_SID_PMS = 0x001, PMS_SID_C = 0x002, PMS_SID_BID = 0x004, PMS_SID_H = 0x008,
              PMS_SID_MID = 0x010, PMS_SID_F = 0x020, PMS_SID_R = 0x040, PMS_SID_B = 0x080,
              PMS_SID_A = 0x100;
int pms_sid_flags(const char* text);
// A line that is a SID: begins with '[', ends with ']' and holds a '-'.
bool pms_is_sid(const char* line);
// The proposal line for a message with a partner's features ("SP to @ at
// < from $MID"); the MID only when the partner takes MIDs (or BIDs) and
// only when it is at most 12 characters.
char* pms_proposal_line(const PmsMessage* msg, int features, char* buffer, int size);
