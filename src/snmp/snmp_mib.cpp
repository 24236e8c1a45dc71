// The MIB registry: registrations kept in OID order, the Get, GetNext and
// Set dispatch over them, and the generic table columns.
#include <cstring>

#include "base/list.h"
#include "base/mem.h"
#include "snmp/snmp.h"

namespace {
SnmpMibEntry* s_entries;
int s_count, s_capacity;

bool has_prefix(const SnmpMibEntry& e, const SnmpOid* oid) {
    return e.prefix_len <= oid->len &&
           std::memcmp(e.prefix, oid->sub, sizeof(uint32_t) * static_cast<size_t>(e.prefix_len)) ==
               0;
}

// The entry whose prefix begins the OID, or null.
const SnmpMibEntry* entry_of(const SnmpOid* oid) {
    // Entries are sorted and none is a prefix of another, so the candidate
    // is the last entry not above the OID.
    int lo = 0, hi = s_count - 1, found = -1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const SnmpMibEntry& e = s_entries[mid];
        if (snmp_oid_compare(e.prefix, e.prefix_len, oid->sub, oid->len) <= 0) {
            found = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return found >= 0 && has_prefix(s_entries[found], oid) ? &s_entries[found] : nullptr;
}

bool scalar_instance(const uint32_t*, int n, const uint32_t* inst) {
    return n == 0 || (n == 1 && inst[0] == 0);
}

// ---- tables ----
const SnmpTable* table_of(const SnmpMibEntry* e) {
    return static_cast<const SnmpTable*>(e->arg);
}

const void* table_row(const SnmpTable* t, const uint32_t* inst, int n) {
    uint32_t idx[SNMP_OID_MAX];
    for (const void* r = t->first(); r; r = t->next(r)) {
        int k = t->index(r, idx, SNMP_OID_MAX);
        if (k == n && snmp_oid_compare(idx, k, inst, n) == 0) return r;
    }
    return nullptr;
}

int table_next(const SnmpMibEntry* e, uint32_t* inst, int* n) {
    const SnmpTable* t = table_of(e);
    uint32_t cur[SNMP_OID_MAX], idx[SNMP_OID_MAX], best[SNMP_OID_MAX];
    int cur_n = *n;
    std::memcpy(cur, inst, sizeof(uint32_t) * static_cast<size_t>(cur_n));
    SnmpValue probe;
    for (;;) {
        // The smallest index above cur, whatever the list order.
        const void* pick = nullptr;
        int best_n = 0;
        for (const void* r = t->first(); r; r = t->next(r)) {
            int k = t->index(r, idx, SNMP_OID_MAX);
            if (k < 0 || snmp_oid_compare(idx, k, cur, cur_n) <= 0) continue;
            if (pick && snmp_oid_compare(idx, k, best, best_n) >= 0) continue;
            pick = r;
            best_n = k;
            std::memcpy(best, idx, sizeof(uint32_t) * static_cast<size_t>(k));
        }
        if (!pick) return -1;
        if (t->cell(pick, e->column, &probe) == 0) {
            if (e->prefix_len + best_n > SNMP_OID_MAX) return -1;
            std::memcpy(inst, best, sizeof(uint32_t) * static_cast<size_t>(best_n));
            *n = best_n;
            return 0;
        }
        // A row without this cell is passed over.
        std::memcpy(cur, best, sizeof(uint32_t) * static_cast<size_t>(best_n));
        cur_n = best_n;
    }
}

int table_set(const SnmpMibEntry* e, const uint32_t* inst, int n, const SnmpValue* v, bool commit) {
    const SnmpTable* t = table_of(e);
    const void* r = table_row(t, inst, n);
    if (!r) return SNMP_NO_SUCH;
    return t->set(r, e->column, v, commit);
}
} // namespace

int snmp_mib_register(const SnmpMibEntry& e) {
    if (e.prefix_len < 1 || e.prefix_len > SNMP_PREFIX_MAX) return -12;
    int at = 0;
    while (at < s_count && snmp_oid_compare(s_entries[at].prefix, s_entries[at].prefix_len,
                                            e.prefix, e.prefix_len) < 0)
        at++;
    // Neither may hold the other: dispatch takes one entry per OID.
    auto overlaps = [&](const SnmpMibEntry& o) {
        int n = o.prefix_len < e.prefix_len ? o.prefix_len : e.prefix_len;
        return snmp_oid_compare(o.prefix, n, e.prefix, n) == 0;
    };
    if ((at < s_count && overlaps(s_entries[at])) || (at > 0 && overlaps(s_entries[at - 1])))
        return -17;
    if (s_count == s_capacity) {
        int cap = s_capacity ? s_capacity * 2 : 256;
        auto* grown =
            static_cast<SnmpMibEntry*>(mem_alloc(sizeof(SnmpMibEntry) * static_cast<size_t>(cap)));
        if (!grown) return -2;
        if (s_count)
            std::memcpy(grown, s_entries, sizeof(SnmpMibEntry) * static_cast<size_t>(s_count));
        mem_free(s_entries);
        s_entries = grown;
        s_capacity = cap;
    }
    std::memmove(&s_entries[at + 1], &s_entries[at],
                 sizeof(SnmpMibEntry) * static_cast<size_t>(s_count - at));
    s_entries[at] = e;
    s_count++;
    return 0;
}

void snmp_mib_clear() {
    mem_free(s_entries);
    s_entries = nullptr;
    s_count = s_capacity = 0;
}

int snmp_mib_count() {
    return s_count;
}

int snmp_mib_get(const SnmpOid* oid, SnmpValue* out) {
    const SnmpMibEntry* e = entry_of(oid);
    if (!e) return -1;
    const uint32_t* inst = oid->sub + e->prefix_len;
    int n = oid->len - e->prefix_len;
    if (!e->next && !scalar_instance(oid->sub, n, inst)) return -1;
    return e->get(e, inst, n, out) == 0 ? 0 : -1;
}

int snmp_mib_next(SnmpOid* oid) {
    for (int i = 0; i < s_count; i++) {
        const SnmpMibEntry& e = s_entries[i];
        int cmp = snmp_oid_compare(oid->sub, oid->len, e.prefix, e.prefix_len);
        bool inside = has_prefix(e, oid);
        if (!inside && cmp > 0) continue; // the whole object lies below the OID
        if (!e.next) {
            if (inside) continue; // at or past the scalar
            std::memcpy(oid->sub, e.prefix, sizeof(uint32_t) * static_cast<size_t>(e.prefix_len));
            oid->len = e.prefix_len;
            return 0;
        }
        uint32_t inst[SNMP_OID_MAX];
        int n = inside ? oid->len - e.prefix_len : 0;
        if (n)
            std::memcpy(inst, oid->sub + e.prefix_len, sizeof(uint32_t) * static_cast<size_t>(n));
        if (!inside) {
            // Entering the column from above: its first instance.
            n = 0;
        }
        if (e.next(&e, inst, &n) != 0 || e.prefix_len + n > SNMP_OID_MAX) continue;
        std::memcpy(oid->sub, e.prefix, sizeof(uint32_t) * static_cast<size_t>(e.prefix_len));
        std::memcpy(oid->sub + e.prefix_len, inst, sizeof(uint32_t) * static_cast<size_t>(n));
        oid->len = e.prefix_len + n;
        return 0;
    }
    return -1;
}

int snmp_mib_set(const SnmpOid* oid, const SnmpValue* v, bool commit) {
    const SnmpMibEntry* e = entry_of(oid);
    if (!e || !e->set) return SNMP_NO_SUCH;
    const uint32_t* inst = oid->sub + e->prefix_len;
    int n = oid->len - e->prefix_len;
    if (!e->next && !scalar_instance(oid->sub, n, inst)) return SNMP_NO_SUCH;
    return e->set(e, inst, n, v, commit);
}

namespace {
// An entry for base.column.
bool entry_at(SnmpMibEntry* e, const uint32_t* base, int base_len, int column) {
    if (base_len < 0 || base_len + 1 > SNMP_PREFIX_MAX) return false;
    *e = SnmpMibEntry{};
    std::memcpy(e->prefix, base, sizeof(uint32_t) * static_cast<size_t>(base_len));
    e->prefix[base_len] = static_cast<uint32_t>(column);
    e->prefix_len = base_len + 1;
    e->column = column;
    return true;
}
} // namespace

int snmp_table_get(const SnmpMibEntry* e, const uint32_t* inst, int n, SnmpValue* out) {
    const SnmpTable* t = table_of(e);
    const void* r = table_row(t, inst, n);
    return r ? t->cell(r, e->column, out) : -1;
}

int snmp_table_register(const uint32_t* entry, int entry_len, const SnmpTable* t, int first,
                        int last, SnmpGet get) {
    for (int c = first; c <= last; c++) {
        SnmpMibEntry e;
        if (!entry_at(&e, entry, entry_len, c)) return -12;
        e.get = get ? get : snmp_table_get;
        e.next = table_next;
        e.set = t->set ? table_set : nullptr;
        e.arg = t;
        if (int rc = snmp_mib_register(e); rc < 0) return rc;
    }
    return 0;
}

int snmp_scalar_register(const uint32_t* base, int base_len, int column, SnmpGet get, SnmpSet set,
                         const void* arg) {
    SnmpMibEntry e;
    if (!entry_at(&e, base, base_len, column)) return -12;
    e.get = get;
    e.set = set;
    e.arg = arg;
    return snmp_mib_register(e);
}

const void* snmp_list_next(const void* row) {
    return static_cast<const ListNode*>(row)->next;
}

const void* snmp_place_row(int from, int count, bool (*keep)(int place)) {
    for (int i = from < 0 ? 0 : from; i < count; i++)
        if (keep(i)) return reinterpret_cast<const void*>(static_cast<uintptr_t>(i + 1));
    return nullptr;
}

int snmp_place_of(const void* row) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(row)) - 1;
}

SnmpBase snmp_base(const uint32_t* root, int root_len, std::initializer_list<uint32_t> tail) {
    SnmpBase b{};
    for (int i = 0; i < root_len && b.len < SNMP_PREFIX_MAX; i++)
        b.sub[b.len++] = root[i];
    for (uint32_t x : tail)
        if (b.len < SNMP_PREFIX_MAX) b.sub[b.len++] = x;
    return b;
}

int snmp_index_addr(uint32_t addr, uint32_t* sub, int max) {
    if (max < 4) return -1;
    for (int i = 0; i < 4; i++)
        sub[i] = (addr >> (24 - 8 * i)) & 0xFF;
    return 4;
}

int snmp_index_text(const char* text, uint32_t* sub, int max) {
    int n = 0;
    for (; text[n]; n++) {
        if (n >= max) return -1;
        sub[n] = static_cast<uint8_t>(text[n]);
    }
    return n;
}
