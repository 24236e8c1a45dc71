// The small files the node reads from its working directory: PASSWORD.SYS
// and USERPASS.SYS (lookups, the password list, a user's password rewritten
// in place), MHEARD.SYS (heard lists) and UDPHOSTS.SYS (AXIP/AXUDP peers).
// What the node writes back from a loaded file must load to the same thing,
// and a password rewrite changes that user's entry only.
//
// Input: [file: 0 PASSWORD.SYS, 1 USERPASS.SYS, 2 MHEARD.SYS, 3 UDPHOSTS.SYS]
//        the file's bytes...
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/heard.h"
#include "link/ip_peers.h"
#include "link/port.h"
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
        mh_port_clear(p);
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
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_node(k_config);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    static const char* const k_files[] = {"PASSWORD.SYS", "USERPASS.SYS", "MHEARD.SYS",
                                          "UDPHOSTS.SYS"};
    int which = in.u8() & 3;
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
    default:
        peers();
        break;
    }
    return 0;
}
