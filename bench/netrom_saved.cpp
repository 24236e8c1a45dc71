// The saved node file and INP3 at 1,000, 10,000 and 65,535 nodes, in
// process, in a temporary folder:
// - saving QNNODES (node_file_save) against writing the same bytes with
//   plain stdio, and loading it into an empty table (node_file_load)
//   against reading the same lines with fgets, as ratios in the same run;
// - one full INP3 pass to five neighbours, and one received RIF entry, per
//   node as a ratio to the 1,000-node figure (a pass that grew faster than
//   the table would show here).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/mbuf.h"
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
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int no_send(Interface*, const uint8_t*, int) {
    return 0;
}

std::string call_of(int i) {
    char t[8];
    std::snprintf(t, sizeof t, "Q%05X", i & 0xFFFFF); // five digits: a callsign has six characters
    return t;
}

constexpr int NEIGHBOURS = 5;

struct Table {
    Interface iface{};
    Port* port = nullptr;
    Ax25Link* links[NEIGHBOURS] = {};
    uint8_t neighbour[NEIGHBOURS][AX25_ADDR_LEN];

    explicit Table(int max_nodes) {
        g_mode = 0xFFFF;
        g_node_time = 1748779200;
        g_cfg = g_cfg_defaults;
        g_cfg.max_nodes = max_nodes + 16;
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
        port->maxtt = 60000;
        port->maxframe = 7;
        port->paclen = 236;
        l2_init();
        nr_init();
        for (int k = 0; k < NEIGHBOURS; k++) {
            char c[10];
            std::snprintf(c, sizeof c, "Q2NB%c", 'A' + k);
            Ax25Path path{};
            ax25_addr_from_text(path.dest, c);
            std::memcpy(neighbour[k], path.dest, AX25_ADDR_LEN);
            NetromRoute* r =
                route_find_or_create(&path, port, 200, RTF_LOCKED, 0, 0, 0, HEARD_NODES);
            r->flags |= RTF_INP3;
            r->link_tt = 10;
            r->maxtt = 60000;
            Ax25Header block{};
            ax25_hdr_reply(&block, &path, g_nodecall_addr);
            block.modulo = 8;
            links[k] = l2_link_new(port, &block, 1);
            l2_set_state(links[k], L2_CONNECTED);
        }
    }
    ~Table() {
        nr_cleanup();
        l2_deinit();
        port_free(port);
    }
    // Nodes through the neighbours in turn, with trip times and details.
    void fill(int n) {
        for (int i = 0; i < n; i++) {
            NodeUpdate u{};
            ax25_addr_from_text(u.dest, call_of(i).c_str());
            std::snprintf(u.alias, sizeof u.alias, "A%05X", i & 0xFFFFF);
            std::memcpy(u.neighbour, neighbour[i % NEIGHBOURS], AX25_ADDR_LEN);
            u.port = 1;
            u.kind = 1;
            u.trip_time = static_cast<uint16_t>(50 + i % 900);
            u.hop_byte = static_cast<uint8_t>(1 + i % 6);
            NetromNode* node = node_update(&u);
            if (!node) continue;
            std::snprintf(node->qth, sizeof node->qth, "Town %d", i);
            std::snprintf(node->locator, sizeof node->locator, "IO91WM");
            node->updated = static_cast<uint32_t>(g_node_time);
        }
    }
    void drain() {
        for (Ax25Link* l : links)
            mbuf_free_chain(&l->txq);
    }
};

long file_size(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fclose(f);
    return n;
}

struct Figures {
    double save, stdio_write, load, stdio_read;
    double pass_per_node, rif_entry;
    long bytes;
};

