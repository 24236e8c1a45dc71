// The SNMP agent: requests decoded, dispatched through the registry and
// answered, on a host-stack and an own-stack UDP port.
#include <cstdio>
#include <cstring>

#include "base/authz.h"
#include "base/command.h"
#include "base/log.h"
#include "base/stats.h"
#include "link/link_stats.h"
#include "net/acl.h"
#include "net/net.h"
#include "snmp/snmp.h"

namespace {

constexpr int VARBINDS_MAX = 64;

struct Varbind {
    SnmpOid oid;
    SnmpValue value;
    bool too_long; // a Set value longer than a value buffer
};

struct Request {
    uint8_t pdu;
    const uint8_t* community;
    int community_len;
    const uint8_t* request_id;
    int request_id_len;
    const uint8_t* varbinds; // the list's content as received
    int varbinds_len;
    int count;
};

// Both are large: kept off the stack of the receive callback.
Varbind s_vb[VARBINDS_MAX];
uint8_t s_reply[SNMP_MSG_MAX + 64];

uint32_t& counter(int which) {
    return g_stats.snmp[which];
}

// ---- writing ----
struct Writer {
    uint8_t* buf;
    int size, pos;
    bool full;
};

void put_bytes(Writer* w, const void* data, int len) {
    if (w->full || len > w->size - w->pos) {
        w->full = true;
        return;
    }
    if (len) std::memcpy(w->buf + w->pos, data, static_cast<size_t>(len));
    w->pos += len;
}

void put_header(Writer* w, uint8_t tag, int len) {
    uint8_t h[4] = {tag};
    int n = 2;
    if (len < 0x80) {
        h[1] = static_cast<uint8_t>(len);
    } else if (len < 0x100) {
        h[1] = 0x81;
        h[2] = static_cast<uint8_t>(len);
        n = 3;
    } else {
        h[1] = 0x82;
        h[2] = static_cast<uint8_t>(len >> 8);
        h[3] = static_cast<uint8_t>(len);
        n = 4;
    }
    put_bytes(w, h, n);
}

void put_tlv(Writer* w, uint8_t tag, const void* data, int len) {
    put_header(w, tag, len);
    put_bytes(w, data, len);
}

// The response around the varbind list's content.
int build_response(const Request& r, int status, int index, const uint8_t* vbl, int vbl_len) {
    uint8_t pdu[SNMP_MSG_MAX + 64];
    Writer p{pdu, static_cast<int>(sizeof pdu), 0, false};
    put_tlv(&p, SNMP_T_INTEGER, r.request_id, r.request_id_len);
    uint8_t st = static_cast<uint8_t>(status), ix = static_cast<uint8_t>(index);
    put_tlv(&p, SNMP_T_INTEGER, &st, 1);
    put_tlv(&p, SNMP_T_INTEGER, &ix, 1);
    put_tlv(&p, SNMP_T_SEQUENCE, vbl, vbl_len);
    uint8_t msg[SNMP_MSG_MAX + 64];
    Writer m{msg, static_cast<int>(sizeof msg), 0, false};
    const uint8_t version = 0;
    put_tlv(&m, SNMP_T_INTEGER, &version, 1);
    put_tlv(&m, SNMP_T_STRING, r.community, r.community_len);
    put_tlv(&m, SNMP_PDU_RESPONSE, pdu, p.pos);
    Writer out{s_reply, SNMP_MSG_MAX, 0, false};
    put_tlv(&out, SNMP_T_SEQUENCE, msg, m.pos);
    return p.full || m.full || out.full ? -1 : out.pos;
}

// An error response: the request's varbinds as they came.
int error_response(const Request& r, int status, int index) {
    return build_response(r, status, index, r.varbinds, r.varbinds_len);
}

// A Get or GetNext answered with the values found.
int value_response(const Request& r) {
    uint8_t vbl[SNMP_MSG_MAX + 64];
    Writer w{vbl, static_cast<int>(sizeof vbl), 0, false};
    for (int i = 0; i < r.count && !w.full; i++) {
        uint8_t oid[SNMP_OID_MAX * 5];
        int oid_len = snmp_ber_oid_encode(s_vb[i].oid.sub, s_vb[i].oid.len, oid, sizeof oid);
        if (oid_len < 0) return -1;
        const SnmpValue& v = s_vb[i].value;
        auto tlv_size = [](int len) { return len + (len < 0x80 ? 2 : len < 0x100 ? 3 : 4); };
        put_header(&w, SNMP_T_SEQUENCE, tlv_size(oid_len) + tlv_size(v.len));
        put_tlv(&w, SNMP_T_OID, oid, oid_len);
        put_tlv(&w, v.tag, v.data, v.len);
    }
    int n = w.full ? -1 : build_response(r, SNMP_OK, 0, vbl, w.pos);
    // A response that does not fit one datagram is refused as too big.
    return n >= 0 ? n : error_response(r, SNMP_TOO_BIG, 0);
}

// ---- reading ----
// An INTEGER of at most four bytes: its value, or false.
bool read_int(const uint8_t* data, int avail, int* used, int32_t* value) {
    uint8_t tag;
    int len;
    int at = snmp_ber_header(data, avail, &tag, &len);
    if (at < 0 || tag != SNMP_T_INTEGER || len < 1 || len > 4) return false;
    int32_t v = (data[at] & 0x80) ? -1 : 0;
    for (int i = 0; i < len; i++)
        v = static_cast<int32_t>((static_cast<uint32_t>(v) << 8) | data[at + i]);
    *value = v;
    *used = at + len;
    return true;
}

// The varbind list into s_vb: false when malformed.
bool read_varbinds(Request* r, const uint8_t* data, int len) {
    r->count = 0;
    int pos = 0;
    while (pos < len) {
        if (r->count == VARBINDS_MAX) return false;
        Varbind& vb = s_vb[r->count];
        uint8_t tag;
        int vlen;
        int at = snmp_ber_header(data + pos, len - pos, &tag, &vlen);
        if (at < 0 || tag != SNMP_T_SEQUENCE) return false;
        const uint8_t* p = data + pos + at;
        pos += at + vlen;
        int olen;
        int oat = snmp_ber_header(p, vlen, &tag, &olen);
        if (oat < 0 || tag != SNMP_T_OID) return false;
        if (olen == 0) {
            vb.oid.len = 0; // answered with noSuchName
        } else {
            vb.oid.len = snmp_ber_oid_decode(p + oat, olen, vb.oid.sub, SNMP_OID_MAX);
            if (vb.oid.len < 0) return false;
        }
        int rest = vlen - oat - olen;
        const uint8_t* v = p + oat + olen;
        int clen;
        int vat = snmp_ber_header(v, rest, &tag, &clen);
        if (vat < 0 || vat + clen != rest) return false;
        vb.too_long = clen > SNMP_VALUE_MAX;
        snmp_value_bytes(&vb.value, tag, v + vat, clen);
        if (r->pdu == SNMP_PDU_SET ? tag == SNMP_T_NULL : (tag != SNMP_T_NULL || clen != 0))
            return false;
        r->count++;
    }
    return true;
}

// The request's header and PDU: 1 read, 0 not answered (counted), -1
// malformed.
int read_request(const uint8_t* req, int len, Request* r) {
    uint8_t tag;
    int mlen;
    int at = snmp_ber_header(req, len, &tag, &mlen);
    if (at < 0 || tag != SNMP_T_SEQUENCE) return -1;
    const uint8_t* p = req + at;
    int rest = mlen, used;
    int32_t version;
    if (!read_int(p, rest, &used, &version)) return -1;
    if (version != 0) {
        counter(SNMP_IN_BAD_VERSIONS)++;
        return 0;
    }
    p += used;
    rest -= used;
    int clen;
    int cat = snmp_ber_header(p, rest, &tag, &clen);
    if (cat < 0 || tag != SNMP_T_STRING || clen > 255) return -1;
    r->community = p + cat;
    r->community_len = clen;
    p += cat + clen;
    rest -= cat + clen;
    int plen;
    int pat = snmp_ber_header(p, rest, &tag, &plen);
    if (pat < 0) return -1;
    if (tag != SNMP_PDU_GET && tag != SNMP_PDU_GETNEXT && tag != SNMP_PDU_SET) return 0;
    r->pdu = tag;
    p += pat;
    rest = plen;
    int idlen;
    int iat = snmp_ber_header(p, rest, &tag, &idlen);
    if (iat < 0 || tag != SNMP_T_INTEGER || idlen < 1 || idlen > 8) return -1;
    r->request_id = p + iat;
    r->request_id_len = idlen;
    p += iat + idlen;
    rest -= iat + idlen;
    int32_t ignored;
    for (int i = 0; i < 2; i++) { // error-status, error-index
        if (!read_int(p, rest, &used, &ignored)) return -1;
        p += used;
        rest -= used;
    }
    int vlen;
    int vat = snmp_ber_header(p, rest, &tag, &vlen);
    if (vat < 0 || tag != SNMP_T_SEQUENCE) return -1;
    r->varbinds = p + vat;
    r->varbinds_len = vlen;
    return read_varbinds(r, p + vat, vlen) ? 1 : -1;
}

int answer_get(Request& r) {
    bool next = r.pdu == SNMP_PDU_GETNEXT;
    counter(next ? SNMP_IN_GET_NEXTS : SNMP_IN_GET_REQUESTS)++;
    for (int i = 0; i < r.count; i++) {
        Varbind& vb = s_vb[i];
        bool found = vb.oid.len > 0 && (!next || snmp_mib_next(&vb.oid) == 0) &&
                     snmp_mib_get(&vb.oid, &vb.value) == 0;
        if (!found) {
            counter(SNMP_OUT_NO_SUCH_NAMES)++;
            return error_response(r, SNMP_NO_SUCH, i + 1);
        }
    }
    counter(SNMP_IN_TOTAL_REQ_VARS) += static_cast<uint32_t>(r.count);
    return value_response(r);
}

int answer_set(Request& r, bool may_set) {
    counter(SNMP_IN_SET_REQUESTS)++;
    if (!may_set) {
        // Every community is taken, so the address decides who may write.
        counter(SNMP_IN_BAD_COMMUNITY_USES)++;
        counter(SNMP_OUT_NO_SUCH_NAMES)++;
        return error_response(r, SNMP_NO_SUCH, r.count ? 1 : 0);
    }
    // Every value is checked before any is applied: all or nothing.
    for (int i = 0; i < r.count; i++) {
        const Varbind& vb = s_vb[i];
        int rc = vb.oid.len == 0 ? SNMP_NO_SUCH : snmp_mib_set(&vb.oid, &vb.value, false);
        if (rc == SNMP_OK && vb.too_long) rc = SNMP_BAD_VALUE;
        if (rc != SNMP_OK) {
            if (rc == SNMP_NO_SUCH) counter(SNMP_OUT_NO_SUCH_NAMES)++;
            return error_response(r, rc, i + 1);
        }
    }
    for (int i = 0; i < r.count; i++)
        snmp_mib_set(&s_vb[i].oid, &s_vb[i].value, true);
    counter(SNMP_IN_TOTAL_SET_VARS) += static_cast<uint32_t>(r.count);
    return error_response(r, SNMP_OK, 0);
}

// ---- endpoints ----
char s_port_text[13];
uint16_t s_own_port, s_host_port;
int s_own_ep = -1, s_host_ep = -1;

void receive(uint32_t from, uint16_t from_port, const uint8_t* data, int length, uint16_t,
             void* user) {
    bool may_set = authz_may_change_settings(acl_addr_trusted(from) ? LEVEL_TRUSTED : LEVEL_GUEST);
    int n = snmp_handle(data, length, may_set, s_reply, sizeof s_reply);
    if (n <= 0) return;
    int ep = user ? s_own_ep : s_host_ep;
    if (ep >= 0 && udp_send_from(ep, s_reply, n, from, from_port) >= 0) counter(SNMP_OUT_PKTS)++;
}

int open_port(uint16_t port, bool own, int* ep) {
    if (!port) return 0;
    // The own stack's endpoint takes any of its addresses (1); the host's
    // any address of the machine.
    *ep = udp_open(own ? 1 : 0, port, receive, own ? &s_own_ep : nullptr);
    if (*ep < 0) {
        log_printf(LOG_IP, LVL_ERROR, "SNMP: can't open %s UDP port %u (%d)", own ? "own" : "host",
                   port, *ep);
        return *ep;
    }
    return 0;
}

} // namespace

