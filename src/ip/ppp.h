// PPP over a serial line or a frame interface: HDLC-like framing, the option
// negotiation automaton shared by LCP, PAP and IPCP, and the three protocols.
// One PppLink per interface; IPv4 flows once IPCP is Opened.
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/timer.h"

struct Interface;
struct Port;

constexpr uint16_t PPP_IP = 0x0021, PPP_VJ_COMP = 0x002D, PPP_VJ_UNCOMP = 0x002F, PPP_IPCP = 0x8021,
                   PPP_LCP = 0xC021, PPP_PAP = 0xC023;
constexpr uint8_t PPP_FLAG = 0x7E, PPP_ESCAPE = 0x7D, PPP_TRANS = 0x20;
constexpr int PPP_ERR_EXISTS = -2309, PPP_ERR_NOMEM = -2302, PPP_ERR_NOT_OPEN = -2326;
// The largest information field either side may agree to.
constexpr int PPP_MRU_MIN = 128, PPP_MRU_MAX = 4096, PPP_MRU_DEFAULT = 1500;

// Automaton states, in the order of their names.
enum PppState : uint8_t {
    PPPS_INITIAL = 0,
    PPPS_STARTING,
    PPPS_CLOSED,
    PPPS_STOPPED,
    PPPS_CLOSING,
    PPPS_STOPPING,
    PPPS_REQ_SENT,
    PPPS_ACK_RCVD,
    PPPS_ACK_SENT,
    PPPS_OPENED
};
enum PppCode : uint8_t {
    PPPC_CONF_REQ = 1,
    PPPC_CONF_ACK,
    PPPC_CONF_NAK,
    PPPC_CONF_REJ,
    PPPC_TERM_REQ,
    PPPC_TERM_ACK,
    PPPC_CODE_REJ,
    PPPC_PROT_REJ,
    PPPC_ECHO_REQ,
    PPPC_ECHO_REP,
    PPPC_DISC_REQ
};
enum PppPhase : uint8_t { PPP_DEAD = 0, PPP_ESTABLISH, PPP_AUTHENTICATE, PPP_NETWORK };
// The three machines of a link, in the order the link holds them.
enum PppProto : uint8_t { PPP_M_LCP = 0, PPP_M_PAP, PPP_M_IPCP, PPP_MACHINES };
// Option-check results: what the reply to an option will be.
enum PppVerdict : int { PPP_ACK = 2, PPP_NAK = 3, PPP_REJ = 4 };

struct PppFsm;
struct PppLink;

struct PppFsmOps {
    const char* name;
    uint16_t protocol;
    uint16_t restart_ms;
    void (*started)(PppFsm*);
    void (*up)(PppFsm*);
    void (*down)(PppFsm*);
    void (*finished)(PppFsm*);
    // A Configure-Request of the peer: 0 when it was acknowledged.
    int (*request)(PppFsm*, uint8_t id, const uint8_t* data, int length);
    // Ack, Nak, Reject of our request: 0 accepted, negative ignored.
    int (*ack)(PppFsm*, const uint8_t* data, int length);
    int (*nak)(PppFsm*, const uint8_t* data, int length);
    int (*reject)(PppFsm*, const uint8_t* data, int length);
    void (*build_request)(PppFsm*);
    void (*free)(PppFsm*);
};

struct PppFsm {
    uint8_t state;       // PppState
    uint8_t last_id;     // identifier of our last request
    uint16_t req_length; // options of our last Configure-Request
    uint16_t req_crc;
    uint8_t retry;
    uint8_t max_configure; // 10
    uint8_t max_terminate; // 2
    PppLink* link;
    Timer timer;
    const PppFsmOps* ops;
    void* options; // the protocol's option block
};

// LCP option record; bit n of `flags` = option type n present.
struct LcpOptions {
    uint16_t flags;
    uint16_t mru;
    uint32_t accm;
    uint16_t auth;
    uint16_t encrypt;
    uint32_t magic;
    uint32_t quality;
};
constexpr uint16_t LCP_MRU = 1, LCP_ACCM = 2, LCP_AUTH = 3, LCP_ENCRYPT = 4, LCP_MAGIC = 5,
                   LCP_QUALITY = 6, LCP_PFC = 7, LCP_ACFC = 8;