Figures measure(int n) {
    Figures r{};
    std::string content;
    {
        Table t(n);
        t.fill(n);
        int64_t t0 = now_ns();
        node_file_save("QNNODES");
        r.save = static_cast<double>(now_ns() - t0);
        r.bytes = file_size("QNNODES");
        FILE* f = std::fopen("QNNODES", "rb");
        content.resize(static_cast<size_t>(r.bytes));
        if (std::fread(content.data(), 1, content.size(), f) != content.size())
            std::printf("short read\n");
        std::fclose(f);
        // The same bytes through stdio, line by line, to a file of their own.
        t0 = now_ns();
        FILE* out = std::fopen("PLAIN.TMP", "w");
        size_t start = 0;
        while (start < content.size()) {
            size_t end = content.find('\n', start);
            if (end == std::string::npos) end = content.size() - 1;
            std::fwrite(content.data() + start, 1, end - start + 1, out);
            start = end + 1;
        }
        std::fclose(out);
        std::rename("PLAIN.TMP", "PLAIN");
        r.stdio_write = static_cast<double>(now_ns() - t0);

        // One full pass to the five neighbours, the senders' output dropped.
        inp3_tick(0);
        t.drain();
        constexpr int PASSES = 3;
        t0 = now_ns();
        for (int i = 0; i < PASSES; i++) {
            inp3_tick(0);
            t.drain();
        }
        r.pass_per_node = static_cast<double>(now_ns() - t0) / PASSES / n;

        // A received RIF of one entry about a known node, with a QTH.
        constexpr int RIFS = 20000;
        std::vector<std::vector<uint8_t>> rifs;
        for (int i = 0; i < 1000; i++) {
            std::vector<uint8_t> e(AX25_ADDR_LEN);
            ax25_addr_from_text(e.data(), call_of((i * 7919) % n).c_str());
            e.push_back(2);
            e.push_back(0);
            e.push_back(static_cast<uint8_t>(40 + i % 100));
            const char qth[] = "Hilltop";
            e.push_back(static_cast<uint8_t>(sizeof qth - 1 + 2));
            e.push_back(22);
            e.insert(e.end(), qth, qth + sizeof qth - 1);
            e.push_back(0);
            rifs.push_back(e);
        }
        t0 = now_ns();
        for (int i = 0; i < RIFS; i++) {
            const std::vector<uint8_t>& e = rifs[static_cast<size_t>(i % 1000)];
            inp3_rif_receive(t.port, t.neighbour[i % NEIGHBOURS], 0, 0, e.data(),
                             static_cast<int>(e.size()));
        }
        r.rif_entry = static_cast<double>(now_ns() - t0) / RIFS;
        t.drain();
    }
    {
        Table t(n);
        int64_t t0 = now_ns();
        node_file_load("QNNODES");
        r.load = static_cast<double>(now_ns() - t0);
        if (node_count() < n) std::printf("loaded %d of %d nodes\n", node_count(), n);
        t0 = now_ns();
        FILE* f = std::fopen("PLAIN", "r");
        char line[512];
        long chars = 0;
        while (std::fgets(line, sizeof line, f))
            chars += static_cast<long>(std::strlen(line));
        std::fclose(f);
        r.stdio_read = static_cast<double>(now_ns() - t0);
        if (chars != r.bytes) std::printf("read %ld of %ld bytes\n", chars, r.bytes);
    }
    return r;
}

} // namespace

int main() {
    char dir[] = "/tmp/qn_bench_nodesXXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        std::perror("temporary folder");
        return 1;
    }
    timer_reset();
    const int sizes[] = {1000, 10000, 65535};
    Figures f[3];
    measure(sizes[0]); // warm-up
    for (int i = 0; i < 3; i++)
        f[i] = measure(sizes[i]);
    std::printf("%-40s %12s %12s %12s\n", "", "1,000", "10,000", "65,535");
    std::printf("%-40s %12ld %12ld %12ld\n", "QNNODES bytes", f[0].bytes, f[1].bytes, f[2].bytes);
    std::printf("%-40s %12.2f %12.2f %12.2f\n", "save / stdio write of the same bytes",
                f[0].save / f[0].stdio_write, f[1].save / f[1].stdio_write,
                f[2].save / f[2].stdio_write);
    std::printf("%-40s %12.2f %12.2f %12.2f\n", "load / stdio read of the same lines",
                f[0].load / f[0].stdio_read, f[1].load / f[1].stdio_read,
                f[2].load / f[2].stdio_read);
    std::printf("%-40s %12.0f %12.0f %12.0f   ratio %5.2f %5.2f\n",
                "full INP3 pass, 5 neighbours, ns/node", f[0].pass_per_node, f[1].pass_per_node,
                f[2].pass_per_node, f[1].pass_per_node / f[0].pass_per_node,
                f[2].pass_per_node / f[0].pass_per_node);
    std::printf("%-40s %12.0f %12.0f %12.0f   ratio %5.2f %5.2f\n", "received RIF entry, ns",
                f[0].rif_entry, f[1].rif_entry, f[2].rif_entry, f[1].rif_entry / f[0].rif_entry,
                f[2].rif_entry / f[0].rif_entry);
    for (const char* name : {"QNNODES", "QNNODES.BAK", "PLAIN", "UDPHOSTS.SYS"})
        std::remove(name);
    chdir("/");
    rmdir(dir);
    return 0;
}
