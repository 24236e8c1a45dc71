#include "link/axroute.h"

#include <cstring>

#include "base/mem.h"
#include "base/settings.h"
#include "base/timer.h"
#include "platform/platform.h"

AxRoute* g_axroutes;

static AxRoute* s_pool;      // the one allocation holding every record
static AxRoute* s_free;      // unused records
static int s_pool_size;

static uint32_t now_secs() { return static_cast<uint32_t>(plat_time_now()); }

int axr_init() {
    axr_free_all();
    int n = 2 * (g_cfg.max_links > 0 ? g_cfg.max_links : 30);
    s_pool = static_cast<AxRoute*>(mem_alloc(sizeof(AxRoute) * static_cast<size_t>(n)));
    if (!s_pool) return -1;
    s_pool_size = n;
    for (int i = 0; i < n; i++) list_append(&s_free, &s_pool[i]);
    return 0;
}

void axr_free_all() {
    g_axroutes = nullptr;
    s_free = nullptr;
    mem_free_ptr(s_pool);
    s_pool_size = 0;
}

AxRoute* axr_find(const uint8_t* call, int port) {
    for (AxRoute* r = g_axroutes; r; r = list_next(r))
        if (r->port == port && ax25_addr_compare(r->call, call) == AX25_ADDR_SAME) return r;
    return nullptr;
}

AxRoute* axr_get(const uint8_t* call, int port) {
    AxRoute* r = axr_find(call, port);
    return r ? r : axr_new(call, port);
}

// The unused record heard longest ago (and before now), for reuse.
static AxRoute* oldest_unused() {
    uint32_t now = now_secs();
    AxRoute* best = nullptr;
    for (AxRoute* r = g_axroutes; r; r = list_next(r)) {
        if (r->users || r->last_heard >= now) continue;
        if (!best || r->last_heard < best->last_heard) best = r;
    }
    return best;
}

AxRoute* axr_new(const uint8_t* call, int port) {
    AxRoute* r = static_cast<AxRoute*>(list_pop(&s_free));
    if (!r) {
        r = oldest_unused();
        if (!r) return nullptr;
        list_remove(&g_axroutes, r);
    }
    std::memset(r, 0, sizeof *r);
    r->port = static_cast<uint16_t>(port);
    ax25_addr_key(call, r->call);
    list_append(&g_axroutes, r);
    return r;
}

void axr_release(AxRoute* r) {
    if (!r) return;
    list_remove(&g_axroutes, r);
    std::memset(r, 0, sizeof *r);
    list_push_front(&s_free, r);
}

void axr_unref(AxRoute* r) {
    if (!r) return;
    if (r->users) r->users--;
    if (!r->users && !r->last_heard) axr_release(r);
    axr_expire();
}

void axr_expire() {
    uint32_t now = now_secs();
    AxRoute* r = g_axroutes;
    while (r) {
        AxRoute* next = list_next(r);
        if (!r->users && now - r->last_heard > AXR_KEEP_SECS) axr_release(r);
        r = next;
    }
}

uint32_t axr_connected_secs(const AxRoute* r) {
    uint32_t secs = r->connected_secs;
    if (r->flags & AXR_LINKED) secs += now_secs() - r->linked_since;
    return secs;
}

void axr_count_sent(AxRoute* r, int len) {
    if (!r) return;
    r->sent++;
    r->bytes_sent += static_cast<uint32_t>(len);
    r->total_sent += static_cast<uint32_t>(len);
    r->win_bytes += static_cast<uint32_t>(len);
    int ratio = r->retry_ratio - (r->retry_ratio + 99) / 100;
    r->retry_ratio = static_cast<uint16_t>(ratio < 0 ? 0 : ratio);
    if (r->sent > 100 && r->retry_ratio < r->retry_low) {
        r->retry_low = r->retry_ratio;
        r->retry_low_time = now_secs();
    }
}

void axr_count_resent(AxRoute* r, int len) {
    if (!r) return;
    r->resent++;
    r->bytes_resent += static_cast<uint32_t>(len);
    r->win_resent += static_cast<uint32_t>(len);
    uint32_t ratio = r->retry_ratio + 100u;
    r->retry_ratio = static_cast<uint16_t>(ratio > 0xFFFF ? 0xFFFF : ratio);
    if (r->retry_ratio > r->retry_peak) {
        r->retry_peak = r->retry_ratio;
        r->retry_peak_time = now_secs();
    }
    if (r->sent <= 100) {
        r->retry_low = r->retry_ratio;
        r->retry_low_time = now_secs();
    }
}

void axr_count_rcvd(AxRoute* r, int len) {
    if (!r) return;
    r->rcvd++;
    r->bytes_rcvd += static_cast<uint32_t>(len);
    r->total_rcvd += static_cast<uint32_t>(len);
}

void axr_count_lost(AxRoute* r, int len) {
    if (!r) return;
    r->lost++;
    r->bytes_lost += static_cast<uint32_t>(len);
}

void axr_rate_start(AxRoute* r) {
    if (!r) return;
    // 0 means "no measurement", so a start at tick 0 is taken as tick 1.
    r->rate_start = g_ticks ? g_ticks : 1;
    r->win_bytes = 0;
    r->win_resent = 0;
}

void axr_rate_update(AxRoute* r) {
    if (!r || !r->rate_start) return;
    uint32_t t = timer_ticks_since(r->rate_start);
    if (t == 0) return;
    r->rate_start = 0;
    uint64_t gross = static_cast<uint64_t>(r->win_bytes) * 18 / t;
    uint32_t net_bytes = r->win_bytes > r->win_resent ? r->win_bytes - r->win_resent : 0;
    uint64_t net = static_cast<uint64_t>(net_bytes) * 18 / t;
    if (gross > r->rate_peak) r->rate_peak = static_cast<uint32_t>(gross);
    if (net > r->rate_best) r->rate_best = static_cast<uint32_t>(net);
    r->rate_mean = static_cast<uint32_t>((9u * static_cast<uint64_t>(r->rate_mean) + net) / 10);
}

int axr_retry_percent(const AxRoute* r) {
    if (!r || !r->sent) return 0;
    return static_cast<int>((static_cast<uint64_t>(r->resent) * 10000 + r->sent / 2) / r->sent);
}

int axr_lost_percent(const AxRoute* r) {
    if (!r || !r->rcvd) return 0;
    return static_cast<int>(static_cast<uint64_t>(r->lost) * 100 / r->rcvd);
}
