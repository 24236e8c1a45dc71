#include "pms/pms_fwdq.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/util.h"
#include "platform/platform.h"
#include "pms/pms_file.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"

PmsFwdQueue* g_pms_queues;

namespace {
void free_queue(PmsFwdQueue* q) {
    list_free_all(&q->jobs);
    mem_free(q);
}

PmsFwdJob* queue_append(PmsFwdQueue* q, uint32_t number) {
    PmsFwdJob* j = static_cast<PmsFwdJob*>(mem_alloc(sizeof(PmsFwdJob)));
    if (!j) return nullptr;
    j->number = number;
    if (q->last_job) {
        q->last_job->links.next = &j->links;
        j->links.prev = &q->last_job->links;
    } else {
        list_append(&q->jobs, j);
    }
    q->last_job = j;
    return j;
}

void job_remove(PmsFwdQueue* q, PmsFwdJob* j) {
    if (q->last_job == j) q->last_job = static_cast<PmsFwdJob*>(static_cast<void*>(j->links.prev));
    list_remove(&q->jobs, j);
    mem_free(j);
}

PmsFwdQueue* partner_queue(const char* call) {
    return pms_fwd_queue_find(call, PMS_QUEUE_PARTNER);
}
} // namespace

PmsFwdQueue* pms_fwd_queue_find(const char* call, int type) {
    if (!call) return nullptr;
    for (PmsFwdQueue* q = g_pms_queues; q; q = list_next(q))
        if (q->type == type && strcasecmp(q->call, call) == 0) return q;
    return nullptr;
}

PmsFwdQueue* pms_fwd_queue_new(const char* call, int type) {
    PmsFwdQueue* q = static_cast<PmsFwdQueue*>(mem_alloc(sizeof(PmsFwdQueue)));
    if (!q) return nullptr;
    q->type = type;
    util_strncpy(q->call, call, sizeof q->call - 1);
    util_strupr(q->call);
    list_append(&g_pms_queues, q);
    return q;
}

PmsFwdJob* pms_fwd_job_find(PmsFwdQueue* q, uint32_t number) {
    if (!q) return nullptr;
    // Jobs are appended in number order, so the newest are looked at first.
    for (PmsFwdJob* j = q->last_job; j;
         j = static_cast<PmsFwdJob*>(static_cast<void*>(j->links.prev)))
        if (j->number == number) return j;
    return nullptr;
}

void pms_fwd_enqueue(const PmsMessage* msg, const char* call, int type) {
    if (!msg || !call || !call[0]) return;
    PmsFwdQueue* q = pms_fwd_queue_find(call, type);
    if (q) {
        // The tail tells at once that a message newer than every queued
        // one is not there yet (routing goes in number order).
        bool newer = !q->last_job || q->last_job->number < msg->number;
        if (!newer && pms_fwd_job_find(q, msg->number)) return;
        if (!queue_append(q, msg->number)) return;
    } else {
        q = static_cast<PmsFwdQueue*>(mem_alloc(sizeof(PmsFwdQueue)));
        if (!q) return;
        q->type = type;
        util_strncpy(q->call, call, sizeof q->call - 1);
        util_strupr(q->call);
        if (!queue_append(q, msg->number)) {
            mem_free(q);
            return;
        }
        list_append(&g_pms_queues, q);
    }
    if (msg->received > q->newest) q->newest = msg->received;
}

int pms_fwd_jobs_pending(uint32_t number) {
    int n = 0;
    for (PmsFwdQueue* q = g_pms_queues; q; q = list_next(q))
        for (PmsFwdJob* j = q->jobs; j; j = list_next(j))
            if (j->number == number && j->state != PMS_JOB_DONE) n++;
    return n;
}

void pms_fwd_jobs_cancel_msg(uint32_t number) {
    for (PmsFwdQueue* q = g_pms_queues; q; q = list_next(q))
        for (PmsFwdJob* j = q->jobs; j; j = list_next(j))
            if (j->number == number) j->state = PMS_JOB_DONE;
}

int pms_fwd_queue_cancel(const char* call, int type) {
    PmsFwdQueue* q = pms_fwd_queue_find(call, type);
    if (!q) return -10;
    for (PmsFwdJob* j = q->jobs; j; j = list_next(j))
        j->state = PMS_JOB_DONE;
    return 0;
}

