// The driver record of an agw interface, shared by the connection code
// (iface_agw.cpp) and the radio pacing (agw_radio.cpp).
#pragma once
#include <cstdint>

#include "tnc/agw_client.h"
#include "link/agw_frame.h"

struct Mbuf;

struct AgwIface {
    Interface* iface;
    uint32_t addr; // engine address, host order
    uint16_t port; // engine TCP port
    int sock;      // -1 when none
    int state;     // AgwClientState
    uint32_t time; // uptime second of the last connection or disconnection
    int retries;
    char password[256];    // empty: no login
    int login_left;        // bytes of the login frame not yet taken by the socket
    uint16_t connect_tick; // when the connection was started
    uint8_t rx[AGW_HEADER_LEN + AGW_DATA_MAX];
    int rxlen;
    uint8_t out[AGW_OUT_SIZE]; // whole frames waiting for the socket
    int outlen;
    // Radio pacing: frames waiting for the transmitter (port number byte,
    // then the frame), the transmitter's state and its 16-bit tick stamps.
    Mbuf* txq;
    int txq_count;
    uint8_t ptt_on;
    uint8_t delay_done; // TXDELAY has passed since the transmitter was keyed
    uint16_t key_stamp; // when the transmitter was keyed
    uint16_t ptt_stamp; // when the last frame's air time ends
    uint16_t send_stamp;
    int32_t hold; // ticks the last frame keeps the air
    uint32_t tail_ms;
};

AgwIface* agw_record(const Interface* iface);
void agw_log(AgwIface* a, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
