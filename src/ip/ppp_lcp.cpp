// LCP: the link options (MRU, control-character map, authentication, magic
// number, both compressions) and what the link does when LCP opens.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "ip/ppp.h"
#include "link/iface.h"
#include "platform/platform.h"

namespace {
constexpr LcpOptions k_defaults = {0, PPP_MRU_DEFAULT, 0xFFFFFFFFu, 0, 0, 0, 0};
// Wire length of each option type 1..8 (0: not known).
constexpr uint8_t k_len[9] = {0, 4, 6, 4, 4, 6, 6, 2, 2};

uint32_t new_magic() {
    uint32_t m = 0;
    while (m == 0)
        if (!plat_random_bytes(&m, sizeof m)) m = static_cast<uint32_t>(std::rand()) ^ 0x5A5AA5A5u;
    return m;
}

uint32_t get(const uint8_t* v, int n) {
    uint32_t x = 0;
    for (int i = 0; i < n; i++)
        x = x << 8 | v[i];
    return x;
}

void put(uint8_t* out, uint32_t x, int n) {
    for (int i = n - 1; i >= 0; i--, x >>= 8)
        out[i] = static_cast<uint8_t>(x);
}

// One option from the record, with its type and length in front.
int put_option(uint8_t* out, int type, const LcpOptions& o) {
    int len = k_len[type];
    out[0] = static_cast<uint8_t>(type);
    out[1] = static_cast<uint8_t>(len);
    switch (type) {
    case LCP_MRU:
        put(out + 2, o.mru, 2);
        break;
    case LCP_ACCM:
        put(out + 2, o.accm, 4);
        break;
    case LCP_AUTH:
        put(out + 2, o.auth, 2);
        break;
    case LCP_MAGIC:
        put(out + 2, o.magic, 4);
        break;
    case LCP_PFC:
    case LCP_ACFC:
        break;
    default:
        return 0; // 4 and 6 are never built
    }
    return len;
}

void log_accepted(PppFsm* f, int type, const LcpOptions& o) {
    if (f->link->log_level < 4) return;
    char text[64];
    switch (type) {
    case LCP_MRU:
        std::snprintf(text, sizeof text, "Accepted MRU of %d", o.mru);
        break;
    case LCP_ACCM:
        std::snprintf(text, sizeof text, "Accepted ACCM of 0x%lX",
                      static_cast<unsigned long>(o.accm));
        break;
    case LCP_AUTH:
        std::snprintf(text, sizeof text, "Accepted AUTH 0x%X", o.auth);
        break;
    case LCP_MAGIC:
        std::snprintf(text, sizeof text, "Accepted MAGIC 0x%lX",
                      static_cast<unsigned long>(o.magic));
        break;
    case LCP_PFC:
        std::snprintf(text, sizeof text, "Accepted PFC");
        break;
    default:
        std::snprintf(text, sizeof text, "Accepted ACFC");
        break;
    }
    ppp_log(f, text);
}

LcpBlock* block(PppFsm* f) {
    return static_cast<LcpBlock*>(f->options);
}

int lcp_request(PppFsm* f, uint8_t id, const uint8_t* data, int n) {
    LcpBlock* b = block(f);
    b->remote_work.flags = 0;
    uint8_t reply[PPP_MRU_MAX];
    int rlen = 0, cls = PPP_ACK;
    int rc = ppp_walk_options(data, n, [&](int type, int len, const uint8_t* v) {
        uint8_t suggest[4];
        int r = lcp_check(b, type, v, len - 2, true, suggest);
        if (r != PPP_REJ) b->remote_work.flags |= lcp_bit(type);
        if (r == PPP_ACK) log_accepted(f, type, b->remote_work);
        if (r > cls) {
            cls = r;
            rlen = 0;
        }
        if (r != cls || rlen + len > static_cast<int>(sizeof reply)) return 0;
        if (r == PPP_REJ) {
            std::memcpy(reply + rlen, v - 2, static_cast<size_t>(len));
            rlen += len;
        } else if (r == PPP_NAK) {
            reply[rlen] = static_cast<uint8_t>(type);
            reply[rlen + 1] = k_len[type];
            std::memcpy(reply + rlen + 2, suggest, static_cast<size_t>(k_len[type] - 2));
            rlen += k_len[type];
        } else {
            rlen += put_option(reply + rlen, type, b->remote_work);
        }
        return 0;
    });
    if (rc < 0) return -1;
    ppp_send_ctl(f, static_cast<uint8_t>(cls), id, reply, rlen);
    return cls == PPP_ACK ? 0 : 1;
}

int lcp_nak(PppFsm* f, const uint8_t* data, int n) {
    LcpBlock* b = block(f);
    int last = 0;
    bool unrequested_seen = false;
    // The checks change the working record: work on a copy, so that a Nak
    // found malformed halfway leaves the record as it was.
    LcpBlock copy = *b;
    int rc = ppp_walk_options(data, n, [&](int type, int len, const uint8_t* v) {
        if (type < 1 || type > 8) return 0;
        bool requested = copy.local_work.flags & lcp_bit(type);
        if (requested) {
            if (unrequested_seen || type <= last) return -1;
            last = type;
        } else {
            unrequested_seen = true;
            copy.local_work.flags |= lcp_bit(type);
        }
        uint8_t suggest[4];
        if (lcp_check(&copy, type, v, len - 2, false, suggest) == PPP_REJ)
            copy.local_work.flags &= static_cast<uint16_t>(~lcp_bit(type));
        return 0;
    });
    if (rc < 0) return -1;
    *b = copy;
    return 0;
}

int lcp_reject(PppFsm* f, const uint8_t* data, int n) {
    LcpBlock* b = block(f);
    int last = 0;
    uint16_t flags = b->local_work.flags;
    int rc = ppp_walk_options(data, n, [&](int type, int, const uint8_t*) {
        if (type < 1 || type > 8) return 0;
        if (!(flags & lcp_bit(type)) || type <= last) return -1;
        last = type;
        flags &= static_cast<uint16_t>(~lcp_bit(type));
        return 0;
    });
    if (rc < 0) return -1;
    b->local_work.flags = flags;
    // A peer that refuses to authenticate itself does not get the link.
    if ((b->local_want.flags & lcp_bit(LCP_AUTH)) && !(flags & lcp_bit(LCP_AUTH))) {
        if (f->link->log_level >= 1) ppp_log(f, "Peer refused authentication");
        ppp_fsm_close(f);
        return -1;
    }
    return 0;
}

void lcp_build(PppFsm* f) {
    LcpBlock* b = block(f);
    uint8_t out[64];
    int n = 0;
    for (int type = 1; type <= 8; type++)
        if (b->local_work.flags & lcp_bit(type)) n += put_option(out + n, type, b->local_work);
    ppp_send_ctl(f, PPPC_CONF_REQ, 0, out, n);
}

void lcp_started(PppFsm* f) {
    // What the LCP command set before the line came up is what we ask for.
    LcpBlock* b = block(f);
    b->local_work = b->local_want;
    b->local_work.flags &= b->local_mask;
    b->remote_work = k_defaults;
}

void lcp_up(PppFsm* f) {
    PppLink* l = f->link;
    LcpBlock* b = block(f);
    PapData* pap = pap_data(l);
    bool self = b->remote_work.flags & lcp_bit(LCP_AUTH);
    bool peer = b->local_work.flags & lcp_bit(LCP_AUTH);
    if (pap) {
        pap->need_self = self;
        pap->need_peer = peer;
        pap->self_done = pap->peer_done = 0;
    }
    if (self || peer) {
        l->phase = PPP_AUTHENTICATE;
        ppp_fsm_up(&l->fsm[PPP_M_PAP]);
    } else {
        l->phase = PPP_NETWORK;
        ppp_fsm_up(&l->fsm[PPP_M_IPCP]);
    }
}

void lcp_down(PppFsm* f) {
    PppLink* l = f->link;
    l->phase = PPP_DEAD;
    ppp_fsm_down(&l->fsm[PPP_M_IPCP]);
    ppp_fsm_down(&l->fsm[PPP_M_PAP]);
}

void lcp_finished(PppFsm* f) {
    // A dial-up call ends with its link.
    PppLink* l = f->link;
    if (l->iface && l->iface->protocol == PR_DIAL_PPP) ppp_finish_later(l);
}

void lcp_free(PppFsm* f) {
    mem_free(f->options);
    f->options = nullptr;
}
} // namespace

