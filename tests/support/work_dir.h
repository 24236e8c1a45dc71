// A fresh temporary working directory for tests of files the node looks up
// in its working directory (PASSWORD.SYS, USERPASS.SYS, ACCESS.SYS ...).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

struct WorkDir {
    std::filesystem::path saved = std::filesystem::current_path();
    char dir[64] = "/tmp/qn_session_XXXXXX";

    WorkDir() {
        EXPECT_NE(mkdtemp(dir), nullptr);
        EXPECT_EQ(chdir(dir), 0);
    }
    ~WorkDir() {
        EXPECT_EQ(chdir(saved.c_str()), 0);
        std::filesystem::remove_all(dir);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    static void write(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }
    static std::string read(const std::string& name) {
        std::ifstream f(name, std::ios::binary);
        std::ostringstream out;
        out << f.rdbuf();
        return out.str();
    }
    static bool exists(const std::string& name) { return std::filesystem::exists(name); }
};
