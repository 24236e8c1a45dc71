// The mailbox store at 1,000, 10,000 and 60,000 message files, in process:
// the start-up scan per message against a bare loop that opens and reads
// the same files, MID look-ups of present MIDs against a bare
// std::unordered_set of the same (upper-cased) texts, and routing one new
// bulletin into partner queues that already hold a job for every stored
// message. Each figure is printed per operation and as a ratio to the
// 1,000-message figure of the same run: flat is the aim (a scan or a
// look-up that walked the list would grow sixty-fold).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "pms/pms.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_route.h"
#include "pms/pms_settings.h"

namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string mid_of(int i) {
    char t[16];
    std::snprintf(t, sizeof t, "%07X%02dQB7", 0x1000000 + i * 7, i % 100);
    return t;
}

void write_store(int n) {
    std::filesystem::create_directory("PMS");
    FILE* mids = std::fopen("PMS/MIDS.DAT", "w");
    for (int i = 1; i <= n; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "PMS/%05d", i);
        FILE* f = std::fopen(name, "w");
        std::fprintf(f, "%d BN Q1ABC 1700000000 ALL@WW %s\nBulletin %d\n", i, mid_of(i).c_str(), i);
        std::fprintf(f,
                     "R:231114/2213Z @:QB7NOD #:%d QnWin504p\nA few lines of news text,\n"
                     "as a bulletin carries them.\n",
                     i);
        std::fclose(f);
        std::fprintf(mids, "B%-12s 4cdb\n", mid_of(i).c_str());
    }
    std::fclose(mids);
    FILE* d = std::fopen("PMS/DISTRIB.SYS", "w");
    std::fprintf(d, "P * *.GBR.EU QB7AAA\nB ^LOCAL * QB7ZZZ\nB * WW QB7BBB\nB * * QB7CCC\n");
    std::fclose(d);
}

// Opens and reads every message file: what any scan must at least do.
double bare_scan_ns(int n) {
    int64_t t0 = now_ns();
    char buffer[4096];
    size_t total = 0;
    for (int i = 1; i <= n; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "PMS/%05d", i);
        FILE* f = std::fopen(name, "rb");
        if (!f) continue;
        total += std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
    }
    int64_t t1 = now_ns();
    if (total == 0) std::printf("no files read\n");
    return static_cast<double>(t1 - t0) / n;
}

struct Figures {
    int n;
    double scan, bare_scan, mid, bare_mid, route;
};

Figures measure(int n) {
    Figures r{};
    r.n = n;
    char dir[] = "/tmp/qn_bench_pms_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        std::perror("temporary directory");
        std::exit(1);
    }
    write_store(n);
    r.bare_scan = bare_scan_ns(n);

    pms_reset();
    g_mode = MODE_PMS;
    g_node_time = 1700000000;
    std::snprintf(g_pmscall, sizeof g_pmscall, "QB7NOD");
    pms_settings_reset();
    pms_call_base_set(g_pmscall);
    int64_t t0 = now_ns();
    pms_store_scan();
    int64_t t1 = now_ns();
    r.scan = static_cast<double>(t1 - t0) / n;
    if (g_pms.count != n) std::printf("scan found %d of %d\n", g_pms.count, n);
    pms_mids_load();

    // MID look-ups of present MIDs, in random order, in the case a
    // partner might send them.
    std::vector<std::string> probes;
    for (int i = 1; i <= n; i++) {
        std::string m = mid_of(i);
        for (char& c : m)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        probes.push_back(m);
    }
    std::shuffle(probes.begin(), probes.end(), std::mt19937(42));
    int found = 0;
    t0 = now_ns();
    for (const std::string& p : probes)
        found += pms_mid_find(p.c_str()) != nullptr;
    t1 = now_ns();
    r.mid = static_cast<double>(t1 - t0) / n;
    if (found != n) std::printf("found %d of %d MIDs\n", found, n);
    std::unordered_set<std::string> set;
    for (int i = 1; i <= n; i++)
        set.insert(mid_of(i));
    found = 0;
    t0 = now_ns();
    for (const std::string& p : probes) {
        std::string key = p;
        for (char& c : key)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        found += set.count(key) != 0;
    }
    t1 = now_ns();
    r.bare_mid = static_cast<double>(t1 - t0) / n;

    // Queues holding a job for every stored message, then new bulletins
    // routed one by one.
    for (PmsMessage* m = g_pms.messages; m; m = list_next(m))
        for (const char* call : {"QB7BBB", "QB7CCC"})
            pms_fwd_enqueue(m, call, PMS_QUEUE_PARTNER);
    constexpr int ROUTED = 1000;
    PmsMessage msg{};
    msg.type = 'B';
    msg.status = '$';
    std::strcpy(msg.to, "ALL");
    std::strcpy(msg.at, "WW");
    std::strcpy(msg.from, "Q1ABC");
    msg.size = 100;
    t0 = now_ns();
    for (int i = 0; i < ROUTED; i++) {
        msg.number = static_cast<uint16_t>(n + 1 + i);
        pms_route(&msg, LOG_PMS, 0);
    }
    t1 = now_ns();
    r.route = static_cast<double>(t1 - t0) / ROUTED;
    if (pms_fwd_queue_pending("QB7CCC", PMS_QUEUE_PARTNER) != n + ROUTED)
        std::printf("routing queued %d\n", pms_fwd_queue_pending("QB7CCC", PMS_QUEUE_PARTNER));
    pms_reset();
    if (chdir("/tmp") == 0) std::filesystem::remove_all(dir);
    return r;
}

} // namespace

int main() {
    g_log_flags = 0;
    std::vector<Figures> all;
    for (int n : {1000, 10000, 60000})
        all.push_back(measure(n));
    const Figures& base = all.front();
    std::printf("%-8s %12s %12s %8s %12s %12s %8s %12s %8s\n", "messages", "scan ns/msg",
                "bare ns/file", "ratio", "mid ns/find", "set ns/find", "ratio", "route ns",
                "ratio");
    for (const Figures& f : all)
        std::printf("%-8d %12.0f %12.0f %8.2f %12.1f %12.1f %8.2f %12.0f %8.2f\n", f.n, f.scan,
                    f.bare_scan, f.scan / base.scan, f.mid, f.bare_mid, f.mid / base.mid, f.route,
                    f.route / base.route);
    std::printf("scan against the bare loop: %.2f, %.2f, %.2f; MID look-up against the set: "
                "%.2f, %.2f, %.2f\n",
                all[0].scan / all[0].bare_scan, all[1].scan / all[1].bare_scan,
                all[2].scan / all[2].bare_scan, all[0].mid / all[0].bare_mid,
                all[1].mid / all[1].bare_mid, all[2].mid / all[2].bare_mid);
    return 0;
}