const PppFsmOps g_lcp_ops = {"Lcp",      PPP_LCP,      3000,        lcp_started,         lcp_up,
                             lcp_down,   lcp_finished, lcp_request, ppp_fsm_ack_matches, lcp_nak,
                             lcp_reject, lcp_build,    lcp_free};

LcpBlock* lcp_block(const PppLink* link) {
    return static_cast<LcpBlock*>(link->fsm[PPP_M_LCP].options);
}

int lcp_check(LcpBlock* b, int type, const uint8_t* v, int vlen, bool request, uint8_t* suggest) {
    uint16_t mask = request ? b->remote_mask : b->local_mask;
    if (type < 1 || type > 8 || !(mask & lcp_bit(type))) return PPP_REJ;
    // An option whose length differs from its type's is malformed: refused
    // whole rather than read short. Only authentication may be longer: its
    // protocol number is followed by the protocol's own data (the CHAP
    // algorithm), and the peer must be told PAP in a Nak, not driven off.
    if (type == LCP_AUTH ? vlen < 2 : vlen != k_len[type] - 2) return PPP_REJ;
    LcpOptions& o = request ? b->remote_work : b->local_work;
    const LcpOptions& want = request ? b->remote_want : b->local_want;
    const LcpOptions& other = request ? b->local_work : b->remote_work;
    switch (type) {
    case LCP_MRU: {
        uint32_t mru = get(v, 2);
        uint32_t s;
        if (mru < PPP_MRU_MIN)
            s = PPP_MRU_MIN;
        else if (mru > PPP_MRU_MAX)
            s = PPP_MRU_MAX;
        else if (request && (want.flags & lcp_bit(LCP_MRU)) && want.mru < mru)
            s = want.mru;
        else {
            o.mru = static_cast<uint16_t>(mru);
            return PPP_ACK;
        }
        // A Nak of ours takes the value it suggests; the peer's suggestion
        // is clamped to what we can take.
        o.mru = static_cast<uint16_t>(s);
        put(suggest, s, 2);
        return request ? PPP_NAK : PPP_ACK;
    }
    case LCP_ACCM: {
        uint32_t accm = get(v, 4);
        o.accm = accm;
        bool check = !request || (want.flags & lcp_bit(LCP_ACCM));
        if (check && (accm & want.accm) != want.accm) {
            o.accm = accm | want.accm;
            put(suggest, o.accm, 4);
            return request ? PPP_NAK : PPP_ACK;
        }
        return PPP_ACK;
    }
    case LCP_AUTH: {
        uint32_t auth = get(v, 2);
        if (auth == PPP_PAP) {
            o.auth = PPP_PAP;
            return PPP_ACK;
        }
        // Only PAP is spoken: ask for it (a Nak of ours keeps asking for it).
        o.auth = PPP_PAP;
        put(suggest, PPP_PAP, 2);
        return PPP_NAK;
    }
    case LCP_MAGIC: {
        uint32_t magic = get(v, 4);
        if (magic != 0 && magic != other.magic) {
            o.magic = magic;
            return PPP_ACK;
        }
        // Zero, or our own number coming back: another random one.
        uint32_t m = new_magic();
        while (m == other.magic)
            m = new_magic();
        o.magic = m;
        put(suggest, m, 4);
        return request ? PPP_NAK : PPP_ACK;
    }
    case LCP_PFC:
    case LCP_ACFC:
        return PPP_ACK;
    default:
        return PPP_REJ;
    }
}

