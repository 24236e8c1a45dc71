// SNMP version 1 agent: GetRequest, GetNextRequest and SetRequest on a UDP
// port of either stack. Objects are registrations of an OID prefix with a
// get, a get-next and a set handler, kept in OID order so that GetNext
// always answers the smallest object above the one asked for; MIB-II, the
// AX.25 and the NET/ROM groups register themselves at start.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "base/config_rows.h"

// ---- object identifiers and values ----
constexpr int SNMP_OID_MAX = 128;   // sub-identifiers
constexpr int SNMP_VALUE_MAX = 512; // value bytes (longer texts are cut)
constexpr int SNMP_MSG_MAX = 1472;  // one datagram, either way

struct SnmpOid {
    uint32_t sub[SNMP_OID_MAX];
    int len;
};

// BER tags of the values.
constexpr uint8_t SNMP_T_INTEGER = 0x02, SNMP_T_STRING = 0x04, SNMP_T_NULL = 0x05,
                  SNMP_T_OID = 0x06, SNMP_T_SEQUENCE = 0x30, SNMP_T_IPADDR = 0x40,
                  SNMP_T_COUNTER = 0x41, SNMP_T_GAUGE = 0x42, SNMP_T_TIMETICKS = 0x43;
// PDU tags.
constexpr uint8_t SNMP_PDU_GET = 0xA0, SNMP_PDU_GETNEXT = 0xA1, SNMP_PDU_RESPONSE = 0xA2,
                  SNMP_PDU_SET = 0xA3;
// error-status values of a response.
constexpr int SNMP_OK = 0, SNMP_TOO_BIG = 1, SNMP_NO_SUCH = 2, SNMP_BAD_VALUE = 3;

// A value: its tag and its content bytes.
struct SnmpValue {
    uint8_t tag;
    int len;
    uint8_t data[SNMP_VALUE_MAX];
};
void snmp_value_int(SnmpValue* v, int32_t n);
void snmp_value_unsigned(SnmpValue* v, uint8_t tag, uint32_t n); // Counter, Gauge, TimeTicks
void snmp_value_text(SnmpValue* v, const char* text);
void snmp_value_bytes(SnmpValue* v, uint8_t tag, const void* data, int len);
void snmp_value_ipaddr(SnmpValue* v, uint32_t addr); // host order
void snmp_value_oid(SnmpValue* v, const uint32_t* sub, int n);
// A value's number: INTEGER as signed, the unsigned kinds as unsigned;
// false for another tag or more than 32 bits.
bool snmp_value_number(const SnmpValue* v, int64_t* out);
// A value's OCTET STRING as a NUL-terminated text (cut to size); false for
// another tag.
bool snmp_value_string(const SnmpValue* v, char* out, int size);

// Compares two OIDs in SNMP order (a prefix comes first): <0, 0, >0.
int snmp_oid_compare(const uint32_t* a, int alen, const uint32_t* b, int blen);
// "1.3.6.1.2.1.1.5" into sub-identifiers: their number, -1 when malformed.
int snmp_oid_parse(const char* text, uint32_t* sub, int max);

// ---- BER ----
// One tag-length header at data[0..avail): the content's offset, or -1
// when it does not fit, a length form is unknown or the content runs past
// avail. Lengths of 1 to 4 bytes are read.
int snmp_ber_header(const uint8_t* data, int avail, uint8_t* tag, int* len);
// Sub-identifiers into OID content bytes: their number, -1 when they do
// not fit size.
int snmp_ber_oid_encode(const uint32_t* sub, int n, uint8_t* out, int size);
// OID content bytes into sub-identifiers: their number, -1 when malformed.
int snmp_ber_oid_decode(const uint8_t* data, int len, uint32_t* sub, int max);

// ---- the registry ----
struct SnmpMibEntry;
// The instance after the prefix.
using SnmpGet = int (*)(const SnmpMibEntry* e, const uint32_t* inst, int n, SnmpValue* out);
// Rewrites inst (with *n sub-identifiers) to the smallest instance above
// it: 0, or -1 when there is none.
using SnmpNext = int (*)(const SnmpMibEntry* e, uint32_t* inst, int* n);
// Checks (commit false) or applies (commit true) a value: SNMP_OK,
// SNMP_NO_SUCH or SNMP_BAD_VALUE.
using SnmpSet = int (*)(const SnmpMibEntry* e, const uint32_t* inst, int n, const SnmpValue* v,
                        bool commit);

constexpr int SNMP_PREFIX_MAX = 16;
struct SnmpMibEntry {
    uint32_t prefix[SNMP_PREFIX_MAX];
    int prefix_len;
    SnmpGet get;
    SnmpNext next; // null: a scalar, addressed by its prefix (".0" also matches)
    SnmpSet set;   // null: read-only
    const void* arg;
    int column;
};
// Copies the entry into the registry in OID order: 0, -12 for a prefix
// longer than SNMP_PREFIX_MAX or empty, -17 for one already registered, -2
// without memory.
int snmp_mib_register(const SnmpMibEntry& e);
void snmp_mib_clear();
int snmp_mib_count();
// Get and GetNext through the registry (OID rewritten by next): 0, or -1.
int snmp_mib_get(const SnmpOid* oid, SnmpValue* out);
int snmp_mib_next(SnmpOid* oid);
int snmp_mib_set(const SnmpOid* oid, const SnmpValue* v, bool commit);