constexpr uint16_t lcp_bit(int type) {
    return static_cast<uint16_t>(1u << type);
}
// The option types the node negotiates at all: MRU, ACCM, authentication,
// magic number and both compressions.
constexpr uint16_t LCP_NEGOTIABLE = lcp_bit(LCP_MRU) | lcp_bit(LCP_ACCM) | lcp_bit(LCP_AUTH) |
                                    lcp_bit(LCP_MAGIC) | lcp_bit(LCP_PFC) | lcp_bit(LCP_ACFC);
struct LcpBlock {
    uint16_t local_mask;
    LcpOptions local_want, local_work; // what we ask for / what was agreed for our side
    uint16_t remote_mask;
    LcpOptions remote_want, remote_work; // what we want the peer to use / what it asked and got
};

// IPCP option record; bits by the option index below.
struct IpcpOptions {
    uint16_t flags;
    uint32_t address;
    uint32_t second; // the other end's address on our record
    uint32_t dns1;
    uint32_t dns2;
};
constexpr uint16_t IPCP_B_ADDRS = 0x01, IPCP_B_COMP = 0x02, IPCP_B_ADDR = 0x04, IPCP_B_DNS1 = 0x08,
                   IPCP_B_DNS2 = 0x10, IPCP_NEGOTIABLE = 0x1D;
struct IpcpBlock {
    uint16_t local_mask;
    IpcpOptions lw, lk; // wanted for us / what we request and got
    uint16_t remote_mask;
    IpcpOptions rw, rk;    // wanted for the peer / what the peer asked
    uint32_t port_address; // the port's address when the block was made
    uint32_t dns_added[2]; // name servers the link registered, to drop them again
};

// PAP of a link. Each direction LCP agreed on is tracked apart: we
// authenticate ourselves (authenticatee) when the peer asked for it, and
// check the peer (authenticator) when we asked for it.
constexpr int PAP_TEXT_MAX = 256;
struct PapData {
    char user[PAP_TEXT_MAX];
    char password[PAP_TEXT_MAX];
    char message[PAP_TEXT_MAX]; // of the last Ack or Nak received
    uint8_t need_self, need_peer, self_done, peer_done;
};

struct PppLink {
    Port* port;
    Interface* iface;
    uint8_t phys; // 1 up
    uint16_t rxsize;
    uint8_t* rxbuf;
    uint16_t rxcount;
    uint8_t rxesc; // 0 normal, 1 after 0x7D, 2 discarding to the next flag
    uint8_t phase; // PppPhase
    PppFsm fsm[PPP_MACHINES];
    Timer idle;
    // Ends a dial-up call once LCP has finished, on the next tick: the link
    // must not be freed from inside its own LCP machine.
    Timer finish;
    uint32_t idle_ticks;
    uint8_t idle_enabled;
    uint8_t next_id;
    uint8_t log_level;
    uint32_t bad_fcs, dropped; // frames refused, for the tests and the status
};

// ---- link (ppp.cpp) ----
int ppp_attach(Port* port, int idle_seconds);
int ppp_start(Port* port);
// Attach and start for every port of a "ppp" interface (start-up); the
// node command file "ppphost.<port>" runs between the two, through the
// runner given (the link's settings: log level, PAP user, addresses).
void ppp_start_all(int (*run_file)(const char* path));
void ppp_phys_state(Interface* iface, int up);
void ppp_stop(Interface* iface);
// A dial-up link whose LCP finished: the call ends on the next tick.
void ppp_finish_later(PppLink* link);
void ppp_detach(Interface* iface);
PppLink* ppp_link(const Interface* iface); // null without one
int ppp_send(PppLink* link, uint16_t protocol, const uint8_t* data, int length);
int ppp_send_ip(Port* port, const uint8_t* datagram, int length);
void ppp_rx_byte(Interface* iface, uint8_t byte);
void ppp_rx_frame(Interface* iface, const uint8_t* frame, int length);
void ppp_input(PppLink* link, const uint8_t* frame, int length);
void ppp_idle_kick(PppLink* link, uint16_t protocol);
void ppp_log(const PppFsm* fsm, const char* text);
void ppp_link_log(const PppLink* link, int level, const char* text);
// The escaped frame of a whole unframed packet (address ... FCS) with its
// flags: the number of bytes written to out (at least 2 × length + 2).
int ppp_stuff(const uint8_t* frame, int length, uint32_t accm, uint8_t* out);
int ppp_cmd(CmdCtx& ctx, int argc, char** argv);
// The monitor's lines for a frame (FCS included) as the link handed it up
// or sent it: shown with the serial-line layer, the datagram inside with IP.
void ppp_dump(Out* os, uint32_t layers, const uint8_t* frame, int length);
// Runs PPP subcommands of the port's link; print 0 = silent (scripts).
int ppp_subcmd_run(Out* os, PppLink* link, int print, int argc, char** argv);
// The side an LCP or IPCP subcommand names first, shown after the
// protocol's name (print 0: nothing shown): 1 local, 0 remote, or -1 with
// the choices shown when it names neither.
int ppp_subcmd_side(Out* os, const char* name, int print, int argc, char** argv);

