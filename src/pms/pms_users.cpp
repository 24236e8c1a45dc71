#include "pms/pms_users.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mem.h"
#include "base/util.h"
#include "pms/pms_file.h"
#include "pms/pms_store.h"

PmsUser* g_pms_users;
PmsJlistEntry* g_pms_jlist;
PmsJklistEntry* g_pms_jklist;

namespace {
constexpr const char* USERS_FILE = "USERS.DAT";
constexpr const char* JLIST_FILE = "JLIST.DAT";
constexpr const char* JKLIST_FILE = "JKLIST.DAT";

uint32_t number(const char* text) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

template <typename T> T* new_record() {
    return static_cast<T*>(mem_alloc(sizeof(T)));
}
} // namespace

void pms_users_load() {
    if (g_pms_users) return;
    FILE* f = pms_fopen(USERS_FILE, "r");
    if (!f) return;
    char line[256];
    PmsUser* tail = nullptr;
    while (pms_read_line(line, sizeof line, f)) {
        ArgWords<9> w;
        int n = util_parse_args(util_rtrim(line), w);
        if (n < 8) continue;
        PmsUser* u = new_record<PmsUser>();
        if (!u) break;
        util_strncpy(u->data.call, w[0], PMS_CALL_MAX);
        u->data.last_on = number(w[1]);
        u->data.times_on = number(w[2]);
        u->data.page_length = static_cast<int32_t>(number(w[3]));
        u->data.last_listed = static_cast<int32_t>(number(w[4]));
        u->data.msgs_sent = number(w[5]);
        u->data.msgs_read = number(w[6]);
        u->data.flags = number(w[7]);
        u->data.total_time = n >= 9 ? number(w[8]) : 0;
        if (tail) {
            tail->links.next = &u->links;
            u->links.prev = &tail->links;
        } else {
            g_pms_users = u;
        }
        tail = u;
    }
    std::fclose(f);
}

void pms_users_save() {
    if (!g_pms_users) return;
    PmsRewrite w;
    if (pms_rewrite_begin(&w, USERS_FILE) < 0) return;
    for (const PmsUser* u = g_pms_users; u && !w.failed; u = list_next(u)) {
        const PmsUserData& d = u->data;
        pms_rewrite_printf(
            &w, "%s %lu %u %u %u %u %u %u %u\n", d.call, static_cast<unsigned long>(d.last_on),
            d.times_on, static_cast<unsigned>(d.page_length), static_cast<unsigned>(d.last_listed),
            d.msgs_sent, d.msgs_read, d.flags, d.total_time);
    }
    if (w.failed) log_printf(pms_log_system(), LVL_ERROR, "[0] User file write error!");
    pms_rewrite_commit(&w);
}

void pms_users_free() {
    list_free_all(&g_pms_users);
}

PmsUser* pms_user_find(const char* call) {
    pms_users_load();
    for (PmsUser* u = g_pms_users; u; u = list_next(u))
        if (strcasecmp(u->data.call, call) == 0) return u;
    return nullptr;
}

PmsUserData* pms_user_data(const char* call) {
    PmsUser* u = pms_user_find(call);
    return u ? &u->data : nullptr;
}

int pms_user_get(PmsUserData* data) {
    PmsUser* u = pms_user_find(data->call);
    if (!u) return -1;
    *data = u->data;
    return 0;
}

void pms_user_put(const PmsUserData* data) {
    PmsUser* u = pms_user_find(data->call);
    if (!u) {
        u = new_record<PmsUser>();
        if (!u) return;
        list_append(&g_pms_users, u);
    }
    u->data = *data;
}

int pms_user_delete(const char* call) {
    PmsUser* u = pms_user_find(call);
    if (!u) return -10;
    list_remove(&g_pms_users, u);
    mem_free(u);
    if (g_pms_users) {
        pms_users_save();
    } else {
        // Nobody is left: an empty file, not the old one.
        PmsRewrite w;
        if (pms_rewrite_begin(&w, USERS_FILE) == 0) pms_rewrite_commit(&w);
    }
    return 0;
}

void pms_users_renumber(const uint16_t* old_numbers, int count) {
    pms_users_load();
    for (PmsUser* u = g_pms_users; u; u = list_next(u))
        for (int j = 0; j < count; j++)
            if (old_numbers[j] >= u->data.last_listed) {
                u->data.last_listed = j + 1;
                break;
            }
    pms_users_save();
    pms_users_free();
}

// ---- connection histories ----

