// The digipeater: repeats frames via the node's own calls and UI frames via
// the generic aliases (RELAY, TRACE, WIDE, WIDEn-N, TRACEn-N).
#include "link/digipeat.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/netutil.h"
#include "base/settings.h"
#include "base/stats.h"
#include "link/ax25_header.h"
#include "link/ax25_rx.h"
#include "link/ax25_tx.h"
#include "link/listener.h"
#include "link/port.h"
#include "platform/platform.h"

namespace {
constexpr uint8_t SSID_REPEATED = AX25_SSID_CH | AX25_SSID_RESERVED;
DupeTable s_digi_dupes;

int discard(Port* port) {
    port->cnt.discarded++;
    g_ax25_stats.discarded++;
    g_stats.ax_ignored++;
    return 1;
}

// Callsign and SSID equal; the C/H, reserved and extension bits ignored.
bool same_station(const uint8_t* a, const uint8_t* b) {
    return ax25_addr_compare(a, b) == AX25_ADDR_SAME;
}

// The port call marked repeated, in place of an alias.
void put_port_call(uint8_t* hop, const Port* port) {
    std::memcpy(hop, port->portcall, AX25_ADDR_LEN);
    hop[6] = static_cast<uint8_t>((hop[6] & AX25_SSID_MASK) | SSID_REPEATED);
}

int hop_ssid(const uint8_t* hop) {
    return (hop[6] & AX25_SSID_MASK) >> 1;
}

void set_hop_ssid(uint8_t* hop, int ssid) {
    hop[6] = static_cast<uint8_t>((hop[6] & ~AX25_SSID_MASK) | ((ssid << 1) & AX25_SSID_MASK));
}

// Text after a generic prefix: a digit, then "-" or the end.
bool is_n_alias(const char* text, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (n == 0 || strncasecmp(text, prefix, n) != 0) return false;
    if (!std::isdigit(static_cast<unsigned char>(text[n]))) return false;
    return text[n + 1] == 0 || text[n + 1] == '-';
}

bool has_prefix(const char* text, const char* prefix) {
    size_t n = std::strlen(prefix);
    return n && strncasecmp(text, prefix, n) == 0;
}

// TRACEn-N: the port call goes in front of the alias (an eighth digipeater
// is lost when the field is full); as the eighth digipeater the alias is
// replaced.
void trace_insert(Ax25Header* hdr, int at, const Port* port) {
    if (at < AX25_MAX_DIGIS - 1) {
        int last = hdr->count < AX25_MAX_DIGIS ? hdr->count : AX25_MAX_DIGIS - 1;
        std::memmove(hdr->digis[at + 1], hdr->digis[at],
                     static_cast<size_t>(last - at) * AX25_ADDR_LEN);
        if (hdr->count < AX25_MAX_DIGIS) hdr->count++;
    }
    put_port_call(hdr->digis[at], port);
}

// Step for a next hop that is a generic alias. -1: discard; 0: the hop was
// rewritten and is now repeated; 1: a WIDEn-N hop left for the next digipeater.
int alias_hop(Port* port, Ax25Header* hdr, int at) {
    uint8_t* hop = hdr->digis[at];
    char text[AX25_CALL_TEXT_MAX];
    ax25_addr_to_text(hop, text);
    struct Exact {
        const char* name;
        uint16_t bit;
    };
    static constexpr Exact k_exact[] = {
        {"RELAY", DIGI_RELAY}, {"TRACE", DIGI_TRACE}, {"WIDE", DIGI_WIDE}};
    for (const Exact& e : k_exact) {
        if (std::strcmp(text, e.name) != 0) continue;
        if (!(port->digiflag & e.bit)) return -1;
        put_port_call(hop, port);
        return 0;
    }
    int n = hop_ssid(hop);
    if (has_prefix(text, g_cfg.uiflood)) {
        if (!(port->digiflag & DIGI_WIDEN) || !is_n_alias(text, g_cfg.uiflood) || n == 0) return -1;
        set_hop_ssid(hop, --n);
        return n > 0 ? 1 : 0;
    }
    if (has_prefix(text, g_cfg.uitrace)) {
        // TRACEn-N needs its own enabling bit and the hop digit.
        if (!(port->digiflag & DIGI_TRACEN) || !is_n_alias(text, g_cfg.uitrace) || n == 0)
            return -1;
        set_hop_ssid(hop, --n);
        if (n == 0) hop[6] |= AX25_SSID_CH;
        trace_insert(hdr, at, port);
        return 0;
    }
    return -1;
}

Port* output_port(Port* port) {
    if (!port->digiport) return port;
    Port* out = port_find(port->digiport);
    if (!out)
        log_printf(LOG_AX25, 4, "Port %d frame discard - bad digiport (%d)", port->number,
                   port->digiport);
    return out;
}
} // namespace