int lcp_init(PppLink* link) {
    auto* b = static_cast<LcpBlock*>(mem_alloc(sizeof(LcpBlock)));
    if (!b) return -12;
    std::memset(b, 0, sizeof *b);
    b->remote_work = k_defaults;
    b->remote_want = b->remote_work;
    b->local_work = b->remote_want;
    // We ask for a magic number (to see a looped line) and both
    // compressions; the peer may refuse any of them.
    b->local_want = k_defaults;
    b->local_want.flags = lcp_bit(LCP_MAGIC) | lcp_bit(LCP_PFC) | lcp_bit(LCP_ACFC);
    b->local_want.magic = new_magic();
    b->local_mask = b->remote_mask = LCP_NEGOTIABLE;
    PppFsm* f = &link->fsm[PPP_M_LCP];
    f->link = link;
    f->ops = &g_lcp_ops;
    f->options = b;
    ppp_fsm_init(f);
    return 0;
}

// LCP [local | remote] <auth [PAP | NONE] | default | mru [n]>
int lcp_cmd(Out* os, PppLink* link, int print, int argc, char** argv) {
    LcpBlock* b = lcp_block(link);
    if (!b) return -1;
    int side = ppp_subcmd_side(os, "LCP ", print, argc, argv);
    if (side < 0) return -1;
    bool local = side == 1;
    if (print) out_puts(os, local ? "local" : "remote");
    LcpOptions& w = local ? b->local_want : b->remote_want;
    if (argc < 2) {
        if (print) out_puts(os, "\rsubcmds: auth default mru\r");
        return -1;
    }
    const char* sub = argv[1];
    if (strcasecmp(sub, "auth") == 0) {
        if (argc > 2) {
            if (strcasecmp(argv[2], "pap") == 0) {
                w.auth = PPP_PAP;
                w.flags |= lcp_bit(LCP_AUTH);
            } else if (strcasecmp(argv[2], "none") == 0) {
                w.flags &= static_cast<uint16_t>(~lcp_bit(LCP_AUTH));
            }
        }
        if (print)
            out_printf(os, " authentication: %s\r",
                       !(w.flags & lcp_bit(LCP_AUTH)) ? "none"
                       : w.auth == PPP_PAP            ? "PAP"
                                                      : "unknown");
        return 0;
    }
    if (strcasecmp(sub, "default") == 0) {
        uint32_t magic = w.magic;
        w = k_defaults;
        if (local) {
            w.flags = lcp_bit(LCP_MAGIC) | lcp_bit(LCP_PFC) | lcp_bit(LCP_ACFC);
            w.magic = magic;
        }
        if (print) out_puts(os, " defaults restored\r");
        return 0;
    }
    if (strcasecmp(sub, "mru") == 0) {
        if (argc > 2) {
            long n = std::strtol(argv[2], nullptr, 10);
            n = n < PPP_MRU_MIN ? PPP_MRU_MIN : n > PPP_MRU_MAX ? PPP_MRU_MAX : n;
            w.mru = static_cast<uint16_t>(n);
            if (n != PPP_MRU_DEFAULT)
                w.flags |= lcp_bit(LCP_MRU);
            else
                w.flags &= static_cast<uint16_t>(~lcp_bit(LCP_MRU));
        }
        if (print) out_printf(os, " MRU = %u\r", w.mru);
        return 0;
    }
    if (print) out_puts(os, "\rsubcmds: auth default mru\r");
    return -1;
}
