// Mail from outside and the mailbox's command lines: a received mail's
// text imported as a message (headers, base64, HTML), the address tests of
// the SMTP server, and command lines typed at the mailbox prompt with the
// edit dialogues that follow them. Every stored message's header line must
// read back as the record, and everything is freed at reset.
//
// Input: [kind: 0 mail text, 1 addresses, 2 command lines] the bytes...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/mbuf.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/util.h"
#include "platform/platform.h"
#include "pms/pms.h"
#include "pms/pms_cmds.h"
#include "pms/pms_entry.h"
#include "pms/pms_mail.h"
#include "pms/pms_session.h"
#include "pms/pms_store.h"
#include "support.h"

namespace {
const char* const k_config =
    FUZZ_NODE "PMSCALL QB7NOD\n"
              "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID one\nINTERFACENUM 1\nTXOK 9\nPACLEN 128\nENDPORT\n";

void check_round_trip() {
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m)) {
        char line[256];
        PmsMessage again{};
        if (pms_header_parse(pms_header_line(m, line, sizeof line), &again) != 0) std::abort();
        if (again.number != m->number || std::strcmp(again.to, m->to) != 0 ||
            std::strcmp(again.from, m->from) != 0 || std::strcmp(again.at, m->at) != 0)
            std::abort();
    }
}

std::string take_line(const std::string& all, size_t* start) {
    if (*start >= all.size()) {
        *start = all.size() + 1;
        return "";
    }
    size_t end = all.find('\n', *start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(*start, end - *start);
    *start = end + 1;
    return line;
}

void command_lines(const std::string& all) {
    PmsSession ps{};
    util_strncpy(ps.user.call, "Q1ABC", sizeof ps.user.call - 1);
    ps.user.page_length = 10;
    Mbuf* text = nullptr;
    mbuf_enqueue_copy(&text, "R:231114/2213Z @:QB7NOD\n\ntext\n", 30);
    pms_create_message('P', "Q1ABC", nullptr, "Q1DEF", "p", text, 0);
    pms_create_message('B', "ALL", "WW", "Q1DEF", "b", text, 0);
    mbuf_free_chain(&text);
    size_t start = 0;
    while (start < all.size()) {
        std::string line = take_line(all, &start);
        if (line.size() > 255) line.resize(255);
        char buffer[256];
        std::memcpy(buffer, line.c_str(), line.size() + 1);
        if (ps.state == PMS_IN_HDR_EDIT) {
            pms_hdr_edit_input(&ps, buffer);
        } else if (ps.state == PMS_IN_WP_EDIT) {
            pms_wp_edit_input(&ps, buffer);
        } else if (ps.state != PMS_IN_COMMAND) {
            pms_entry_abort(&ps);
            ps.state = PMS_IN_COMMAND;
        } else if (ps.mode & (PMS_MODE_READ_PAUSED | PMS_MODE_LIST_PAUSED) ||
                   ps.list_remaining > 0) {
            pms_read_pause_answer(&ps, buffer);
            ps.mode &= ~PMS_MODE_LIST_PAUSED;
        } else {
            ArgWords<10> words;
            int argc = util_parse_args(buffer, words);
            if (argc == 0) continue;
            util_strupr(words[0]);
            pms_cmd_dispatch(&ps, argc, words);
        }
        check_round_trip();
    }
    pms_entry_abort(&ps);
    pms_text_release(&ps.reading_text);
    mem_free(ps.import_source);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::InScratchDir in;
    pms_reset();
    std::snprintf(g_pmscall, sizeof g_pmscall, "QB7NOD");
    g_node_time = 1700000000;
    plat_mkdir("PMS");
    g_mode = MODE_PMS;
    if (pms_init() < 0) std::abort();
    std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: {
        size_t start = 0;
        std::string sender = take_line(all, &start), recipient = take_line(all, &start);
        if (FILE* f = std::tmpfile()) {
            std::fwrite(all.data() + (start < all.size() ? start : all.size()), 1,
                        start < all.size() ? all.size() - start : 0, f);
            pms_mail_import(sender.c_str(), recipient.c_str(), f, 0);
            std::fclose(f);
        }
        check_round_trip();
        break;
    }
    case 1: {
        size_t start = 0;
        while (start < all.size()) {
            std::string a = take_line(all, &start);
            pms_mail_sender_ok(a.c_str());
            pms_mail_rcpt_local(a.c_str());
            pms_mail_is_bulletin_addr(a.c_str());
        }
        break;
    }
    default:
        command_lines(all);
        break;
    }
    pms_reset();
    return 0;
}
