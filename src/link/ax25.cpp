#include "link/ax25.h"

#include "link/ax25_link.h"
#include "link/ax25_trace.h"
#include "link/ax25_tx.h"
#include "link/digipeat.h"
#include "link/heard.h"

int ax25_init() {
    ax25_id_timer_start();
    ax25_trace_install();
    ax25_digi_install();
    mh_install();
    return l2_init();
}

void ax25_deinit() {
    l2_deinit();
    ax25_id_timer_stop();
    ax25_loop_clear();
    mh_all_free();
}
// axip_init, axip_peers_free and axip_second: link/ip_peers.cpp.

// ---- AX.25 module texts ----
#include "base/text.h"

namespace {
constexpr int AX25_TEXT_BASE = 2000;
constexpr int AX25_TEXT_COUNT = 128;
const TextEntry s_ax25_texts[AX25_TEXT_COUNT] = {
    {-2, "Too many digis\r"},                      // 2000
    {-2, "Port number required, syntax: C # CALLSIGN\rUse P to list ports\r"}, // 2001
    {-2, "Downlinking not allowed on port %d\r"},  // 2002
    {-3, "Heard list for port %d:\r\r"},           // 2003
    {-5, "Callsign  Date  Time  Frames  Via       Type     Position        Dist Dir\r"}, // 2004
    {-2, "MH not enabled on port %d\r"},           // 2005
    {0, nullptr},                                   // 2006
    {0, nullptr},                                   // 2007
    {0, nullptr},                                   // 2008
    {0, nullptr},                                   // 2009
    {0, nullptr},                                   // 2010
    {0, nullptr},                                   // 2011
    {0, nullptr},                                   // 2012
    {0, nullptr},                                   // 2013
    {0, nullptr},                                   // 2014
    {0, nullptr},                                   // 2015
    {0, nullptr},                                   // 2016
    {0, nullptr},                                   // 2017
    {0, nullptr},                                   // 2018
    {-3, "AX25 L2 Links:\r"},                      // 2019
    {-5, " Remote     Local      Prt  Sta  V  Try   T3  Pac  Max  Idle  Txq  Rxq  Id\r"}, // 2020
    {-3, "AXRoutes:\r"},                           // 2021
    {-5, "Por Callsign   M Pac  F RTT   Sent Resent  Rty   Rcvd   Lost  Rol Date/Time\r"}, // 2022
    {-5, "                 Total_bytes  Tx_rate (bytes/s)\rPor Callsign     Sent   Rcvd  Peak  Best  Mean\r"}, // 2023
};
} // namespace

TextModule g_ax25_texts{s_ax25_texts, AX25_TEXT_COUNT, AX25_TEXT_BASE, {}};

