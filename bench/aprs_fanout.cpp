// APRS reception cost: how many UI frames per second a KISS TCP input
// sustains with APRS work on, as a ratio to the same input that the APRS
// code turns away, in the same run against the same node.
//
// Build and run (release build; the benchmark is not part of CTest):
//   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON
//   cmake --build build-rel --target bench_aprs_fanout qnwin
//   build-rel/bench/bench_aprs_fanout [frames] [clients] [rounds]
// frames per phase default to 400000, APRS server clients to 20, rounds to
// 3. The node's CPU time is the scheduler's (/proc schedstat, to the
// nanosecond), the bare fan-out's its thread's own.
//
// The benchmark is the node's KISS TCP peer (the node listens, TYPE TCP,
// PROTOCOL KISS) and writes a prepared stream of frames as fast as the
// connection takes them: 2000 stations sending positions (plain and
// compressed), status texts, objects and weather, none of them repeats.
// Three phases:
//   off      the same frames with an information field no APRS type starts
//            with: the APRS code looks at one byte and leaves them;
//   on       APRS frames, nobody connected to the APRS server: the line,
//            the heard table, the DX list and the position parsers;
//   on+N     the same with N clients of the APRS server reading every line.
// Frames per second is the phase's frames over the time until its last
// frame, a status text sent via the node's call, came back digipeated (so
// everything before it was taken in). The clients' figures say when every
// client had read that last line and how many of the lines reached them
// (the server keeps a bounded queue per client and drops what does not fit).
// Then the reference, a bare fan-out: one thread of plain C that takes the
// same kind of KISS stream over TCP, makes each UI frame's text line with
// snprintf, writes the lines of each read to every one of N clients in one
// blocking write and sends the mark's frame back; the same clients' reading
// measures it, and it runs once more with no clients. The node's on+N rate
// is given as a share of the bare fan-out's, and the CPU time (the node's
// from /proc, the bare thread's own) per line delivered: in all, and what
// the clients add to the same stream without them.
// Each client is read by a thread of its own with a large receive buffer,
// the node's clients and the bare fan-out's alike, so the readers keep up
// and a line that does not arrive was dropped by the server. A client that
// reads nothing for 5 s after the mark came back digipeated will not see
// the mark's line: its phase is reported incomplete (so is one whose mark
// did not come back within 60 s), and the round is left out of the medians.
// Node and bare fan-out take turns going first over the rounds; the summary
// gives the medians of the complete rounds, with the share of the lines
// the clients received.
// QNWIN in the environment measures another build of the node; QNWIN_BEFORE
// names a second build (the one before a change), whose three phases run in
// each round too, the three taking turns at going first, and whose figures
// follow in the summary. The port keeps a heard list (MHEARD), as a port
// that hears APRS mostly does.
// Nothing is asserted; the ratios are what to compare.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "digi_peer.h"
#include "loopback_tcp.h"
#include "node_proc.h"

using namespace digipeer;
using namespace loopback;

