// The small files the node reads from its working directory: PASSWORD.SYS
// and USERPASS.SYS (lookups, the password list, a user's password rewritten
// in place), MHEARD.SYS (heard lists), UDPHOSTS.SYS (AXIP/AXUDP peers),
// ACCESS.SYS and an access rules file, CRONTAB.SYS lines (when they are
// due; nothing is run), a keyword file of name=value lines and a language
// file of replacement texts. What the node writes back from a loaded file
// must load to the same thing, a password rewrite changes that user's entry
// only, and everything loaded is freed again.
//
// Input: [file: 0 PASSWORD.SYS, 1 USERPASS.SYS, 2 MHEARD.SYS, 3 UDPHOSTS.SYS,
//        4 ACCESS.SYS, 5 HTTP.ACL, 6 CRONTAB.SYS, 7 keyword file,
//        8 FRANCAIS.SYS] the file's bytes...
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/text.h"
#include "base/util.h"
#include "link/ax25.h"
#include "link/heard.h"
#include "link/ip_peers.h"
#include "link/port.h"
#include "net/acl.h"
#include "node/cron.h"
#include "session/passwd.h"
#include "support.h"

namespace {
const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID one\nINTERFACENUM 1\nMHEARD Y\nMHFLAGS 16\nENDPORT\n"
              "PORT 2\nID two\nINTERFACENUM 1\nCHANNEL B\nMHEARD 3\nMHFLAGS 16\nENDPORT\n";

const char* const k_calls[] = {"Q1ABC", "Q1ABC-5", "Q3XYZ", "q3xyz@Q1BBS", "Q1TOOLONGNAME", ""};

void passwords(bool sysop) {
    char before[8][PASSWD_PASS_MAX + 1];
    int found[8];
    int n = 0;
    for (const char* call : k_calls) {
        found[n] = passwd_lookup(call, before[n], sizeof before[n], sysop);
        n++;
    }
    passwd_load(sysop);
    passwd_free();
    if (sysop) return;
    // A new password for Q1ABC: it reads back, Q3XYZ keeps what it had.
    if (passwd_set_user("Q1ABC-9", "N3wSecret") != 0) return;
    char now[PASSWD_PASS_MAX + 1];
    if (passwd_lookup("Q1ABC", now, sizeof now, false) != 1 || std::strcmp(now, "N3wSecret") != 0)
        std::abort();
    if (passwd_lookup("Q3XYZ", now, sizeof now, false) != found[2] ||
        (found[2] && std::strcmp(now, before[2]) != 0))
        std::abort();
}

std::vector<MhPortEntry> heard_slots() {
    std::vector<MhPortEntry> all;
    for (Port* p = g_ports; p; p = list_next(p)) {
        int count;
        MhPortEntry* slots = mh_port_slots(p, &count);
        for (int k = 0; slots && k < count; k++)
            all.push_back(slots[k]);
    }
    return all;
}

void clear_heard() {
    mh_all_free();
    for (Port* p = g_ports; p; p = list_next(p))
        mh_port_free(p);
}

bool same_slots(const std::vector<MhPortEntry>& a, const std::vector<MhPortEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); k++) {
        const MhPortEntry &x = a[k], &y = b[k];
        if (std::memcmp(x.call, y.call, 7) != 0 || std::memcmp(x.via, y.via, 7) != 0 ||
            x.first_heard != y.first_heard || x.last_heard != y.last_heard || x.flags != y.flags ||
            x.frames != y.frames || x.pos.lat != y.pos.lat || x.pos.lon != y.pos.lon)
            return false;
    }
    return true;
}

void heard() {
    clear_heard();
    mh_load();
    std::vector<MhPortEntry> loaded = heard_slots();
    mh_save();
    clear_heard();
    mh_load();
    if (!same_slots(loaded, heard_slots())) std::abort();
    clear_heard();
}

struct PeerRow {
    uint8_t call[7], alias[7];
    uint32_t addr;
    uint16_t udp_port;
};

// Peers whose names print as they are (a control character prints as "?").
std::vector<PeerRow> peer_rows(bool* printable) {
    std::vector<PeerRow> rows;
    *printable = true;
    for (AxipPeer* p = g_axip_peers; p; p = p->next) {
        PeerRow r;
        std::memcpy(r.call, p->callsign, 7);
        std::memcpy(r.alias, p->alias, 7);
        r.addr = p->addr;
        r.udp_port = p->udp_port;
        rows.push_back(r);
        if (ax25_addr_valid(p->callsign) < 0 || (p->alias[0] && ax25_addr_valid(p->alias) < 0))
            *printable = false;
    }
    return rows;
}

void free_peers() {
    while (g_axip_peers)
        axip_peer_free(g_axip_peers);
}

void peers() {
    free_peers();
    axip_peers_load();
    bool printable;
    std::vector<PeerRow> loaded = peer_rows(&printable);
    if (axip_peers_save() == 0 && printable) {
        free_peers();
        axip_peers_load();
        std::vector<PeerRow> again = peer_rows(&printable);
        if (again.size() != loaded.size()) std::abort();
        for (size_t k = 0; k < loaded.size(); k++) {
            const PeerRow &a = again[k], &b = loaded[k];
            if (std::memcmp(a.call, b.call, 7) != 0 || std::memcmp(a.alias, b.alias, 7) != 0 ||
                a.addr != b.addr || a.udp_port != b.udp_port)
                std::abort();
        }
    }
    free_peers();
}
void access_rules() {
    acl_clear();
    acl_read_access();
    for (uint32_t addr : {0x7F000001u, 0x0A000001u, 0x2C830102u, 0u, 0xFFFFFFFFu}) {
        acl_ip_level(addr);
        acl_file_check("HTTP.ACL", addr, 0x7F000001u, 80);
    }
    acl_clear();
}