int pms_fwd_job_cancel(const char* call, uint32_t number, int type) {
    PmsFwdJob* j = pms_fwd_job_find(pms_fwd_queue_find(call, type), number);
    if (!j) return -10;
    j->state = PMS_JOB_DONE;
    return 0;
}

void pms_fwd_job_done(PmsFwdQueue* q, uint32_t number) {
    if (PmsFwdJob* j = pms_fwd_job_find(q, number)) j->state = PMS_JOB_DONE;
}

void pms_fwd_job_failed(PmsFwdQueue* q, uint32_t number) {
    PmsFwdJob* j = pms_fwd_job_find(q, number);
    if (!j) return;
    j->fails++;
    if (j->fails <= g_pms_cfg.max_fwd_fails) {
        j->state = PMS_JOB_FAILED;
        return;
    }
    // Given up: the job is finished whatever became of the message meanwhile.
    j->state = PMS_JOB_DONE;
    PmsMessage* msg = pms_msg_find(number);
    if (msg && msg->status == PMS_ST_FWD && pms_fwd_jobs_pending(number) == 0)
        pms_msg_set_status(msg, PMS_ST_FAILED);
}

void pms_fwd_job_requeue(const char* call, uint32_t number) {
    PmsFwdJob* j = pms_fwd_job_find(partner_queue(call), number);
    if (j && j->state == PMS_JOB_SENDING) j->state = PMS_JOB_QUEUED;
}

int pms_fwd_queue_busy(const char* call) {
    PmsFwdQueue* q = partner_queue(call);
    return q ? q->busy : 0;
}

void pms_fwd_queue_lock(const char* call) {
    if (PmsFwdQueue* q = partner_queue(call)) q->busy = 1;
}

void pms_fwd_queue_unlock(const char* call) {
    if (PmsFwdQueue* q = partner_queue(call)) q->busy = 0;
}

int pms_fwd_queue_pending(const char* call, int type) {
    PmsFwdQueue* q = pms_fwd_queue_find(call, type);
    int n = 0;
    if (q)
        for (PmsFwdJob* j = q->jobs; j; j = list_next(j))
            n += j->state != PMS_JOB_DONE;
    return n;
}

void pms_fwd_queues_purge() {
    for (PmsFwdQueue* q = g_pms_queues; q;) {
        PmsFwdQueue* next = list_next(q);
        if (!q->busy) {
            for (PmsFwdJob* j = q->jobs; j;) {
                PmsFwdJob* jn = list_next(j);
                if (j->state == PMS_JOB_DONE)
                    job_remove(q, j);
                else if (j->state == PMS_JOB_FAILED)
                    j->state = PMS_JOB_QUEUED;
                j = jn;
            }
            if (!q->jobs) {
                list_remove(&g_pms_queues, q);
                free_queue(q);
            }
        }
        q = next;
    }
}

void pms_fwd_queues_free() {
    while (PmsFwdQueue* q = static_cast<PmsFwdQueue*>(list_pop(&g_pms_queues)))
        free_queue(q);
}

void pms_fwd_jobs_renumber(uint32_t old_number, uint32_t new_number) {
    for (PmsFwdQueue* q = g_pms_queues; q; q = list_next(q))
        for (PmsFwdJob* j = q->jobs; j; j = list_next(j))
            if (j->number == old_number) j->number = new_number;
}

PmsMessage* pms_fwd_next_job(PmsFwdQueue* q, int log_system, int session) {
    if (!q) return nullptr;
    for (PmsFwdJob* j = q->jobs; j; j = list_next(j)) {
        if (j->state != PMS_JOB_QUEUED) continue;
        PmsMessage* msg = pms_msg_find(j->number);
        if (!msg) {
            log_printf(log_system, LVL_NOTICE, "[%d] Msg %d missing, cant fwd to %s", session,
                       static_cast<int>(j->number), q->call);
            j->state = PMS_JOB_DONE;
            continue;
        }
        // Held mail waits in its queue until the sysop releases it.
        if (msg->status == PMS_ST_HELD) continue;
        if (!pms_msg_load_body(msg)) {
            log_printf(log_system, LVL_NOTICE, "[%d] Can't fwd msg %d to %s", session,
                       static_cast<int>(j->number), q->call);
            pms_fwd_job_failed(q, j->number);
            continue;
        }
        log_printf(log_system, LVL_DEBUG, "[%d] Fwding msg %d, size %d, to %s", session,
                   msg->number, msg->size, q->call);
        j->state = PMS_JOB_SENDING;
        return msg;
    }
    return nullptr;
}

