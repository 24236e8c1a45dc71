// Creating a session for an accepted connection.
#include <cstdio>
#include <cstring>

#include "base/ax25_addr.h"
#include "base/netutil.h"
#include "base/runtime.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "base/util.h"
#include "link/ax25_link.h"
#include "link/ax25_pid.h"
#include "link/mon_tap.h"
#include "link/port.h"
#include "net/acl.h"
#include "net/net.h"
#include "session/login_throttle.h"
#include "session/login_wait.h"
#include "session/session.h"
#include "base/sockaddr.h"

static void set_level_and_colours(Session* s, int kind, const StreamStatus& st) {
    if (st.flags & SS_QUIET) s->flags |= SF_QUIET;
    if (st.flags & SS_TRUSTED) s->level = LEVEL_TRUSTED;
    if (kind == SK_CON || kind == SK_TTY) {
        s->level = LEVEL_CONSOLE;
    } else if (kind != SK_HST) {
        Port* p = st.port >= 0 ? port_find(st.port) : nullptr;
        if (p && (p->flags & PORT_SYSOP)) s->level = LEVEL_TRUSTED;
    }
    // normal, error, prompt, information, heading
    static constexpr int32_t COLOURS[5] = {15, 13, 11, 14, 10};
    for (int i = 0; i < 5; i++)
        s->colours[i] = COLOURS[i];
    // The console transport sets its own record's colours and language
    // after creation.
    if (kind == SK_CON || (st.flags & SS_ANSI)) s->flags |= SF_ANSI;
}

// Steps after a successful start: the session is live.
static void sess_went_live(Session* s, int kind) {
    s->kind = static_cast<uint8_t>(kind);
    s->login_time = s->last_activity = static_cast<int32_t>(g_node_time);
    s->idle_limit = g_cfg.sess_idle_time;
    list_append(&g_sessions, s);
    sess_slot_take(s);
    sess_awake_join(s);
    sess_logf(s, "CU %s", sess_service_name(s->service));
    s->mon_options = MON_OPT_SU | MON_OPT_NODES;
    if (kind != KD_CHGN) s->mon_layers = MON_L_DEFAULT; // CHGN uses it as its column
    sess_advance_number();
    if (kind != KD_HTTP && util_bell_hour()) {
        util_tone(880, 50);
        util_tone(1200, 50);
    }
    if (g_sess_hooks.conn_log) {
        char text[64];
        snprintf(text, sizeof text, "C: %-4s %s", sess_kind_name(kind), s->uplink.name);
        g_sess_hooks.conn_log(text);
    }
    if (g_sess_hooks.screen_state) g_sess_hooks.screen_state(s, SSCR_NEW);
    if (g_sess_hooks.begins) g_sess_hooks.begins(s);
    g_sess_live_count++;
    if (g_sess_live_count > g_sess_peak_count) g_sess_peak_count = g_sess_live_count;
    g_sess_total++;
    sess_service_status(s->service, ACTIVITY_UP);
}

namespace {
constexpr int k_source_cap_min = 8;

// The source of a connection by its far end's address: true with the key.
bool source_of(const StreamStatus& st, uint8_t key[8]) {
    std::memset(key, 0, 8);
    if (!st.remote_len) return false;
    if (st.remote_addr[0] == SA_IPV4 || st.remote_addr[0] == SA_IPV4_ALT) {
        uint32_t addr = sock_addr_ipv4(st.remote_addr);
        key[0] = SA_IPV4;
        net_put32(key + 1, addr);
        return addr != 0;
    }
    if (st.remote_addr[0] == SA_NETROM && st.remote_len >= 8) {
        key[0] = SA_NETROM;
        std::memcpy(key + 1, st.remote_addr + 1, 7);
        return true;
    }
    return false;
}

// The node's own ground: trusted addresses, circuits the node made to
// itself.
bool source_exempt(const uint8_t key[8]) {
    if (key[0] == SA_IPV4) return acl_addr_trusted(net_get32(key + 1));
    return key[0] == SA_NETROM && ax25_addr_compare(key + 1, g_nodecall_addr) == AX25_ADDR_SAME;
}

int sessions_from(const uint8_t key[8]) {
    int n = 0;
    for (Session* s = g_sessions; s; s = list_next(s))
        if (s->kind != KD_DEAD && std::memcmp(s->source, key, 8) == 0) n++;
    return n;
}

void source_text(const uint8_t key[8], char* text) {
    if (key[0] == SA_IPV4)
        ip_ntoa(text, net_get32(key + 1));
    else
        ax25_addr_to_text(key + 1, text);
}

bool source_admitted(const uint8_t key[8]) {
    if (source_exempt(key) || sessions_from(key) < sess_source_cap()) return true;
    char text[AX25_CALL_TEXT_MAX + 16];
    source_text(key, text);
    ids_event(IDS_FAILURE, "%s refused: too many sessions from one source", text);
    return false;
}
} // namespace