// ---- automaton (ppp_fsm.cpp) ----
const char* ppp_state_name(int state);
const char* ppp_code_name(int code); // null outside 1..11
void ppp_fsm_init(PppFsm* fsm);
void ppp_fsm_up(PppFsm* fsm);
void ppp_fsm_down(PppFsm* fsm);
void ppp_fsm_open(PppFsm* fsm);
void ppp_fsm_close(PppFsm* fsm);
void ppp_fsm_timeout(void* fsm);
void ppp_fsm_input(PppFsm* fsm, const uint8_t* packet, int length);
int ppp_send_ctl(PppFsm* fsm, uint8_t code, uint8_t id, const uint8_t* data, int length);
void ppp_fsm_send_config(PppFsm* fsm);
void ppp_fsm_layer_up(PppFsm* fsm);
// A Configure-Ack must repeat our last request's options exactly (their
// length and CRC): 0, else -1 (ignored).
int ppp_fsm_ack_matches(PppFsm* fsm, const uint8_t* data, int length);
// Walks a packet's options, calling fn(type, length, value) for each: -1
// when one is malformed (a length below 2 or past the end, so the walk
// always moves on) or fn refuses, else 0.
template <typename Fn> int ppp_walk_options(const uint8_t* p, int n, Fn fn) {
    int i = 0;
    while (i < n) {
        if (n - i < 2) return -1;
        int type = p[i], len = p[i + 1];
        if (len < 2 || i + len > n) return -1;
        if (fn(type, len, p + i + 2) < 0) return -1;
        i += len;
    }
    return 0;
}
// Largest information field the peer takes (its MRU, else the default).
int ppp_peer_mru(const PppLink* link);
// The largest datagram a port may send: mtu, or less on a PPP link whose
// peer takes less.
int ppp_port_mtu(const Port* port, int mtu);

// ---- LCP (ppp_lcp.cpp) ----
extern const PppFsmOps g_lcp_ops;
int lcp_init(PppLink* link);
// The option check of both directions (request: a peer's Configure-Request
// against the remote records; else a peer's Nak against the local ones).
int lcp_check(LcpBlock* b, int type, const uint8_t* value, int value_length, bool request,
              uint8_t* suggest);
LcpBlock* lcp_block(const PppLink* link);
int lcp_cmd(Out* os, PppLink* link, int print, int argc, char** argv);

// ---- IPCP (ppp_ipcp.cpp) ----
extern const PppFsmOps g_ipcp_ops;
int ipcp_init(PppLink* link);
IpcpBlock* ipcp_block(const PppLink* link);
int ipcp_cmd(Out* os, PppLink* link, int print, int argc, char** argv);

// ---- PAP (ppp_pap.cpp) ----
extern const PppFsmOps g_pap_ops;
int pap_init(PppLink* link);
PapData* pap_data(const PppLink* link);
// A PAP packet: requests of the peer, and the replies to ours.
void pap_input(PppLink* link, const uint8_t* packet, int length);
int pap_cmd(Out* os, PppLink* link, int print, int argc, char** argv);
// The password of a user name for checking a peer (1 found, 0 not); the
// session layer installs the users' password list.
extern int (*g_ppp_password_lookup)(const char* user, char* out, int size);
