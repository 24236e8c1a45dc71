// MTP's parsers of outside bytes: the server's lines (MSG proposals with
// their header lines and bodies, user commands, posted text, JSON
// commands) from a caller of any level, and a spool file read at start.
// Every queued message keeps its bounds (body size, trace lines); a spool
// file written from a message reads back as the same message; a caller
// below sysop level never deletes another's message.
//
// Input: [kind: 0..3 server lines of a caller of that level, 4 a spool
//        file] bytes... Lines are separated by CR.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/list.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/service.h"
#include "mtp/mtp.h"
#include "platform/platform.h"
#include "session/session.h"
#include "support.h"
#include "support/fake_stream.h"

namespace {
const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID one\nINTERFACENUM 1\nENDPORT\n";

void check_bounds() {
    for (const MtpMessage* m = g_mtp.queue; m; m = list_next(m)) {
        if (m->size > MTP_BODY_MAX || m->trace_count > MTP_TRACE_MAX || !m->to || !m->from ||
            std::strlen(m->id) > MTP_ID_MAX)
            std::abort();
        if (m->host && (m->host < m->to || m->host > m->to + std::strlen(m->to))) std::abort();
    }
}

// The queue as text, in number order (files are listed in any order).
std::string queue_text() {
    std::vector<std::string> rows;
    for (const MtpMessage* m = g_mtp.queue; m; m = list_next(m))
        rows.push_back(std::to_string(m->number) + " " + m->id + " " + m->to + " " + m->from + " " +
                       std::to_string(m->size) + " " +
                       std::string(reinterpret_cast<const char*>(m->body), m->size) + ";");
    std::sort(rows.begin(), rows.end());
    std::string all;
    for (const std::string& r : rows)
        all += r;
    return all;
}

// Each spooled message reads back from its file as it was.
void check_spool_round_trip() {
    std::string before = queue_text();
    mtp_shutdown();
    mtp_spool_load();
    std::string after = queue_text();
    if (before != after) {
        std::fprintf(stderr, "spooled:\n%s\nread back:\n%s\n", before.c_str(), after.c_str());
        std::abort();
    }
}

void feed_lines(Session* s, const uint8_t* data, size_t size) {
    FakeConn& c = FakeTransport::conns[s->uplink.handle];
    for (size_t at = 0; at < size; at += 200) {
        size_t n = size - at < 200 ? size - at : 200;
        c.input.emplace_back(reinterpret_cast<const char*>(data + at), n);
    }
    c.input.emplace_back("\r");
    fake_session_drain(s);
}

void fresh_spool() {
    mtp_shutdown();
    std::filesystem::remove_all("SPOOL");
    if (mtp_init() < 0) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    static FakeTransport l2{SK_L2};
    g_mode |= MODE_NETROM;
    g_cfg.max_sessions = 20;
    mtp_install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::InScratchDir here;
    int kind = data[0] % 5;
    data++;
    size--;
    g_node_time = 1748779230;
    sess_shutdown();
    g_cfg.max_sessions = 20;
    sess_pool_init();
    fresh_spool();
    if (kind == 4) {
        FILE* f = std::fopen("SPOOL/MTP/7", "wb");
        if (!f) std::abort();
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        mtp_shutdown();
        mtp_spool_load();
        check_bounds();
        // What was read is written again and reads back the same.
        for (MtpMessage* m = g_mtp.queue; m; m = list_next(m)) {
            char path[64];
            std::snprintf(path, sizeof path, "SPOOL/MTP/%u", m->number);
            std::remove(path);
        }
        MtpMessage* m = static_cast<MtpMessage*>(list_pop(&g_mtp.queue));
        if (m) {
            mtp_spool_write(m);
            check_spool_round_trip();
        }
        fresh_spool();
        return 0;
    }
    // Another user's message, which a caller below sysop level may not
    // delete.
    MtpMessage* theirs = mtp_msg_alloc(1, "prog@Q1NOD", "Q2XYZ@Q1NOD");
    if (!theirs) std::abort();
    theirs->body[0] = 'x';
    mtp_mid_new(theirs);
    theirs->flags |= MTP_F_LOCAL;
    uint32_t their_number = theirs->number;
    mtp_spool_write(theirs);

    for (FakeConn& c : FakeTransport::conns)
        c = FakeConn{};
    int h = FakeTransport::add("Q1ABC");
    Session* s = sess_create(SV_MTPS, SK_L2, h);
    if (!s) std::abort();
    s->level = static_cast<uint8_t>(kind);
    feed_lines(s, data, size);
    check_bounds();
    if (kind < LEVEL_SYSOP && !mtp_msg_find(their_number)) std::abort();
    sess_shutdown();
    check_spool_round_trip();
    fresh_spool();
    return 0;
}