namespace {

constexpr uint8_t FEND = 0xC0, FESC = 0xDB, TFEND = 0xDC, TFESC = 0xDD;
constexpr int STATIONS = 2000;

// One UI frame in KISS (port 0 data), PID 0xF0; via: a digipeater or null.
void kiss_ui(std::string* out, const char* dest, const char* source, const char* via,
             const std::string& info) {
    uint8_t f[512];
    int n = 0;
    ax25_addr_from_text(f, dest);
    f[6] |= 0xE0;
    ax25_addr_from_text(f + 7, source);
    f[13] |= 0x60;
    n = 14;
    if (via) {
        ax25_addr_from_text(f + 14, via);
        f[20] |= 0x60;
        n = 21;
    }
    f[n - 1] |= 0x01;
    f[n++] = 0x03;
    f[n++] = 0xF0;
    std::memcpy(f + n, info.data(), info.size());
    n += static_cast<int>(info.size());
    out->push_back(static_cast<char>(FEND));
    out->push_back(0);
    for (int i = 0; i < n; i++) {
        if (f[i] == FEND || f[i] == FESC) {
            out->push_back(static_cast<char>(FESC));
            out->push_back(static_cast<char>(f[i] == FEND ? TFEND : TFESC));
        } else {
            out->push_back(static_cast<char>(f[i]));
        }
    }
    out->push_back(static_cast<char>(FEND));
}

// The i-th frame's information field: a mix of what an APRS channel carries.
std::string aprs_info(int i) {
    char t[128];
    int lat = 4000 + (i * 7) % 1000, lon = 7000 + (i * 13) % 1000;
    switch (i % 5) {
    case 0:
        std::snprintf(t, sizeof t, "!%04d.%02dN/%05d.%02dW-Home station %d", lat, i % 100, lon,
                      i % 100, i);
        break;
    case 1:
        // Compressed position: base-91 digits, symbol '>', course/speed.
        std::snprintf(t, sizeof t, "=/%c%c%c%c%c%c%c%c>%c%cA mobile %d", 35 + i % 90, 36 + i % 80,
                      40 + i % 70, 41, 50 + i % 60, 37 + i % 50, 42, 43, 33 + i % 89, 33 + i % 20,
                      i);
        break;
    case 2:
        std::snprintf(t, sizeof t, ">Net tonight at 8, check-in %d", i);
        break;
    case 3:
        std::snprintf(t, sizeof t, ";Q1EVT%03d*111111z%04d.%02dN/%05d.%02dW-Event %d", i % 1000,
                      lat, i % 100, lon, i % 100, i);
        break;
    default:
        std::snprintf(t, sizeof t,
                      "@092345z%04d.%02dN/%05d.%02dW_%03d/%03dg%03dt%03dh50b10130Wx %d", lat,
                      i % 100, lon, i % 100, i % 360, i % 40, i % 60, i % 100, i);
        break;
    }
    return t;
}

std::string station(int i) {
    char c[10];
    int k = i % STATIONS;
    std::snprintf(c, sizeof c, "Q%d%c%c%c", k % 10, 'A' + k / 10 % 26, 'A' + k / 260 % 26,
                  'A' + k % 7);
    return c;
}

// A client's receive buffer: the most an unprivileged socket may ask for,
// so a reader that is briefly not scheduled does not fill it.
constexpr int CLIENT_RCVBUF = 4 << 20;
// Longest a phase waits for its mark.
constexpr int64_t PHASE_NS = 60000000000LL;
// A client that has read nothing for this long since the mark came back
// digipeated will not see the mark: its line was dropped on the way.
constexpr int64_t QUIET_NS = 5000000000LL;

// Counts line ends and watches for a mark across reads.
struct Reader {
    explicit Reader(int f) : fd(f) {}
    int fd;
    long lines = 0;
    bool marked = false;
    bool lost = false;     // quiet too long after the mark came back
    int64_t marked_ns = 0; // when the mark was read
    std::string tail;
};

bool scan(Reader* r, const std::string& mark) {
    char buf[65536];
    ssize_t n = read(r->fd, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; i++)
        if (buf[i] == '\n') r->lines++;
    r->tail.append(buf, static_cast<size_t>(n));
    if (r->tail.find(mark) != std::string::npos) r->marked = true;
    if (r->tail.size() > 256) r->tail.erase(0, r->tail.size() - 256);
    return true;
}

// A client's own reading thread: until its mark, the phase's end, or a
// quiet spell after the mark came back on the KISS side (*back_ns).
void read_client(Reader* r, const std::string& mark, const std::atomic<int64_t>* back_ns,
                 int64_t start) {
    int64_t last = start;
    while (!r->marked && now_ns() - start < PHASE_NS) {
        if (wait_readable(r->fd, 50)) {
            if (!scan(r, mark)) return;
            last = now_ns();
            if (r->marked) r->marked_ns = last;
            continue;
        }
        int64_t back = back_ns->load();
        if (back != 0 && now_ns() - std::max(back, last) > QUIET_NS) {
            r->lost = true;
            return;
        }
    }
}

struct Phase {
    double cpu = 0;             // the node's (or the bare fan-out's) CPU seconds
    double seconds = 0;         // until the mark came back digipeated
    double clients_seconds = 0; // until every client read the mark
    bool complete = false;
    int lost = 0; // clients that never saw the mark
    long lines_min = 0, lines_sum = 0;
};

// Writes the phase's stream from a thread, reads the node's KISS side on
// this one and each client on its own, until the mark came back everywhere
// (60 s at most).
Phase run_phase(int kiss, const std::string& stream, const std::string& mark,
                std::vector<int>& clients) {
    Phase p;
    Reader node(kiss);
    std::vector<Reader> readers;
    for (int c : clients)
        readers.emplace_back(c);
    std::atomic<int64_t> back_ns{0};
    int64_t start = now_ns();
    std::thread writer([&] {
        size_t off = 0;
        while (off < stream.size()) {
            ssize_t n = write(kiss, stream.data() + off, stream.size() - off);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    });
    std::vector<std::thread> reading;
    for (Reader& r : readers)
        reading.emplace_back(read_client, &r, std::cref(mark), &back_ns, start);
    while (!node.marked && now_ns() - start < PHASE_NS) {
        if (!wait_readable(kiss, 100) || !scan(&node, mark)) continue;
        if (node.marked) {
            back_ns = now_ns();
            p.seconds = static_cast<double>(back_ns - start) / 1e9;
        }
    }
    for (std::thread& t : reading)
        t.join();
    writer.join();
    p.complete = node.marked;
    int64_t last = back_ns;
    for (const Reader& r : readers) {
        p.complete = p.complete && r.marked;
        p.lost += r.lost ? 1 : 0;
        last = std::max(last, r.marked ? r.marked_ns : now_ns());
    }
    p.clients_seconds = static_cast<double>(last - start) / 1e9;
    p.lines_min = readers.empty() ? 0 : readers[0].lines;
    for (const Reader& r : readers) {
        p.lines_min = std::min(p.lines_min, r.lines);
        p.lines_sum += r.lines;
    }
    return p;
}

// One decoded KISS frame: its line onto the lines for the clients; the
// mark's frame (via the node's call) back to the KISS side, once the lines
// before it have gone out.
void bare_frame(const std::vector<uint8_t>& f, int kiss, const std::vector<int>& clients,
                std::string* lines) {
    if (f.size() < 17 || f[0] != 0x00) return;
    const uint8_t* ax = f.data() + 1;
    int len = static_cast<int>(f.size()) - 1, end = 13;
    while (end < len && !(ax[end] & 1))
        end += 7;
    if (end + 3 > len) return;
    char line[600], call[AX25_CALL_TEXT_MAX];
    int n = std::snprintf(line, sizeof line, "%s>", ax25_addr_to_text(ax + 7, call));
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s",
                       ax25_addr_to_text(ax, call));
    bool mark = false;
    for (int a = 14; a < end; a += 7) {
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ",%s",
                           ax25_addr_to_text(ax + a, call));
        mark = mark || std::strcmp(call, "Q8ABC-1") == 0;
    }
    int info = end + 3;
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ":%.*s\r\n", len - info,
                       reinterpret_cast<const char*>(ax + info));
    if (n >= static_cast<int>(sizeof line)) return;
    lines->append(line, static_cast<size_t>(n));
    if (!mark) return;
    for (int c : clients)
        write_all(c, lines->data(), lines->size());
    lines->clear();
    std::string back(1, static_cast<char>(FEND));
    for (uint8_t b : f) {
        if (b == FEND || b == FESC) {
            back.push_back(static_cast<char>(FESC));
            back.push_back(static_cast<char>(b == FEND ? TFEND : TFESC));
        } else {
            back.push_back(static_cast<char>(b));
        }
    }
    back.push_back(static_cast<char>(FEND));
    write_all(kiss, back.data(), back.size());
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The bare fan-out's thread: the KISS connection, then n clients, then
// frames until the KISS side closes; *cpu is the CPU time it took for them.
void bare_fanout(int kiss_listen, int aprs_listen, int n, double* cpu) {
    int kiss = accept(kiss_listen, nullptr, nullptr);
    std::vector<int> clients;
    for (int i = 0; i < n; i++)
        clients.push_back(accept(aprs_listen, nullptr, nullptr));
    double cpu0 = thread_cpu_seconds();
    std::vector<uint8_t> frame;
    bool escaped = false;
    static uint8_t buf[65536];
    std::string lines; // the lines of one read, one write to each client
    for (;;) {
        ssize_t got = read(kiss, buf, sizeof buf);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; i++) {
            uint8_t c = buf[i];
            if (c == FEND) {
                if (frame.size() > 1) bare_frame(frame, kiss, clients, &lines);
                frame.clear();
                escaped = false;
            } else if (c == FESC) {
                escaped = true;
            } else {
                frame.push_back(escaped ? (c == TFEND ? FEND : FESC) : c);
                escaped = false;
            }
        }
        for (int c : clients)
            write_all(c, lines.data(), lines.size());
        lines.clear();
    }
    *cpu = thread_cpu_seconds() - cpu0;
    for (int c : clients)
        close(c);
    close(kiss);
}

