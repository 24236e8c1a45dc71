// Reassembly of fragmented datagrams for the node. Pieces may arrive in any
// order; a map of 8-byte units says which parts of the data are filled.
// Three fragment attacks are watched for while the pieces come in (a tiny
// first piece, a piece overlapping the first, a datagram beyond 65535
// bytes); a datagram that showed one is refused when complete.
//
// What strangers can make the node hold here is bounded: a fixed number of
// datagrams in assembly and of bytes held for them, the oldest given up
// first; and a piece that is not the last must be a whole number of 8-byte
// units, so no datagram can be completed with holes the map cannot show.
#include "ip/ip_reasm.h"

#include <cstring>

#include "base/list.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/stats.h"
#include "base/timer.h"
#include "ip/ip.h"
#include "net/net.h"

namespace {
constexpr int k_max_datagram = 65535;
constexpr uint32_t k_timeout_ticks = 545; // 30 s

constexpr uint8_t FLAG_TINY = 0x01, FLAG_OVERLAP = 0x02, FLAG_OVERRUN = 0x04;

struct Reasm {
    Reasm* prev;
    Reasm* next;
    IpHeader header;
    uint8_t* data;
    int size; // bytes allocated for data
    uint8_t* map;
    int total;     // 0 until the last piece came
    int first_len; // payload of the piece at offset 0
    uint8_t flags;
    Timer timer;
};

Reasm* s_list; // newest first
int s_count;
int s_bytes;

bool same_key(const Reasm* r, const IpHeader* h) {
    return r->header.source == h->source && r->header.dest == h->dest &&
           r->header.protocol == h->protocol && r->header.id == h->id;
}

void entry_free(Reasm* r) {
    timer_stop(&r->timer);
    s_bytes -= r->size;
    s_count--;
    mem_free(r->data);
    mem_free(r->map);
    list_remove(&s_list, r);
    mem_free(r);
}

void timed_out(void* arg) {
    g_stats.ip_reasm_fails++;
    entry_free(static_cast<Reasm*>(arg));
}

// The oldest entries go while the limits would be passed.
void make_room(int more_bytes, const Reasm* keep) {
    while (s_list &&
           (s_count >= IP_REASM_MAX_DATAGRAMS || s_bytes + more_bytes > IP_REASM_MAX_BYTES)) {
        Reasm* oldest = s_list;
        while (list_next(oldest))
            oldest = list_next(oldest);
        if (oldest == keep) {
            // Only the entry being grown is left older; give up on it instead.
            if (oldest == s_list) return;
            oldest = static_cast<Reasm*>(oldest->prev);
        }
        g_stats.ip_reasm_fails++;
        entry_free(oldest);
    }
}

bool grow(Reasm* r, int end) {
    if (end <= r->size) return true;
    make_room(end - r->size, r);
    if (s_bytes + end - r->size > IP_REASM_MAX_BYTES) return false;
    auto* data = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(end)));
    auto* map = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>((end + 63) / 64)));
    if (!data || !map) {
        mem_free(data);
        mem_free(map);
        return false;
    }
    if (r->data) {
        std::memcpy(data, r->data, static_cast<size_t>(r->size));
        std::memcpy(map, r->map, static_cast<size_t>((r->size + 63) / 64));
        mem_free(r->data);
        mem_free(r->map);
    }
    s_bytes += end - r->size;
    r->data = data;
    r->map = map;
    r->size = end;
    return true;
}

void mark(Reasm* r, int from, int to) {
    for (int unit = from / 8; unit * 8 < to; unit++)
        r->map[unit / 8] |= static_cast<uint8_t>(1 << (unit % 8));
}

bool complete(const Reasm* r) {
    if (!r->total) return false;
    for (int unit = 0; unit * 8 < r->total; unit++)
        if (!(r->map[unit / 8] & (1 << (unit % 8)))) return false;
    return true;
}

const char* attack_name(uint8_t flags) {
    if (flags & FLAG_TINY) return "Tiny Fragment";
    if (flags & FLAG_OVERLAP) return "Overlapping Fragment";
    return "Fragment Overrun";
}
} // namespace

int ip_reassemble(IpHeader* h, const uint8_t* payload, int length, Mbuf** out) {
    *out = nullptr;
    Reasm* r = s_list;
    while (r && !same_key(r, h))
        r = list_next(r);
    if (!ip_is_fragment(*h)) {
        if (r) entry_free(r);
        return IP_REASM_WHOLE;
    }
    g_stats.ip_reasm_reqds++;
    int offset = ip_frag_offset_bytes(*h);
    bool last = !(h->frag & IP_MF);
    // A piece in the middle must end on an 8-byte unit; the datagram is
    // refused rather than completed over a hole.
    if ((!last && (length % 8) != 0) || length < 0) {
        if (r) entry_free(r);
        g_stats.ip_reasm_fails++;
        return IP_REASM_PENDING;
    }
    if (!r) {
        make_room(0, nullptr);
        r = mem_new<Reasm>();
        if (!r) {
            g_stats.ip_in_discards++;
            return IP_REASM_PENDING;
        }
        r->header = *h;
        r->timer.duration = k_timeout_ticks;
        r->timer.callback = timed_out;
        r->timer.arg = r;
        list_push_front(&s_list, r);
        s_count++;
        timer_start(&r->timer);
    }
    if (offset == 0 && length <= 67) {
        r->flags |= FLAG_TINY;
        g_stats.ip_tiny_frags++;
    }
    if (offset == 0 && !r->first_len) r->first_len = length;
    if (offset > 0 && offset < r->first_len) {
        r->flags |= FLAG_OVERLAP;
        g_stats.ip_overlap_frags++;
    }
    int end = offset + length;
    if (end > k_max_datagram) {
        r->flags |= FLAG_OVERRUN;
        g_stats.ip_huge_frags++;
        end = k_max_datagram;
    }
    if (!grow(r, end)) {
        g_stats.ip_in_discards++;
        return IP_REASM_PENDING;
    }
    if (end > offset) {
        std::memcpy(r->data + offset, payload, static_cast<size_t>(end - offset));
        mark(r, offset, end);
    }
    if (offset == 0) r->header = *h;
    if (last) r->total = end;
    if (!complete(r)) {
        timer_start(&r->timer);
        return IP_REASM_PENDING;
    }
    g_stats.ip_reassembled++;
    if (r->flags) {
        ids_event(IDS_ATTACK, "%s Attack from %s", attack_name(r->flags),
                  net_ntoa(r->header.source));
        entry_free(r);
        return IP_REASM_PENDING;
    }
    Mbuf* b = mbuf_from_data(r->data, r->total);
    *h = r->header;
    h->frag &= static_cast<uint16_t>(~(IP_MF | IP_OFFSET_MASK));
    h->total_length = static_cast<uint16_t>(IP_HDR_MIN + h->option_length + r->total);
    entry_free(r);
    if (!b) {
        g_stats.ip_in_discards++;
        return IP_REASM_PENDING;
    }
    *out = b;
    return IP_REASM_DONE;
}

int ip_reasm_count() {
    return s_count;
}

int ip_reasm_bytes() {
    return s_bytes;
}

void ip_reasm_clear() {
    while (s_list)
        entry_free(s_list);
}
