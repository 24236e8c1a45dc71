// What the digipeater costs the node per frame, in process: a radio port on
// a fake interface (its send only counts) with the receive hooks a running
// node installs (L2 trace, digipeater and bridge, heard list), fed frames
// through the interface's receive entry. Each kind of frame is measured
// with NetMon off and on: with NetMon on (the default collector address is
// 127.0.0.1:13579) every frame received and every frame sent builds an
// L2Trace JSON report and sends it as a UDP datagram; here the collector is
// a socket of this benchmark, so the reports can be counted.
//
// Prints ns per received frame, frames sent per frame, reports per frame
// and the NetMon on/off ratio; then the digipeater's own share (a frame
// via the node's call against the same frame not addressed via it).
#include <cstdlib>
#include <functional>
#include <string>

#include "digi_bench.h"
#include "base/json.h"
#include "link/ax25_trace.h"
#include "link/digipeat.h"

using namespace digibench;

namespace {

using FrameFor = std::function<const std::vector<uint8_t>&(long i)>;

struct Run {
    double ns;
    double sent_per_frame;
    double reports_per_frame;
};

Run measure(BenchPort& bp, bool netmon, long frames, const FrameFor& frame_for, long first) {
    Collector collector(netmon);
    ax25_digi_dupes_clear();
    // Reports per frame, from a short pass the collector reads in full.
    constexpr int CHECK = 50;
    long bytes = 0;
    for (long i = 0; i < CHECK; i++)
        bp.receive(frame_for(first + i));
    usleep(2000);
    int reports = collector.drain(&bytes);
    long sent0 = g_frames_sent;
    int64_t t0 = now_ns();
    // The collector is not read while the node works: once its queue is
    // full the kernel drops the reports, the sender's cost stays the same.
    for (long i = 0; i < frames; i++)
        bp.receive(frame_for(first + CHECK + i));
    int64_t t = now_ns() - t0;
    Run r{};
    r.ns = static_cast<double>(t) / static_cast<double>(frames);
    r.sent_per_frame = static_cast<double>(g_frames_sent - sent0) / static_cast<double>(frames);
    r.reports_per_frame = static_cast<double>(reports) / CHECK;
    return r;
}

struct Case {
    const char* name;
    FrameFor frame_for;
    long frames;
};

// Six characters from a number: a distinct call per station.
std::string station(long n) {
    char call[8] = "Q";
    for (int i = 5; i >= 1; i--) {
        call[i] = static_cast<char>('A' + n % 26);
        n /= 26;
    }
    call[6] = 0;
    return call;
}

// The two halves of one L2Trace report: building and printing the JSON,
// and sending the datagram.
void netmon_breakdown(BenchPort& bp, const std::vector<uint8_t>& frame, long n) {
    Ax25Header hdr{};
    int hl = ax25_hdr_parse(&hdr, frame.data(), static_cast<int>(frame.size()), 0);
    if (hl < 0) return;
    const uint8_t* info = frame.data() + hl;
    int len = static_cast<int>(frame.size()) - hl;
    std::vector<char> text(8192);
    int printed = 0;
    int64_t t0 = now_ns();
    for (long i = 0; i < n; i++) {
        JsonNode* tree = json_new_object();
        l2_trace_json(tree, bp.port, &hdr, info, len, 0);
        if (json_length(tree, 1) + 100 < static_cast<int>(text.size()))
            printed = json_print(tree, text.data());
        json_free(tree);
    }
    double build = static_cast<double>(now_ns() - t0) / static_cast<double>(n);
    Collector collector(true);
    t0 = now_ns();
    for (long i = 0; i < n; i++)
        hsock_sendto(g_netmon_socket, 0x7F000001u, g_netmon_port, text.data(), printed);
    double send = static_cast<double>(now_ns() - t0) / static_cast<double>(n);
    std::printf("one L2Trace report (%d bytes): JSON built and printed %.0f ns, datagram sent "
                "%.0f ns\n",
                printed, build, send);
}

} // namespace

