// A mailbox in a fresh working directory: the node is QB7NOD, the mailbox
// runs under the node's call, the clock stands still unless a test moves
// it. Files for the PMS directory are written before start(); everything
// is reset at the end.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/mbuf.h"
#include "platform/platform.h"
#include "pms/pms.h"
#include "pms/pms_file.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "support/node_identity.h"
#include "support/work_dir.h"

struct PmsTest : ::testing::Test {
    // 2023-11-14 22:13:20 UTC, a Tuesday.
    static constexpr time_t T0 = 1700000000;
    WorkDir dir;
    testsupport::NodeIdentity id{"QB7NOD", "QNOD"};
    uint32_t saved_mode = g_mode;
    uint32_t saved_log_flags = g_log_flags;

    void SetUp() override {
        pms_reset();
        g_mode = MODE_PMS;
        g_node_time = T0;
        plat_mkdir("PMS");
    }
    void TearDown() override {
        pms_reset();
        g_mode = saved_mode;
        g_log_flags = saved_log_flags;
        g_startup_flag = 0;
    }
    void start() { ASSERT_EQ(pms_init(), 0); }

    static void file(const std::string& name, const std::string& text) {
        WorkDir::write("PMS/" + name, text);
    }
    static std::string read(const std::string& name) { return WorkDir::read("PMS/" + name); }
    static bool exists(const std::string& name) { return WorkDir::exists("PMS/" + name); }

    // A message file as the store writes it.
    static void message_file(unsigned number, const std::string& header, const std::string& subject,
                             const std::string& body = "R:231114/2213Z @:QB7NOD\nhello\n") {
        char name[16];
        std::snprintf(name, sizeof name, "%05u", number);
        file(name, header + "\n" + subject + "\n" + body);
    }

    // n lines "<mark><number><60 marks>", each ended by `end`: one text
    // told from another by its mark, and each line by its number.
    static std::string marked_lines(char mark, int n, char end = '\n') {
        std::string text;
        for (int i = 1; i <= n; i++)
            text += mark + std::to_string(i) + std::string(60, mark) + end;
        return text;
    }

    // Message n as stored T0 - 1000 + n: header fields "TS from time to",
    // two lines of body after an R: line.
    static void stored(unsigned n, const char* ts, const char* from, const char* to,
                       const char* subject,
                       const std::string& body = "R:231114/2213Z @:QB7NOD\nhello\n") {
        char header[160];
        std::snprintf(header, sizeof header, "%u %s %s %u %s", n, ts, from,
                      static_cast<unsigned>(T0 - 1000 + n), to);
        message_file(n, header, subject, body);
    }

    // A personal message made here (as another subsystem leaves one).
    static PmsMessage* post(const char* to, const char* from = "Q1ABC",
                            const char* text = "hello") {
        int before = g_pms.highest;
        if (pms_post_personal(from, to, "test", text, 0) < 0) return nullptr;
        return g_pms.highest != before ? pms_msg_find(static_cast<unsigned>(g_pms.highest))
                                       : nullptr;
    }

    // Body lines of a text (each line with its LF).
    static void add_text(PmsMessage* m, const std::string& text) {
        Mbuf* tail = nullptr;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            pms_body_add(&m->body, text.c_str() + start, static_cast<int>(end - start), &tail);
            start = end;
        }
    }

    // JSON as the node writes it (a line per member, a blank after each
    // name), on one line without the blanks: what tests compare.
    static std::string compact_json(const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); i++) {
            if (text.compare(i, 2, "\r\n") == 0) {
                i++;
                continue;
            }
            out += text[i];
            if (text.compare(i, 3, "\": ") == 0) {
                out += ':';
                i += 2;
            }
        }
        return out;
    }

    static std::vector<std::string> lines_of(const Mbuf* body) {
        std::vector<std::string> out;
        for (const Mbuf* b = body; b; b = list_next(b))
            out.emplace_back(reinterpret_cast<const char*>(b->data));
        return out;
    }
};