int sess_pool_share(int pool) {
    return pool / 2 > 1 ? pool / 2 : 1;
}

int sess_source_cap() {
    // The pool holds MAXSESSIONS records and one reserved for the console.
    int pool = sess_pool_size() - 1;
    int quarter = pool / 4;
    int cap = quarter > k_source_cap_min ? quarter : k_source_cap_min;
    int share = sess_pool_share(pool);
    return cap < share ? cap : share;
}

bool sess_pool_admits(const Session* s, int service, int pool) {
    static const uint8_t k_none[8] = {};
    if (!s || std::memcmp(s->source, k_none, sizeof k_none) == 0 || source_exempt(s->source))
        return true;
    int n = 0;
    for (const Session* o = g_sessions; o; o = list_next(o))
        if (o != s && o->kind != KD_DEAD && o->service == service &&
            std::memcmp(o->source, s->source, sizeof o->source) == 0)
            n++;
    if (n < sess_pool_share(pool)) return true;
    char text[AX25_CALL_TEXT_MAX + 16];
    source_text(s->source, text);
    ids_event(IDS_FAILURE, "%s refused: holds %d of the %d %s sessions", text, n, pool,
              sess_service_name(service));
    return false;
}

void sess_proof_deadline(Session* s, int seconds) {
    if (s) s->proof_deadline = seconds > 0 ? static_cast<int32_t>(g_node_time) + seconds : 0;
}

void sess_login_done(Session* s) {
    if (!s || !s->login_pending) return;
    s->login_pending = 0;
    sess_proof_deadline(s, 0);
}

bool sess_awaits_login(const Session* s) {
    return s->login_pending || s->kind == KD_LOG1 || s->kind == KD_LOG2;
}

// Services whose sessions begin before a login: those not logged in share
// half the pool, a few from one address, and make room for a newcomer.
// Connections accepted from a listener that have sent nothing hold the
// same doors.
// Whether addr is a stranger's is asked once here, for the newcomer and its
// session.
static LoginAdmit login_admitted(int service, const StreamStatus& st, bool arrived,
                                 bool* stranger) {
    uint32_t addr = st.remote_len ? sock_addr_ipv4(st.remote_addr) : 0;
    *stranger = addr && ip_autoban_allowed(addr);
    bool login = sess_service_begins_with_login(service);
    if (!login && !arrived) return LOGIN_IN;
    return login_admit(addr, *stranger, login);
}

// What a newcomer refused only because its address holds its few logins
// not done is to the door.
enum class AtDoor {
    refuse, // refused at once
    hold,   // held a moment (if there is room) for one of them to end
    wait,   // held already: it goes on waiting
    last,   // held already, and its time is up: refused
};

