// The modem TNC transport: a sound-card modem program beside the node
// offers a command connection (CTRL, text lines ended by CR) and a data
// connection on the next TCP port. The transport keeps both up, sends the
// interface's CONFIG lines at every connection, queues what goes out, and
// offers the modem to one session at a time through the TNC stream kind.
// What the lines and the data mean belongs to the modem's protocol (VARA,
// vara.cpp), installed as a set of hooks.
//
// A session reaches the transport by a handle that carries the port number
// in its low byte and the attachment's generation above it: when a user is
// detached (link gone, modem gone, another caller) the old handle goes
// stale, so the session that held it can never read, write or close what a
// later caller attached.
#pragma once
#include <cstdint>

struct Interface;
struct Out;
struct Port;
struct Mbuf;
struct ModemTnc;
struct StreamOps;

constexpr int MODEM_RX_SIZE = 16384;    // receive buffer of each connection
constexpr int MODEM_CMD_LINE_MAX = 254; // command line collected from the user
constexpr int MODEM_CMD_MAX = 510;      // longest command line sent to the modem
// Bytes waiting for the attached user: past this the data connection is not
// read (the modem's own buffer takes the backlog) and control texts are dropped.
constexpr int MODEM_USER_QUEUE_MAX = 16384;
// Bytes of user data the node holds back, counted together with the
// modem's own BUFFER report: at this level the stream reports no room and
// refuses more.
constexpr int MODEM_TX_LIMIT = 8192;
constexpr int MODEM_CTRL_QUEUE_MAX = 64; // command lines waiting for the socket
constexpr int MODEM_SILENCE_SECS = 91;   // CTRL quiet this long: the modem is gone
constexpr int MODEM_SLIP_MAX = 640;      // longest layer-3 frame either way

enum ModemConnState { MC_CLOSED = 0, MC_CONNECTING = 1, MC_ESTABLISHED = 2 };
enum ModemLinkState { ML_IDLE = 0, ML_CONNECTING = 1, ML_CONNECTED = 2, ML_DISCONNECTING = 3 };

struct ModemConn {
    int sock;  // -1 when closed
    int state; // ModemConnState
    uint8_t rx[MODEM_RX_SIZE];
    int fill;
    Mbuf* sendq;
    int sendq_count; // buffers
    int sendq_bytes;
};

// The protocol half, called by the transport.
struct ModemHooks {
    void (*ctrl_line)(ModemTnc* m, char* line);
    void (*data_in)(ModemTnc* m, const uint8_t* data, int len);
    void (*connect)(ModemTnc* m);
    void (*user_cmd)(ModemTnc* m, char* line);
    int (*data_send)(ModemTnc* m, const uint8_t* data, int len);
    void (*abort)(ModemTnc* m);
};

struct ModemTnc {
    Interface* iface;
    int port_number; // the port attached to the interface, 0 none (looked up, never kept)
    uint32_t addr;   // host order
    uint16_t ctrl_port, data_port;
    uint8_t l3_mode; // radio links carry NET/ROM layer 3 to the L3PEER station
    uint8_t locked;  // the radio link belongs to layer 3: stream users are refused
    uint32_t time;   // uptime second of the last attempt or disconnection
    int tries;       // attempts since the last CTRL traffic
    // The attached user: in_use, whether they talk to the modem itself
    // (terminal: the TNC command) or to one radio link (CONNECT, or an
    // incoming call), that link's history, and the handle generation.
    uint8_t in_use;
    uint8_t terminal;
    uint8_t link_was_up;
    uint8_t link_ended;
    uint16_t generation;
    // The handle detached last and the link state its session is told: a
    // terminal user goes back to the node, a link user's link is over.
    int detached_handle;
    int detached_state;
    char own_call[11], peer_call[11], l3peer[11];
    Mbuf* rxq; // for the user
    int rxq_bytes;
    char cmd_line[MODEM_CMD_LINE_MAX + 1];
    int cmd_len;
    int link_state;       // ModemLinkState
    int32_t buffer_count; // the modem's last "BUFFER" report
    uint32_t last_rx;     // uptime second of the last CTRL byte
    ModemConn ctrl, data;
    // Layer-3 SLIP decoding (slip_decode_byte).
    int slip_state;
    uint8_t slip_buf[MODEM_SLIP_MAX];
    int slip_len;
    const ModemHooks* hooks;
};

