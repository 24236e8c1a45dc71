// Floods of one log event: the first lines of a kind from one source (one,
// or the burst the caller allows) are written, the repeats that follow
// within a minute are only counted, and when that minute is over one line
// says how many there were. A client that
// sends a 64 KB line, or a sender that repeats the same junk datagram, then
// costs two log lines a minute instead of one per event.
//
// A flood from many sources at once (a subnet's addresses in turn, or
// forged ones that change with every datagram) would get a source's burst
// for each of them: the lines of one kind are also held to a budget a
// minute for the sources of one /24 together and for all sources together,
// and what is held back beyond that is summed up in a line for the subnet
// or for all. A source that finds the table full is not given another's
// place (that would write the other's summary and give the newcomer a
// fresh burst, line by line): only the budgets of its groups hold it.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/runtime.h"
#include "platform/platform.h"

namespace {
// Sources followed at once; the lines of those beyond them count in their
// groups only.
constexpr int k_source_slots = 64;
constexpr int k_net_slots = 64;
constexpr int k_kind_slots = 32;
constexpr time_t k_window_s = 60;
constexpr int k_source_max = 48;
// Lines of one kind a minute from the sources of one /24, and from all.
constexpr uint32_t k_net_lines = 60;
constexpr uint32_t k_all_lines = 120;

struct Window {
    const void* kind; // null: free
    char source[k_source_max];
    uint32_t net; // the /24 of a subnet's window
    int system;
    int level;
    LogRepeatWriter writer; // null: log_printf
    time_t since;           // when the window's first line went out
    uint32_t written;       // lines of the window written
    uint32_t count;         // lines counted and not written since then
    char last[LOG_TEXT_MAX + 1];
};
Window s_sources[k_source_slots];
Window s_nets[k_net_slots];
Window s_kinds[k_kind_slots];
// The lines of kinds beyond the table's, all together.
Window s_rest;

// The IPv4 address a source text begins with ("198.51.100.7",
// "198.51.100.7 -> 10.0.0.1:23"), if it does.
bool leading_ipv4(const char* text, uint32_t* addr) {
    uint32_t a = 0;
    const char* p = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *p++ != '.') return false;
        if (*p < '0' || *p > '9') return false;
        uint32_t n = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; digits++, p++) {
            if (digits == 3) return false;
            n = n * 10 + static_cast<uint32_t>(*p - '0');
        }
        if (n > 255) return false;
        a = a << 8 | n;
    }
    if (*p == '.' || (*p >= '0' && *p <= '9')) return false;
    *addr = a;
    return true;
}

void write_line(const Window& w, const char* text) {
    if (w.writer)
        w.writer(w.system, w.level, text);
    else
        log_printf(w.system, w.level, "%s", text);
}

// The window's summary, when it held lines back; the window is free again.
void close_window(Window& w, const char* from) {
    if (w.count > 0) {
        // Room for the whole last line and the count; the writer cuts
        // what is too long for a log line.
        char text[LOG_TEXT_MAX + 80];
        if (from)
            std::snprintf(text, sizeof text, "%s ... repeated %u times from %s", w.last,
                          static_cast<unsigned>(w.count), from);
        else
            std::snprintf(text, sizeof text, "%s ... repeated %u times", w.last,
                          static_cast<unsigned>(w.count));
        write_line(w, text);
    }
    w.kind = nullptr;
}

void close_net(Window& w) {
    char from[24];
    std::snprintf(from, sizeof from, "%u.%u.%u.0/24", static_cast<unsigned>(w.net >> 24),
                  static_cast<unsigned>(w.net >> 16 & 0xFF),
                  static_cast<unsigned>(w.net >> 8 & 0xFF));
    close_window(w, from);
}

bool expired(const Window& w, time_t now) {
    return w.kind && (now - w.since >= k_window_s || now < w.since);
}

