// The ardop interface type: an ARDOP modem program's host interface of a
// command connection (CTRL, text lines ended by CR) and a data connection
// on the next TCP port (records of a 2-byte big-endian length, three type
// letters and the payload). One session at a time uses the modem as a
// terminal through the ARD stream kind: its lines go to the modem as
// commands, the modem's control lines and the payload of its ARQ records
// come back. No AX.25 frames travel on the port.
#pragma once
#include <cstdint>

struct Interface;
struct Out;
struct Port;
struct Mbuf;
struct StreamOps;

constexpr int ARDOP_RX_SIZE = 16384;
constexpr int ARDOP_RECORD_MAX = 16382; // longest record after its length
constexpr int ARDOP_CMD_LINE_MAX = 254;
constexpr int ARDOP_CMD_MAX = 510;
// Bytes waiting for the attached session: past this the data connection is
// not read and control lines are dropped.
constexpr int ARDOP_USER_QUEUE_MAX = 16384;

enum ArdopConnState { AC_CLOSED = 0, AC_CONNECTING = 1, AC_ESTABLISHED = 2 };

struct ArdopConn {
    int sock; // -1 when closed
    int state;
    uint8_t rx[ARDOP_RX_SIZE];
    int fill;
};

struct ArdopTnc {
    Interface* iface;
    int port_number; // the port attached to the interface, 0 none (looked up, never kept)
    uint32_t addr;
    uint16_t ctrl_port;
    uint32_t time; // uptime second of the last attempt or disconnection
    int attempts;
    uint8_t in_use;
    char user_call[10];
    Mbuf* rxq;
    int rxq_bytes;
    uint8_t busy;
    int32_t buffer_count;
    char cmd_line[ARDOP_CMD_LINE_MAX + 1];
    int cmd_len;
    ArdopConn ctrl, data;
};

int ardop_iface_init(Interface* iface);
int ardop_port_attach(Port* port);
void ardop_rx_poll(Interface* iface);
void ardop_status(Out* os, Interface* iface);
void ardop_close(Interface* iface);
ArdopTnc* ardop_port_modem(const Port* port);
ArdopTnc* ardop_record(const Interface* iface);

void ardop_log(ArdopTnc* a, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void ardop_disconnect(ArdopTnc* a);
// -1 without an open CTRL socket, for a text of 510 characters or more, or
// when the socket did not take it.
int ardop_send_cmd(ArdopTnc* a, const char* text);
void ardop_send_init(ArdopTnc* a);
void ardop_reconnect(ArdopTnc* a);
void ardop_ctrl_line(ArdopTnc* a, const char* line);
int ardop_ctrl_rx(ArdopTnc* a);
int ardop_data_rx(ArdopTnc* a);
void ardop_data_frame(ArdopTnc* a, const uint8_t* record, int len);
void ardop_stream_cmds(ArdopTnc* a, const uint8_t* data, int len);
// Queues bytes for the attached session: -1 without one or past the bound.
int ardop_user_queue(ArdopTnc* a, const void* data, int len);
// Drops what waits for the session and the half-typed command line.
void ardop_clear_queues(ArdopTnc* a);

extern const StreamOps g_ardop_stream_ops;
int ardop_stream_open(Out* os, int port, const void* unused, const void* own, int flag);
int ardop_stream_close(int port);
Mbuf* ardop_stream_get(int port);
int ardop_stream_put(Mbuf* b, int port);
int ardop_stream_status(int port);
int ardop_stream_state(int port, int flag, void* out);
