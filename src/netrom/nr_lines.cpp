// The text lines that define neighbours and node routes: the ROUTE ADD
// line (ROUTES block, ROUTES ADD, the saved node file) and one route group
// of a NODE ADD line (NODES ADD, the saved node file).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "base/settings.h"
#include "base/util.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"

namespace {
constexpr int WORD_MAX = 9; // "Q1ABC-12" and one more

bool starts_alnum(const char* w) {
    return std::isalnum(static_cast<unsigned char>(w[0])) != 0;
}

// Splits at blanks and commas into at most max words.
int split_words(char* text, char** words, int max) {
    int n = 0;
    char* p = text;
    while (*p && n < max) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            p++;
        if (!*p) break;
        words[n++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != ',')
            p++;
        if (*p) *p++ = 0;
    }
    return n;
}
} // namespace

bool nr_call_text_valid(const char* text) {
    const char* c = text;
    while (std::isalnum(static_cast<unsigned char>(*c)))
        c++;
    if (c == text) return false;
    if (*c == '-') {
        const char* d = ++c;
        while (std::isdigit(static_cast<unsigned char>(*c)))
            c++;
        if (c == d) return false;
    }
    return *c == 0;
}

bool nr_call_is_self(const uint8_t* call) {
    return nr_local_call_find(call) || ax25_addr_compare(call, g_nodecall_addr) == AX25_ADDR_SAME;
}

int route_add_line(const char* line) {
    // The rest holds eight digipeaters and six numbers at their longest
    // with room to spare; one that fills it may have been cut, and a cut
    // number would be taken as another value.
    char call[11], rest[256] = "";
    int port_number, quality;
    if (!line ||
        std::sscanf(line, "%10s %d %d %255[^\r\n]", call, &port_number, &quality, rest) < 3 ||
        std::strlen(rest) == sizeof rest - 1)
        return -1;
    // 256 and up is how an autoqual route's quality is written back.
    if (quality < 0 || quality > 511) return -1;
    Ax25Path path{};
    // A neighbour that is this node would route its own traffic to itself.
    if (!nr_call_text_valid(call) || !ax25_addr_from_text(path.dest, call) ||
        nr_call_is_self(path.dest))
        return -1;
    char* p = rest;
    while (*p == ' ' || *p == '\t')
        p++;
    bool locked = *p == '!';
    if (locked) p++;
    char* words[24];
    int n = split_words(p, words, 24), i = 0;
    if (i < n && (words[i][0] == 'V' || words[i][0] == 'v') && !util_is_number(words[i])) {
        i++;
        // The digipeaters end at the first number: the six numbers follow.
        while (i < n && path.count < AX25_MAX_DIGIS && starts_alnum(words[i]) &&
               !util_is_number(words[i])) {
            if (std::strlen(words[i]) > WORD_MAX ||
                !ax25_addr_from_text(path.digis[path.count], words[i]))
                return -1;
            // A digipeater that is written back as a number ("308520:" is
            // read as 308520) would, in the saved file, end the list there
            // and shift the numbers after it.
            char text[AX25_CALL_TEXT_MAX];
            if (util_is_number(ax25_addr_to_text(path.digis[path.count], text))) return -1;
            path.count++;
            i++;
        }
    }
    long v[6] = {};
    int numbers = 0;
    for (; i < n && numbers < 6; i++)
        v[numbers++] = std::strtol(words[i], nullptr, 10);
    // Each number must fit the field it goes to: one cut to fit would be
    // saved as another value (a maxframe of 512 as 0, the port's own).
    constexpr long k_most[6] = {127, INT32_MAX, 65535, 65535, 255, 65535};
    for (int k = 0; k < numbers; k++)
        if (v[k] < 0 || v[k] > k_most[k]) return -1;
    Port* port = port_find(port_number);
    if (!port) return -1;
    NetromRoute* r =
        route_find_or_create(&path, port, quality, locked ? RTF_LOCKED : 0, static_cast<int>(v[0]),
                             static_cast<int>(v[1]), static_cast<int>(v[2]), 0);
    if (!r) return 0;
    if (numbers >= 4) r->maxtt = static_cast<uint16_t>(v[3]);
    if (numbers >= 5) {
        int hops = static_cast<int>(v[4]) & 0x1F;
        if (hops != port->maxhops && !(r->flags & RTF_LOCKED)) hops = port->maxhops & 0x1F;
        r->maxhops = static_cast<uint8_t>((v[4] & 0xE0) | hops);
    }
    if (numbers >= 6) r->link_tt = static_cast<uint16_t>(v[5]);
    return 0;
}

int node_add_slot_line(int argc, char** argv) {
    if (argc < 4) return -1;
    char first[24];
    util_strncpy(first, argv[0], sizeof first - 1);
    NodeUpdate u{};
    if (char* colon = std::strchr(first, ':')) {
        *colon = 0;
        util_strncpy(u.alias, colon + 1, 6);
        if (char* sp = std::strchr(u.alias, ' ')) *sp = 0;
        util_strupr(u.alias);
    }
    if (!nr_call_text_valid(first) || !nr_call_text_valid(argv[1]) ||
        !ax25_addr_from_text(u.dest, first) || !ax25_addr_from_text(u.neighbour, argv[1]))
        return -1;
    // The node's own calls keep their names and stay here: a route to one
    // would send its traffic away, and the saved file (which refuses such a
    // line) could not bring it back.
    if (nr_call_is_self(u.dest)) return NODE_ADD_SELF;
    if (!std::isdigit(static_cast<unsigned char>(argv[2][0]))) return -1;
    int port = std::atoi(argv[2]);
    // Through this node itself only as a node of its own (port 0).
    if (port != 0 && nr_call_is_self(u.neighbour)) return NODE_ADD_SELF_VIA;
    if (port == 0 && !nr_local_call_find(u.dest) && !nr_local_call_find(u.neighbour)) return -1;
    int q = std::atoi(argv[3]);
    if (port < 0 || port > 255 || q < 0 || q > 255) return -1;
    u.port = static_cast<uint8_t>(port);
    u.quality = static_cast<uint8_t>(q);
    if (argc > 4 && std::strcmp(argv[4], "!") == 0) u.flags = SLOT_LOCKED;
    return node_update(&u) ? 0 : -1;
}
