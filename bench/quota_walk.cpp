// What one count of an upload area costs when it holds more than the
// quota's walk reads: an area of 20,000 empty files (the bound, read
// whole) against areas of 10 and 40 folders of 20,000 each, which a walk
// that kept on reading past the bound would read whole too. Each is the
// median of a few counts, printed per count and as a ratio to the bound's:
// flat is the aim, since every upload (and every refused STOR) counts.
//
// Each area is counted twice: by the plain walk, and as an upload counts
// it, with a watch on every folder it reads so that the total can be kept
// (the kept total forgotten before each count, so that each one walks).
// The second's cost over the first is what the watches cost: a watch set
// on a folder the walk never reads (one met past the bound) shows there.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files/files_quota.h"

namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Folders of files under root (no folder: the files lie in root itself).
void make_area(const std::string& root, int folders, int files) {
    mkdir(root.c_str(), 0755);
    for (int d = 0; d < std::max(folders, 1); d++) {
        std::string dir = folders ? root + "/d" + std::to_string(d) : root;
        mkdir(dir.c_str(), 0755);
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < files; i++) {
            int f = openat(fd, ("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
            if (f >= 0) close(f);
        }
        close(fd);
    }
}

// The median of five counts, in ms.
template <typename Count> double median_ms(const std::string& root, Count count) {
    std::vector<double> ms;
    for (int round = 0; round < 5; round++) {
        int64_t t0 = now_ns();
        uint64_t bytes = count(root.c_str());
        ms.push_back((now_ns() - t0) / 1e6);
        if (bytes != 0 && bytes != UINT64_MAX)
            std::printf("unexpected total %llu\n", static_cast<unsigned long long>(bytes));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

uint64_t plain_walk(const char* root) {
    return files_folder_bytes(root);
}

uint64_t watched_walk(const char* root) {
    files_area_cache_reset();
    return files_area_bytes(root);
}

} // namespace

int main() {
    char base[] = "/tmp/qnbenchquotaXXXXXX";
    if (!mkdtemp(base)) return 1;
    struct Shape {
        const char* name;
        int folders, files;
    } shapes[] = {{"bound", 0, 20000}, {"10x20000", 10, 20000}, {"40x20000", 40, 20000}};
    double first = 0;
    std::printf("%-10s %10s %10s %8s %8s\n", "area", "walk ms", "count ms", "watches", "ratio");
    for (const Shape& s : shapes) {
        std::string root = std::string(base) + "/" + s.name;
        make_area(root, s.folders, s.files);
        double walk = median_ms(root, plain_walk);
        double count = median_ms(root, watched_walk);
        if (first == 0) first = count;
        // watches: the count's cost over the plain walk's; ratio: the
        // count's against the bound's.
        std::printf("%-10s %10.2f %10.2f %8.2f %8.2f\n", s.name, walk, count, count / walk,
                    count / first);
    }
    files_area_cache_reset();
    std::system((std::string("rm -rf ") + base).c_str());
    return 0;
}