uint32_t snmp_counter(int which) {
    return which >= 0 && which < SNMP_COUNTERS ? g_stats.snmp[which] : 0;
}

int snmp_handle(const uint8_t* req, int len, bool may_set, uint8_t* out, int out_size) {
    counter(SNMP_IN_PKTS)++;
    Request r{};
    int rc = read_request(req, len, &r);
    if (rc < 0) counter(SNMP_IN_ASN_PARSE_ERRS)++;
    if (rc <= 0) return -1;
    // The link layer keeps its own counters: the record is brought up to
    // date for every request, not only when a statistics page was drawn.
    link_stats_sync();
    int n = r.pdu == SNMP_PDU_SET ? answer_set(r, may_set) : answer_get(r);
    if (n < 0 || n > out_size) return -1;
    if (out != s_reply) std::memcpy(out, s_reply, static_cast<size_t>(n));
    return n;
}

void snmp_config_port(const char* value) {
    std::snprintf(s_port_text, sizeof s_port_text, "%s", value ? value : "");
}

int snmp_start() {
    unsigned a = 0, b = 0;
    int n = std::sscanf(s_port_text, "%u %u", &a, &b);
    if (n < 1 || a > 65535 || b > 65535) return 0;
    s_own_port = n == 2 ? static_cast<uint16_t>(a) : 0;
    s_host_port = static_cast<uint16_t>(n == 2 ? b : a);
    snmp_system_reset();
    int rc = snmp_mib2_register();
    if (rc >= 0) rc = snmp_ax25_register();
    if (rc >= 0) rc = snmp_snmp_group_register();
    if (rc < 0) {
        log_printf(LOG_IP, LVL_ERROR, "SNMP: can't register the MIB (%d)", rc);
        snmp_mib_clear();
        return rc;
    }
    open_port(s_own_port, true, &s_own_ep);
    open_port(s_host_port, false, &s_host_ep);
    return 0;
}

void snmp_stop() {
    if (s_own_ep >= 0) udp_close(s_own_ep);
    if (s_host_ep >= 0) udp_close(s_host_ep);
    s_own_ep = s_host_ep = -1;
    s_own_port = s_host_port = 0;
    snmp_mib_clear();
}

namespace {
int set_port(const char* value) {
    if (int rc = cfg_check_ports(value)) return cfg_error_text(rc);
    snmp_config_port(value);
    return 0;
}
} // namespace

const CfgMainRow g_snmp_cfg_rows[] = {
    cfg_row_handler("SnmpPort", CFG_T_TEXT, 1, 12, set_port),
    {},
};
