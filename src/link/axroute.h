// Per-neighbour AX.25 link parameters and statistics (`AxRoute`): one record
// per neighbour station and port, held by links and NET/ROM routes and kept
// after the last of them has gone, so tuned parameters survive between
// connections until the neighbour has been unused and unheard for a day.
#pragma once
#include <cstdint>

#include "base/list.h"
#include "base/ax25_addr.h"

constexpr uint8_t AXR_NETROM = 0x01; // used by a NET/ROM neighbour route
constexpr uint8_t AXR_LINKED = 0x02; // an AX.25 link is up

// Seconds an unused record is kept after it was last heard.
constexpr uint32_t AXR_KEEP_SECS = 86399;

struct AxRoute {
    ListNode links;
    uint8_t call[AX25_ADDR_LEN];
    uint16_t port;
    uint16_t paclen;
    uint8_t maxframe;
    uint32_t frack; // ms
    uint32_t srtt;  // smoothed round-trip time, ms
    uint32_t sent, resent;
    uint16_t retry_ratio, retry_peak, retry_low; // saturate at 65535
    uint32_t retry_peak_time, retry_low_time;
    uint32_t rcvd, lost;
    uint32_t linked_since, last_heard, connected_secs;
    uint32_t bytes_sent, bytes_resent, bytes_rcvd, bytes_lost;
    uint32_t win_bytes, win_resent;
    uint32_t total_rcvd, total_sent;
    uint16_t rate_start; // tick, 0 = no measurement
    // Bytes per second. 32 bits: network links pass 65,535 bytes per second.
    uint32_t rate_mean, rate_best, rate_peak;
    uint8_t users;
    uint8_t flags; // AXR_*
};

extern AxRoute* g_axroutes; // records in use, in creation order

// Pool of 2 x maxlinks records; 0 or -1.
int axr_init();
void axr_free_all();
AxRoute* axr_find(const uint8_t* call, int port);
AxRoute* axr_get(const uint8_t* call, int port);
AxRoute* axr_new(const uint8_t* call, int port);
void axr_release(AxRoute* r);
void axr_unref(AxRoute* r);
void axr_expire();
uint32_t axr_connected_secs(const AxRoute* r);

void axr_count_sent(AxRoute* r, int len);
void axr_count_resent(AxRoute* r, int len);
void axr_count_rcvd(AxRoute* r, int len);
void axr_count_lost(AxRoute* r, int len);
void axr_rate_start(AxRoute* r);
void axr_rate_update(AxRoute* r);

// Hundredths of a percent, rounded; 0 when nothing was sent.
int axr_retry_percent(const AxRoute* r);
// Whole percent; 0 when nothing was received.
int axr_lost_percent(const AxRoute* r);

// The AXROUTES command: [port | X | callsign] [callsign].
int axr_cmd(Out* os, int argc, char** argv);
