// AX.25 frames through the node's digipeater on a KISS radio port: the
// benchmark plays the TNC on the master side of a pseudo-terminal, the node
// opens the slave as its serial line (ASYNC, PROTOCOL KISS, DIGIFLAG 1). The
// peer sends UI frames via the node's call and reads the repeated copies
// from the same line; against a bare relay thread that copies the slave's
// bytes straight back (the pseudo-terminal's own cost) in the same run.
// Prints the median and 99th percentile of the delay with one frame in
// flight, the frames per second with a window of 8 in flight, and the ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>

#include <atomic>
#include <thread>

#include "digi_peer.h"
#include "node_proc.h"

using namespace digipeer;

namespace {

constexpr uint8_t FEND = 0xC0, FESC = 0xDB, TFEND = 0xDC, TFESC = 0xDD;

// The TNC side: KISS data frames out, KISS frames back (commands other than
// data on port 0 are skipped).
struct KissPeer : Peer {
    int master;
    std::vector<uint8_t> frame;
    bool escaped = false;
    explicit KissPeer(int fd) : master(fd) {}

    void send(int64_t stamp) override {
        uint8_t f[64], out[140];
        int n = make_stamped(f, stamp, false), k = 0;
        out[k++] = FEND;
        out[k++] = 0x00;
        for (int i = 0; i < n; i++) {
            if (f[i] == FEND || f[i] == FESC) {
                out[k++] = FESC;
                out[k++] = f[i] == FEND ? TFEND : TFESC;
            } else {
                out[k++] = f[i];
            }
        }
        out[k++] = FEND;
        if (write(master, out, static_cast<size_t>(k)) != k) std::perror("write");
    }
    int fd() override { return master; }
    int receive(int64_t* stamps, int max) override {
        uint8_t in[4096];
        ssize_t got = read(master, in, sizeof in);
        int n = 0;
        for (ssize_t i = 0; i < got; i++) {
            uint8_t c = in[i];
            if (c == FEND) {
                if (frame.size() > 1 && frame[0] == 0x00 && n < max)
                    stamps[n++] = stamp_of(frame.data() + 1, static_cast<int>(frame.size()) - 1,
                                           STAMPED_LEN);
                frame.clear();
                escaped = false;
            } else if (escaped) {
                frame.push_back(c == TFEND ? FEND : c == TFESC ? FESC : c);
                escaped = false;
            } else if (c == FESC) {
                escaped = true;
            } else {
                frame.push_back(c);
            }
        }
        return n;
    }
};

// A pseudo-terminal in raw mode: master fd, slave path.
bool open_raw_pty(int* master, std::string* path) {
    int slave = -1;
    char name[128];
    if (openpty(master, &slave, name, nullptr, nullptr) < 0) return false;
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
    *path = name;
    return true;
}


} // namespace

int main(int argc, char** argv) {
    int samples = argc > 1 ? std::atoi(argv[1]) : 1000;
    int64_t run_ns = 2000000000;
    constexpr int WINDOW = 8;

    int master = -1;
    std::string slave;
    if (!open_raw_pty(&master, &slave)) return 1;
    Result via_node{};
    {
        std::string config = node_config(static_cast<unsigned>(testsupport::free_port(INADDR_LOOPBACK)), "0") +
                             "INTERFACE 1\n\tTYPE ASYNC\n\tPROTOCOL KISS\n\tCOM " + slave +
                             "\n\tSPEED 9600\n\tMTU 256\nENDINTERFACE\n"
                             "PORT 1\n\tID bench\n\tINTERFACENUM 1\n\tCHANNEL A\n\tDIGIFLAG 1\n"
                             "ENDPORT\n";
        Node node(config);
        KissPeer peer(master);
        if (node.pid < 0 || !node_ready(peer)) {
            std::printf("the node did not digipeat\n");
            return 1;
        }
        via_node = measure(peer, samples, WINDOW, run_ns);
    }
    close(master);

    // The bare relay: a thread on the slave side copying bytes back.
    if (!open_raw_pty(&master, &slave)) return 1;
    int relay = open(slave.c_str(), O_RDWR | O_NOCTTY);
    std::atomic<bool> stop{false};
    std::thread t([&] {
        uint8_t buf[4096];
        while (!stop) {
            if (!wait_readable(relay, 20)) continue;
            ssize_t n = read(relay, buf, sizeof buf);
            if (n > 0 && write(relay, buf, static_cast<size_t>(n)) != n) break;
        }
    });
    KissPeer direct(master);
    Result bare = measure(direct, samples, WINDOW, run_ns);
    stop = true;
    t.join();
    close(relay);
    close(master);

    print("node digi", via_node);
    print("bare relay", bare);
    if (bare.median_us > 0 && via_node.fps > 0 && bare.fps > 0)
        std::printf("ratio node/relay: delay %.2f x, throughput %.2f\n",
                    via_node.median_us / bare.median_us, via_node.fps / bare.fps);
    return 0;
}
