// The directory client: one TCP connection to a directory server, over
// which the node announces itself and its services and learns the other
// participating nodes, which become AX.25-over-UDP peers on the ODN port
// and direct entries of the node table.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "base/util.h"
#include "link/ip_peers.h"
#include "link/port.h"
#include "net/net.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"

namespace {
constexpr const char* ODN_PROC = "ODN";
// No directory of this project is known to the world: the sysop names one
// with the "server" keyword.
constexpr const char* ODN_DEFAULT_SERVER = "directory.invalid";
constexpr uint16_t ODN_TCP_PORT = 11093;
constexpr uint32_t ODN_RETRY_SECS = 300, ODN_WAIT_SECS = 30;
constexpr int ODN_RX_MAX = 1023;
constexpr int ODN_ANNOUNCE_MAX = 1000;
constexpr uint32_t LOGF_ODN_EVENTS = 0x80, LOGF_ODN_RESOLVE = 0x4000;

enum OdnState : uint8_t {
    ODN_IDLE = 0,
    ODN_RESOLVING = 1,
    ODN_CONNECTING = 2,
    ODN_ANNOUNCE = 3,
    ODN_ANNOUNCED = 4,
    ODN_LISTED = 5,
    ODN_WAITING = 7
};
constexpr uint8_t ODNF_FULL_SENT = 0x01, ODNF_LIST_CONFIRMED = 0x02;
constexpr uint8_t MSG_NODE_INFO = 2, MSG_HELLO = 3, MSG_LIST = 4, MSG_STATUS = 5;

struct OdnClient {
    int handle; // -1 while not connected
    const StreamOps* ops; // the row of the handle's stack
    uint8_t state, flags;
    uint8_t rx[ODN_RX_MAX];
    int rx_len;
    bool rx_skip; // a message longer than the buffer is being passed over
    int rx_skip_left;
    uint32_t stamp; // uptime seconds of the last state change
    uint32_t server_addr;
    uint32_t dir_stamp;
};
OdnClient* s_odn;

const char* server_name() {
    return g_cfg.server[0] ? g_cfg.server : ODN_DEFAULT_SERVER;
}

const char* server_text(const OdnClient* c) {
    static char t[16];
    ip_ntoa(t, c->server_addr);
    return t;
}

bool log_events() {
    return (g_log_flags & LOGF_ODN_EVENTS) != 0;
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v);
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int send_bytes(OdnClient* c, const uint8_t* data, int len) {
    Mbuf* b = mbuf_from_data(data, len);
    if (!b) return -1;
    return c->ops->send(b, c->handle) < 0 ? -1 : 0;
}

// A message: the length of what follows, the type, the body.
struct Msg {
    uint8_t buf[ODN_ANNOUNCE_MAX];
    int len;
    bool ok = true;
    void start(uint8_t type) {
        len = 3;
        buf[2] = type;
    }
    void bytes(const void* p, int n) {
        if (!ok || n < 0 || len + n > ODN_ANNOUNCE_MAX) {
            ok = false;
            return;
        }
        std::memcpy(buf + len, p, static_cast<size_t>(n));
        len += n;
    }
    void byte(uint8_t v) { bytes(&v, 1); }
    void tlv(uint8_t type, const void* p, int n) {
        if (n > 255) return;
        // An item that does not fit is left out whole.
        if (len + 2 + n > ODN_ANNOUNCE_MAX) return;
        byte(type);
        byte(static_cast<uint8_t>(n));
        bytes(p, n);
    }
    void text_tlv(uint8_t type, const char* text) {
        if (text && text[0]) tlv(type, text, static_cast<int>(std::strlen(text)));
    }
    int finish() {
        put16(buf, static_cast<uint32_t>(len - 2));
        return len;
    }
};

uint16_t odn_udp_port() {
    return g_odn_port ? g_odn_port->udplocal : 0;
}

// The node's full information: the header with the count of service items,
// the callsign and alias, the details, then the services.
// The chat server (when its callsign is not the node's), the mailbox (with
// a callsign and an alias), then the proxies and applications.
int collect_services(OdnService* svc, int max) {
    int n = 0;
    auto add = [&](const uint8_t* call, const char* alias, uint8_t kind) {
        if (n >= max || ax25_addr_valid(call) < 0 || ax25_addr_blank(call)) return;
        std::memcpy(svc[n].call, call, AX25_ADDR_LEN);
        std::snprintf(svc[n].alias, sizeof svc[n].alias, "%.6s", alias);
        svc[n].kind = kind;
        n++;
    };
    if ((g_mode & MODE_CHAT) && g_chatcall[0] &&
        ax25_addr_compare(g_chatcall_addr, g_nodecall_addr) != 2)
        add(g_chatcall_addr, g_chatalias, 2);
    if ((g_mode & MODE_PMS) && g_pmscall[0] && g_pmsalias[0]) add(g_pmscall_addr, g_pmsalias, 1);
    if (g_nr_hooks.odn_services && n < max) {
        int more = g_nr_hooks.odn_services(svc + n, max - n);
        if (more > 0) n += more;
    }
    return n;
}

int build_node_info(Msg& m) {
    OdnService svc[ODN_SERVICES_MAX];
    int nsvc = collect_services(svc, ODN_SERVICES_MAX);
    m.start(MSG_NODE_INFO);
    m.byte(1);
    int count_at = m.len;
    m.byte(0);
    m.bytes(g_nodecall_addr, AX25_ADDR_LEN);
    char alias[7];
    std::snprintf(alias, sizeof alias, "%.6s", g_nodealias);
    util_rtrim(alias);
    m.byte(static_cast<uint8_t>(std::strlen(alias)));
    m.bytes(alias, static_cast<int>(std::strlen(alias)));
    uint8_t v[8];
    if (uint16_t udp = odn_udp_port()) {
        put16(v, udp);
        m.tlv(1, v, 2);
    }
    m.text_tlv(3, g_locator);
    if (g_node_pos_known) {
        put32(v, static_cast<uint32_t>(g_node_pos.lat));
        put32(v + 4, static_cast<uint32_t>(g_node_pos.lon));
        m.tlv(4, v, 8);
    }
    m.text_tlv(7, g_cfg.qth);
    if ((g_cfg.ip_address >> 24) == 44) {
        put32(v, g_cfg.ip_address);
        m.tlv(5, v, 4);
    }
    m.text_tlv(10, PROGRAM_VERSION);
    put32(v, static_cast<uint32_t>(util_tz_bias()));
    m.tlv(8, v, 4);
    int sent_svc = 0;
    for (int i = 0; i < nsvc; i++) {
        uint8_t item[AX25_ADDR_LEN + 1 + 6 + 1];
        int alen = static_cast<int>(strnlen(svc[i].alias, 6));
        std::memcpy(item, svc[i].call, AX25_ADDR_LEN);
        item[7] = static_cast<uint8_t>(alen);
        std::memcpy(item + 8, svc[i].alias, static_cast<size_t>(alen));
        item[8 + alen] = svc[i].kind;
        int before = m.len;
        m.tlv(6, item, 9 + alen);
        if (m.len != before) sent_svc++;
    }
    m.buf[count_at] = static_cast<uint8_t>(sent_svc);
    return m.ok ? m.finish() : -1;
}

void send_hello(OdnClient* c) {
    Msg m;
    m.start(MSG_HELLO);
    m.bytes(g_nodecall_addr, AX25_ADDR_LEN);
    m.byte(1);
    send_bytes(c, m.buf, m.finish());
}

void send_list_request(OdnClient* c) {
    Msg m;
    m.start(MSG_LIST);
    m.byte(1);
    uint8_t v[4];
    put32(v, c->dir_stamp);
    m.bytes(v, 4);
    put32(v, 1021);
    m.bytes(v, 4);
    send_bytes(c, m.buf, m.finish());
}

void announce(OdnClient* c) {
    if (c->flags & ODNF_FULL_SENT) {
        send_hello(c);
    } else {
        Msg m;
        int n = build_node_info(m);
        if (n > 0) send_bytes(c, m.buf, n);
        c->flags |= ODNF_FULL_SENT;
    }
    c->state = ODN_ANNOUNCED;
    c->stamp = nr_uptime();
}

void handle_message(OdnClient* c, const uint8_t* msg, int len) {
    if (len <= 0) return;
    const uint8_t type = msg[0];
    if (type == MSG_NODE_INFO) {
        odn_node_info_receive(msg + 1, len - 1);
        return;
    }
    if (type != MSG_STATUS || len < 2) return;
    const int code = msg[1];
    if (code >= 200) {
        odn_close(0);
        return;
    }
    if (c->state == ODN_ANNOUNCED) {
        if (code == 2) {
            c->flags &= static_cast<uint8_t>(~ODNF_FULL_SENT);
            announce(c);
            return;
        }
        send_list_request(c);
        c->state = ODN_LISTED;
        return;
    }
    if (c->state == ODN_LISTED && code == 0) {
        c->flags |= ODNF_LIST_CONFIRMED;
        if (len >= 6) c->dir_stamp = get32(msg + 2);
        axip_dir_date_set(c->dir_stamp);
    }
}

// Every complete message in the buffer is handled, in order; a partial one
// waits for the rest. A message longer than the buffer is passed over.
void receive(OdnClient* c) {
    Mbuf* b;
    while (s_odn == c && c->state != ODN_IDLE && (b = c->ops->recv(c->handle)) != nullptr) {
        for (int i = 0; i < b->count && s_odn == c && c->state != ODN_IDLE;) {
            if (c->rx_skip) {
                int n = b->count - i < c->rx_skip_left ? b->count - i : c->rx_skip_left;
                i += n;
                c->rx_skip_left -= n;
                if (!c->rx_skip_left) c->rx_skip = false;
                continue;
            }
            c->rx[c->rx_len++] = b->data[i++];
            if (c->rx_len < 2) continue;
            int want = (c->rx[0] << 8 | c->rx[1]) + 2;
            if (want > ODN_RX_MAX) {
                c->rx_skip = true;
                c->rx_skip_left = want - c->rx_len;
                c->rx_len = 0;
                log_printf(LOG_ODN, LVL_NOTICE, "Message of %d bytes passed over", want - 2);
                if (!c->rx_skip_left) c->rx_skip = false;
                continue;
            }
            if (c->rx_len < want) continue;
            c->rx_len = 0;
            handle_message(c, c->rx + 2, want - 2);
        }
        mbuf_free(b);
    }
}

void close_handle(OdnClient* c) {
    if (c->handle >= 0) c->ops->close(c->handle);
    c->handle = -1;
}

void step_resolve(OdnClient* c) {
    int32_t addr = dns_resolve(server_name());
    if (addr == 0 && nr_uptime() - c->stamp <= ODN_WAIT_SECS) return;
    if (addr == 0 || addr == -1) {
        if (g_log_flags & LOGF_ODN_RESOLVE)
            log_printf(LOG_ODN, LVL_WARNING, "can't resolve %s", server_name());
        c->stamp = nr_uptime();
        c->state = ODN_IDLE;
        return;
    }
    c->server_addr = static_cast<uint32_t>(addr);
    SockAddr sa{};
    sock_addr_set_ipv4(&sa, c->server_addr, ODN_TCP_PORT);
    const StreamOps* ops = nullptr;
    int h = transport_tcp_open(&sa, &ops);
    if (h < 0) {
        c->state = ODN_IDLE;
        return;
    }
    if (log_events())
        log_printf(LOG_ODN, LVL_INFO, "Connecting %s:%d, handle %d", server_text(c), ODN_TCP_PORT,
                   h);
    c->handle = h;
    c->ops = ops;
    c->state = ODN_CONNECTING;
    c->stamp = nr_uptime();
}

void step_connecting(OdnClient* c) {
    int ls = poll_link_state(c->ops->poll(c->handle));
    if (ls == LS_CONNECTING) {
        if (nr_uptime() - c->stamp <= ODN_WAIT_SECS) return;
        if (log_events())
            log_printf(LOG_ODN, LVL_WARNING, "Timeout connecting to %s:%d", server_text(c),
                       ODN_TCP_PORT);
        odn_close(1);
        return;
    }
    if (ls == LS_CONNECTED) {
        log_printf(LOG_ODN, LVL_INFO, "Connected %s:%u", server_text(c), ODN_TCP_PORT);
        c->state = ODN_ANNOUNCE;
        c->stamp = nr_uptime();
        return;
    }
    odn_close(2);
}

void odn_poll(void*) {
    OdnClient* c = s_odn;
    if (!c) return;
    switch (c->state) {
    case ODN_IDLE:
        if (!g_uptime_seconds) return;
        if (c->stamp && nr_uptime() - c->stamp < ODN_RETRY_SECS) return;
        c->stamp = nr_uptime();
        c->state = ODN_RESOLVING;
        break;
    case ODN_RESOLVING:
        step_resolve(c);
        break;
    case ODN_CONNECTING:
        step_connecting(c);
        break;
    case ODN_ANNOUNCE:
        announce(c);
        break;
    default:
        if (poll_link_state(c->ops->poll(c->handle)) != LS_CONNECTED) {
            odn_close(3);
            return;
        }
        receive(c);
        break;
    }
}

// The client needs passes of its own while it resolves, connects (the
// socket's writability is not watched) and announces. Idle between tries
// it waits whole uptime seconds; connected, the directory's messages or
// close wake the loop (a host socket is watched, the node's own stack runs
// on its device and timers).
bool odn_busy(void*) {
    const OdnClient* c = s_odn;
    return c &&
           (c->state == ODN_RESOLVING || c->state == ODN_CONNECTING || c->state == ODN_ANNOUNCE);
}

void odn_stop(void*) {
    OdnClient* c = s_odn;
    if (!c) return;
    close_handle(c);
    s_odn = nullptr;
    if (log_events()) log_printf(LOG_ODN, LVL_INFO, "*** Client Stopped ***");
    mem_free(c);
}

void copy_text(char* out, size_t size, const uint8_t* v, int n) {
    size_t k = static_cast<size_t>(n) < size - 1 ? static_cast<size_t>(n) : size - 1;
    for (size_t i = 0; i < k; i++)
        out[i] = (v[i] >= ' ' && v[i] < 0x7F) ? static_cast<char>(v[i]) : '.';
    out[k] = 0;
}

// The details of a record collected so far, applied to each node entry
// that it makes.
struct Details {
    bool has_pos = false, has_tz = false;
    GeoPos pos{};
    int32_t tz = 0;
    uint16_t udp = 0;
    uint32_t ip = 0;
    char locator[9] = "", qth[33] = "", version[5] = "";
};

void apply(NetromNode* n, const Details& d, uint8_t dir_flag) {
    if (d.has_pos) node_set_position(n, d.pos);
    if (d.has_tz) {
        n->tz_offset = d.tz;
        n->flags |= NF_TZ;
    }
    if (d.qth[0]) util_strncpy(n->qth, d.qth, sizeof n->qth - 1);
    if (d.locator[0]) util_strncpy(n->locator, d.locator, sizeof n->locator - 1);
    if (d.version[0]) util_strncpy(n->version, d.version, sizeof n->version - 1);
    if (d.ip) {
        n->ip_addr = d.ip;
        n->ip_bits = 32;
    }
    n->dir_flag = dir_flag;
}
} // namespace