// ---- interface type vara ----
int vara_iface_init(Interface* iface);
int vara_port_attach(Port* port);
void vara_rx_poll(Interface* iface);
void vara_tx_poll(Interface* iface);
void vara_status(Out* os, Interface* iface);
void vara_close(Interface* iface);
// The driver record of a port, none when the port or its interface has none.
ModemTnc* vara_port_modem(const Port* port);
ModemTnc* vara_record(const Interface* iface);
// The port attached to the modem's interface, none when it has gone.
Port* modem_port(const ModemTnc* m);

// ---- transport ----
void vara_log(ModemTnc* m, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vara_reset(ModemTnc* m);
void vara_disconnect(ModemTnc* m);
int vara_sock_send(ModemTnc* m, ModemConn* c, const char* name);
// -1 without an open CTRL socket, for a text of 510 characters or more, or
// with the command queue full.
int vara_send_cmd(ModemTnc* m, const char* text);
int vara_send_data(ModemTnc* m, const uint8_t* data, int len);
void vara_send_init(ModemTnc* m);
void vara_reconnect(ModemTnc* m);
int vara_ctrl_rx(ModemTnc* m);
int vara_data_rx(ModemTnc* m);
// Bytes the user typed while no link is up, collected into command lines.
void vara_stream_cmds(ModemTnc* m, const uint8_t* data, int len);

// ---- the attached user ----
// Queues a text (with its NUL) or bytes for the attached user; nothing
// without one, nothing once the queue has reached its bound (the data
// connection is read only up to it, so data is never cut). 0 queued, -1 not.
int modem_user_queue(ModemTnc* m, const void* data, int len);
int modem_user_text(ModemTnc* m, const char* text);
// Attaches a user (a new generation) and returns the handle; detaching
// makes the handle stale.
int modem_user_attach(ModemTnc* m, bool terminal);
void modem_user_detach(ModemTnc* m);
int modem_handle(const ModemTnc* m);
// Room for user data: the node's queue and the modem's buffer under the limit.
bool modem_tx_room(const ModemTnc* m);

// ---- the TNC stream kind ----
extern const StreamOps g_vara_stream_ops;
int vara_stream_open(Out* os, int port, const void* dest, const void* own, int flag);
int vara_stream_close(int handle);
Mbuf* vara_stream_get(int handle);
int vara_stream_put(Mbuf* b, int handle);
int vara_stream_status(int handle);
int vara_stream_state(int handle, int flag, void* out);

// ---- VARA protocol ----
void vara_proto_init(ModemTnc* m);
void vara_ctrl_line(ModemTnc* m, char* line);
void vara_data_in(ModemTnc* m, const uint8_t* data, int len);
void vara_send_connect(ModemTnc* m);
void vara_cmd(ModemTnc* m, char* line);
void vara_abort(ModemTnc* m);
// Layer 3 over the radio link to the L3PEER station: a NET/ROM frame or a
// NODES broadcast, SLIP-encoded on the data connection; -1 when refused.
int vara_send_l3(Port* port, const uint8_t* frame, int len);
int vara_send_nodes(Port* port, const uint8_t* frame, int len);
int vara_send_frame(Port* port, const uint8_t* frame, int len);
// The interface's send operation (what the NET/ROM router hands a port of
// protocol vara): a NODES broadcast when the frame starts with 0xFF.
int vara_iface_send(Interface* iface, const uint8_t* frame, int len);
// The SLIP decoder of the data connection: takes bytes and delivers each
// complete frame.
void vara_slip_decode(ModemTnc* m, const uint8_t* data, int len,
                      void (*deliver)(ModemTnc* m, const uint8_t* frame, int len));
