// The saved node file QNNODES: any bytes as the file, loaded into the node
// and neighbour tables, the tables saved, and that saved file loaded into
// fresh tables and saved once more. Every save must complete. (The two
// saves may differ: a trip time the first load raised on an existing slot
// can be past a horizon that keeps the same node out of fresh tables.)
//
// Input: the file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/runtime.h"
#include "base/settings.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "support.h"

namespace {
const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "INTERFACE 2\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID link 1\nINTERFACENUM 1\nQUALITY 200\nMINQUAL 10\nENDPORT\n"
              "PORT 2\nID link 2\nINTERFACENUM 2\nQUALITY 100\nENDPORT\n";

std::string read_file(const char* name) {
    std::ifstream f(name, std::ios::binary);
    std::ostringstream out;
    out << f.rdbuf();
    return out.str();
}

void fresh_tables() {
    nr_cleanup();
    g_cfg.max_nodes = 40;
    g_cfg.max_routes = 10;
    if (nr_init() != 0) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_with_scratch_dir(argc, argv);
    fuzz::start_node(argc, argv, k_config);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InScratchDir here;
    fuzz::reset_ax25();
    fresh_tables();
    fuzz::write_file("QNNODES", data, size);
    node_file_load("QNNODES");
    if (node_file_save("SAVED1") != 0) std::abort();
    fresh_tables();
    if (node_file_load("SAVED1") != 0) std::abort();
    if (node_file_save("SAVED2") != 0) std::abort();
    // What the second save wrote is a subset of the first's lines.
    std::string first = read_file("SAVED1"), second = read_file("SAVED2");
    std::istringstream lines(second);
    for (std::string line; std::getline(lines, line);)
        if (first.find(line + "\n") == std::string::npos) {
            std::fprintf(stderr, "saved:\n%s\nsaved again:\n%s\n", first.c_str(), second.c_str());
            std::abort();
        }
    nr_cleanup();
    return 0;
}
