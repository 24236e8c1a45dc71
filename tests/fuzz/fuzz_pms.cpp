// The mailbox's parsers of outside bytes: message files read at start-up,
// MIDS.DAT, WP.DAT, USERS.DAT with the connection lists, the sysop's rule
// files (DISTRIB.SYS, REJECT.SYS, HOLD.SYS, BADWORDS.SYS, FWD.SYS), mail
// imports, a partner's proposal and SID lines with white-pages update
// lines, and FBB resync requests heard on a port. What the store reads it
// must write back the same way (header lines, MIDs), routing never queues
// a message twice, and everything read is freed at reset.
//
// Input: [kind: 0 message file, 1 MIDS.DAT, 2 WP.DAT, 3 user files, 4 rule
//        files, 5 mail.in, 6 partner lines, 7 resync request] the bytes...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ax25_addr.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "link/port.h"
#include "platform/platform.h"
#include "pms/pms.h"
#include "pms/pms_entry.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_route.h"
#include "pms/pms_screen.h"
#include "pms/pms_settings.h"
#include "pms/pms_users.h"
#include "pms/pms_wp.h"
#include "support.h"

namespace {
const char* const k_config =
    FUZZ_NODE "PMSCALL QB7NOD\n"
              "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID one\nINTERFACENUM 1\nTXOK 9\nPACLEN 128\nENDPORT\n";

void write_file(const char* name, const uint8_t* data, size_t size) {
    char path[64];
    std::snprintf(path, sizeof path, "PMS/%s", name);
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

void clear_dir() {
    for (const char* name : {"00001", "MIDS.DAT", "WP.DAT", "USERS.DAT", "JLIST.DAT", "JKLIST.DAT",
                             "DISTRIB.SYS", "REJECT.SYS", "HOLD.SYS", "BADWORDS.SYS", "FWD.SYS",
                             "mail.in", "HELD.DAT", "PmsErrMsg", "PMS.CFG"}) {
        char path[64];
        std::snprintf(path, sizeof path, "PMS/%s", name);
        std::remove(path);
    }
    for (int n = 1; n <= 40; n++) {
        char path[64];
        std::snprintf(path, sizeof path, "PMS/%05d", n);
        std::remove(path);
    }
}

void start_mailbox() {
    g_mode = MODE_PMS | MODE_NETROM;
    g_cfg.pms_type = 4;
    if (pms_init() < 0) std::abort();
}

// A stored message's header line reads back as the record.
void check_round_trip() {
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m)) {
        char line[256];
        PmsMessage again{};
        if (pms_header_parse(pms_header_line(m, line, sizeof line), &again) != 0) std::abort();
        if (again.number != m->number || again.type != m->type ||
            std::strcmp(again.to, m->to) != 0 || std::strcmp(again.from, m->from) != 0)
            std::abort();
        if (std::strlen(m->mid) > PMS_MID_MAX) std::abort();
    }
}

// No queue holds two jobs for one message.
void check_queues() {
    for (PmsFwdQueue* q = g_pms_queues; q; q = list_next(q))
        for (const PmsFwdJob* j = q->jobs; j; j = list_next(j))
            for (const PmsFwdJob* k = list_next(j); k; k = list_next(k))
                if (k->number == j->number) std::abort();
}

void route_samples() {
    Mbuf* text = nullptr;
    mbuf_enqueue_copy(&text, "text\n", 6);
    pms_create_message('P', "Q1DEF", "QB7XYZ.#23.GBR.EU", "Q1ABC", "p", text, 0);
    pms_create_message('B', "ALL", "WW", "Q1ABC", "b", text, 0);
    mbuf_free_chain(&text);
    for (PmsMessage* m = g_pms.messages; m; m = list_next(m)) {
        pms_route(m, LOG_PMS, 0);
        pms_route(m, LOG_PMS, 0);
        pms_reject_check(m->type, m->to, m->from, m->at, m->size);
        pms_hold_check(m, 1);
        pms_badwords_check(m);
    }
    check_queues();
    PmsFwdPartner p{};
    pms_fwd_partner_find("QB7AAA", &p);
    pms_fwd_partner_now(&p, static_cast<uint32_t>(g_node_time));
    pms_fwd_partner_clear(&p);
    Mbuf* list = nullptr;
    pms_unroutable_list(&list);
    mbuf_free_chain(&list);
}

// Lines as a partner mailbox sends them.
void partner_lines(const uint8_t* data, size_t size) {
    std::string all(reinterpret_cast<const char*>(data), size);
    PmsMessage* wp = pms_msg_new();
    if (!wp) return;
    pms_msg_fill(wp, "P", "WP", nullptr, "Q1ABC", nullptr, nullptr);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\r', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        start = end + 1;
        PmsProposal p;
        if (pms_parse_proposal(line.c_str(), &p) == 1 &&
            (std::strlen(p.mid) > PMS_MID_MAX || !p.to[0]))
            std::abort();
        pms_sid_flags(line.c_str());
        pms_is_sid(line.c_str());
        pms_rline_time(line.c_str());
        pms_wp_learn_rline(line.c_str(), nullptr);
        pms_wp_learn_rline(line.c_str(), "Q1ABC");
        line += "\n";
        pms_body_add(&wp->body, line.c_str(), static_cast<int>(line.size()));
    }
    wp->status = 'N';
    pms_wp_apply_wp_lines(wp);
    pms_msg_free(wp);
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
    clear_dir();
    plat_mkdir("PMS");
    const uint8_t* body = data + 1;
    size_t n = size - 1;
    switch (data[0] % 8) {
    case 0:
        write_file("00001", body, n);
        start_mailbox();
        check_round_trip();
        break;
    case 1: {
        write_file("MIDS.DAT", body, n);
        start_mailbox();
        int count = g_pms.mid_count;
        pms_mids_save();
        pms_mids_free();
        pms_mids_load();
        if (g_pms.mid_count != count) std::abort();
        break;
    }
    case 2: {
        write_file("WP.DAT", body, n);
        start_mailbox();
        int count = list_count(g_pms_wp);
        pms_wp_save();
        pms_wp_free();
        pms_wp_load();
        if (list_count(g_pms_wp) != count) std::abort();
        break;
    }
    case 3:
        write_file("USERS.DAT", body, n);
        write_file("JLIST.DAT", body, n);
        write_file("JKLIST.DAT", body, n);
        start_mailbox();
        pms_users_load();
        pms_user_find("Q1ABC");
        pms_jlist_record("Q1ABC", 1700000000, 1700000100, 1, 2, 3, 4);
        pms_jlist_save();
        pms_users_save();
        break;
    case 4:
        for (const char* name :
             {"DISTRIB.SYS", "REJECT.SYS", "HOLD.SYS", "BADWORDS.SYS", "FWD.SYS"})
            write_file(name, body, n);
        start_mailbox();
        route_samples();
        break;
    case 5: {
        write_file("mail.in", body, n);
        start_mailbox();
        pms_import_file("PMS/mail.in", 0);
        check_round_trip();
        break;
    }
    case 6:
        start_mailbox();
        partner_lines(body, n);
        break;
    default: {
        start_mailbox();
        uint8_t from[7];
        ax25_addr_from_text(from, "Q1OLR");
        if (Port* p = port_find(1)) pms_fbb_resync(p, from, body, static_cast<int>(n));
        break;
    }
    }
    pms_reset();
    return 0;
}
