// Shared by the benchmarks that digipeat through a running qnwin: a
// scripted peer sends UI frames via the node's call (Q8ABC-1) carrying a
// send time stamp, and takes the repeated copies back. The delay with one
// frame in flight and the rate with a window in flight are measured the
// same way for the node and for a bare relay in the same run.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/netutil.h"
#include "base/ax25_addr.h"

namespace digipeer {

inline int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

constexpr int STAMPED_LEN = 23 + 8; // header via one digipeater, UI, PID, stamp

// Q1BBB from Q1AAA via the node's call, a UI frame whose information is a
// send time stamp; with_fcs adds the CRC (AXUDP carries it, KISS does not).
inline int make_stamped(uint8_t* out, int64_t stamp, bool with_fcs) {
    ax25_addr_from_text(out, "Q1BBB");
    out[6] |= 0xE0;
    ax25_addr_from_text(out + 7, "Q1AAA");
    out[13] |= 0x60;
    ax25_addr_from_text(out + 14, "Q8ABC-1");
    out[20] |= 0x61;
    out[21] = 0x03;
    out[22] = 0xF0;
    std::memcpy(out + 23, &stamp, sizeof stamp);
    if (!with_fcs) return STAMPED_LEN;
    uint16_t c = net_crc16_fcs(out, STAMPED_LEN);
    out[STAMPED_LEN] = static_cast<uint8_t>(c & 0xFF);
    out[STAMPED_LEN + 1] = static_cast<uint8_t>(c >> 8);
    return STAMPED_LEN + 2;
}

// The stamp of a received frame (of the length our frames have), 0 when it
// is not one of ours.
inline int64_t stamp_of(const uint8_t* d, int len, int want_len) {
    if (len != want_len) return 0;
    int64_t t = 0;
    std::memcpy(&t, d + 23, sizeof t);
    return t;
}

// A scripted peer pair: sends stamped frames towards the digipeater and
// reads what comes back.
struct Peer {
    virtual ~Peer() = default;
    virtual void send(int64_t stamp) = 0;
    virtual int fd() = 0;
    // Reads what is waiting; the stamps of whole frames received (0 for a
    // frame that is not ours); the count.
    virtual int receive(int64_t* stamps, int max) = 0;
};

struct Result {
    double median_us, p99_us, fps;
    long frames; // frames that came back, all phases
};

// Delay with one frame in flight, then rate with `window` in flight.
inline Result measure(Peer& peer, int samples, int window, int64_t run_ns) {
    int64_t stamps[64];
    std::vector<double> us;
    Result r{};
    for (int i = 0; i < samples; i++) {
        int64_t sent = now_ns();
        peer.send(sent);
        bool back = false;
        while (!back && wait_readable(peer.fd(), 200)) {
            int n = peer.receive(stamps, 64);
            r.frames += n;
            // Only the frame just sent is a sample: a late copy of an
            // earlier one (a previous phase's window) would add its age.
            for (int k = 0; k < n; k++)
                if (stamps[k] == sent) {
                    us.push_back(static_cast<double>(now_ns() - sent) / 1000.0);
                    back = true;
                }
        }
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        r.median_us = us[us.size() / 2];
        r.p99_us = us[us.size() * 99 / 100];
    }
    int in_flight = 0;
    long got = 0;
    int64_t start = now_ns();
    while (now_ns() - start < run_ns) {
        while (in_flight < window) {
            peer.send(now_ns());
            in_flight++;
        }
        if (!wait_readable(peer.fd(), 50)) {
            in_flight = 0; // lost ones: refill the window
            continue;
        }
        int n = peer.receive(stamps, 64);
        got += n;
        in_flight = in_flight > n ? in_flight - n : 0;
    }
    r.frames += got;
    r.fps = static_cast<double>(got) / (static_cast<double>(now_ns() - start) / 1e9);
    return r;
}

inline void print(const char* name, const Result& r) {
    std::printf("%-12s delay median %8.1f us  p99 %8.1f us  %9.0f frames/s\n", name, r.median_us,
                r.p99_us, r.fps);
}

// Ready once a frame comes back through the node (a frame every 100 ms for
// up to 10 s; a pseudo-terminal nobody has opened yet polls readable at
// once, so the pause is timed); the queue is then read empty.
inline bool node_ready(Peer& peer) {
    int64_t stamps[64];
    for (int i = 0; i < 100; i++) {
        peer.send(now_ns());
        int64_t until = now_ns() + 100000000;
        while (now_ns() < until) {
            if (!wait_readable(peer.fd(), 100) || peer.receive(stamps, 64) <= 0) {
                usleep(5000);
                continue;
            }
            int64_t quiet_until = now_ns() + 200000000;
            while (now_ns() < quiet_until)
                if (wait_readable(peer.fd(), 20)) peer.receive(stamps, 64);
            return true;
        }
    }
    return false;
}

#ifdef QNWIN_PATH
// qnwin in a fresh directory with the given QUARNEL.CFG and other files
// (name and text), output discarded; binary null: the one QNWIN in the
// environment names, else the build's.
struct Node {
    char dir[32] = "/tmp/qnbenchXXXXXX";
    pid_t pid = -1;

    explicit Node(const std::string& config, const char* binary = nullptr,
                  const std::vector<std::pair<std::string, std::string>>& files = {}) {
        if (!mkdtemp(dir)) return;
        std::vector<std::pair<std::string, std::string>> all = files;
        all.emplace_back("QUARNEL.CFG", config);
        for (const auto& [name, text] : all) {
            std::string path = std::string(dir) + "/" + name;
            FILE* f = std::fopen(path.c_str(), "w");
            if (!f) return;
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        pid = fork();
        if (pid == 0) {
            if (chdir(dir) != 0) _exit(127);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            // QNWIN in the environment measures another build (before and after).
            if (!binary) binary = std::getenv("QNWIN") ? std::getenv("QNWIN") : QNWIN_PATH;
            execl(binary, binary, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Node() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::string rm = std::string("rm -rf ") + dir;
        if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};
#endif

// The node's common configuration lines; the caller adds its interface and
// port.
// netmon: the NETMON value, or null for none (no collector, as a user's
// configuration has it); telnet: a telnet port, 0 for none.
inline std::string node_config(unsigned http_port, const char* netmon, unsigned telnet = 0) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "NODECALL Q8ABC-1\nNODEALIAS QNODE\nLOCATOR IO91WM\nLOG 0\nHTTPPORT %u\n"
                  "TELNETPORT 23 %u\nMAXSESSIONS 1000\n",
                  http_port, telnet);
    std::string cfg = text;
    if (netmon) cfg += std::string("NETMON ") + netmon + "\n";
    return cfg;
}

} // namespace digipeer
