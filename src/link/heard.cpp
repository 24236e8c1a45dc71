// Heard-list update: the port's slots and the node-wide records.
#include "link/heard.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "link/ax25_header.h"
#include "link/ax25_tx.h"
#include "link/port.h"

namespace {
constexpr int HASH_BUCKETS = 1024;
MhEntry* s_all; // records in the order they were made
int s_all_count, s_all_cap;
int s_hash[HASH_BUCKETS]; // index + 1 of the first record of each bucket
// Records in the order last heard (index + 1; 0 when empty): the record a
// new station reuses is at hand without a search of the whole list.
int s_oldest, s_newest;

bool same_station(const uint8_t* a, const uint8_t* b) {
    return ax25_addr_compare(a, b) == AX25_ADDR_SAME;
}
bool same_via(const uint8_t* a, const uint8_t* b) {
    if (!a[0] || !b[0]) return !a[0] && !b[0];
    return same_station(a, b);
}

// An address as a number: its call and SSID bits (what same_station
// compares), a word at a time.
uint64_t addr_bits(const uint8_t* a) {
    uint32_t head;
    std::memcpy(&head, a, sizeof head);
    return (head & 0xFEFEFEFEu) | static_cast<uint64_t>(a[4] & 0xFE) << 32 |
           static_cast<uint64_t>(a[5] & 0xFE) << 40 |
           static_cast<uint64_t>(a[6] & AX25_SSID_MASK) << 48;
}

unsigned hash_of(int port, const uint8_t* call, const uint8_t* via) {
    uint64_t h = addr_bits(call) * 0x9E3779B97F4A7C15ull;
    if (via[0]) h ^= addr_bits(via) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<uint64_t>(port) * 0x165667B19E3779F9ull;
    return static_cast<unsigned>(h >> 40) % HASH_BUCKETS;
}

void hash_unlink(int index) {
    MhEntry& e = s_all[index];
    int* link = &s_hash[hash_of(static_cast<int>(e.port), e.call, e.via)];
    while (*link && *link != index + 1)
        link = &s_all[*link - 1].hash_next;
    if (*link) *link = e.hash_next;
    e.hash_next = 0;
}

void order_unlink(int index) {
    MhEntry& e = s_all[index];
    (e.older ? s_all[e.older - 1].newer : s_oldest) = e.newer;
    (e.newer ? s_all[e.newer - 1].older : s_newest) = e.older;
    e.older = e.newer = 0;
}

// Links the record in as the newest, or (by_time, for loaded records with
// their saved times) behind the records heard no later than it, so that
// old loaded records are the first to be reused. A station just heard is
// the newest even when the clock has been set back.
void order_insert(int index, bool by_time) {
    MhEntry& e = s_all[index];
    int after = s_newest;
    while (by_time && after && s_all[after - 1].last_heard > e.last_heard)
        after = s_all[after - 1].older;
    e.older = after;
    e.newer = after ? s_all[after - 1].newer : s_oldest;
    (e.older ? s_all[e.older - 1].newer : s_oldest) = index + 1;
    (e.newer ? s_all[e.newer - 1].older : s_newest) = index + 1;
}

// A record for a new triple: appended while there is room, else the one
// heard longest ago is reused, so a flood of new callsigns cannot exhaust
// memory.
MhEntry* all_new(int port, const uint8_t* call, const uint8_t* via) {
    int index;
    if (s_all_count < s_all_cap) {
        index = s_all_count++;
    } else if (s_all_cap < MH_ALL_MAX) {
        int cap = s_all_cap ? s_all_cap * 2 : 64;
        if (cap > MH_ALL_MAX) cap = MH_ALL_MAX;
        auto* grown = static_cast<MhEntry*>(mem_alloc(static_cast<size_t>(cap) * sizeof(MhEntry)));
        if (!grown) return nullptr;
        if (s_all) std::memcpy(grown, s_all, static_cast<size_t>(s_all_count) * sizeof(MhEntry));
        mem_free(s_all);
        s_all = grown;
        s_all_cap = cap;
        index = s_all_count++;
    } else {
        index = s_oldest - 1;
        hash_unlink(index);
        order_unlink(index);
    }
    MhEntry& e = s_all[index];
    std::memset(&e, 0, sizeof e);
    e.port = static_cast<uint32_t>(port);
    std::memcpy(e.call, call, AX25_ADDR_LEN);
    if (via) std::memcpy(e.via, via, AX25_ADDR_LEN);
    unsigned b = hash_of(port, e.call, e.via);
    e.hash_next = s_hash[b];
    s_hash[b] = index + 1;
    return &e;
}

int index_of(const MhEntry* e) {
    return static_cast<int>(e - s_all);
}

void all_update(int port, const uint8_t* call, uint32_t flags, const uint8_t* via,
                const GeoPos* pos, uint32_t now) {
    auto* e = const_cast<MhEntry*>(mh_find(port, call, via));
    if (!e) {
        e = all_new(port, call, via);
        if (!e) return;
        e->first_heard = now;
    } else {
        order_unlink(index_of(e));
    }
    e->last_heard = now;
    order_insert(index_of(e), false);
    e->frames++;
    e->flags |= flags;
    if ((flags & MH_POSITION) && pos) {
        e->lat = pos->lat;
        e->lon = pos->lon;
    }
}

bool slot_matches(const MhPortEntry& s, const uint8_t* call, const uint8_t* via, bool per_via) {
    if (s.frames == 0 || !same_station(s.call, call)) return false;
    if (!via) return !s.via[0];
    if (!s.via[0]) return false;
    return !per_via || same_station(s.via, via);
}

bool is_generic_digi(const uint8_t* addr) {
    char text[AX25_CALL_TEXT_MAX];
    ax25_addr_to_text(addr, text);
    if (char* dash = std::strchr(text, '-')) *dash = 0;
    return strcasecmp(text, "RELAY") == 0 || strncasecmp(text, "WIDE", 4) == 0 ||
           strncasecmp(text, "TRACE", 5) == 0;
}

// An APRS position in a text UI frame: "!" and "=" reports directly, "/"
// and "@" behind their 7-character time stamp, plain or compressed; a
// position beyond the poles or the date line is none.
bool aprs_position(const uint8_t* data, int len, GeoPos* pos) {
    if (len < 2) return false;
    char text[128];
    int n = len < static_cast<int>(sizeof text) - 1 ? len : static_cast<int>(sizeof text) - 1;
    std::memcpy(text, data, static_cast<size_t>(n));
    text[n] = 0;
    if (aprs_parse_position(text, pos) < 0) return false;
    return pos->lat >= -GEO_LAT_MAX && pos->lat <= GEO_LAT_MAX && pos->lon >= -GEO_LON_MAX &&
           pos->lon <= GEO_LON_MAX;
}
} // namespace

