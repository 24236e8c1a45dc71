// Words of a command line as the dispatcher hands them over (argc, argv),
// for tests that call command handlers directly.
#pragma once
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {
struct Words {
    std::vector<std::string> store;
    std::vector<char*> argv;
    Words(std::initializer_list<const char*> w) : store(w.begin(), w.end()) {
        for (std::string& s : store)
            argv.push_back(s.data());
    }
    // The blank-separated words of a typed line.
    explicit Words(const std::string& line) {
        std::istringstream in(line);
        for (std::string w; in >> w;)
            store.push_back(w);
        for (std::string& s : store)
            argv.push_back(s.data());
    }
    int argc() const { return static_cast<int>(argv.size()); }
    char** v() { return argv.data(); }
};
} // namespace testsupport
