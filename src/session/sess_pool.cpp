// The session pool: MAXSESSIONS + 1 records in a free list (the last one
// reserved for the console and remote sysop logins), slots, numbers, and
// freeing an ended session.
#include <cstdio>
#include <cstring>

#include "base/errtext.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/settings.h"
#include "session/login_throttle.h"
#include "session/login_wait.h"
#include "session/session.h"

namespace {
Session* s_free;
int s_pool_size; // records allocated (MAXSESSIONS + 1)
// The live session of each slot; a session takes its slot when it goes live.
Session** s_slots;
uint32_t s_slot_count;
} // namespace

void sess_slot_take(Session* s) {
    if (s && s_slots && s->slot <= s_slot_count) s_slots[s->slot] = s;
}

Session* sess_by_slot(uint32_t slot) {
    if (s_slots) return slot <= s_slot_count ? s_slots[slot] : nullptr;
    // Without a pool (sessions made by hand) the live list is asked.
    for (Session* s = g_sessions; s; s = list_next(s))
        if (s->slot == slot) return s;
    return nullptr;
}

int sess_pool_size() {
    return s_pool_size;
}

int sess_free_count() {
    return list_count(s_free);
}

int sess_pool_init() {
    if (s_pool_size) return 0;
    int n = g_cfg.max_sessions + 1;
    for (int i = 0; i < n; i++) {
        Session* s = mem_new<Session>();
        if (!s) {
            util_set_error("Not enough memory");
            sess_shutdown();
            return -1;
        }
        list_append(&s_free, s);
    }
    s_slot_count = static_cast<uint32_t>(g_cfg.max_sessions > 0 ? g_cfg.max_sessions : 0);
    s_slots = static_cast<Session**>(mem_alloc(sizeof(Session*) * (s_slot_count + 1)));
    if (!s_slots) {
        util_set_error("Not enough memory");
        sess_shutdown();
        return -1;
    }
    for (uint32_t i = 0; i <= s_slot_count; i++)
        s_slots[i] = nullptr;
    s_pool_size = n;
    g_sess_next_number = 1;
    return 0;
}

Session* sess_pool_take(bool reserved_allowed) {
    int free = list_count(s_free);
    if (free == 0 || (free == 1 && !reserved_allowed)) return nullptr;
    return static_cast<Session*>(list_pop(&s_free));
}

void sess_pool_return(Session* s) {
    memset(s, 0, sizeof *s);
    list_append(&s_free, s);
}

uint32_t sess_lowest_slot() {
    uint32_t max = static_cast<uint32_t>(g_cfg.max_sessions);
    for (uint32_t slot = 0; slot < max; slot++) {
        if (s_slots && slot < s_slot_count) {
            if (!s_slots[slot]) return slot;
            continue;
        }
        // Beyond the table (no pool yet, or a larger limit since): asked of
        // the live list.
        bool used = false;
        for (Session* s = g_sessions; s && !used; s = list_next(s))
            used = s->slot == slot;
        if (!used) return slot;
    }
    return max;
}

// The next session number; numbers still held by live sessions are
// skipped when the counter has wrapped. 0 when every number is held.
uint16_t sess_next_free_number() {
    for (int tries = 0; tries < 32767; tries++) {
        uint16_t n = g_sess_next_number;
        if (n < 1 || n > 32767) n = g_sess_next_number = 1;
        bool used = false;
        for (Session* s = g_sessions; s && !used; s = list_next(s))
            used = s->number == n;
        if (!used) return n;
        g_sess_next_number = static_cast<uint16_t>(n >= 32767 ? 1 : n + 1);
    }
    return 0;
}

void sess_advance_number() {
    g_sess_next_number = static_cast<uint16_t>(g_sess_next_number >= 32767 ? 1
                                                                           : g_sess_next_number + 1);
}

void sess_free(Session* s) {
    if (!s) return;
    sess_logf(s, "SK R:%u S:%u", static_cast<unsigned>(s->uplink.bytes_received),
              static_cast<unsigned>(s->uplink.bytes_sent));
    if (g_sess_hooks.conn_log) {
        char text[64];
        snprintf(text, sizeof text, "D: %-4s %s", sess_service_name(s->service), s->uplink.name);
        g_sess_hooks.conn_log(text);
    }
    if (g_sess_hooks.screen_state) g_sess_hooks.screen_state(s, SSCR_FREE);
    sess_service_status(s->service, ACTIVITY_DOWN);
    if (g_sess_hooks.ends) g_sess_hooks.ends(s);
    login_share_ends(s);
    sess_feed_free(s);
    stream_close(&s->uplink);
    stream_close(&s->downlink);
    mbuf_free_chain(&s->replies);
    mem_free(s->file_shell);
    s->file_shell = nullptr;
    if (s->close_hook) s->close_hook(s->app_data);
    sess_app_free(s);
    mem_free(s->deferred);
    s->deferred = nullptr;
    list_remove(&g_sessions, s);
    sess_awake_leave(s);
    if (s_slots && s->slot <= s_slot_count && s_slots[s->slot] == s) s_slots[s->slot] = nullptr;
    sess_port_mask_clear_slot(SESS_MASK_MONITOR, s->slot);
    sess_port_mask_clear_slot(SESS_MASK_WATCH, s->slot);
    if (g_notify_session == s) g_notify_session = nullptr;
    if (g_watched_session == s) {
        g_watched_session = nullptr;
        if (g_sess_echo_hook)
            for (const char* p = "\r*** Session no longer exists ***\r"; *p; p++)
                g_sess_echo_hook(*p);
    }
    sess_pool_return(s);
    if (g_sess_live_count > 0) g_sess_live_count--;
}

void sess_shutdown() {
    login_wait_clear();
    while (Session* s = g_sessions) {
        if (s->kind != KD_DEAD) sess_close(s);
        sess_free(s);
    }
    list_free_all(&s_free);
    mem_free(s_slots);
    s_slots = nullptr;
    s_slot_count = 0;
    s_pool_size = 0;
    sess_port_masks_free();
    g_watched_session = nullptr;
    g_notify_session = nullptr;
    g_sess_live_count = 0;
    g_cfg.max_sessions = 20;
    g_cfg.sess_idle_time = 900;
    g_cfg.sess_limit = 32767;
}

void sess_service() {
    sess_poll_all();
}

void sess_close_all() {
    sess_shutdown();
}
