// PAP: our Authenticate-Request (with the retries of the automaton) when the
// peer asked us to authenticate, and the check of the peer's requests when
// we asked it to. The network phase begins when every direction LCP agreed
// on is done.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/mem.h"
#include "base/output.h"
#include "ip/ppp.h"

int (*g_ppp_password_lookup)(const char* user, char* out, int size) = nullptr;

namespace {
PapData* data_of(PppFsm* f) {
    return static_cast<PapData*>(f->options);
}

void log_text(PppFsm* f, int level, const char* text) {
    if (f->link && f->link->log_level >= level) ppp_log(f, text);
}

void pap_build(PppFsm* f) {
    PapData* d = data_of(f);
    if (!d->need_self) return; // we only check the peer: nothing to send
    if (!d->user[0] || !d->password[0]) {
        log_text(f, 4, "Missing username or password");
        return;
    }
    uint8_t out[2 + 2 * PAP_TEXT_MAX];
    size_t u = std::strlen(d->user), p = std::strlen(d->password);
    out[0] = static_cast<uint8_t>(u);
    std::memcpy(out + 1, d->user, u);
    out[1 + u] = static_cast<uint8_t>(p);
    std::memcpy(out + 2 + u, d->password, p);
    ppp_send_ctl(f, PPPC_CONF_REQ, 0, out, static_cast<int>(2 + u + p));
}

void pap_up(PppFsm* f) {
    PppLink* l = f->link;
    l->phase = PPP_NETWORK;
    ppp_fsm_up(&l->fsm[PPP_M_IPCP]);
}

void pap_finished(PppFsm* f) {
    // Authentication that cannot finish ends the link.
    ppp_fsm_close(&f->link->fsm[PPP_M_LCP]);
}

void pap_free(PppFsm* f) {
    mem_free(f->options);
    f->options = nullptr;
}

void check_done(PppFsm* f) {
    PapData* d = data_of(f);
    if ((!d->need_self || d->self_done) && (!d->need_peer || d->peer_done) &&
        f->state != PPPS_OPENED)
        ppp_fsm_layer_up(f);
}

void reply(PppFsm* f, uint8_t code, uint8_t id, const char* message) {
    uint8_t out[64];
    size_t n = std::strlen(message);
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, message, n);
    ppp_send_ctl(f, code, id, out, static_cast<int>(n + 1));
}

bool password_ok(const char* user, const char* password) {
    if (!user[0] || !password[0] || !g_ppp_password_lookup) return false;
    char stored[PAP_TEXT_MAX];
    if (!g_ppp_password_lookup(user, stored, sizeof stored) || !stored[0]) return false;
    return strcasecmp(stored, password) == 0;
}

// The peer's Authenticate-Request: peer-id and password, each with its
// length byte, both inside the packet.
void peer_request(PppFsm* f, uint8_t id, const uint8_t* p, int n) {
    PapData* d = data_of(f);
    if (!d->need_peer) return;
    if (n < 1) return;
    int ulen = p[0];
    if (1 + ulen + 1 > n) return;
    int plen = p[1 + ulen];
    if (2 + ulen + plen > n) return;
    char user[PAP_TEXT_MAX], password[PAP_TEXT_MAX];
    std::memcpy(user, p + 1, static_cast<size_t>(ulen));
    user[ulen] = 0;
    std::memcpy(password, p + 2 + ulen, static_cast<size_t>(plen));
    password[plen] = 0;
    // A NUL inside a name or password would compare short: refused.
    bool ok = std::strlen(user) == static_cast<size_t>(ulen) &&
              std::strlen(password) == static_cast<size_t>(plen) && password_ok(user, password);
    if (f->link->log_level >= 2) {
        char text[PAP_TEXT_MAX + 40];
        std::snprintf(text, sizeof text, "Peer %s %s", user, ok ? "authenticated" : "refused");
        ppp_log(f, text);
    }
    reply(f, ok ? PPPC_CONF_ACK : PPPC_CONF_NAK, id, ok ? "Login sucessful" : "Login failed");
    if (ok) {
        d->peer_done = 1;
        check_done(f);
    }
}

void keep_message(PapData* d, const uint8_t* p, int n) {
    d->message[0] = 0;
    if (n < 1) return;
    int len = p[0] < n - 1 ? p[0] : n - 1;
    std::memcpy(d->message, p + 1, static_cast<size_t>(len));
    d->message[len] = 0;
}
} // namespace

const PppFsmOps g_pap_ops = {"Pap",   PPP_PAP, 3000,    nullptr, pap_up,    nullptr, pap_finished,
                             nullptr, nullptr, nullptr, nullptr, pap_build, pap_free};

PapData* pap_data(const PppLink* link) {
    return static_cast<PapData*>(link->fsm[PPP_M_PAP].options);
}

int pap_init(PppLink* link) {
    auto* d = static_cast<PapData*>(mem_alloc(sizeof(PapData)));
    if (!d) return -1;
    std::memset(d, 0, sizeof *d);
    PppFsm* f = &link->fsm[PPP_M_PAP];
    f->link = link;
    f->ops = &g_pap_ops;
    f->options = d;
    ppp_fsm_init(f);
    return 0;
}

void pap_input(PppLink* link, const uint8_t* pkt, int length) {
    PppFsm* f = &link->fsm[PPP_M_PAP];
    PapData* d = data_of(f);
    if (!d || length < 4) return;
    int n = ((pkt[2] << 8) | pkt[3]) - 4;
    if (n < 0 || n > length - 4) return;
    uint8_t code = pkt[0], id = pkt[1];
    const uint8_t* p = pkt + 4;
    switch (code) {
    case PPPC_CONF_REQ:
        peer_request(f, id, p, n);
        break;
    case PPPC_CONF_ACK:
        if (!d->need_self || d->self_done || id != f->last_id || f->state == PPPS_OPENED) return;
        keep_message(d, p, n);
        d->self_done = 1;
        timer_stop(&f->timer);
        check_done(f);
        break;
    case PPPC_CONF_NAK:
        if (!d->need_self || id != f->last_id) return;
        keep_message(d, p, n);
        if (link->log_level >= 1) {
            char text[PAP_TEXT_MAX + 40];
            std::snprintf(text, sizeof text, "Authentication refused: %s", d->message);
            ppp_log(f, text);
        }
        timer_stop(&f->timer);
        f->state = PPPS_STOPPED;
        ppp_fsm_close(&link->fsm[PPP_M_LCP]);
        break;
    default:
        break;
    }
}

// PAP user <name> <password>
int pap_cmd(Out* os, PppLink* link, int print, int argc, char** argv) {
    PapData* d = pap_data(link);
    if (!d) return -1;
    if (argc < 1 || strcasecmp(argv[0], "user") != 0) {
        if (print) out_puts(os, "subcmds: user\r");
        return -1;
    }
    if (argc >= 3) {
        std::snprintf(d->user, sizeof d->user, "%s", argv[1]);
        std::snprintf(d->password, sizeof d->password, "%s", argv[2]);
    }
    if (print) out_printf(os, "PAP user = %s, password = %s\r", d->user, d->password);
    return 0;
}
