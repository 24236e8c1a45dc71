// What the protocol monitor costs per frame, in process: a radio port on a
// fake interface with the node's receive hooks (digipeater, heard list;
// NetMon off), and 20 user sessions on a scripted transport that takes all
// they send. Each kind of frame goes through the interface's receive entry
// (monitor, then the AX.25 receive path) with no session monitoring, with
// one, and with all 20 monitoring every port; the table gives ns per frame,
// the ratio to the node without monitoring, and the monitor text each
// session got per frame.
#include <cstdlib>
#include <memory>

#include "console/monitor.h"
#include "node/cron.h"
#include "base/mbuf.h"
#include "digi_bench.h"
#include "link/digipeat.h"
#include "session/session.h"

using namespace digibench;

namespace {

constexpr int SESSIONS = 20;
long s_bytes[SESSIONS];

int op_send(Mbuf* b, int h) {
    s_bytes[h] += b->count;
    mbuf_free(b);
    return 0;
}
int op_poll(int) {
    return make_poll_word(LS_CONNECTED, SP_ROOM);
}
int op_status(int, int code, void* data) {
    if (code == STATUS_GET && data) {
        auto* st = static_cast<StreamStatus*>(data);
        *st = StreamStatus{};
        st->port = -1; // telnet users: not connected over the monitored port
        st->packet_length = 256;
    }
    return LS_CONNECTED;
}
constexpr StreamOps k_ops = {nullptr, nullptr, nullptr, op_send, op_poll, op_status};

// Sessions as logged-in telnet users, monitor settings as after "MPORT ALL"
// and "MON ON" (monitoring itself off until switched on).
struct Users {
    std::unique_ptr<Session[]> s{new Session[SESSIONS]{}};
    Users() {
        g_cfg.max_sessions = 64;
        for (int i = 0; i < SESSIONS; i++) {
            Session& u = s[i];
            u.slot = static_cast<uint32_t>(i);
            u.kind = KD_CMD;
            u.level = LEVEL_SYSOP;
            u.mon_layers = 0x03FF;
            u.mon_options = MON_OPT_SU | MON_OPT_NODES;
            u.uplink.kind = SK_TCP;
            u.uplink.ops = &k_ops;
            u.uplink.handle = i;
            list_append(&g_sessions, &u);
            mon_port_mask_set(u.slot, 0, 0xFFFFFFFFu);
        }
    }
    ~Users() {
        for (int i = 0; i < SESSIONS; i++) {
            list_remove(&g_sessions, &s[i]);
            if (s[i].uplink.output) mbuf_free(s[i].uplink.output);
        }
        sess_port_masks_free();
    }
    Users(const Users&) = delete;
    Users& operator=(const Users&) = delete;
    void monitoring(int n) {
        for (int i = 0; i < SESSIONS; i++)
            s[i].mon_on = i < n;
    }
};

struct Run {
    double ns;
    double bytes_per_session;
};

Run measure(BenchPort& bp, Users& users, int monitoring, std::vector<uint8_t> frame, int info_len,
            long frames) {
    users.monitoring(monitoring);
    ax25_digi_dupes_clear();
    for (long& b : s_bytes)
        b = 0;
    int64_t t0 = now_ns();
    for (long i = 0; i < frames; i++) {
        if (info_len > 8) restamp(frame, info_len, static_cast<uint64_t>(i));
        bp.receive(frame);
    }
    int64_t t = now_ns() - t0;
    long bytes = 0;
    for (int i = 0; i < monitoring; i++)
        bytes += s_bytes[i];
    Run r{};
    r.ns = static_cast<double>(t) / static_cast<double>(frames);
    r.bytes_per_session = monitoring ? static_cast<double>(bytes) / monitoring / static_cast<double>(frames) : 0;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    long frames = argc > 1 ? std::atol(argv[1]) : 50000;
    g_node_time = 3600 * 13 + 60 * 14 + 15;
    Collector netmon_off(false);
    ax25_digi_reset();
    BenchPort bp;
    Users users;

    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int info_len;
    } cases[] = {
        {"UI beacon via WIDE1-1,WIDE2-1 (60 B)",
         make_frame("Q1ABC-7", "APRS", "WIDE1-1,WIDE2-1", AX25_CTL_UI, 60, 0), 60},
        {"I frame for another station (200 B)", make_frame("Q1ABC", "Q1XYZ", nullptr, 0x00, 200, 0),
         200},
        {"RR for another station", make_frame("Q1ABC", "Q1XYZ", nullptr, 0x01 | 0x20, 0, 0), 0},
        {"UI via Q1QRN, digipeated (rcvd+sent)",
         make_frame("Q1ABC-7", "APRS", "Q1QRN", AX25_CTL_UI, 60, 0), 60},
    };
    std::printf("%-38s %10s %10s %10s %7s %10s\n", "frame (received on port 1)", "0 mon", "1 mon",
                "20 mon", "20/0", "B/sess/fr");
    measure(bp, users, 0, cases[0].frame, cases[0].info_len, frames / 10); // warm-up
    for (Case& c : cases) {
        Run none = measure(bp, users, 0, c.frame, c.info_len, frames);
        Run one = measure(bp, users, 1, c.frame, c.info_len, frames);
        Run all = measure(bp, users, SESSIONS, c.frame, c.info_len, frames / 4);
        std::printf("%-38s %7.0f ns %7.0f ns %7.0f ns %7.1f %10.0f\n", c.name, none.ns, one.ns,
                    all.ns, all.ns / none.ns, all.bytes_per_session);
        std::printf("%-38s %10s %7.0f ns per monitoring session and frame\n", "", "",
                    (all.ns - none.ns) / SESSIONS);
    }
    return 0;
}