// ---- FWD.SYS ----

void pms_fwd_partner_clear(PmsFwdPartner* p) {
    mbuf_free_chain(&p->script);
    *p = PmsFwdPartner{};
}

int pms_fwd_partner_read(FILE* f, PmsFwdPartner* p) {
    pms_fwd_partner_clear(p);
    char line[256];
    int have = 0; // 0 looking for "@", 1 days, 2 hours, 3 script
    Mbuf* tail = nullptr;
    while (pms_read_conf_line(line, sizeof line, f)) {
        util_rtrim(line);
        if (have == 0) {
            if (line[0] != '@') continue;
            util_strupr(line);
            ArgWords<5> w;
            int n = util_parse_args(line + 1, w);
            if (n >= 1) util_strncpy(p->call, w[0], sizeof p->call - 1);
            if (n >= 2) util_strncpy(p->options, w[1], sizeof p->options - 1);
            have = 1;
            continue;
        }
        if (!line[0]) continue;
        if (have == 1) {
            util_strncpy(p->days, line, sizeof p->days - 1);
            have = 2;
        } else if (have == 2) {
            util_strncpy(p->hours, line, sizeof p->hours - 1);
            have = 3;
        } else if (line[0] == '-') {
            return 0;
        } else {
            pms_body_add(&p->script, line, static_cast<int>(std::strlen(line)), &tail);
        }
    }
    pms_fwd_partner_clear(p);
    return -1;
}

int pms_fwd_partner_find(const char* call, PmsFwdPartner* p) {
    FILE* f = pms_sysfile_open("FWD.SYS");
    if (!f) return -1;
    int rc = -1;
    while (pms_fwd_partner_read(f, p) == 0)
        if (strcasecmp(p->call, call) == 0) {
            rc = 0;
            break;
        }
    std::fclose(f);
    return rc;
}

bool pms_fwd_partner_now(const PmsFwdPartner* p, uint32_t time) {
    struct tm t {};
    plat_localtime(static_cast<time_t>(time), &t);
    return p->days[0] && p->hours[0] && util_num_in_list(p->days, t.tm_wday) &&
           util_num_in_list(p->hours, t.tm_hour);
}

// ---- SIDs and proposals ----

int pms_sid_flags(const char* text) {
    if (!text) return 0;
    int flags = 0;
    static constexpr const char* OLD[] = {"AEA", "KAM", "KPC", "PMS"};
    for (const char* o : OLD)
        if (strncasecmp(text, o, 3) == 0) flags |= PMS_SID_PMS;
    const char* dash = std::strrchr(text, '-');
    const char* p = dash ? dash + 1 : (text[0] ? text + 1 : text);
    for (; *p; p++) {
        switch (std::toupper(static_cast<unsigned char>(*p))) {
        case 'C':
            flags |= PMS_SID_C;
            break;
        case '$':
            flags |= PMS_SID_BID;
            break;
        case 'H':
            flags |= PMS_SID_H;
            break;
        case 'M':
            flags |= PMS_SID_MID;
            break;
        case 'F':
            flags |= PMS_SID_F;
            break;
        case 'R':
            flags |= PMS_SID_R;
            break;
        case 'B':
            flags |= PMS_SID_B;
            break;
        case 'A':
            flags |= PMS_SID_A;
            break;
        default:
            break;
        }
    }
    return flags;
}

bool pms_is_sid(const char* line) {
    size_t n = line ? std::strlen(line) : 0;
    return n >= 3 && line[0] == '[' && line[n - 1] == ']' && std::strchr(line, '-');
}

char* pms_proposal_line(const PmsMessage* msg, int features, char* buffer, int size) {
    int n = 0;
    util_appendf(buffer, size, &n, "S%c %s", msg->type, msg->to);
    if ((features & PMS_SID_H) && msg->at[0]) util_appendf(buffer, size, &n, " @ %s", msg->at);
    util_appendf(buffer, size, &n, " < %s", msg->from);
    bool bulletin = msg->type == PMS_TYPE_B;
    size_t mid_len = std::strlen(msg->mid);
    if (mid_len && mid_len <= PMS_MID_MAX &&
        ((bulletin && (features & PMS_SID_BID)) || (!bulletin && (features & PMS_SID_MID))))
        util_appendf(buffer, size, &n, " $%s", msg->mid);
    return buffer;
}