void open_window(Window& w, int system, int level, const void* kind, LogRepeatWriter writer,
                 time_t now) {
    w = Window{};
    w.kind = kind;
    w.system = system;
    w.level = level;
    w.writer = writer;
    w.since = now;
}

// A line held back by the window: counted, and kept as the one its
// summary shows.
void hold(Window& w, int system, int level, LogRepeatWriter writer, const char* text) {
    w.count++;
    w.system = system;
    w.level = level;
    w.writer = writer;
    std::snprintf(w.last, sizeof w.last, "%s", text ? text : "");
}

Window* find_source(const void* kind, const char* source, int system, int level,
                    LogRepeatWriter writer, time_t now) {
    Window* free_slot = nullptr;
    for (Window& w : s_sources) {
        if (w.kind == kind && std::strncmp(w.source, source, k_source_max - 1) == 0) return &w;
        if (!w.kind && !free_slot) free_slot = &w;
    }
    if (!free_slot) return nullptr;
    open_window(*free_slot, system, level, kind, writer, now);
    std::snprintf(free_slot->source, sizeof free_slot->source, "%s", source);
    return free_slot;
}

Window* find_net(const void* kind, uint32_t net, int system, int level, LogRepeatWriter writer,
                 time_t now) {
    Window* free_slot = nullptr;
    for (Window& w : s_nets) {
        if (w.kind == kind && w.net == net) return &w;
        if (!w.kind && !free_slot) free_slot = &w;
    }
    if (!free_slot) return nullptr;
    open_window(*free_slot, system, level, kind, writer, now);
    free_slot->net = net;
    return free_slot;
}

Window* find_kind(const void* kind, int system, int level, LogRepeatWriter writer, time_t now) {
    Window* free_slot = nullptr;
    for (Window& w : s_kinds) {
        if (w.kind == kind) return &w;
        if (!w.kind && !free_slot) free_slot = &w;
    }
    Window* w = free_slot ? free_slot : &s_rest;
    if (!w->kind) open_window(*w, system, level, kind, writer, now);
    return w;
}
} // namespace

int log_repeat_check(int system, int level, const void* kind, const char* source,
                     const char* text) {
    return log_repeat_check_burst(system, level, kind, source, text, 1);
}

int log_repeat_check_burst(int system, int level, const void* kind, const char* source,
                           const char* text, uint32_t burst) {
    return log_repeat_check_to(system, level, kind, source, text, burst, nullptr);
}

int log_repeat_check_to(int system, int level, const void* kind, const char* source,
                        const char* text, uint32_t burst, LogRepeatWriter writer) {
    if (!kind) return 1;
    time_t now = node_time_now();
    log_repeat_flush(0);
    if (!source) source = "";
    Window* own = find_source(kind, source, system, level, writer, now);
    if (own && own->written >= burst) {
        hold(*own, system, level, writer, text);
        return 0;
    }
    uint32_t addr = 0;
    Window* net = leading_ipv4(source, &addr)
                      ? find_net(kind, addr & 0xFFFFFF00u, system, level, writer, now)
                      : nullptr;
    Window* all = find_kind(kind, system, level, writer, now);
    if (net && net->written >= k_net_lines) {
        hold(*net, system, level, writer, text);
        return 0;
    }
    if (all->written >= k_all_lines) {
        hold(*all, system, level, writer, text);
        return 0;
    }
    if (own) own->written++;
    if (net) net->written++;
    all->written++;
    return 1;
}

void log_repeat_flush(int all) {
    time_t now = node_time_now();
    for (Window& w : s_sources)
        if (w.kind && (all || expired(w, now))) close_window(w, nullptr);
    for (Window& w : s_nets)
        if (w.kind && (all || expired(w, now))) close_net(w);
    for (Window& w : s_kinds)
        if (w.kind && (all || expired(w, now))) close_window(w, "all sources");
    if (s_rest.kind && (all || expired(s_rest, now))) close_window(s_rest, "all sources");
}
