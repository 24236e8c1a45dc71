// The node table at 1,000, 10,000 and 65,535 nodes, in process: filling it
// through node_update, node_find_call and node_find_name of present
// callsigns and aliases, and one NODES frame of 10 entries from a
// neighbour: 10 known destinations, 10 new ones into a table with room, and
// 10 new ones into a full table (each takes a place by eviction, or is
// refused when it is worse than all; the share taken is printed). Each
// figure is printed per operation and as a ratio to the 1,000-node figure of
// the same run: a lookup that walked the list would grow 65-fold. The
// lookups are also timed against a bare std::unordered_map of the same
// callsigns. Times are the thread's CPU time (a shared machine takes the
// processor away for milliseconds at a time, which the wall clock would
// count), and each figure is the median of ROUNDS rounds taken in turn
// over the three sizes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <time.h>

#include "base/runtime.h"
#include "base/settings.h"
#include "base/timer.h"
#include "link/ax25_link.h"
#include "link/iface.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"

namespace {

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int no_send(Interface*, const uint8_t*, int) {
    return 0;
}

std::string call_of(int i) {
    char t[8];
    std::snprintf(t, sizeof t, "Q%05X", i);
    return t;
}

std::string alias_of(int i) {
    char t[8];
    std::snprintf(t, sizeof t, "A%05X", i);
    return t;
}

struct Table {
    Interface iface{};
    Port* port = nullptr;
    uint8_t neighbour[AX25_ADDR_LEN];