static Session* create(int service, int kind, int handle, bool arrived,
                       AtDoor door = AtDoor::refuse, bool* waits = nullptr) {
    if (kind < 0 || kind >= SK_COUNT || !g_stream_ops[kind]) return nullptr;
    const StreamOps* ops = g_stream_ops[kind];
    // The few services that hand the local address on ask for it themselves.
    StreamStatus st{};
    st.without_local = true;
    if (!ops->status || ops->status(handle, STATUS_GET, &st) < 0) {
        log_printf(LOG_SESS, LVL_DEBUG, "Transient connect, possible scan");
        return nullptr;
    }
    st.remote_name[sizeof st.remote_name - 1] = 0;
    bool stranger = false;
    LoginAdmit admit = login_admitted(service, st, arrived, &stranger);
    if (admit != LOGIN_IN) {
        uint32_t addr = sock_addr_ipv4(st.remote_addr);
        bool held = admit == LOGIN_ADDRESS_FULL &&
                    (door == AtDoor::wait ||
                     (door == AtDoor::hold &&
                      login_wait_hold(service, kind, handle, addr,
                                      static_cast<uint16_t>(sock_addr_port(st.remote_addr)))));
        if (waits) *waits = held;
        if (held) return nullptr;
        char text[16];
        ip_ntoa(text, addr);
        ids_event(IDS_FAILURE, "%s refused: too many sessions logging in", text);
        return nullptr;
    }
    uint8_t source[8];
    if (source_of(st, source) && !source_admitted(source)) return nullptr;
    uint32_t slot = sess_lowest_slot();
    bool reserved_ok = service == SV_CONS || service == SV_RLOG;
    Session* s = nullptr;
    uint16_t number = sess_next_free_number();
    if (sess_count_call(st.remote_name) < g_cfg.sess_limit && number != 0) {
        s = sess_pool_take(reserved_ok);
        // The whole pool taken is a full share: a stranger's one-shot
        // session idle a minute makes room, as a busy web server closes
        // idle connections, else a stranger's door in the share's order.
        if (!s && login_share_make_room()) s = sess_pool_take(reserved_ok);
    }
    if (!s) {
        log_printf(LOG_SESS, LVL_DEBUG, "No free sessions");
        return nullptr;
    }
    s->slot = slot;
    std::memcpy(s->source, source, sizeof s->source);
    s->arrived = arrived;
    s->stranger = stranger;
    s->level = LEVEL_USER;
    s->language = g_cfg.default_lang;
    s->held[0] = s->held[1] = -1;
    s->number = number;
    s->service = static_cast<uint8_t>(service >= SV_APPL_BASE ? SV_APPL : service);
    if (service >= SV_APPL_BASE) s->appl_number = static_cast<uint8_t>(service - SV_APPL_BASE);
    stream_open(&s->uplink, kind, handle, st.remote_name, sess_uplink_mode(kind, s->service));
    login_share_begins(s);
    set_level_and_colours(s, kind, st);
    // Until the service says its client has logged in; the login
    // dialogue's own kinds stand for that in its sessions.
    if (sess_service_begins_with_login(service) && !sess_service_has_login_dialogue(service)) {
        s->login_pending = 1;
        sess_proof_deadline(s, g_cfg.login_time);
    }
    int start = sess_start_service(s, service, &st);
    if (start == KD_CLOS) {
        // The uplink's handle stays the caller's: it closes its connection.
        if (s->close_hook) s->close_hook(s->app_data);
        sess_app_free(s);
        mbuf_free_chain(&s->uplink.input);
        if (s->uplink.output) mbuf_free(s->uplink.output);
        s->uplink.output = nullptr;
        stream_close(&s->downlink);
        sess_pool_return(s);
        log_printf(LOG_SESS, LVL_DEBUG, "Session failed to start");
        return nullptr;
    }
    sess_went_live(s, start);
    return s;
}

Session* sess_create(int service, int kind, int handle) {
    return create(service, kind, handle, false);
}

int sess_start_transport(int service, int kind, int handle) {
    // Only TCP connections are counted as silent: a radio or NET/ROM
    // caller has no address to hold doors from; only they are held.
    bool tcp = kind == SK_TCP || kind == SK_ITCP, waits = false;
    if (tcp) login_wait_forget(kind, handle);
    if (create(service, kind, handle, tcp, tcp ? AtDoor::hold : AtDoor::refuse, &waits)) return 0;
    return waits ? 0 : -1;
}

int sess_start_waiting(int service, int kind, int handle, bool last) {
    bool waits = false;
    if (create(service, kind, handle, true, last ? AtDoor::last : AtDoor::wait, &waits)) return 1;
    return waits ? 0 : -1;
}

namespace {
// Text on an AX.25 link: the first on a link accepted for the node's own
// call makes its session, which then reads the link's queue. A NET/ROM link
// carries no user's text. A link whose session cannot be made has nobody
// to read it. The session comes through the same door as every accepted
// connection's (tests put a double there).
int link_text(Ax25Link* link, const uint8_t*, int) {
    if (link->use == L2U_NETROM) return AX25_DATA_DISCARD;
    if (link->use == L2U_NONE) {
        if (transport_session_start(SV_AX25, SK_L2, link->id) < 0) return AX25_DATA_DISCONNECT;
        link->use = L2U_SESS_ON_TEXT;
    }
    return AX25_DATA_QUEUE;
}

constexpr Ax25PidReceiver k_link_text = {PID_NO_L3, "sessions", nullptr,
                                         nullptr,   link_text,  nullptr};
} // namespace

void sess_install() {
    transport_session_start_set(sess_start_transport);
    sess_wake_install();
    ax25_pid_register(&k_link_text);
    sess_services_install();
}