// Every line's five time fields against a few moments (the command behind
// them is not run).
void crontab(const uint8_t* bytes, size_t n) {
    auto* text = static_cast<char*>(mem_alloc(n + 1));
    if (!text) return;
    std::memcpy(text, bytes, n);
    std::tm moments[3] = {};
    moments[1].tm_min = 59, moments[1].tm_hour = 23, moments[1].tm_mday = 31,
    moments[1].tm_mon = 11;
    moments[1].tm_wday = 6;
    moments[2].tm_min = 30, moments[2].tm_hour = 12, moments[2].tm_mday = 15, moments[2].tm_mon = 5;
    moments[2].tm_wday = 3;
    for (char *line = text, *next; line; line = next) {
        next = std::strchr(line, '\n');
        if (next) *next++ = 0;
        ArgWords<16> words;
        if (util_parse_args(line, words) <= 5) continue;
        for (const std::tm& t : moments)
            cron_entry_due(words, &t);
    }
    mem_free(text);
}

// One variable of every kind a keyword file can set.
struct Settings {
    char text[21];
    uint8_t byte;
    int32_t integer;
    uint32_t hex;
    float real;
    long number;
    uint32_t addr;
    Mbuf* list;
};

struct SettingsTable {
    ConfigVar rows[9];
    explicit SettingsTable(Settings* s)
        : rows{{"Text", CFG_V_TEXT, 20, s->text},
               {"Byte", CFG_V_BYTE, 0, &s->byte},
               {"Int", CFG_V_INT, 0, &s->integer},
               {"Hex", CFG_V_HEX, 0, &s->hex},
               {"Float", CFG_V_FLOAT, 0, &s->real},
               {"Long", CFG_V_LONG, 0, &s->number},
               {"Addr", CFG_V_IPADDR, 0, &s->addr},
               {"List", CFG_V_LIST, 0, &s->list},
               {nullptr, 0, 0, nullptr}} {}
};

void read_settings(Settings* s) {
    *s = Settings{};
    SettingsTable t(s);
    cfg_read_file(LOG_SYST, "KEYWORDS.SYS", t.rows);
}

// Items compared without the blanks and control characters at their ends,
// and those that are nothing else left out: an item that ended in one and
// was last on its line after saving loses it to the reader's trimming.
std::vector<std::string> items(const Mbuf* m) {
    std::vector<std::string> out;
    for (; m; m = m->next) {
        size_t n = std::strlen(reinterpret_cast<const char*>(m->data));
        while (n > 0 && m->data[n - 1] <= ' ')
            n--;
        if (n) out.emplace_back(reinterpret_cast<const char*>(m->data), n);
    }
    return out;
}

// Read, saved back, read again: the same values. A float is written with
// four decimals; a text cut at its length may end in a blank that the
// reader then trims (and so may a list item).
void keyword_file() {
    Settings first, again;
    read_settings(&first);
    SettingsTable t(&first);
    if (cfg_save_file(LOG_SYST, "KEYWORDS.SYS", t.rows)) {
        read_settings(&again);
        size_t n = std::strlen(first.text);
        while (n > 0 && static_cast<unsigned char>(first.text[n - 1]) <= ' ')
            first.text[--n] = 0;
        // An infinity (a number too large for a float) reads back as itself.
        bool close = std::isnan(first.real)   ? std::isnan(again.real)
                     : std::isinf(first.real) ? first.real == again.real
                                              : std::fabs(first.real - again.real) <=
                                                    0.0001f * (1 + std::fabs(first.real));
        if (std::strcmp(first.text, again.text) != 0 || first.byte != again.byte ||
            first.integer != again.integer || first.hex != again.hex || !close ||
            first.number != again.number || first.addr != again.addr ||
            items(first.list) != items(again.list))
            std::abort();
        mbuf_free_chain(&again.list);
    }
    mbuf_free_chain(&first.list);
}

void language_file() {
    txt_load_language(1);
    txt_free_languages(); // every registered module's replacements
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    static const char* const k_files[] = {"PASSWORD.SYS", "USERPASS.SYS", "MHEARD.SYS",
                                          "UDPHOSTS.SYS", "ACCESS.SYS",   "HTTP.ACL",
                                          "CRONTAB.SYS",  "KEYWORDS.SYS", "FRANCAIS.SYS"};
    int which = in.u8() % 9;
    int32_t live = g_mem.live;
    {
        fuzz::InScratchDir here;
        fuzz::write_file(k_files[which], in.p, in.n);
        switch (which) {
        case 0:
        case 1:
            passwords(which == 0);
            break;
        case 2:
            heard();
            break;
        case 3:
            peers();
            break;
        case 4:
        case 5:
            access_rules();
            break;
        case 6:
            crontab(in.p, in.n);
            break;
        case 7:
            keyword_file();
            break;
        default:
            language_file();
            break;
        }
        std::remove(k_files[which]);
    }
    // Replacement texts of the modules above the AX.25 layer stay for the
    // life of the node (a reload replaces them): a language file is not
    // counted.
    if (which != 8 && g_mem.live != live) {
        std::fprintf(stderr, "fuzz: %s left %d blocks\n", k_files[which], g_mem.live - live);
        std::abort();
    }
    return 0;
}