    explicit Table(int max_nodes) {
        g_mode = 0xFFFF;
        g_node_time = 1748779200;
        g_cfg = g_cfg_defaults;
        g_cfg.max_nodes = max_nodes;
        ax25_addr_from_text(g_nodecall_addr, "Q1NODE");
        iface.number = 1;
        iface.type = IF_LOOPBACK;
        iface.protocol = PR_AX25;
        iface.ops.send = no_send;
        iface.up = 1;
        port = port_alloc(1);
        port->iface = &iface;
        port_set_send_hook(port);
        port->quality = 200;
        port->nodesinterval = 60;
        port->maxhops = port->maxtxhops = 15;
        port->maxtt = 5000;
        l2_init();
        nr_init();
        ax25_addr_from_text(neighbour, "Q2NBR");
        Ax25Path path{};
        std::memcpy(path.dest, neighbour, AX25_ADDR_LEN);
        route_find_or_create(&path, port, 200, RTF_LOCKED, 0, 0, 0, HEARD_NODES);
    }
    ~Table() {
        nr_cleanup();
        l2_deinit();
        port_free(port);
    }
    NetromNode* update(int i, int quality) {
        NodeUpdate u{};
        ax25_addr_from_text(u.dest, call_of(i).c_str());
        std::snprintf(u.alias, sizeof u.alias, "%s", alias_of(i).c_str());
        std::memcpy(u.neighbour, neighbour, AX25_ADDR_LEN);
        u.port = 1;
        u.quality = static_cast<uint8_t>(quality);
        return node_update(&u);
    }
    // A NODES frame from the neighbour with the destinations first..first+9.
    // Timed loops make their frames beforehand: only the node's work on a
    // frame is timed, not the text formatting that makes it.
    using Frame = std::array<uint8_t, 7 + 10 * 21>;
    static Frame frame_of(int first) {
        Frame f{};
        f[0] = 0xFF;
        nr_alias_pad(f.data() + 1, "NBR");
        for (int k = 0; k < 10; k++) {
            uint8_t* e = f.data() + 7 + 21 * k;
            ax25_addr_from_text(e, call_of(first + k).c_str());
            nr_alias_pad(e + 7, alias_of(first + k).c_str());
            ax25_addr_from_text(e + 13, "Q3OTH");
            e[20] = static_cast<uint8_t>(100 + (first + k) % 150);
        }
        return f;
    }
    void receive(const Frame& f) { nr_nodes_receive(neighbour, port, f.data(), f.size()); }
    void nodes_frame(int first) { receive(frame_of(first)); }
};

constexpr int FULL_FRAMES = 2000;

// New destinations for a full table: 30 % of its size, ten to a frame.
int full_frames_per_table(int n) {
    return std::max(1, n * 3 / 100);
}

// A full table, with the first eviction done: it builds the index of the
// node to give up (once per table, and after each obsolescence sweep) and
// is not timed with the frames that follow.
void fill_full(Table& t, int n) {
    for (int i = 0; i < n; i++)
        t.update(i, 100 + i % 150);
    t.nodes_frame(n);
}

// The share of the new destinations of a full table's frames that took a
// place (the others were refused): the same at every size when the sizes
// are compared fairly.
double full_taken_share(int n) {
    Table t(n);
    fill_full(t, n);
    int per_table = full_frames_per_table(n);
    long taken = 0;
    for (int i = 1; i <= per_table; i++) {
        t.nodes_frame(n + 10 * i);
        for (int k = 0; k < 10; k++) {
            uint8_t a[AX25_ADDR_LEN];
            ax25_addr_from_text(a, call_of(n + 10 * i + k).c_str());
            taken += node_find_call(a) != nullptr;
        }
    }
    return static_cast<double>(taken) / (10.0 * per_table);
}

struct Figures {
    double fill, find_call, find_name, map_find, known, fresh, full;
};

Figures measure(int n) {
    Figures r{};
    constexpr int LOOKUPS = 200000, FRAMES = 2000;
    std::mt19937 rng(7);
    {
        Table t(n + 10 * FRAMES + 20);
        int64_t t0 = now_ns();
        for (int i = 0; i < n; i++)
            t.update(i, 100 + i % 150);
        r.fill = static_cast<double>(now_ns() - t0) / n;

        std::vector<std::string> calls, aliases;
        std::unordered_map<std::string, int> map;
        for (int i = 0; i < 1000; i++) {
            int k = static_cast<int>(rng() % static_cast<uint32_t>(n));
            calls.push_back(call_of(k));
            aliases.push_back(alias_of(k));
        }
        for (int i = 0; i < n; i++)
            map.emplace(call_of(i), i);
        std::vector<std::vector<uint8_t>> keys;
        for (const std::string& c : calls) {
            std::vector<uint8_t> a(AX25_ADDR_LEN);
            ax25_addr_from_text(a.data(), c.c_str());
            keys.push_back(a);
        }
        long hits = 0;
        t0 = now_ns();
        for (int i = 0; i < LOOKUPS; i++)
            hits += node_find_call(keys[static_cast<size_t>(i % 1000)].data()) != nullptr;
        r.find_call = static_cast<double>(now_ns() - t0) / LOOKUPS;
        t0 = now_ns();
        for (int i = 0; i < LOOKUPS; i++)
            hits += node_find_name(aliases[static_cast<size_t>(i % 1000)].c_str()) != nullptr;
        r.find_name = static_cast<double>(now_ns() - t0) / LOOKUPS;
        t0 = now_ns();
        for (int i = 0; i < LOOKUPS; i++)
            hits += map.count(calls[static_cast<size_t>(i % 1000)]);
        r.map_find = static_cast<double>(now_ns() - t0) / LOOKUPS;
        if (hits != 3L * LOOKUPS)
            std::printf("lookups missed: %ld of %d\n", 3L * LOOKUPS - hits, 3 * LOOKUPS);

        std::vector<Table::Frame> frames;
        for (int i = 0; i < FRAMES; i++)
            frames.push_back(
                Table::frame_of(static_cast<int>(rng() % static_cast<uint32_t>(n - 10))));
        t0 = now_ns();
        for (const Table::Frame& f : frames)
            t.receive(f);
        r.known = static_cast<double>(now_ns() - t0) / FRAMES;
        frames.clear();
        for (int i = 0; i < FRAMES; i++)
            frames.push_back(Table::frame_of(n + 10 * i));
        t0 = now_ns();
        for (const Table::Frame& f : frames)
            t.receive(f);
        r.fresh = static_cast<double>(now_ns() - t0) / FRAMES;
    }
    // The full table: every size takes the same share of its size in new
    // destinations per table (fresh tables until enough frames are timed),
    // so that each meets the same mix of newcomers that take a place and
    // newcomers refused as worse than all; one table taking 20,000 at
    // every size would turn a small table over many times, until nearly
    // all are refused, while a large one still gives a place to most.
    {
        int per_table = full_frames_per_table(n);
        long frames = 0;
        int64_t spent = 0;
        std::vector<Table::Frame> made;
        for (int i = 1; i <= per_table; i++)
            made.push_back(Table::frame_of(n + 10 * i));
        while (frames < FULL_FRAMES) {
            Table t(n);
            fill_full(t, n);
            int64_t t0 = now_ns();
            for (const Table::Frame& f : made)
                t.receive(f);
            spent += now_ns() - t0;
            frames += per_table;
            if (node_count() != n) std::printf("full table changed size: %d\n", node_count());
        }
        r.full = static_cast<double>(spent) / static_cast<double>(frames);
    }
    return r;
}

// With arguments: only NODES frames of new destinations into a full table
// of that many nodes (and that many frames), for a profiler to look at.
void profile_full(int n, int frames) {
    Table t(n);
    fill_full(t, n);
    std::vector<Table::Frame> made;
    for (int i = 1; i <= frames; i++)
        made.push_back(Table::frame_of(n + 10 * i));
    int64_t t0 = now_ns();
    for (const Table::Frame& f : made)
        t.receive(f);
    std::printf("%d nodes, full table: %.0f ns per NODES frame of 10 new\n", n,
                static_cast<double>(now_ns() - t0) / frames);
}

} // namespace

