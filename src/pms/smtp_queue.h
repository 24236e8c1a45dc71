// Mail leaving the node: the outgoing queue of jobs under MAIL/MQUEUE and
// the delivery clients ("SMTP%d" processes) that hand them to the next mail
// server. A job named N is three files: N.txt (the mail text as sent after
// DATA), N.wrk (the envelope: "created size", host, sender, one recipient a
// line) and N.err (the last delivery problem).
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/list.h"

struct Mbuf;

// Longest job name: the sequence runs to 100000000.
constexpr int SMTP_JOB_NAME_MAX = 9;
// Longest host, sender and recipient of a job (the envelope keeps no more).
constexpr int SMTP_JOB_ADDR_MAX = 64;
// Recipients of one job at most.
constexpr int SMTP_JOB_RCPT_MAX = 100;

struct SmtpJob {
    ListNode links;
    char name[SMTP_JOB_NAME_MAX + 1];
    uint8_t in_progress; // a client holds it
    uint32_t size;       // bytes of N.txt
    uint32_t created;    // seconds since 1970
    char host[SMTP_JOB_ADDR_MAX + 1];
    char sender[SMTP_JOB_ADDR_MAX + 1]; // empty: the null sender (a bounce)
    Mbuf* recipients;                   // NUL-terminated texts
};

// MAIL/SMTP.CFG; MaxUsers of the server is g_smtp_max_users.
struct SmtpSettings {
    uint32_t ampr_gateway; // relay for amateur-network hosts that do not resolve; 0 none
    uint32_t inet_gateway; // relay for other hosts; 0 none
    int32_t max_clients;
    int32_t retry_secs;
    int32_t resolve_secs;
    int32_t timeout_secs;
    int32_t msg_ttl_days; // shown and saved only
};
extern SmtpSettings g_smtp_cfg;

extern SmtpJob* g_smtp_jobs;

// ---- the delivery client's reply reader ----
// Longest reply line kept (a server's longer lines are cut).
constexpr int SMTP_REPLY_MAX = 519;
struct SmtpReplyLine {
    char text[SMTP_REPLY_MAX + 1];
    int len;
};
// Takes one byte from the server: true when it ends a line that is not
// empty, which is then in text without its line end and trailing blanks.
// CR and NUL bytes are dropped.
bool smtp_reply_take(SmtpReplyLine* r, int ch);
// What a whole line says: the class of a final reply (2 to 5: three digits
// then the end or a blank), SMTP_REPLY_CLOSING for a 421 (the server
// closes), else SMTP_REPLY_MORE (a continuation line or no reply at all).
constexpr int SMTP_REPLY_MORE = 0, SMTP_REPLY_CLOSING = -1;
int smtp_reply_kind(const char* line);

// Queues the text of an open file (read from its start) for delivery to
// host: 1, or 0 when it cannot be (no sequence number, a file that cannot
// be made, an address that is too long or holds blanks, control
// characters or angle brackets, no recipient).
int smtp_queue_message(FILE* text, const char* host, const char* sender,
                       const char* const* recipients, int count);
// Writes a job's N.wrk (through a temporary file): 1, or 0.
int smtp_job_write(const SmtpJob* job);
// Removes N.wrk, N.txt and N.err; smtp_job_delete also unlinks and frees.
void smtp_job_unlink_files(const char* name);
void smtp_job_delete(SmtpJob* job);
SmtpJob* smtp_job_find(const char* name);
void smtp_job_release(const char* name);
// Replaces N.err with the date and the reason.
void smtp_job_error(const char* name, const char* reason);
// The path of a job file: "MAIL/MQUEUE/N.ext".
char* smtp_job_path(char* out, int size, const char* name, const char* ext);
// The queue as MAIL/MQUEUE holds it (start-up): the number of jobs.
int smtp_queue_load();
void smtp_queue_free();

// Queue runs: every RetrySecs from the once-a-second housekeeping, or now.
void smtp_tick();
// Starts clients for the jobs waiting, up to MaxClients: how many started.
int smtp_kick();
// 0 started, -1 nothing to do or failure, -2 no memory.
int smtp_client_start();
// Running delivery clients; each stops its process.
int smtp_clients_running();
void smtp_clients_stop();

// One running client, for the status page.
struct SmtpClientView {
    int number;
    const char* process;
    uint32_t started;
    const char* connection;
    const char* job;
};
// Calls f for each running client.
void smtp_clients_each(void (*f)(const SmtpClientView* view, void* user), void* user);

// The e-mail gateway outward: a mailbox message's body as a mail to
// to@host from from@HOSTNAME. A "T:To: " line of the body names another
// recipient, a "T:From: " line (honoured for the sysop only) another
// sender; both lines are taken out of the text. 1 when queued.
int smtp_gateway_send(const char* to, const char* host, const char* from, const char* subject,
                      const Mbuf* body);
// 1 when an address can go into an envelope: at most 64 characters, no
// blank, control character or angle bracket.
int smtp_address_ok(const char* address);