void (*g_mh_position_hook)(const uint8_t* station, const uint8_t* via, int port, const GeoPos* pos,
                           const uint8_t* info, int len);

// ---- port slots ----

MhPortEntry* mh_port_slots(Port* port, int* count) {
    *count = 0;
    if (!port || !(port->flags & PORT_MHEARD) || port->mhsize == 0) return nullptr;
    if (!port->mh_slots && mh_port_resize(port, port->mhsize) < 0) return nullptr;
    *count = port->mh_count;
    return port->mh_slots;
}

int mh_port_resize(Port* port, int size) {
    if (size < 0 || size > MH_PORT_MAX) return -1;
    MhPortEntry* slots = nullptr;
    if (size > 0) {
        slots =
            static_cast<MhPortEntry*>(mem_alloc(static_cast<size_t>(size) * sizeof(MhPortEntry)));
        if (!slots) return -2;
        std::memset(slots, 0, static_cast<size_t>(size) * sizeof(MhPortEntry));
        int keep = port->mh_count < size ? port->mh_count : size;
        if (port->mh_slots && keep > 0)
            std::memcpy(slots, port->mh_slots, static_cast<size_t>(keep) * sizeof(MhPortEntry));
    }
    mem_free(port->mh_slots);
    port->mh_slots = slots;
    port->mh_count = size;
    port->mhsize = static_cast<uint8_t>(size);
    if (size)
        port->flags |= PORT_MHEARD;
    else
        port->flags &= ~PORT_MHEARD;
    return 0;
}

void mh_port_free(Port* port) {
    if (!port) return;
    mem_free(port->mh_slots);
    port->mh_slots = nullptr;
    port->mh_count = 0;
}

void mh_port_clear(Port* port) {
    if (port && port->mh_slots)
        std::memset(port->mh_slots, 0, static_cast<size_t>(port->mh_count) * sizeof(MhPortEntry));
}

// ---- update ----

void mh_update(Port* port, const uint8_t* call, uint32_t flags, const uint8_t* via,
               const GeoPos* pos) {
    int count;
    MhPortEntry* slots = mh_port_slots(port, &count);
    if (!slots || ax25_addr_valid(call) < 0) return;
    bool per_via = (port->mhflags & MHF_PER_VIA) != 0;
    int at = count - 1;
    for (int i = 0; i < count; i++) {
        if (slots[i].frames == 0) break;
        if (slot_matches(slots[i], call, via, per_via)) {
            at = i;
            break;
        }
    }
    uint32_t now = static_cast<uint32_t>(node_time_now());
    MhPortEntry slot = slots[at];
    if (!slot_matches(slot, call, via, per_via)) {
        std::memset(&slot, 0, sizeof slot);
        std::memcpy(slot.call, call, AX25_ADDR_LEN);
        slot.first_heard = now;
    }
    slot.last_heard = now;
    slot.frames++;
    slot.flags |= flags;
    std::memset(slot.via, 0, AX25_ADDR_LEN);
    if (via) std::memcpy(slot.via, via, AX25_ADDR_LEN);
    if ((flags & MH_POSITION) && pos) slot.pos = *pos;
    std::memmove(&slots[1], &slots[0], static_cast<size_t>(at) * sizeof(MhPortEntry));
    slots[0] = slot;
    all_update(port->number, call, flags, via, pos, now);
}