int main(int argc, char** argv) {
    timer_reset();
    if (argc > 1) {
        profile_full(std::atoi(argv[1]), argc > 2 ? std::atoi(argv[2]) : 2000);
        return 0;
    }
    const int sizes[] = {1000, 10000, 65535};
    constexpr int ROUNDS = 5;
    Figures runs[3][ROUNDS];
    measure(sizes[0]); // warm-up: the first tables pay for the allocator's first pages
    for (int r = 0; r < ROUNDS; r++)
        for (int i = 0; i < 3; i++)
            runs[i][r] = measure(sizes[i]);
    struct Row {
        const char* name;
        double Figures::*v;
    } rows[] = {
        {"fill by node_update (per node)", &Figures::fill},
        {"node_find_call", &Figures::find_call},
        {"node_find_name (alias)", &Figures::find_name},
        {"std::unordered_map find", &Figures::map_find},
        {"NODES frame, 10 known", &Figures::known},
        {"NODES frame, 10 new", &Figures::fresh},
        {"NODES frame, 10 new, full table", &Figures::full},
    };
    Figures f[3];
    for (const Row& row : rows)
        for (int i = 0; i < 3; i++) {
            double v[ROUNDS];
            for (int r = 0; r < ROUNDS; r++)
                v[r] = runs[i][r].*row.v;
            std::sort(v, v + ROUNDS);
            f[i].*row.v = v[ROUNDS / 2];
        }
    std::printf("%-34s %12s %12s %12s   ratio to 1,000\n", "ns per operation", "1,000", "10,000",
                "65,535");
    for (const Row& r : rows)
        std::printf("%-34s %12.0f %12.0f %12.0f   %5.2f %6.2f\n", r.name, f[0].*r.v, f[1].*r.v,
                    f[2].*r.v, f[1].*r.v / f[0].*r.v, f[2].*r.v / f[0].*r.v);
    std::printf("%-34s %12.2f %12.2f %12.2f\n", "node_find_call / unordered_map",
                f[0].find_call / f[0].map_find, f[1].find_call / f[1].map_find,
                f[2].find_call / f[2].map_find);
    std::printf("%-34s %12.2f %12.2f %12.2f\n", "full table: share of new ones taken",
                full_taken_share(sizes[0]), full_taken_share(sizes[1]), full_taken_share(sizes[2]));
    return 0;
}