int odn_start() {
    if (!g_odn_port || s_odn) return -1;
    OdnClient* c = mem_new<OdnClient>();
    if (!c) return -1;
    c->handle = -1;
    c->server_addr = 0x7F000001u;
    c->dir_stamp = axip_dir_date();
    s_odn = c;
    if (proc_register_sleeper(ODN_PROC, odn_poll, nullptr, odn_stop, odn_busy) < 0) {
        s_odn = nullptr;
        mem_free(c);
        return -1;
    }
    if (log_events()) log_printf(LOG_ODN, LVL_INFO, "** Client started **");
    return 0;
}

void odn_save_peers() {
    if (!s_odn) return;
    axip_dir_date_set(s_odn->dir_stamp);
    axip_peers_save();
}

void odn_close(int reason) {
    OdnClient* c = s_odn;
    if (!c) return;
    static constexpr const char* REASONS[] = {"closed by Quarnel", "failed to respond", "refused",
                                              "closed"};
    log_printf(LOG_ODN, LVL_INFO, "Link to %s %s", server_text(c),
               reason >= 0 && reason < 4 ? REASONS[reason] : "closed");
    close_handle(c);
    c->state = ODN_IDLE;
    c->stamp = nr_uptime();
    c->rx_len = 0;
    c->rx_skip = false;
}

