// The SMS forwarding client: the process "SMSD", started while jobs wait,
// takes the destination queues in turn, opens a NET/ROM circuit to each
// destination's SMS service, authenticates, sends the jobs one by one and
// acts on each answer; what is not answered "+" or "-" waits for a later run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mem.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/util.h"
#include "chat/chat.h"
#include "chat/chat_internal.h"
#include "chat/sms.h"
#include "netrom/nr.h"
#include "session/session.h"

namespace {
constexpr const char* PROCESS_NAME = "SMSD";
constexpr int SMS_SERVICE = 18;
constexpr uint32_t QUIET_LIMIT = 120;
constexpr int TEMPORARY_LIMIT = 5;
constexpr int FAILURE_REPORT = 9;

struct SmsClient {
    char name[20];
    int step; // 0 none, 1 waiting for the circuit, 2 the dialogue
    SmsNodeQueue* destination;
    SmsOutMessage* job;
    Stream stream;
    bool open;
    uint32_t since;
    char line[264];
    int32_t line_pos;
    int authenticated;
};

void clog(const char* format, const char* a = "", const char* b = "") {
    char text[300];
    std::snprintf(text, sizeof text, format, a, b);
    for (char* p = text; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20) *p = '.';
    log_printf(LOG_SMSD, LVL_DEBUG, "%s", text);
}

void close_circuit(SmsClient* c) {
    if (!c->open) return;
    stream_disconnect(&c->stream);
    stream_close(&c->stream);
    c->open = false;
    clog("Connection closed");
}

bool connect(SmsClient* c) {
    const char* dest = c->destination->node;
    char port[8];
    std::snprintf(port, sizeof port, "%u", SMS_SERVICE);
    clog("Attempting L4 conn to %s:%s", dest, port);
    NetromNode* n = node_find_name(dest);
    if (!n) {
        clog("Node %s unknown", dest);
        return false;
    }
    SockAddr remote{}, local{};
    sock_addr_set_netrom(&remote, n->call, n->call, SMS_SERVICE);
    sock_addr_set_netrom(&local, g_nodecall_addr, g_nodecall_addr, 0);
    const StreamOps* ops = g_stream_ops[SK_L4];
    int h = ops && ops->open ? ops->open(nullptr, SMS_SERVICE, &remote, &local, 0) : -1;
    if (h < 0) {
        clog("Can't open L4 to Node %s", dest);
        return false;
    }
    char text[64];
    c->stream = Stream{};
    stream_open(&c->stream, SK_L4, h, sock_addr_text(&remote, text), 0);
    c->open = true;
    c->line_pos = 0;
    c->authenticated = 0;
    clog("Connection to %s initiated", dest);
    c->since = chat_now();
    return true;
}

// The next destination that can be reached; false when none is left.
bool next_destination(SmsClient* c, SmsNodeQueue* from) {
    for (SmsNodeQueue* q = from; q; q = list_next(q)) {
        c->destination = q;
        if (connect(c)) {
            c->step = 1;
            c->job = q->jobs;
            return true;
        }
    }
    c->destination = nullptr;
    c->step = 0;
    return false;
}

void send_job(SmsClient* c) {
    char line[256];
    std::snprintf(line, sizeof line, "%c %s %s %lu %s", static_cast<char>(c->job->kind),
                  c->destination->node, g_nodecall, static_cast<unsigned long>(c->job->stamp),
                  c->job->text);
    stream_puts(line, &c->stream);
    stream_putc('\r', &c->stream);
    stream_flush(&c->stream);
    clog("Sent job %s", line);
    c->since = chat_now();
    c->step = 2;
}

// The sender of a message that failed finds a notice in the thread.
void failure_notice(SmsClient* c, const char* answer) {
    clog("Informing sender of failure");
    SmsRecord r{};
    r.stamp = chat_now();
    r.flags = SMS_RECEIVED | SMS_NO_RECEIPT;
    char when[40];
    util_strncpy(when, util_fmt_date_time(static_cast<time_t>(c->job->stamp)), sizeof when - 1);
    char text[400];
    std::snprintf(text, sizeof text, "From SMS-Daemon: Msg dated %s undelivered!\r  %s says '%s'",
                  when, c->destination->node, answer + 1);
    util_strncpy(r.text, text, SMS_TEXT_MAX);
    char path[48];
    if (sms_thread_path(c->destination->node, path, sizeof path)) sms_record_append(&r, path);
}

// Drops the destination's queue when it is empty; the next one to serve.
SmsNodeQueue* finish_destination(SmsClient* c) {
    SmsNodeQueue* q = c->destination;
    SmsNodeQueue* next = list_next(q);
    clog("End of jobs for %s", q->node);
    close_circuit(c);
    if (!q->jobs) {
        clog("Removing empty job list");
        list_remove(&g_sms.queues, q);
        mem_free(q);
    }
    return next;
}

// false: the process is to stop.
bool answer(SmsClient* c, const char* line) {
    SmsOutMessage* job = c->job;
    SmsOutMessage* following = job ? list_next(job) : nullptr;
    if (!job) return false;
    char kind = line[0];
    if (kind == '+') {
        clog("Marking msg as done");
        sms_mark_delivered(c->destination->node, job->stamp, job->kind == 'R');
    } else if (kind == '~' && ++job->attempts > TEMPORARY_LIMIT) {
        clog("Attempts limit exceeded");
        kind = '-';
    }
    if ((kind == '~' || kind == '-') && job->kind == 'S') failure_notice(c, line);
    if (kind != '~') {
        clog("Removing job");
        list_remove(&c->destination->jobs, job);
        mem_free(job);
    }
    if (!following) return next_destination(c, finish_destination(c));
    c->job = following;
    send_job(c);
    return true;
}

// A filler character of the token: the text's character there, or '0'.
char char_at(const char* text, size_t i) {
    return std::strlen(text) > i ? text[i] : '0';
}

bool dialogue(SmsClient* c) {
    int n = stream_gets(&c->stream, c->line, &c->line_pos);
    if (n < 0) {
        int state = poll_link_state(stream_poll(&c->stream));
        if (state == LS_CONNECTED && chat_now() - c->since <= QUIET_LIMIT) return true;
        close_circuit(c);
        return next_destination(c, list_next(c->destination));
    }
    const char* line = c->line;
    if (line[0] == '+' || line[0] == '~' || line[0] == '-') return answer(c, line);
    clog("Rcvd: %s", line);
    if (c->authenticated || !std::strstr(line, "SMS")) return true;
    const char* bracket = std::strchr(line, '[');
    if (!bracket) return true;
    uint32_t challenge = static_cast<uint32_t>(std::strtoul(bracket + 1, nullptr, 10));
    char response[31];
    sms_auth_response(g_nodecall, c->destination->node, challenge, response);
    const char* dest = c->destination->node;
    char token[48];
    std::snprintf(token, sizeof token, "A 0%c%c%c%c%s", char_at(g_nodecall, 2), char_at(bracket, 2),
                  'F', char_at(dest, 1), response);
    stream_puts(token, &c->stream);
    stream_putc('\r', &c->stream);
    stream_flush(&c->stream);
    c->authenticated = 1;
    clog("Sent: %s", token);
    if (c->job) send_job(c);
    return true;
}

bool wait_circuit(SmsClient* c) {
    int state = poll_link_state(stream_poll(&c->stream));
    if (state == LS_CONNECTED) {
        c->destination->failures = 0;
        clog("Connected to %s", c->destination->node);
        c->step = 2;
        return true;
    }
    if (state == LS_CONNECTING && chat_now() - c->since <= QUIET_LIMIT) return true;
    close_circuit(c);
    clog("Failure with %s", c->destination->node);
    if (++c->destination->failures > FAILURE_REPORT) {
        char count[12];
        std::snprintf(count, sizeof count, "%d", c->destination->failures);
        clog("%s consecutive failures with %s", count, c->destination->node);
    }
    return next_destination(c, list_next(c->destination));
}

void tick(void* user) {
    SmsClient* c = static_cast<SmsClient*>(user);
    bool go_on = false;
    switch (c->step) {
    case 1:
        go_on = wait_circuit(c);
        break;
    case 2:
        go_on = dialogue(c);
        break;
    default:
        break;
    }
    // The record goes with the process: nothing of it is touched after.
    if (!go_on) proc_kill(PROCESS_NAME);
}

void stop(void* user) {
    SmsClient* c = static_cast<SmsClient*>(user);
    close_circuit(c);
    g_sms.running = false;
    mem_free(c);
    clog("Finished");
}
} // namespace

int sms_client_start() {
    if (!g_sms.queues || g_sms.running) return -1;
    SmsClient* c = mem_new<SmsClient>();
    if (!c) return -2;
    std::snprintf(c->name, sizeof c->name, "%s", PROCESS_NAME);
    if (proc_register(c->name, tick, c, stop) < 0) {
        mem_free(c);
        return -1;
    }
    g_sms.running = true;
    if (!next_destination(c, g_sms.queues)) proc_kill(PROCESS_NAME);
    return 0;
}