int ax25_digipeat(Port* port, const ListenerCall* callentry, Ax25Header* hdr, int type,
                  const uint8_t* info, int len) {
    int next = -1;
    const ListenerCall* own = nullptr;
    for (int i = 0; i < hdr->count; i++) {
        if (hdr->digis[i][6] & AX25_SSID_CH) {
            // Already passed through this node once.
            if (ax25_listen_own_find(port->registry, hdr->digis[i])) return discard(port);
            continue;
        }
        next = i;
        own = ax25_listen_own_find(port->registry, hdr->digis[i]);
        break;
    }
    if (hdr->count > 0 && callentry && own) return 0;
    if (next < 0) return 0;
    bool ui = type == AX25_CTL_UI;
    if (ui ? !(port->digiflag & DIGI_ANY_UI) : !(port->digiflag & DIGI_OWN_OTHER))
        return discard(port);
    uint8_t* hop = hdr->digis[next];
    bool mark = true;
    if (own) {
        if (ui && !(port->digiflag & DIGI_OWN_UI)) return discard(port);
        if (!ui && port->portalias2[0] &&
            ax25_addr_compare(hop, port->portalias2) != AX25_ADDR_DIFFERENT)
            return discard(port);
    } else {
        if (!ui) return discard(port);
        int r = alias_hop(port, hdr, next);
        if (r < 0) return discard(port);
        mark = r == 0;
    }
    if (mark) hdr->digis[next][6] |= AX25_SSID_CH;
    Port* out = output_port(port);
    if (!out) return discard(port);
    // Only UI frames are checked: connected-mode retries are legitimately
    // identical and must pass, or links through the node stall.
    if (ui && ax25_dupe_check(&s_digi_dupes, hdr->source, hdr->dest, info, len, plat_tick_ms()))
        return 1;
    if (ax25_send_frame(out, hdr, info, len) == 0) {
        out->cnt.digipeated++;
        g_ax25_stats.digipeated++;
        g_stats.ax_digid++;
    }
    return 1;
}

// ---- duplicate check ----

int ax25_dupe_check(DupeTable* t, const uint8_t* source, const uint8_t* dest, const uint8_t* info,
                    int len, uint32_t now_ms) {
    if (len < 0 || (len > 0 && !info)) len = 0;
    uint32_t crc = len ? net_crc16_fcs(info, len) : 0;
    uint16_t sum = 0;
    for (int i = 0; i < len; i++)
        sum = static_cast<uint16_t>(sum + info[i]);
    uint32_t key = crc << 16 | sum;
    // Whether any key matches at all, in one pass without a branch per
    // entry (the compiler compares several at a time); mostly none does.
    uint32_t candidates = 0;
    for (uint32_t k : t->keys)
        candidates += k == key ? 1 : 0;
    for (int i = 0; candidates && i < DUPE_ENTRIES; i++) {
        if (t->keys[i] != key) continue;
        const DupeEntry& e = t->entries[i];
        if (!e.when_ms || now_ms - e.when_ms >= DUPE_WINDOW_MS) continue;
        if (e.len == len && same_station(e.source, source) && same_station(e.dest, dest)) return 1;
    }
    t->keys[t->next] = key;
    DupeEntry& e = t->entries[t->next];
    t->next = (t->next + 1) % DUPE_ENTRIES;
    std::memcpy(e.source, source, AX25_ADDR_LEN);
    std::memcpy(e.dest, dest, AX25_ADDR_LEN);
    e.len = len;
    e.when_ms = now_ms ? now_ms : 1;
    return 0;
}

void ax25_dupe_clear(DupeTable* t) {
    std::memset(t, 0, sizeof *t);
}

void ax25_digi_dupes_clear() {
    ax25_dupe_clear(&s_digi_dupes);
}
