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
#include "base/output.h"
#include "base/text.h"

namespace {
constexpr int AX25_TEXT_BASE = 2000;
constexpr int AX25_TEXT_COUNT = 128;
const TextEntry s_ax25_texts[AX25_TEXT_COUNT] = {
    {COL_ERROR, "Too many digis\r"},                      // 2000
    {COL_ERROR, "Port number required, syntax: C # CALLSIGN\rUse P to list ports\r"}, // 2001
    {COL_ERROR, "Downlinking not allowed on port %d\r"},  // 2002
    {COL_PROMPT, "Heard list for port %d:\r\r"},           // 2003
    {COL_HEADING, "Callsign  Date  Time  Frames  Via       Type     Position        Dist Dir\r"}, // 2004
    {COL_ERROR, "MH not enabled on port %d\r"},           // 2005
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
    {COL_PROMPT, "AX25 L2 Links:\r"},                      // 2019
    {COL_HEADING, " Remote     Local      Prt  Sta  V  Try   T3  Pac  Max  Idle  Txq  Rxq  Id\r"}, // 2020
    {COL_PROMPT, "AXRoutes:\r"},                           // 2021
    {COL_HEADING, "Por Callsign   M Pac  F RTT   Sent Resent  Rty   Rcvd   Lost  Rol Date/Time\r"}, // 2022
    {COL_HEADING, "                 Total_bytes  Tx_rate (bytes/s)\rPor Callsign     Sent   Rcvd  Peak  Best  Mean\r"}, // 2023
};
} // namespace

TextModule g_ax25_texts{s_ax25_texts, AX25_TEXT_COUNT, AX25_TEXT_BASE, {}};