void mh_frame_heard(Port* port, const Ax25Header* hdr, int type, const uint8_t* info, int len) {
    if (!port || !hdr) return;
    uint32_t flags = 0;
    GeoPos pos{};
    if ((type == 0 || type == AX25_CTL_UI) && info && len > 0) {
        int pidc = ax25_pid_class(info[0]);
        if (pidc == PIDC_IP) flags |= MH_IP;
        if (pidc == PIDC_ARP) flags |= MH_ARP;
        if (pidc == PIDC_NETROM) flags |= MH_NETROM;
        if (type == AX25_CTL_UI && pidc == PIDC_NO_L3 && aprs_position(info + 1, len - 1, &pos))
            flags |= MH_POSITION;
    }
    const uint8_t* last = nullptr;
    for (int i = 0; i < hdr->count && i < AX25_MAX_DIGIS; i++)
        if (hdr->digis[i][6] & AX25_SSID_CH) last = hdr->digis[i];
    if ((flags & MH_POSITION) && g_mh_position_hook)
        g_mh_position_hook(hdr->source, last, port->number, &pos, info + 1, len - 1);
    if (last) {
        flags |= MH_VIA_DIGI;
        if ((port->mhflags & MHF_DIGIS) && !is_generic_digi(last))
            mh_update(port, last, MH_IS_DIGI, nullptr, nullptr);
        if (port->mhflags & MHF_VIA) mh_update(port, hdr->source, flags, last, &pos);
    } else if (port->mhflags & MHF_DIRECT) {
        mh_update(port, hdr->source, flags, nullptr, &pos);
    }
}

// ---- node-wide list ----

int mh_all_count() {
    return s_all_count;
}

const MhEntry* mh_entry_at(int n) {
    return n >= 0 && n < s_all_count ? &s_all[n] : nullptr;
}

const MhEntry* mh_find(int port, const uint8_t* call, const uint8_t* via) {
    static const uint8_t k_none[AX25_ADDR_LEN] = {};
    if (!via) via = k_none;
    for (int i = s_hash[hash_of(port, call, via)]; i; i = s_all[i - 1].hash_next) {
        const MhEntry& e = s_all[i - 1];
        if (static_cast<int>(e.port) == port && same_station(e.call, call) && same_via(e.via, via))
            return &e;
    }
    return nullptr;
}

void mh_all_add(int port, const MhPortEntry& slot) {
    MhEntry* e = all_new(port, slot.call, slot.via[0] ? slot.via : nullptr);
    if (!e) return;
    e->first_heard = slot.first_heard;
    e->last_heard = slot.last_heard;
    e->frames = static_cast<uint32_t>(slot.frames);
    e->flags = slot.flags;
    e->lat = slot.pos.lat;
    e->lon = slot.pos.lon;
    order_insert(index_of(e), true);
}

void mh_all_free() {
    mem_free(s_all);
    s_all = nullptr;
    s_all_count = s_all_cap = 0;
    s_oldest = s_newest = 0;
    std::memset(s_hash, 0, sizeof s_hash);
}

int mh_collect(MhItem* items, int max) {
    int n = 0;
    for (Port* p = g_ports; p; p = list_next(p)) {
        if (!(p->flags & PORT_MHEARD) || !p->mh_slots) continue;
        for (int i = 0; i < p->mh_count && p->mh_slots[i].frames > 0; i++) {
            const MhPortEntry* e = &p->mh_slots[i];
            int j = 0;
            while (j < n && items[j].entry->last_heard >= e->last_heard)
                j++;
            if (j >= max) break;
            int moved = n < max ? n - j : n - j - 1;
            std::memmove(&items[j + 1], &items[j], static_cast<size_t>(moved) * sizeof(MhItem));
            items[j] = {p->number, e};
            if (n < max) n++;
        }
    }
    return n;
}

int mh_distance_bearing(const GeoPos* pos, long* km, int* deg) {
    if (!pos || (g_node_pos.lat == 0 && g_node_pos.lon == 0)) return -1;
    constexpr double k_rad = 3.14159265358979323846 / 180.0 / 6000.0;
    double lat1 = g_node_pos.lat * k_rad, lon1 = g_node_pos.lon * k_rad;
    double lat2 = pos->lat * k_rad, lon2 = pos->lon * k_rad;
    double dlon = lon2 - lon1;
    double c = std::sin(lat1) * std::sin(lat2) + std::cos(lat1) * std::cos(lat2) * std::cos(dlon);
    c = c > 1 ? 1 : c < -1 ? -1 : c;
    *km = std::lround(6371.0 * std::acos(c));
    double b = std::atan2(std::sin(dlon) * std::cos(lat2),
                          std::cos(lat1) * std::sin(lat2) -
                              std::sin(lat1) * std::cos(lat2) * std::cos(dlon));
    int d = static_cast<int>(std::lround(b * 180.0 / 3.14159265358979323846));
    *deg = (d + 360) % 360;
    return 0;
}
