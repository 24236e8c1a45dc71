// Message identifiers the mailbox has seen (MIDS.DAT): a list, newest
// first, for the file's order and expiry, and a hash index by MID (case
// ignored) so that the duplicate test of every proposal does not walk it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mem.h"
#include "base/util.h"
#include "pms/pms_file.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"

namespace {
constexpr const char* MIDS_FILE = "MIDS.DAT";

PmsMid** s_buckets;
uint32_t s_bucket_count; // a power of two

// FNV-1a of the MID with ASCII letters folded to upper case.
uint32_t mid_hash(const char* mid) {
    uint32_t h = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(mid); *p; p++) {
        unsigned c = *p >= 'a' && *p <= 'z' ? *p - 32u : *p;
        h = (h ^ c) * 16777619u;
    }
    return h;
}

void index_insert(PmsMid* r) {
    uint32_t b = r->hash & (s_bucket_count - 1);
    r->hash_next = s_buckets[b];
    s_buckets[b] = r;
}

// Keeps the buckets at most one record each on average.
bool index_grow() {
    uint32_t want = s_bucket_count ? s_bucket_count : 1024;
    while (want < static_cast<uint32_t>(g_pms.mid_count + 1))
        want *= 2;
    if (want == s_bucket_count && s_buckets) return true;
    PmsMid** grown = static_cast<PmsMid**>(mem_alloc(sizeof(PmsMid*) * want));
    if (!grown) return s_buckets != nullptr;
    mem_free(s_buckets);
    s_buckets = grown;
    s_bucket_count = want;
    for (PmsMid* r = g_pms.mids; r; r = list_next(r))
        index_insert(r);
    return true;
}

void index_remove(PmsMid* r) {
    if (!s_buckets) return;
    PmsMid** p = &s_buckets[r->hash & (s_bucket_count - 1)];
    while (*p && *p != r)
        p = &(*p)->hash_next;
    if (*p) *p = r->hash_next;
}

uint16_t today() {
    return static_cast<uint16_t>(pms_now() / 86400);
}

// A new record at the front of the list; null without memory.
PmsMid* mid_push(char type, const char* mid, uint16_t day) {
    if (!index_grow()) return nullptr;
    PmsMid* r = static_cast<PmsMid*>(mem_alloc(sizeof(PmsMid)));
    if (!r) return nullptr;
    r->type = type;
    util_strncpy(r->mid, mid, PMS_MID_MAX);
    r->hash = mid_hash(r->mid);
    r->day = day;
    list_push_front(&g_pms.mids, r);
    g_pms.mid_count++;
    index_insert(r);
    return r;
}

void write_record(FILE* f, const PmsMid* r) {
    std::fprintf(f, "%c%-12s %04x\n", r->type ? r->type : 'P', r->mid, r->day);
}
} // namespace

void pms_mid_generate(PmsMessage* msg) {
    const char* call = pms_call_base();
    size_t n = std::strlen(call);
    const char* last3 = n > 3 ? call + n - 3 : call;
    char text[32];
    // (A call shorter than three characters is not padded: a MID is one
    // word.)
    std::snprintf(text, sizeof text, "%07lX%02d%s",
                  static_cast<unsigned long>(pms_now() % 0x10000000u), msg->number % 100, last3);
    util_strncpy(msg->mid, text, PMS_MID_MAX);
}

const PmsMid* pms_mid_find(const char* mid) {
    if (!mid || !mid[0] || !s_buckets) return nullptr;
    uint32_t h = mid_hash(mid);
    for (const PmsMid* r = s_buckets[h & (s_bucket_count - 1)]; r; r = r->hash_next)
        if (r->hash == h && strcasecmp(r->mid, mid) == 0) return r;
    return nullptr;
}

void pms_mid_add(char type, const char* mid) {
    if (!mid || !mid[0]) return;
    PmsMid* r = mid_push(type, mid, today());
    if (!r) return;
    FILE* f = pms_fopen(MIDS_FILE, "a");
    if (!f) {
        log_printf(pms_log_system(), LVL_CRITICAL, "Can't open '%s' for mode '%s'", MIDS_FILE, "a");
        return;
    }
    write_record(f, r);
    std::fclose(f);
}

void pms_mids_save() {
    PmsRewrite w;
    if (pms_rewrite_begin(&w, MIDS_FILE) < 0) return;
    // Oldest first, so that reading the file back (each line to the front)
    // gives the same order.
    PmsMid* last = g_pms.mids;
    while (last && list_next(last))
        last = list_next(last);
    for (PmsMid* r = last; r; r = static_cast<PmsMid*>(static_cast<void*>(r->links.prev)))
        pms_rewrite_printf(&w, "%c%-12s %04x\n", r->type ? r->type : 'P', r->mid, r->day);
    pms_rewrite_commit(&w);
}

void pms_mids_load() {
    FILE* f = pms_fopen(MIDS_FILE, "r");
    if (!f) {
        log_printf(LOG_PMS, LVL_WARNING, "Can't open '%s' for mode '%s'", MIDS_FILE, "r");
        for (const PmsMessage* m = g_pms.messages; m; m = list_next(m))
            if (m->mid[0]) mid_push(m->type, m->mid, static_cast<uint16_t>(m->received / 86400));
        pms_mids_save();
        return;
    }
    log_printf(LOG_PMS, LVL_DEBUG, "Reading %s", MIDS_FILE);
    char line[80];
    int errors = 0;
    while (pms_read_line(line, sizeof line, f)) {
        ArgWords<3> w;
        int n = util_parse_args(util_rtrim(line), w);
        size_t len = n > 0 ? std::strlen(w[0]) : 0;
        if (n != 2 || len < 2 || len > PMS_MID_MAX + 1 || !util_is_hex(w[1])) {
            errors++;
            continue;
        }
        char type = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0][0])));
        mid_push(type, w[0] + 1, static_cast<uint16_t>(std::strtoul(w[1], nullptr, 16)));
    }
    std::fclose(f);
    if (errors) log_printf(LOG_PMS, LVL_WARNING, "%d errors in %s", errors, MIDS_FILE);
}

void pms_mids_expire() {
    int removed = 0;
    int32_t now_day = static_cast<int32_t>(pms_now() / 86400);
    for (PmsMid* r = g_pms.mids; r;) {
        PmsMid* next = list_next(r);
        if (now_day - r->day > g_pms_cfg.max_age_mid) {
            list_remove(&g_pms.mids, r);
            index_remove(r);
            mem_free(r);
            g_pms.mid_count--;
            removed++;
        }
        r = next;
    }
    if (removed) pms_mids_save();
}

void pms_mids_free() {
    list_free_all(&g_pms.mids);
    mem_free(s_buckets);
    s_buckets = nullptr;
    s_bucket_count = 0;
    g_pms.mid_count = 0;
}