int main(int argc, char** argv) {
    long frames = argc > 1 ? std::atol(argv[1]) : 100000;
    ax25_digi_reset();
    BenchPort bp;
    bp.port->digiflag |= DIGI_WIDEN;

    constexpr int INFO = 60;
    auto stamped = [](std::vector<uint8_t> f) {
        return [f](long i) mutable -> const std::vector<uint8_t>& {
            restamp(f, INFO, static_cast<uint64_t>(i));
            return f;
        };
    };
    std::vector<uint8_t> same_ui = make_frame("Q1ABC-7", "APRS", "Q1QRN", AX25_CTL_UI, INFO, 1);
    std::vector<uint8_t> rr = make_frame("Q1ABC", "Q1XYZ", "Q1QRN", 0x01 | 0x20, 0, 0); // RR N(R)=1
    std::vector<std::vector<uint8_t>> flood;
    for (long i = 0; i < MH_ALL_MAX + 20000; i++)
        flood.push_back(make_frame(station(i).c_str(), "APRS", "Q1QRN", AX25_CTL_UI, INFO, 1));

    Case cases[] = {
        {"UI to APRS, direct (not digipeated)",
         stamped(make_frame("Q1ABC-7", "APRS", nullptr, AX25_CTL_UI, INFO, 0)), frames},
        {"UI via Q1QRN (own call)", stamped(make_frame("Q1ABC-7", "APRS", "Q1QRN", AX25_CTL_UI, INFO, 0)),
         frames},
        {"UI via WIDE2-2 (WIDEn-N)",
         stamped(make_frame("Q1ABC-7", "APRS", "WIDE2-2", AX25_CTL_UI, INFO, 0)), frames},
        {"UI via Q1QRN, duplicate in 9 s", [&](long) -> const std::vector<uint8_t>& { return same_ui; },
         frames},
        {"I frame via Q1QRN (connected mode)",
         stamped(make_frame("Q1ABC", "Q1XYZ", "Q1QRN", 0x00, 200, 0)), frames},
        {"RR via Q1QRN (connected mode)", [&](long) -> const std::vector<uint8_t>& { return rr; },
         frames},
        {"UI via Q1QRN, new station each frame",
         [&](long i) -> const std::vector<uint8_t>& { return flood[static_cast<size_t>(i) % flood.size()]; },
         20000},
    };

    std::printf("%-38s %12s %12s %6s %8s %7s\n", "frame (received on port 1)", "NetMon off",
                "NetMon on", "ratio", "sent/fr", "rpt/fr");
    double direct_off = 0, direct_on = 0, own_off = 0, own_on = 0;
    measure(bp, false, frames / 10, cases[0].frame_for, 0); // warm-up
    for (int k = 0; k < static_cast<int>(sizeof cases / sizeof cases[0]); k++) {
        const Case& c = cases[k];
        bool flood_case = c.frames != frames;
        if (flood_case) {
            // Fill the node-wide heard list to its bound first.
            for (long i = 0; i < MH_ALL_MAX; i++)
                bp.receive(flood[static_cast<size_t>(i)]);
        }
        long first = flood_case ? MH_ALL_MAX : 0;
        Run off = measure(bp, false, c.frames, c.frame_for, first);
        Run on = measure(bp, true, c.frames, c.frame_for, first + c.frames + 100);
        std::printf("%-38s %9.0f ns %9.0f ns %6.2f %8.2f %7.2f\n", c.name, off.ns, on.ns,
                    on.ns / off.ns, off.sent_per_frame, on.reports_per_frame);
        if (k == 0) {
            direct_off = off.ns;
            direct_on = on.ns;
        } else if (k == 1) {
            own_off = off.ns;
            own_on = on.ns;
        }
    }
    std::printf("\ndigipeating a UI frame adds %.0f ns (NetMon off), %.0f ns (NetMon on) to its "
                "receipt\nNetMon L2Trace costs %.0f ns per received frame that is not repeated\n",
                own_off - direct_off, own_on - direct_on, direct_on - direct_off);
    netmon_breakdown(bp, same_ui, frames / 4);
    std::printf("a 1200 bit/s channel carries about %.1f such frames/s, a 9600 bit/s one %.1f\n",
                1200.0 / (8.0 * static_cast<double>(same_ui.size() + 4)),
                9600.0 / (8.0 * static_cast<double>(same_ui.size() + 4)));
    return 0;
}
