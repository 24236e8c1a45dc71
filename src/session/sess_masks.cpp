// Port watch and monitor masks: per port number, one bit per session slot.
// Each port's bit set is sized to the session pool, so slots 32 and above
// get their own bits instead of overflowing a 32-bit word. Sets are made on
// the first bit set and dropped with the pool.
#include <cstring>

#include "base/mem.h"
#include "base/settings.h"
#include "session/session.h"

namespace {
constexpr int MASK_PORTS = 256; // port numbers 1..255
uint8_t* s_masks[2][MASK_PORTS];
// Bits set in each set: every frame of a port asks for its sessions, and
// mostly nobody watches or monitors it.
uint32_t s_mask_count[2][MASK_PORTS];
uint32_t s_mask_slots; // slots of every allocated set
uint32_t s_mask_bytes;

// Slots a set must hold: the pool's records (the reserved one included).
uint32_t slots_needed() {
    int n = sess_pool_size();
    if (n <= 0) n = g_cfg.max_sessions + 1;
    return n > 0 ? static_cast<uint32_t>(n) : 1;
}

bool valid(int mask_kind, int port) {
    return (mask_kind == SESS_MASK_WATCH || mask_kind == SESS_MASK_MONITOR) && port > 0 &&
           port < MASK_PORTS;
}
} // namespace

int sess_port_mask_set(int mask_kind, int port, uint32_t slot, bool on) {
    if (!valid(mask_kind, port)) return -1;
    uint8_t*& set = s_masks[mask_kind][port];
    if (!set) {
        if (!on) return 0;
        if (!s_mask_slots) {
            s_mask_slots = slots_needed();
            s_mask_bytes = (s_mask_slots + 7) / 8;
        }
        set = static_cast<uint8_t*>(mem_alloc(s_mask_bytes));
        if (!set) return -1;
        memset(set, 0, s_mask_bytes);
    }
    if (slot >= s_mask_slots) return -1;
    uint8_t bit = static_cast<uint8_t>(1u << (slot % 8));
    bool was = (set[slot / 8] & bit) != 0;
    if (on)
        set[slot / 8] |= bit;
    else
        set[slot / 8] &= static_cast<uint8_t>(~bit);
    if (on != was) s_mask_count[mask_kind][port] += on ? 1 : static_cast<uint32_t>(-1);
    return 0;
}

bool sess_port_mask_test(int mask_kind, int port, uint32_t slot) {
    if (!valid(mask_kind, port)) return false;
    const uint8_t* set = s_masks[mask_kind][port];
    if (!set || slot >= s_mask_slots) return false;
    return (set[slot / 8] >> (slot % 8)) & 1;
}

Session* sess_port_mask_next(int mask_kind, int port, uint32_t* slot) {
    if (!slot || !valid(mask_kind, port)) return nullptr;
    const uint8_t* set = s_masks[mask_kind][port];
    if (!set || s_mask_count[mask_kind][port] == 0) {
        *slot = s_mask_slots;
        return nullptr;
    }
    uint32_t i = *slot;
    while (i < s_mask_slots) {
        uint8_t bits = static_cast<uint8_t>(set[i / 8] >> (i % 8));
        if (!bits) {
            i = (i / 8 + 1) * 8; // the rest of this byte is clear
            // Then whole clear words at a time.
            while (i % 64 == 0 && i + 64 <= s_mask_slots) {
                uint64_t word;
                std::memcpy(&word, set + i / 8, sizeof word);
                if (word) break;
                i += 64;
            }
            continue;
        }
        if (bits & 1) {
            Session* s = sess_by_slot(i);
            if (s) {
                *slot = i + 1;
                return s;
            }
        }
        i++;
    }
    *slot = i;
    return nullptr;
}

uint32_t sess_port_mask_count(int mask_kind, int port) {
    return valid(mask_kind, port) ? s_mask_count[mask_kind][port] : 0;
}

void sess_port_mask_clear_slot(int mask_kind, uint32_t slot) {
    if (mask_kind != SESS_MASK_WATCH && mask_kind != SESS_MASK_MONITOR) return;
    for (int port = 1; port < MASK_PORTS; port++)
        sess_port_mask_set(mask_kind, port, slot, false);
}

void sess_port_masks_free() {
    for (auto& kind : s_masks)
        for (uint8_t*& set : kind) {
            mem_free(set);
            set = nullptr;
        }
    std::memset(s_mask_count, 0, sizeof s_mask_count);
    s_mask_slots = s_mask_bytes = 0;
}