// The phase's frames followed by its mark via the node's call.
std::string phase_stream(int frames, int phase, bool aprs, std::string* mark) {
    std::string s;
    for (int i = 0; i < frames; i++) {
        std::string info = aprs_info(phase * frames + i);
        if (!aprs) info[0] = 'X';
        kiss_ui(&s, "APRS", station(phase * frames + i).c_str(), nullptr, info);
    }
    char m[32];
    std::snprintf(m, sizeof m, ">Mark %d end", phase);
    *mark = m + 1;
    kiss_ui(&s, "APRS", "Q1END", "Q8ABC-1", m);
    return s;
}

// One round against the node: its three phases (off, on, on with the
// clients), each a fresh stream; false when the node could not be used.
bool node_round(const char* binary, int frames, int nclients, int* phase, Phase rows[3]) {
    unsigned kiss_port = testsupport::free_port(INADDR_LOOPBACK);
    unsigned aprs_port = testsupport::free_port(INADDR_LOOPBACK);
    char extra[512];
    std::snprintf(extra, sizeof extra,
                  "APRSPORT %u\nLATITUDE 41.5\nLONGITUDE -72.5\n"
                  "INTERFACE 1\n\tTYPE TCP\n\tPROTOCOL KISS\n\tINTNUM %u\n\tMTU 256\nENDINTERFACE\n"
                  "PORT 1\n\tID bench\n\tINTERFACENUM 1\n\tCHANNEL A\n\tDIGIFLAG 1\n\tMHEARD Y\n"
                  "ENDPORT\n",
                  aprs_port, kiss_port);
    Node node(node_config(testsupport::free_port(INADDR_LOOPBACK), nullptr) + extra, {}, binary);
    int kiss = node.pid > 0 ? connect_retry(kiss_port, 10) : -1;
    if (kiss < 0) {
        std::printf("could not reach the node's KISS port\n");
        return false;
    }
    int one = 1;
    setsockopt(kiss, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<int> none, clients;
    // The node is ready once a mark comes back.
    std::string mark;
    std::string warm = phase_stream(100, 0, true, &mark);
    if (!run_phase(kiss, warm, mark, none).complete) {
        std::printf("the node did not digipeat\n");
        return false;
    }
    for (int k = 0; k < 3; k++) {
        bool aprs = k > 0, with_clients = k == 2;
        if (with_clients) {
            for (int i = 0; i < nclients; i++) {
                int c = connect_retry(aprs_port, 5, CLIENT_RCVBUF);
                if (c < 0) {
                    std::printf("APRS server client %d could not connect\n", i);
                    return false;
                }
                char login[64];
                int n = std::snprintf(login, sizeof login, "user Q1C%02d pass -1 vers bench 1\r\n",
                                      i % 100);
                if (write(c, login, static_cast<size_t>(n)) != n) return false;
                clients.push_back(c);
            }
            // The greetings are read before the phase begins.
            for (int c : clients)
                while (wait_readable(c, 300)) {
                    char buf[4096];
                    if (read(c, buf, sizeof buf) <= 0) break;
                }
        }
        std::string stream = phase_stream(frames, (*phase)++, aprs, &mark);
        double cpu0 = nodeproc::cpu_seconds_fine(node.pid);
        rows[k] = run_phase(kiss, stream, mark, with_clients ? clients : none);
        rows[k].cpu = nodeproc::cpu_seconds_fine(node.pid) - cpu0;
    }
    for (int c : clients)
        close(c);
    close(kiss);
    return true;
}

// The bare fan-out with n clients on the same kind of stream.
bool bare_round(int frames, int nclients, int* phase, Phase* out) {
    unsigned bare_kiss = testsupport::free_port(INADDR_LOOPBACK);
    unsigned bare_aprs = testsupport::free_port(INADDR_LOOPBACK);
    int kl = listen_on(bare_kiss), al = listen_on(bare_aprs);
    if (kl < 0 || al < 0) {
        std::printf("the bare fan-out could not listen\n");
        return false;
    }
    double cpu = 0;
    std::thread bare(bare_fanout, kl, al, nclients, &cpu);
    int bk = connect_retry(bare_kiss, 5);
    int one = 1;
    setsockopt(bk, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<int> clients;
    for (int i = 0; i < nclients; i++)
        clients.push_back(connect_retry(bare_aprs, 5, CLIENT_RCVBUF));
    std::string mark;
    std::string stream = phase_stream(frames, (*phase)++, true, &mark);
    *out = run_phase(bk, stream, mark, clients);
    close(bk);
    bare.join();
    out->cpu = cpu;
    for (int c : clients)
        close(c);
    close(kl);
    close(al);
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What a phase's line ends with when its mark went missing.
const char* incomplete(const Phase& p) {
    static char text[96];
    if (p.complete) return "";
    if (p.lost > 0)
        std::snprintf(text, sizeof text, " (mark lost by %d clients: incomplete)", p.lost);
    else
        std::snprintf(text, sizeof text, " (mark not seen: incomplete)");
    return text;
}

// One build's figures over the complete rounds, per delivered line: the
// phase's CPU over the lines the clients read; what the fan-out adds is the
// phase's CPU less that of the same stream with nobody connected.
struct Figures {
    std::vector<double> rate, total, add, total_share, add_share, delivered;
};

void summary(const char* name, const Figures& f, const Figures& bare) {
    std::printf("%-6s ratio on with clients to the bare fan-out: %.2f (to each's last line read); "
                "lines delivered %.1f %%\n",
                name, median(f.rate), median(f.delivered));
    std::printf("%-6s CPU a delivered line: %.4f us, bare fan-out %.4f us, node/bare %.2f\n", name,
                median(f.total), median(bare.total), median(f.total_share));
    std::printf("%-6s CPU the fan-out adds a delivered line: %.4f us, bare fan-out %.4f us, "
                "node/bare %.2f\n",
                name, median(f.add), median(bare.add), median(f.add_share));
}

} // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::atoi(argv[1]) : 400000;
    int nclients = argc > 2 ? std::atoi(argv[2]) : 20;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const char* names[3] = {"off", "on", "on+clients"};
    const char* before = std::getenv("QNWIN_BEFORE");
    const char* builds[2] = {nullptr, before};
    const char* build_names[2] = {"node", "before"};
    int nbuilds = before ? 2 : 1;
    // Per round: each build's three phases, the bare fan-out alone and with
    // the clients.
    struct Round {
        Phase node[2][3], bare0, bare;
        bool complete(int nbuilds) const {
            for (int b = 0; b < nbuilds; b++)
                for (const Phase& p : node[b])
                    if (!p.complete) return false;
            return bare0.complete && bare.complete;
        }
    };
    std::vector<Round> all(static_cast<size_t>(rounds));
    int phase = 1;
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("load average %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    for (int r = 0; r < rounds; r++) {
        Round& x = all[static_cast<size_t>(r)];
        // The builds and the bare fan-out take turns at going first.
        int parts = nbuilds + 1;
        for (int k = 0; k < parts; k++) {
            int part = (k + r) % parts;
            bool ok = part < nbuilds
                          ? node_round(builds[part], frames, nclients, &phase, x.node[part])
                          : bare_round(frames, 0, &phase, &x.bare0) &&
                                bare_round(frames, nclients, &phase, &x.bare);
            if (!ok) return 1;
        }
        for (int b = 0; b < nbuilds; b++) {
            for (int k = 0; k < 3; k++) {
                const Phase& p = x.node[b][k];
                std::printf("round %d %-6s %-12s %7d frames %6.2f s %9.0f frames/s, CPU %.3f us a "
                            "frame%s\n",
                            r + 1, build_names[b], names[k], frames, p.seconds, frames / p.seconds,
                            p.cpu * 1e6 / frames, incomplete(p));
            }
            const Phase& on = x.node[b][2];
            std::printf("        %d clients: all lines read after %.2f s, per client min %ld, mean "
                        "%.0f (%.1f %% of frames)\n",
                        nclients, on.clients_seconds, on.lines_min,
                        static_cast<double>(on.lines_sum) / nclients,
                        100.0 * static_cast<double>(on.lines_sum) / nclients / (frames + 1));
        }
        for (const Phase* b : {&x.bare0, &x.bare})
            std::printf("round %d bare+%-14d %7d frames %6.2f s %9.0f frames/s, CPU %.3f us a "
                        "frame%s\n",
                        r + 1, b == &x.bare ? nclients : 0, frames, b->clients_seconds,
                        frames / b->clients_seconds, b->cpu * 1e6 / frames, incomplete(*b));
        if (!x.complete(nbuilds))
            std::printf("round %d is incomplete: left out of the medians\n", r + 1);
        std::fflush(stdout);
    }
    Figures fig[2], bare;
    double sent = static_cast<double>(nclients) * (frames + 1);
    for (const Round& x : all) {
        if (!x.complete(nbuilds)) continue;
        double bare_lines = static_cast<double>(x.bare.lines_sum);
        bare.total.push_back(x.bare.cpu * 1e6 / bare_lines);
        bare.add.push_back((x.bare.cpu - x.bare0.cpu) * 1e6 / bare_lines);
        bare.delivered.push_back(100.0 * bare_lines / sent);
        for (int b = 0; b < nbuilds; b++) {
            const Phase* n = x.node[b];
            Figures& f = fig[b];
            double lines = static_cast<double>(n[2].lines_sum);
            f.rate.push_back(x.bare.clients_seconds / n[2].clients_seconds);
            f.total.push_back(n[2].cpu * 1e6 / lines);
            f.add.push_back((n[2].cpu - n[1].cpu) * 1e6 / lines);
            f.total_share.push_back(f.total.back() / bare.total.back());
            f.add_share.push_back(f.add.back() / bare.add.back());
            f.delivered.push_back(100.0 * lines / sent);
        }
    }
    std::printf("%d frames, %d clients, %d rounds, %zu complete (medians of those)\n", frames,
                nclients, rounds, bare.total.size());
    if (bare.total.empty()) {
        std::printf("no complete round: nothing to compare\n");
        return 0;
    }
    std::printf("bare fan-out: lines delivered %.1f %%\n", median(bare.delivered));
    for (int b = 0; b < nbuilds; b++)
        summary(build_names[b], fig[b], bare);
    getloadavg(load, 3);
    std::printf("load average at the end %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    return 0;
}
