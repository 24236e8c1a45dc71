// main_tick() -> sess_service() -> sess_poll_all() -> sess_wake_ready(),
//   sess_wake_sweep() -> sess_run() -> the kind's step (a service's poll)
//
// Which sessions the session service visits. Sessions that only wait for
// their users on host TCP connections, or on transports that wake their
// readers (AX.25 links), sleep, so a pass costs the same with one idle user
// or a thousand: the main loop's wait names the connections that have
// input, a link names the stream that got input, room or another state, and
// those sessions wake.
#include "base/mbuf.h"
#include "base/runtime.h"
#include "base/timer.h"
#include "net/net.h"
#include "platform/platform.h"
#include "session/session.h"

uint32_t g_sess_visits;

namespace {
Session* s_head;
Session* s_tail;
Session* s_by_handle[TSOCK_HOST_MAX]; // asleep sessions by the handles they wait on
// Asleep sessions with a stream of a transport that wakes them (AX.25
// links, NET/ROM circuits), by the stream's kind and handle: as many may
// sleep as there are sessions, and a wake looks only at those whose
// streams share its bucket.
constexpr uint32_t STREAM_BUCKET_BITS = 10;
Session::StreamSleep* s_stream_sleepers[1u << STREAM_BUCKET_BITS];
bool s_pending;
uint32_t s_swept_second;

bool host_tcp(const Stream* st) {
    return st->kind == SK_TCP && st->ops && st->handle >= TSOCK_HOST_BASE &&
           st->handle < TSOCK_HOST_BASE + TSOCK_HOST_MAX;
}

bool buffered(const Stream* st) {
    for (const Mbuf* b = st->input; b; b = b->next)
        if (b->count > 0) return true;
    return (st->output && st->output->count > 0) || st->held;
}

bool wakes(const Stream* st) {
    return st->ops && st->ops->wakes;
}

// Nothing to read, nothing held to write, and the connection up. A host
// connection is settled once all it was given has left; a transport that
// wakes its reader when room comes back needs only room.
bool stream_settled(Stream* st) {
    if (buffered(st)) return false;
    if (host_tcp(st)) {
        int word = stream_poll(st);
        return poll_link_state(word) == LS_CONNECTED && (word & SP_IDLE);
    }
    if (!wakes(st)) return false;
    int word = stream_poll(st);
    return poll_link_state(word) == LS_CONNECTED && (word & SP_ROOM) && !(word & SP_INPUT);
}

// A long text waits for room on a connection that says when it has some:
// a host connection's wait watches its socket for room while output is
// held back, a transport that wakes its reader does so when room returns.
bool waits_for_room(Stream* st) {
    if (!host_tcp(st) && !wakes(st)) return false;
    int word = stream_poll(st);
    return poll_link_state(word) == LS_CONNECTED && !(word & SP_ROOM);
}

// Kinds that only wait for a line from the user, or relay between two
// connections; every other kind runs on each pass as before.
bool kind_sleeps(int kind) {
    return kind == KD_CMD || kind == KD_LOG1 || kind == KD_LOG2 || kind == KD_CCT ||
           kind == KD_ECHO || kind == KD_DSCD;
}

// Whether nothing but its connections (or its time) can give the session
// work. Sessions that show other people's traffic, or that the console
// watches, stay awake.
bool can_sleep(Session* s) {
    bool app_sleeps = (s->flags & SF_APP_SLEEPS) && s->poll_hook;
    if (!(kind_sleeps(s->kind) || app_sleeps) || s->replies || s->deferred ||
        (s->flags & (SF_RESOLVING | SF_WATCH)) || s->mon_on || s->login_held || s->held[0] >= 0 ||
        s->held[1] >= 0 || s == g_notify_session || s == g_watched_session)
        return false;
    // A long text still to go: the session runs when there is room for more.
    if (s->feeds ? !waits_for_room(&s->uplink) : !stream_settled(&s->uplink)) return false;
    if (s->kind == KD_CCT) return stream_settled(&s->downlink);
    return !s->downlink.ops;
}

void unlink(Session* s) {
    (s->awake_prev ? s->awake_prev->awake_next : s_head) = s->awake_next;
    (s->awake_next ? s->awake_next->awake_prev : s_tail) = s->awake_prev;
    s->awake_prev = s->awake_next = nullptr;
}

Session::StreamSleep** stream_bucket(int kind, int32_t handle) {
    uint32_t key = static_cast<uint32_t>(handle) ^ static_cast<uint32_t>(kind) << 24;
    return &s_stream_sleepers[(key * 2654435761u) >> (32 - STREAM_BUCKET_BITS)];
}

void stream_sleep_join(Session* s, int i, const Stream* st) {
    Session::StreamSleep* e = &s->stream_sleep[i];
    Session::StreamSleep** head = stream_bucket(st->kind, st->handle);
    e->owner = s;
    e->next = *head;
    e->pprev = head;
    if (*head) (*head)->pprev = &e->next;
    *head = e;
}

void forget_handles(Session* s) {
    for (int32_t& h : s->sleep_handles) {
        if (h >= TSOCK_HOST_BASE && h < TSOCK_HOST_BASE + TSOCK_HOST_MAX &&
            s_by_handle[h - TSOCK_HOST_BASE] == s)
            s_by_handle[h - TSOCK_HOST_BASE] = nullptr;
        h = -1;
    }
    for (Session::StreamSleep& e : s->stream_sleep) {
        if (!e.pprev) continue;
        *e.pprev = e.next;
        if (e.next) e.next->pprev = e.pprev;
        e.next = nullptr;
        e.pprev = nullptr;
    }
}

bool on_stream(const Stream* st, int kind, int handle) {
    return st->ops && st->kind == kind && st->handle == handle;
}

// A wake takes the woken session out of the bucket (both of its places),
// so the walk starts again after each.
void transport_woke(int kind, int handle) {
    Session::StreamSleep** head = stream_bucket(kind, handle);
    for (Session::StreamSleep* e = *head; e;) {
        Session* s = e->owner;
        if (on_stream(&s->uplink, kind, handle) || on_stream(&s->downlink, kind, handle)) {
            sess_wake(s);
            e = *head;
        } else {
            e = e->next;
        }
    }
}
} // namespace