int odn_state() {
    return s_odn ? s_odn->state : -1;
}

uint32_t odn_dir_stamp() {
    return s_odn ? s_odn->dir_stamp : 0;
}

void odn_node_info_receive(const uint8_t* body, int len) {
    // Header length, header (count, flag byte, address), callsign, alias
    // length: every field is checked against what remains.
    if (!body || len < 14) return;
    int pos = 0;
    int h = body[pos++];
    if (len - pos < h) return;
    const uint8_t* head = body + pos;
    pos += h;
    const uint8_t dir_flag = h >= 2 ? head[1] : 0;
    const uint32_t inet = h >= 6 ? get32(head + 2) : 0;
    if (len - pos < AX25_ADDR_LEN + 1) return;
    const uint8_t* call = body + pos;
    pos += AX25_ADDR_LEN;
    if (ax25_addr_valid(call) < 0 || ax25_addr_compare(call, g_nodecall_addr) == 2) return;
    int alen = body[pos++];
    if (len - pos < alen) return;
    char alias[7];
    copy_text(alias, sizeof alias, body + pos, alen);
    pos += alen;
    Details d;
    const int port = g_odn_port ? g_odn_port->number : 0;
    while (len - pos >= 2) {
        int type = body[pos], n = body[pos + 1];
        pos += 2;
        if (len - pos < n) break;
        const uint8_t* v = body + pos;
        pos += n;
        switch (type) {
        case 1:
            if (n >= 2) d.udp = static_cast<uint16_t>(v[0] << 8 | v[1]);
            break;
        case 3:
            copy_text(d.locator, sizeof d.locator, v, n);
            break;
        case 4:
            if (n >= 8) {
                d.pos.lat = static_cast<int32_t>(get32(v));
                d.pos.lon = static_cast<int32_t>(get32(v + 4));
                d.has_pos = true;
            }
            break;
        case 5:
            if (n >= 4) d.ip = get32(v);
            break;
        case 7:
            copy_text(d.qth, sizeof d.qth, v, n);
            break;
        case 8:
            if (n >= 4) {
                d.tz = static_cast<int32_t>(get32(v));
                d.has_tz = true;
            }
            break;
        case 10:
            copy_text(d.version, sizeof d.version, v, n);
            break;
        case 6: {
            // callsign, alias length, alias, kind: the inner alias too is
            // checked against the item.
            if (n < AX25_ADDR_LEN + 2) break;
            int sl = v[AX25_ADDR_LEN];
            if (n < AX25_ADDR_LEN + 1 + sl + 1 || ax25_addr_valid(v) < 0) break;
            char salias[7];
            copy_text(salias, sizeof salias, v + AX25_ADDR_LEN + 1, sl);
            NetromNode* node = node_add_peer(v, salias, call, port);
            if (!node) break;
            node->verified = v[AX25_ADDR_LEN + 1 + sl];
            apply(node, d, dir_flag);
            break;
        }
        default:
            break;
        }
    }
    if (!inet || !d.udp) return;
    axip_peer_fixed(call, alias, inet, d.udp);
    if (NetromNode* node = node_add_peer(call, alias, call, port)) apply(node, d, dir_flag);
}
