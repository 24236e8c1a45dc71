// The ARP cache and address resolution over AX.25, NET/ROM and Ethernet.
// The cache is a fixed pool (MAXARP entries); a full pool gives up the
// learned entry closest to expiry, never a permanent one. Each pending
// entry queues at most MAXQ datagrams, so a flood towards addresses that
// never answer costs a bounded amount of memory.
#include "ip/arp.h"

#include <cstdio>
#include <cstring>

#include "base/ax25_addr.h"
#include "base/errtext.h"
#include "base/list.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/settings.h"
#include "base/stats.h"
#include "ip/dun.h"
#include "ip/ip.h"
#include "ip/ppp.h"
#include "link/ax25_link.h"
#include "link/ax25_tx.h"
#include "link/framing.h"
#include "link/iface.h"
#include "link/iface_ether.h"
#include "link/mon_tap.h"
#include "link/port.h"
#include "net/net.h"
#include "netrom/nr.h"
#include "netrom/nr_l4.h"

namespace {
// The command access byte lets a sysop (level 2) use ARP; private
// addresses are listed from level 3.
constexpr ArpSettings k_defaults{1, 900, 30, 100, 11};
} // namespace

ArpSettings g_arp = k_defaults;
ArpEntry* g_arp_entries;

namespace {

ArpHwType s_types[ARP_HW_TYPES];
ArpEntry* s_pool; // the records, one allocation
int s_pool_size;
ArpEntry* s_free; // free list

// QST-0 with its end bit, the AX.25 broadcast address.
const uint8_t k_qst[7] = {'Q' << 1, 'S' << 1, 'T' << 1, ' ' << 1, ' ' << 1, ' ' << 1, 0x61};
const uint8_t k_ether_bcast[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

uint32_t seconds_to_ticks(int32_t s) {
    return ms_to_ticks(static_cast<uint32_t>(s < 0 ? 0 : s) * 1000u);
}

void entry_expired(void* arg) {
    arp_entry_free(static_cast<ArpEntry*>(arg));
}

int pool_make() {
    if (s_pool) return 0;
    int n = g_cfg.max_arp > 0 ? g_cfg.max_arp : 20;
    s_pool = static_cast<ArpEntry*>(mem_alloc(sizeof(ArpEntry) * static_cast<size_t>(n)));
    if (!s_pool) return -2;
    s_pool_size = n;
    for (int i = n - 1; i >= 0; i--)
        list_push_front(&s_free, &s_pool[i]);
    return 0;
}

void register_type(int number, const char* name, int len, uint16_t ip_type, uint16_t arp_type,
                   const uint8_t* bcast) {
    ArpHwType& t = s_types[number];
    t.registered = true;
    t.name = name;
    t.addr_len = static_cast<uint8_t>(len);
    t.ip_type = ip_type;
    t.arp_type = arp_type;
    std::memcpy(t.broadcast, bcast, 7);
}

void free_queue(ArpEntry* e) {
    while (ArpPending* q = static_cast<ArpPending*>(list_pop(&e->queue))) {
        mbuf_free(q->data);
        mem_free(q);
    }
    e->queued = 0;
}

// A record for a new entry: a free one, else the timed and resolved entry
// with the least time left.
ArpEntry* entry_alloc() {
    if (ArpEntry* e = static_cast<ArpEntry*>(list_pop(&s_free))) return e;
    ArpEntry* victim = nullptr;
    for (ArpEntry* e = g_arp_entries; e; e = list_next(e)) {
        if (!(e->flags & ARP_TIMED) || (e->flags & ARP_PENDING)) continue;
        if (!victim || e->timer.remaining < victim->timer.remaining) victim = e;
    }
    if (!victim) return nullptr;
    arp_entry_free(victim);
    return static_cast<ArpEntry*>(list_pop(&s_free));
}

void store_address(ArpEntry* e, int number, int length, const uint8_t* addr) {
    if (!addr || length <= 0) return;
    std::memcpy(e->hwaddr, addr, static_cast<size_t>(length));
    e->hwlen = static_cast<uint8_t>(length);
    e->digis = 0;
    if (number == ARP_HW_NETROM) {
        e->hwaddr[6] |= AX25_SSID_EXT;
    } else if (number == ARP_HW_AX25) {
        int n = length / AX25_ADDR_LEN;
        int k = 0;
        while (k < n - 1 && !(e->hwaddr[k * AX25_ADDR_LEN + 6] & AX25_SSID_EXT))
            k++;
        e->hwaddr[k * AX25_ADDR_LEN + 6] |= AX25_SSID_EXT;
        e->digis = static_cast<uint8_t>(k);
        e->hwlen = static_cast<uint8_t>((k + 1) * AX25_ADDR_LEN);
    }
}

bool learning_on(const Port* port) {
    if (port && (port->flags & PORT_ARP_LEARN_OWN)) return (port->flags & PORT_ARP_LEARN_ON) != 0;
    return g_arp.learn_default != 0;
}

// The way a datagram leaves by the port's interface protocol: a hardware
// type, or -1 when the datagram went (or failed) without resolution and
// *rc holds the result.
int way_out(Port* port, uint32_t ip, char mode, const uint8_t* data, int length, int* rc) {
    if (mode == 'n') return ARP_HW_NETROM;
    if (mode == 'v') return ARP_HW_AX25;
    Interface* i = port->iface;
    switch (i ? static_cast<int>(i->protocol) : static_cast<int>(PR_NONE)) {
    case PR_NETROM:
    case PR_KISS:
    case PR_DIAL_KISS:
    case PR_HDLC:
    case PR_AXIP:
    case PR_AXUDP:
    case PR_AXTCP:
    case PR_AX25:
        return ARP_HW_AX25;
    case PR_ETHER:
        return ARP_HW_ETHER;
    case PR_SLIP:
        mon_frame(port, MON_KIND_SLIP | MON_SENT, data, length);
        *rc = slip_port_send(port, data, length);
        return -1;
    case PR_IP:
        mon_frame(port, MON_KIND_IP | MON_SENT, data, length);
        *rc = i->ops.send ? i->ops.send(i, data, length) : ARP_ERR_NO_SEND;
        return -1;
    case PR_PPP:
    case PR_DIAL_PPP:
        *rc = ppp_send_ip(port, data, length);
        return -1;
    case PR_MODEM:
        // Not connected: dial the next hop if a script is listed for it.
        // The datagram itself is dropped; the call serves the ones after it.
        dun_dial_for(port, DUN_KIND_IP, ip, nullptr);
        *rc = ARP_ERR_PROTOCOL;
        return -1;
    case PR_DIAL_SLIP:
        mon_frame(port, MON_KIND_SLIP | MON_SENT, data, length);
        *rc = slip_port_send(port, data, length);
        return -1;
    default:
        *rc = ARP_ERR_PROTOCOL;
        return -1;
    }
}

// The port's own hardware address for a type.
void own_hwaddr(const Port* port, int number, uint8_t* out) {
    if (number == ARP_HW_ETHER) {
        std::memcpy(out, port->iface ? port->iface->ethaddr : k_ether_bcast, 6);
        return;
    }
    ax25_addr_copy(port->portcall, out);
    out[6] |= AX25_SSID_EXT;
}

uint32_t port_ip(const Port* port) {
    return port->ipaddress && port->ipaddress != 0xFFFFFFFFu ? port->ipaddress : g_cfg.ip_address;
}

void send_packet(Port* port, const uint8_t* dest, const ArpPacket* pkt) {
    Mbuf* b = arp_build(pkt);
    if (!b) return;
    port->cnt.arp_sent++;
    g_proto_activity[PROTO_ARP] |= 0x02;
    if (pkt->hwtype == ARP_HW_ETHER) {
        eth_send_frame(port, dest, ETH_TYPE_ARP, b->data, b->count);
    } else if (pkt->hwtype == ARP_HW_AX25) {
        Ax25Path path{};
        ax25_addr_copy(dest, path.dest);
        ax25_send_ui_path(port, &path, port->portcall, PID_ARP, b->data, b->count);
    }
    mbuf_free(b);
}

// Sends what waited for the entry's address, in the order it came.
void release_queue(ArpEntry* e) {
    while (ArpPending* q = static_cast<ArpPending*>(list_pop(&e->queue))) {
        e->queued--;
        arp_send_resolved(q->port, e->hwtype, e->hwaddr, e->hwlen, q->mode, q->data->data,
                          q->data->count);
        mbuf_free(q->data);
        mem_free(q);
    }
    e->queued = 0;
}
} // namespace

int arp_init() {
    if (pool_make() < 0) {
        util_fail("Not enough memory");
        return -2;
    }
    register_type(ARP_HW_AX25, "AX25", AX25_ADDR_LEN, PID_IP, PID_ARP, k_qst);
    register_type(ARP_HW_NETROM, "Netrom", AX25_ADDR_LEN, PID_IP, PID_ARP, k_qst);
    return 0;
}

void arp_init_ether() {
    if (pool_make() < 0) return;
    register_type(ARP_HW_ETHER, "Ethernet", 6, ETH_TYPE_IP, ETH_TYPE_ARP, k_ether_bcast);
}

void arp_deinit() {
    arp_flush();
    mem_free_ptr(s_pool);
    s_pool_size = 0;
    s_free = nullptr;
    std::memset(s_types, 0, sizeof s_types);
    g_arp = k_defaults;
}

const ArpHwType* arp_hwtype(int number) {
    if (number < 0 || number >= ARP_HW_TYPES) return nullptr;
    return &s_types[number];
}

int arp_hwaddr_text(char* buf, int size, const uint8_t* addr, int length, int number) {
    if (size <= 0) return -1;
    buf[0] = 0;
    if (number == ARP_HW_ETHER) {
        if (size < 18 || length < 6) return -1;
        eth_mac_text(buf, addr);
        return 0;
    }
    if (number == ARP_HW_AX25 || number == ARP_HW_NETROM) {
        // Whole addresses only; the formatter stops at the end bit, which
        // an address read from the wire may lack, so the copy's last has one.
        uint8_t copy[AX25_MAX_DIGIS * AX25_ADDR_LEN] = {};
        int n = length / AX25_ADDR_LEN;
        if (n > AX25_MAX_DIGIS) n = AX25_MAX_DIGIS;
        if (number == ARP_HW_NETROM && n > 1) n = 1;
        if (n < 1) return 0;
        std::memcpy(copy, addr, static_cast<size_t>(n) * AX25_ADDR_LEN);
        copy[n * AX25_ADDR_LEN - 1] |= AX25_SSID_EXT;
        ax25_arp_format(buf, static_cast<size_t>(size), copy);
        return 0;
    }
    return -1;
}

int arp_hwaddr_parse(uint8_t* out, const char* text, int number) {
    if (number == ARP_HW_ETHER) {
        if (!net_is_mac_addr(text)) return -1;
        return eth_mac_parse(out, text) == 6 ? 6 : -1;
    }
    if (number == ARP_HW_AX25 || number == ARP_HW_NETROM) return ax25_arp_parse(out, text);
    return -1;
}

ArpEntry* arp_find(int number, uint32_t ip) {
    for (ArpEntry* e = g_arp_entries; e; e = list_next(e))
        if (e->hwtype == number && e->ip == ip) return e;
    return nullptr;
}

ArpEntry* arp_find_resolved(int number, uint32_t ip) {
    ArpEntry* e = arp_find(number, ip);
    return e && !(e->flags & ARP_PENDING) ? e : nullptr;
}

ArpEntry* arp_add(uint32_t ip, int number, int length, const uint8_t* addr, uint8_t flags) {
    if (length > ARP_HWADDR_MAX || !arp_hwtype(number)) return nullptr;
    ArpEntry* e = arp_find(number, ip);
    if (e) {
        if (flags & ARP_PENDING) return nullptr;
        bool permanent = !(e->flags & ARP_TIMED);
        if (permanent) return e;
        if (flags & ARP_TIMED) {
            e->timer.duration = seconds_to_ticks(g_arp.timeout_s);
            timer_start(&e->timer);
        } else {
            // The sysop's ADD or PUBLISH over a learned entry: it stays.
            timer_stop(&e->timer);
        }
    } else {
        if (!(flags & (ARP_MAY_CREATE | ARP_PENDING)) && (flags & ARP_TIMED)) return nullptr;
        if (pool_make() < 0) return nullptr;
        e = entry_alloc();
        if (!e) return nullptr;
        std::memset(e, 0, sizeof *e);
        list_append(&g_arp_entries, e);
        e->timer.callback = entry_expired;
        e->timer.arg = e;
        if (flags & ARP_TIMED) {
            e->timer.duration =
                seconds_to_ticks((flags & ARP_PENDING) ? g_arp.wait_s : g_arp.timeout_s);
            timer_start(&e->timer);
        }
    }
    e->ip = ip;
    e->hwtype = static_cast<uint8_t>(number);
    store_address(e, number, length, addr);
    e->flags = flags & 0x3F;
    return e;
}

void arp_entry_free(ArpEntry* e) {
    if (!e) return;
    timer_stop(&e->timer);
    free_queue(e);
    list_remove(&g_arp_entries, e);
    list_push_front(&s_free, e);
}

void arp_flush() {
    while (g_arp_entries)
        arp_entry_free(g_arp_entries);
}

int arp_flush_timed() {
    int n = 0;
    ArpEntry* e = g_arp_entries;
    while (e) {
        ArpEntry* next = list_next(e);
        if (e->timer.state == TIMER_RUNNING) {
            arp_entry_free(e);
            n++;
        }
        e = next;
    }
    return n;
}

void arp_drop_port(Port* port) {
    for (ArpEntry* e = g_arp_entries; e; e = list_next(e)) {
        ArpPending* q = e->queue;
        while (q) {
            ArpPending* next = list_next(q);
            if (q->port == port) {
                list_remove(&e->queue, q);
                mbuf_free(q->data);
                mem_free(q);
                e->queued--;
            }
            q = next;
        }
    }
}

int arp_output(Port* port, uint32_t ip, char mode, const uint8_t* data, int length) {
    if (g_log_flags & LOGF_CAPTURE) log_pcap(101, data, length);
    // NET/ROM finds its neighbour by itself; every other way needs the port.
    if (!port && mode != 'n') return ARP_ERR_NO_PORT;
    int rc = 0;
    int number = port ? way_out(port, ip, mode, data, length, &rc) : ARP_HW_NETROM;
    if (number < 0) return rc;
    if (number == ARP_HW_ETHER &&
        (ip == IP_BROADCAST_ADDR || (port->netmask && (ip | port->netmask) == IP_BROADCAST_ADDR)))
        return arp_send_resolved(port, number, k_ether_bcast, 6, mode, data, length);
    if (ArpEntry* e = arp_find_resolved(number, ip))
        return arp_send_resolved(port, number, e->hwaddr, e->hwlen, mode, data, length);
    if (!port) return ARP_ERR_NO_PORT;
    const ArpHwType* t = arp_hwtype(number);
    if (!t || !t->registered) return ARP_ERR_NO_TYPE;
    auto* q = mem_new<ArpPending>();
    Mbuf* copy = q ? mbuf_from_data(data, length) : nullptr;
    if (!copy) {
        mem_free(q);
        return ARP_ERR_NO_MEMORY;
    }
    q->port = port;
    q->mode = mode;
    q->data = copy;
    ArpEntry* e = arp_find(number, ip);
    if (!e) {
        e = arp_add(ip, number, t->addr_len, nullptr, ARP_PENDING | ARP_TIMED);
        if (!e) {
            mbuf_free(copy);
            mem_free(q);
            return ARP_ERR_NO_ENTRY;
        }
        arp_request(port, ip, number);
    }
    if (e->queued >= g_arp.maxq) {
        mbuf_free(copy);
        mem_free(q);
        return ARP_ERR_QUEUE_FULL;
    }
    list_append(&e->queue, q);
    e->queued++;
    return 0;
}

int arp_send_resolved(Port* port, int number, const uint8_t* addr, int addr_len, char mode,
                      const uint8_t* data, int length) {
    switch (mode) {
    case 'd':
        if (number == ARP_HW_ETHER) return eth_send_frame(port, addr, ETH_TYPE_IP, data, length);
        if (number == ARP_HW_AX25) {
            Ax25Path path{};
            int n = addr_len / AX25_ADDR_LEN;
            if (n < 1) return ARP_ERR_MODE;
            ax25_addr_copy(addr, path.dest);
            for (int k = 1; k < n && k <= AX25_MAX_DIGIS; k++)
                ax25_addr_copy(addr + k * AX25_ADDR_LEN, path.digis[path.count++]);
            return ax25_send_ui_path(port, &path, port->portcall, PID_IP, data, length);
        }
        return ARP_ERR_MODE;
    case 'n':
        return l4_send_ip(addr, data, length);
    case 'v': {
        Ax25Path path{};
        int n = addr_len / AX25_ADDR_LEN;
        if (n < 1 || !port) return ARP_ERR_MODE;
        ax25_addr_copy(addr, path.dest);
        for (int k = 1; k < n && k <= AX25_MAX_DIGIS; k++)
            ax25_addr_copy(addr + k * AX25_ADDR_LEN, path.digis[path.count++]);
        return l2_connect_send(port, &path, port->portcall, PID_IP, data, length);
    }
    default:
        return ARP_ERR_BAD_MODE;
    }
}

void arp_request(Port* port, uint32_t ip, int number) {
    const ArpHwType* t = arp_hwtype(number);
    if (!port || !t || !t->registered || number == ARP_HW_NETROM) return;
    ArpPacket pkt{};
    pkt.hwtype = static_cast<uint16_t>(number);
    pkt.prot = t->ip_type;
    pkt.hwlen = t->addr_len;
    pkt.plen = 4;
    pkt.opcode = 1;
    own_hwaddr(port, number, pkt.sender_hw);
    pkt.sender_ip = port_ip(port);
    pkt.target_ip = ip;
    send_packet(port, t->broadcast, &pkt);
}

void arp_input(Port* port, const uint8_t* data, int length) {
    if (!port) return;
    port->cnt.arp_rcvd++;
    g_proto_activity[PROTO_ARP] |= 0x01;
    ArpPacket pkt;
    if (arp_parse(&pkt, data, length) < 0) {
        port->cnt.arp_bad++;
        return;
    }
    const ArpHwType* t = arp_hwtype(pkt.hwtype);
    if (!t || !t->registered || pkt.prot != t->ip_type || pkt.hwlen > ARP_PKT_HWADDR_MAX ||
        pkt.plen != 4 || pkt.sender_ip == 0 || pkt.hwlen != t->addr_len)
        return;
    if (std::memcmp(pkt.sender_hw, t->broadcast, t->addr_len) == 0) return;
    if (pkt.opcode != 1 && pkt.opcode != 2) return;
    uint8_t flags = learning_on(port) ? (ARP_MAY_CREATE | ARP_TIMED) : ARP_TIMED;
    ArpEntry* learned = arp_add(pkt.sender_ip, pkt.hwtype, pkt.hwlen, pkt.sender_hw, flags);
    // Whatever waited for the sender leaves now, in the order it came, from
    // a request of its as well as from its reply.
    if (learned && !(learned->flags & ARP_PENDING) && learned->queue) release_queue(learned);
    if (pkt.opcode != 1) return;
    ArpPacket reply = pkt;
    std::memcpy(reply.target_hw, pkt.sender_hw, ARP_PKT_HWADDR_MAX);
    reply.target_ip = pkt.sender_ip;
    reply.sender_ip = pkt.target_ip;
    if (pkt.target_ip == port_ip(port) || ip_is_own_addr(pkt.target_ip)) {
        own_hwaddr(port, pkt.hwtype, reply.sender_hw);
    } else {
        ArpEntry* pub = arp_find_resolved(pkt.hwtype, pkt.target_ip);
        if (!pub || !(pub->flags & ARP_PUBLISHED)) return;
        std::memcpy(reply.sender_hw, pub->hwaddr, t->addr_len);
    }
    reply.opcode = 2;
    port->cnt.arp_replies++;
    send_packet(port, pkt.sender_hw, &reply);
}

int arp_path_mtu(Port* port, uint32_t ip, char mode) {
    switch (mode) {
    case 'd':
    case 'u':
        return port ? ppp_port_mtu(port, port_mru(port)) : 0;
    case 'n': {
        const uint8_t* call = arp_netrom_call(ip);
        int n = call ? l3_max_payload(call) : 0;
        return n > 0 ? n : g_cfg.paclen;
    }
    case 'v': {
        ArpEntry* e = arp_find_resolved(ARP_HW_AX25, ip);
        if (e && port) {
            Ax25Path path{};
            ax25_addr_copy(e->hwaddr, path.dest);
            for (int k = 1; k <= e->digis && k <= AX25_MAX_DIGIS; k++)
                ax25_addr_copy(e->hwaddr + k * AX25_ADDR_LEN, path.digis[path.count++]);
            return l2_paclen_for(&path, port->number);
        }
        return port && port->paclen ? port->paclen : g_cfg.paclen;
    }
    default:
        return 0;
    }
}

const uint8_t* arp_netrom_call(uint32_t ip) {
    ArpEntry* e = arp_find_resolved(ARP_HW_NETROM, ip);
    return e ? e->hwaddr : nullptr;
}

int arp_netrom_link_port(uint32_t ip) {
    const uint8_t* call = arp_netrom_call(ip);
    return call ? l3_link_port(call) : -1;
}

int arp_parse(ArpPacket* p, const uint8_t* data, int length) {
    std::memset(p, 0, sizeof *p);
    if (!data || length <= 7) return -1;
    p->hwtype = net_get16(data);
    p->prot = net_get16(data + 2);
    p->hwlen = data[4];
    p->plen = data[5];
    p->opcode = net_get16(data + 6);
    int need = 8 + 2 * (p->hwlen + p->plen);
    if (length < need) return -1;
    int copy = p->hwlen > ARP_PKT_HWADDR_MAX ? ARP_PKT_HWADDR_MAX : p->hwlen;
    const uint8_t* at = data + 8;
    std::memcpy(p->sender_hw, at, static_cast<size_t>(copy));
    at += p->hwlen;
    if (p->plen == 4) p->sender_ip = net_get32(at);
    at += p->plen;
    std::memcpy(p->target_hw, at, static_cast<size_t>(copy));
    at += p->hwlen;
    if (p->plen == 4) p->target_ip = net_get32(at);
    // AX.25 addresses on the wire may lack the end bit of a last address.
    if (p->hwtype == ARP_HW_AX25 && copy > 0) {
        p->sender_hw[copy - 1] |= AX25_SSID_EXT;
        p->target_hw[copy - 1] |= AX25_SSID_EXT;
    }
    return 0;
}

Mbuf* arp_build(const ArpPacket* p) {
    int hl = p->hwlen > ARP_PKT_HWADDR_MAX ? ARP_PKT_HWADDR_MAX : p->hwlen;
    int n = 2 * (hl + 4 + 4);
    Mbuf* b = mbuf_alloc(n);
    if (!b) return nullptr;
    uint8_t* at = b->data;
    net_put16(at, p->hwtype);
    net_put16(at + 2, p->prot);
    at[4] = static_cast<uint8_t>(hl);
    at[5] = 4;
    net_put16(at + 6, p->opcode);
    at += 8;
    std::memcpy(at, p->sender_hw, static_cast<size_t>(hl));
    at = net_put32(at + hl, p->sender_ip);
    std::memcpy(at, p->target_hw, static_cast<size_t>(hl));
    net_put32(at + hl, p->target_ip);
    b->count = n;
    return b;
}

const char* arp_opcode_name(int opcode) {
    static const char* const k_names[] = {"REQUEST", "REPLY", "REVRQST", "REVREPLY"};
    return opcode >= 1 && opcode <= 4 ? k_names[opcode - 1] : nullptr;
}