void sess_awake_join(Session* s) {
    if (!s) return;
    s->asleep = 0;
    s->sleep_handles[0] = s->sleep_handles[1] = -1;
    s->awake_next = nullptr;
    s->awake_prev = s_tail;
    (s_tail ? s_tail->awake_next : s_head) = s;
    s_tail = s;
    s_pending = true;
}

void sess_awake_leave(Session* s) {
    if (!s) return;
    if (s->asleep) {
        forget_handles(s);
        s->asleep = 0;
        return;
    }
    if (s->awake_prev || s->awake_next || s_head == s) unlink(s);
}

Session* sess_awake_first() {
    return s_head;
}

void sess_wake(Session* s) {
    if (!s || !s->asleep) return;
    forget_handles(s);
    sess_awake_join(s);
}

bool sess_try_sleep(Session* s) {
    if (!s || s->asleep || !can_sleep(s)) return false;
    unlink(s);
    s->asleep = 1;
    const Stream* streams[2] = {&s->uplink, &s->downlink};
    for (int i = 0; i < 2; i++) {
        s->sleep_handles[i] = host_tcp(streams[i]) ? streams[i]->handle : -1;
        if (s->sleep_handles[i] >= 0) s_by_handle[s->sleep_handles[i] - TSOCK_HOST_BASE] = s;
        if (wakes(streams[i])) stream_sleep_join(s, i, streams[i]);
    }
    return true;
}

void sess_wake_ready() {
    s_pending = false;
    int n = plat_ready_count();
    for (int i = 0; i < n; i++) {
        uint32_t tag = plat_ready_tag(i);
        if (tag < TSOCK_HOST_BASE || tag >= TSOCK_HOST_BASE + TSOCK_HOST_MAX) continue;
        sess_wake(s_by_handle[tag - TSOCK_HOST_BASE]);
    }
}

void sess_wake_sweep() {
    if (g_uptime_seconds == s_swept_second) return;
    s_swept_second = g_uptime_seconds;
    // A sleeping session is asked again: what others did to it (a kill, a
    // message) or the time may have given it work. An application that
    // sleeps between its user's lines is run: its poll looks at its own
    // clocks (a keepalive, a time-out).
    for (Session* s = g_sessions; s; s = list_next(s)) {
        if (!s->asleep) continue;
        if (sess_time_is_up(s) || (s->flags & SF_APP_SLEEPS) || !can_sleep(s)) sess_wake(s);
    }
}

bool sess_work_pending() {
    return s_pending;
}

uint16_t g_sess_pass;

namespace {
// The session whose run is under way in sess_poll_all's walk: its record
// stays while the run may still use it. Any other the run closes may be
// freed at once: the walk takes the next session only after the run.
Session* s_running;
} // namespace

Session* sess_running() {
    return s_running;
}

bool sess_free_closed(Session* s) {
    if (!s || s->kind != KD_DEAD || s == s_running) return false;
    if (g_sess_hooks.recent_login) g_sess_hooks.recent_login(s);
    sess_free(s);
    return true;
}

void sess_poll_all() {
    g_sess_pass++;
    sess_wake_ready();
    sess_wake_sweep();
    bool pending = false;
    Session* next = nullptr;
    for (Session* s = s_head; s; s = next) {
        g_sess_visits++;
        s_running = s;
        if (s->kind != KD_DEAD) sess_run(s);
        s_running = nullptr;
        // Sessions the run woke are visited in this pass; those it freed
        // have left the list.
        next = s->awake_next;
        if (s->kind == KD_DEAD) {
            if (g_sess_hooks.recent_login) g_sess_hooks.recent_login(s);
            sess_free(s);
        } else if (!sess_try_sleep(s)) {
            pending = true;
        }
    }
    // Sessions woken after this walk (by later work of the pass) set it too.
    s_pending = pending;
}

void sess_wake_install() {
    transport_wake_set(transport_woke);
}