// ---- tables ----
// A table: rows walked from first to next, each with an index, and a cell
// per column. Rows are opaque handles (a record, or a position + 1).
struct SnmpTable {
    const void* (*first)();
    const void* (*next)(const void* row);
    int (*index)(const void* row, uint32_t* sub, int max);    // sub-identifiers, -1 none
    int (*cell)(const void* row, int column, SnmpValue* out); // 0, or -1 none
    int (*set)(const void* row, int column, const SnmpValue* v, bool commit); // may be null
};
// Registers columns first..last of the table under entry (the table's
// entry OID, e.g. ifEntry): 0 or the registry's error. A get, when given,
// answers Gets in place of the row lookup by index (a table that accepts
// other names for a row; it may end in snmp_table_get).
int snmp_table_register(const uint32_t* entry, int entry_len, const SnmpTable* t, int first,
                        int last, SnmpGet get = nullptr);
// A Get of a registered table column: the cell of the row whose index is
// the instance, 0, or -1 when there is none.
int snmp_table_get(const SnmpMibEntry* e, const uint32_t* inst, int n, SnmpValue* out);
// A scalar under base.column with the get (and set) handlers.
int snmp_scalar_register(const uint32_t* base, int base_len, int column, SnmpGet get, SnmpSet set,
                         const void* arg);
// An OID for registrations: a root and more sub-identifiers.
struct SnmpBase {
    uint32_t sub[SNMP_PREFIX_MAX];
    int len;
};
SnmpBase snmp_base(const uint32_t* root, int root_len, std::initializer_list<uint32_t> tail);
// Rows of a list whose records begin with their list links (previous,
// next): the first of the list at head, and the one after a row.
template <auto* head> const void* snmp_list_first() {
    return *head;
}
const void* snmp_list_next(const void* row);
// Rows of such a list that keep (a test of the list's own record) accepts.
template <auto* head, auto keep> const void* snmp_list_first_if() {
    for (auto r = *head; r; r = r->next)
        if (keep(r)) return r;
    return nullptr;
}
template <auto* head, auto keep> const void* snmp_list_next_if(const void* row) {
    using Record = std::remove_pointer_t<std::remove_reference_t<decltype(*head)>>;
    for (auto r = static_cast<const Record*>(row)->next; r; r = r->next)
        if (keep(r)) return r;
    return nullptr;
}
// Rows that are places in a numbered collection, written as place + 1 so
// that none is null: the first place from from on, of count, that keep
// accepts; and the place of a row.
const void* snmp_place_row(int from, int count, bool (*keep)(int place));
int snmp_place_of(const void* row);
// Such rows as first and next: count() places, those keep accepts.
template <int (*count)(), bool (*keep)(int)> const void* snmp_places_first() {
    return snmp_place_row(0, count(), keep);
}
template <int (*count)(), bool (*keep)(int)> const void* snmp_places_next(const void* row) {
    return snmp_place_row(snmp_place_of(row) + 1, count(), keep);
}
// The ports as table rows indexed by port number (the interfaces table and
// the AX.25 and NET/ROM port tables).
int snmp_port_index(const void* row, uint32_t* sub, int max);
// Index helpers: an IPv4 address as four sub-identifiers, a text byte by
// byte: the number written, -1 when it does not fit.
int snmp_index_addr(uint32_t addr, uint32_t* sub, int max);
int snmp_index_text(const char* text, uint32_t* sub, int max);

// ---- the agent ----
// Counters (RFC 1213 names), in the order of the node's statistics record.
enum SnmpCounter {
    SNMP_IN_PKTS,
    SNMP_OUT_PKTS,
    SNMP_IN_BAD_VERSIONS,
    SNMP_IN_BAD_COMMUNITY_NAMES,
    SNMP_IN_BAD_COMMUNITY_USES,
    SNMP_IN_ASN_PARSE_ERRS,
    SNMP_IN_TOTAL_REQ_VARS,
    SNMP_IN_TOTAL_SET_VARS,
    SNMP_IN_GET_REQUESTS,
    SNMP_IN_GET_NEXTS,
    SNMP_IN_SET_REQUESTS,
    SNMP_OUT_NO_SUCH_NAMES,
    SNMP_COUNTERS
};
uint32_t snmp_counter(int which);

// One request from addr: the response's length in out, or -1 when nothing
// is answered. may_set: the requester may change settings.
int snmp_handle(const uint8_t* req, int len, bool may_set, uint8_t* out, int out_size);

// The "SnmpPort" keyword: "" off, "P" host port, "P1 P2" own-stack port
// then host port. Opens the endpoints and registers the MIB: 0, or <0.
void snmp_config_port(const char* value);
int snmp_start();
void snmp_stop();
extern const CfgMainRow g_snmp_cfg_rows[];

// The groups (snmp_mib2.cpp, snmp_ax25.cpp): 0 or a registry error.
int snmp_mib2_register();
int snmp_ax25_register();
int snmp_snmp_group_register();
void snmp_system_reset(); // sysContact, sysName, sysLocation to their defaults