void pms_jlist_load() {
    char line[256];
    if (FILE* f = pms_fopen(JLIST_FILE, "r")) {
        while (pms_read_line(line, sizeof line, f)) {
            ArgWords<10> w;
            int n = util_parse_args(util_rtrim(line), w);
            if (n < 3) continue;
            PmsJlistEntry* e = new_record<PmsJlistEntry>();
            if (!e) break;
            util_strncpy(e->call, w[0], PMS_CALL_MAX);
            e->last_on = number(w[1]);
            e->last_duration = number(w[2]);
            if (n < 6) {
                e->first_seen = e->last_on;
                e->sessions = 1;
                e->total_time = e->last_duration;
            } else {
                e->first_seen = number(w[3]);
                e->sessions = number(w[4]);
                e->total_time = number(w[5]);
            }
            if (n >= 10) {
                e->msgs_read = number(w[6]);
                e->msgs_sent = number(w[7]);
                e->bytes_sent = number(w[8]);
                e->bytes_received = number(w[9]);
            }
            list_append(&g_pms_jlist, e);
        }
        std::fclose(f);
    }
    if (FILE* f = pms_fopen(JKLIST_FILE, "r")) {
        while (pms_read_line(line, sizeof line, f)) {
            ArgWords<8> w;
            if (util_parse_args(util_rtrim(line), w) < 8) continue;
            PmsJklistEntry* e = new_record<PmsJklistEntry>();
            if (!e) break;
            util_strncpy(e->call, w[0], PMS_CALL_MAX);
            e->start = number(w[1]);
            e->end = number(w[2]);
            e->duration = number(w[3]);
            e->msgs_read = number(w[4]);
            e->msgs_sent = number(w[5]);
            e->bytes_sent = number(w[6]);
            e->bytes_received = number(w[7]);
            list_append(&g_pms_jklist, e);
        }
        std::fclose(f);
    }
}

void pms_jlist_save() {
    PmsRewrite w;
    if (g_pms_jlist && pms_rewrite_begin(&w, JLIST_FILE) == 0) {
        for (const PmsJlistEntry* e = g_pms_jlist; e; e = list_next(e))
            pms_rewrite_printf(&w, "%s %lu %lu %lu %u %u %u %u %u %u\n", e->call,
                               static_cast<unsigned long>(e->last_on),
                               static_cast<unsigned long>(e->last_duration),
                               static_cast<unsigned long>(e->first_seen), e->sessions,
                               e->total_time, e->msgs_read, e->msgs_sent, e->bytes_sent,
                               e->bytes_received);
        pms_rewrite_commit(&w);
    }
    if (g_pms_jklist && pms_rewrite_begin(&w, JKLIST_FILE) == 0) {
        for (const PmsJklistEntry* e = g_pms_jklist; e; e = list_next(e))
            pms_rewrite_printf(
                &w, "%s %lu %lu %lu %u %u %u %u\n", e->call, static_cast<unsigned long>(e->start),
                static_cast<unsigned long>(e->end), static_cast<unsigned long>(e->duration),
                e->msgs_read, e->msgs_sent, e->bytes_sent, e->bytes_received);
        pms_rewrite_commit(&w);
    }
}

void pms_jlist_free() {
    list_free_all(&g_pms_jlist);
    list_free_all(&g_pms_jklist);
}

void pms_jlist_record(const char* call, uint32_t start, uint32_t end, uint32_t bytes_sent,
                      uint32_t bytes_received, uint32_t msgs_read, uint32_t msgs_sent) {
    uint32_t duration = end > start ? end - start : 0;
    if (PmsJklistEntry* k = new_record<PmsJklistEntry>()) {
        util_strncpy(k->call, call, PMS_CALL_MAX);
        k->start = start;
        k->end = end;
        k->duration = duration;
        k->bytes_sent = bytes_sent;
        k->bytes_received = bytes_received;
        k->msgs_read = msgs_read;
        k->msgs_sent = msgs_sent;
        list_push_front(&g_pms_jklist, k);
        list_truncate(&g_pms_jklist, PMS_HISTORY_MAX);
    }
    PmsJlistEntry* j = g_pms_jlist;
    while (j && strcasecmp(j->call, call) != 0)
        j = list_next(j);
    if (j) {
        list_remove(&g_pms_jlist, j);
    } else {
        j = new_record<PmsJlistEntry>();
        if (!j) return;
        util_strncpy(j->call, call, PMS_CALL_MAX);
    }
    j->last_on = end;
    if (!j->first_seen) j->first_seen = end;
    j->last_duration = duration;
    j->total_time += duration;
    j->sessions++;
    j->bytes_sent = bytes_sent;
    j->bytes_received = bytes_received;
    j->msgs_read = msgs_read;
    j->msgs_sent = msgs_sent;
    list_push_front(&g_pms_jlist, j);
    list_truncate(&g_pms_jlist, PMS_HISTORY_MAX);
}
