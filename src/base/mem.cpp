#include "base/mem.h"

#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "platform/platform.h"

MemCounters g_mem;

static unsigned char s_alloc_interlock;
static int s_fail_next;

void mem_fail_next(int n) { s_fail_next = n; }

void* mem_alloc(size_t n) {
    // One thread runs the node, so a set interlock means mem_alloc was re-entered
    // (for example from a signal handler). Waiting for it would hang for ever:
    // report the violation and carry on.
    if (s_alloc_interlock) log_msg("Memory alloc interlock violation!");
    s_alloc_interlock = 1;
    void* p = nullptr;
    if (s_fail_next > 0) {
        s_fail_next--;
    } else {
        p = std::calloc(1, n ? n : 1);
    }
    if (!p) {
        g_mem.failures++;
    } else {
        g_mem.live++;
        if (g_mem.live > g_mem.peak) g_mem.peak = g_mem.live;
    }
    s_alloc_interlock = 0;
    return p;
}

void mem_free(void* p) {
    if (!p) return;
    std::free(p);
    g_mem.live--;
    if (g_mem.live < g_mem.low_water) g_mem.low_water = g_mem.live;
}

void* mem_alloc_table(size_t n) {
    if (n < PLAT_HUGE_PAGE) return mem_alloc(n);
    void* p = nullptr;
    if (s_fail_next > 0)
        s_fail_next--;
    else
        p = plat_table_alloc(n);
    if (!p) {
        g_mem.failures++;
        return nullptr;
    }
    g_mem.live++;
    if (g_mem.live > g_mem.peak) g_mem.peak = g_mem.live;
    return p;
}

void mem_free_table(void* p, size_t n) {
    if (n < PLAT_HUGE_PAGE) {
        mem_free(p);
        return;
    }
    if (!p) return;
    plat_table_free(p, n);
    g_mem.live--;
    if (g_mem.live < g_mem.low_water) g_mem.low_water = g_mem.live;
}

char* mem_strdup(const char* s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    char* d = static_cast<char*>(mem_alloc(n));
    if (d) std::memcpy(d, s, n);
    return d;
}
