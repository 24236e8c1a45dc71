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

// ---- AX.25 and NET/ROM module texts ----
#include "base/output.h"
#include "base/text.h"

namespace {
constexpr int AX25_TEXT_BASE = 2000;
constexpr int AX25_TEXT_COUNT = 128;
const TextEntry s_ax25_texts[AX25_TEXT_COUNT] = {
    {COL_ERROR, "Too many digis\r"},                                                  // 2000
    {COL_ERROR, "Port number required, syntax: C # CALLSIGN\rUse P to list ports\r"}, // 2001
    {COL_ERROR, "Downlinking not allowed on port %d\r"},                              // 2002
    {COL_PROMPT, "Heard list for port %d:\r\r"},                                      // 2003
    {COL_HEADING,
     "Callsign  Date  Time  Frames  Via       Type     Position        Dist Dir\r"}, // 2004
    {COL_ERROR, "MH not enabled on port %d\r"},                                      // 2005
    {COL_PROMPT, "Nodes:\r"},                                                        // 2006
    {COL_PROMPT, "Nodes routed via %s:%s:\r"},                                       // 2007
    {COL_NORMAL, "\r%d nodes found\r"},                                              // 2008
    {COL_PROMPT, "Routes:\r\r"},                                                     // 2009
    {COL_HEADING, "Port Callsign  Qty Nod RF"},                                      // 2010
    {COL_HEADING, "  Qual  Min  Max  Mdev"},                                         // 2011
    {COL_HEADING, "    Sent  Resent  Rty%%   Now%%   Max%% @dd/mm hh:mm"},           // 2012
    {COL_HEADING, " Tdr     Stt  Flg  Maxtt/hops"},                                  // 2013
    {COL_HEADING, "  Con%%  Peak  Best  Mean  Load   Last heard"},                   // 2014
    {COL_HEADING, " Max  Frack  Pac    Sent  Resent  Rty%%  Last bcast"},            // 2015
    {COL_PROMPT, "Routes to: %s:%s"},                                                // 2016
    {COL_INFO, "Request sent\r"},                                                    // 2017
    {0, nullptr},                                                                    // 2018
    {COL_PROMPT, "AX25 L2 Links:\r"},                                                // 2019
    {COL_HEADING,
     " Remote     Local      Prt  Sta  V  Try   T3  Pac  Max  Idle  Txq  Rxq  Id\r"}, // 2020
    {COL_PROMPT, "AXRoutes:\r"},                                                      // 2021
    {COL_HEADING,
     "Por Callsign   M Pac  F RTT   Sent Resent  Rty   Rcvd   Lost  Rol Date/Time\r"}, // 2022
    {COL_HEADING, "                 Total_bytes  Tx_rate (bytes/s)\rPor Callsign     Sent   Rcvd  "
                  "Peak  Best  Mean\r"}, // 2023
    {COL_PROMPT, "Dx list:\r\r"},        // 2024
    {COL_HEADING,
     "Port Callsign  Dist   Dir  Date  Time  Frames      Position        Via\r"}, // 2025
    {COL_PROMPT, "Nodes (quality greater than %d)\r"},                            // 2026
    {COL_PROMPT, "Nodes (quality less than %d)\r"},                               // 2027
    {COL_PROMPT, "Nodes advertised by %s:%s\r"},                                  // 2028
    {COL_PROMPT, "Nodes matching '%s'\r"},                                        // 2029
    {COL_PROMPT, "Nodes (including hidden)\r"},                                   // 2030
    {COL_PROMPT, "Nodes (quality and trip times both valid)\r"},                  // 2031
    {COL_PROMPT, "Nodes with non-zero Frame counts\r"},                           // 2032
    {COL_PROMPT, "Nodes with non-zero Hop counts\r"},                             // 2033
    {COL_PROMPT, "Nodes with known amprnet IP addresses\r"},                      // 2034
    {COL_PROMPT, "Nodes routed only by Netrom quality\r"},                        // 2035
    {COL_PROMPT, "Nodes which have no valid routing\r"},                          // 2036
    {COL_PROMPT, "Nodes with known Position\r"},                                  // 2037
    {COL_PROMPT, "Nodes with pending frames Queued\r"},                           // 2038
    {COL_PROMPT, "Nodes with measured Round Trip Time\r"},                        // 2039
    {COL_PROMPT, "Nodes with measured L3 hop count\r"},                           // 2040
    {COL_PROMPT, "Nodes routed only by Trip time\r"},                             // 2041
    {COL_PROMPT, "Nodes suspected to be BPQ\r"},                                  // 2042
    {COL_PROMPT, "Nodes known to be Quarnel\r"},                                  // 2043
    {COL_PROMPT, "Nodes sorted by Callsign\r"},                                   // 2044
    {0, nullptr},                                                                 // 2045
    {0, nullptr},                                                                 // 2046
    {0, nullptr},                                                                 // 2047
    {0, nullptr},                                                                 // 2048
    {0, nullptr},                                                                 // 2049
    {0, nullptr},                                                                 // 2050
    {0, nullptr},                                                                 // 2051
    {0, nullptr},                                                                 // 2052
    {0, nullptr},                                                                 // 2053
    {0, nullptr},                                                                 // 2054
    {0, nullptr},                                                                 // 2055
    {0, nullptr},                                                                 // 2056
    {0, nullptr},                                                                 // 2057
    {0, nullptr},                                                                 // 2058
    {0, nullptr},                                                                 // 2059
    {0, nullptr},                                                                 // 2060
    {0, nullptr},                                                                 // 2061
    {0, nullptr},                                                                 // 2062
    {0, nullptr},                                                                 // 2063
    {0, nullptr},                                                                 // 2064
    {0, nullptr},                                                                 // 2065
    {0, nullptr},                                                                 // 2066
    {0, nullptr},                                                                 // 2067
    {0, nullptr},                                                                 // 2068
    {0, nullptr},                                                                 // 2069
    {0, nullptr},                                                                 // 2070
    {0, nullptr},                                                                 // 2071
    {0, nullptr},                                                                 // 2072
    {0, nullptr},                                                                 // 2073
    {0, nullptr},                                                                 // 2074
    {0, nullptr},                                                                 // 2075
    {0, nullptr},                                                                 // 2076
    {0, nullptr},                                                                 // 2077
    {0, nullptr},                                                                 // 2078
    {0, nullptr},                                                                 // 2079
    {0, nullptr},                                                                 // 2080
    {0, nullptr},                                                                 // 2081
    {0, nullptr},                                                                 // 2082
    {0, nullptr},                                                                 // 2083
    {0, nullptr},                                                                 // 2084
    {0, nullptr},                                                                 // 2085
    {0, nullptr},                                                                 // 2086
    {0, nullptr},                                                                 // 2087
    {0, nullptr},                                                                 // 2088
    {0, nullptr},                                                                 // 2089
    {0, nullptr},                                                                 // 2090
    {0, nullptr},                                                                 // 2091
    {0, nullptr},                                                                 // 2092
    {0, nullptr},                                                                 // 2093
    {0, nullptr},                                                                 // 2094
    {0, nullptr},                                                                 // 2095
    {0, nullptr},                                                                 // 2096
    {0, nullptr},                                                                 // 2097
    {0, nullptr},                                                                 // 2098
    {0, nullptr},                                                                 // 2099
    {0, nullptr},                                                                 // 2100
    {0, nullptr},                                                                 // 2101
    {0, nullptr},                                                                 // 2102
    {0, nullptr},                                                                 // 2103
    {0, nullptr},                                                                 // 2104
    {0, nullptr},                                                                 // 2105
    {0, nullptr},                                                                 // 2106
    {0, nullptr},                                                                 // 2107
    {0, nullptr},                                                                 // 2108
    {0, nullptr},                                                                 // 2109
    {0, nullptr},                                                                 // 2110
    {0, nullptr},                                                                 // 2111
    {0, nullptr},                                                                 // 2112
    {0, nullptr},                                                                 // 2113
    {0, nullptr},                                                                 // 2114
    {0, nullptr},                                                                 // 2115
    {0, nullptr},                                                                 // 2116
    {0, nullptr},                                                                 // 2117
    {0, nullptr},                                                                 // 2118
    {0, nullptr},                                                                 // 2119
    {0, nullptr},                                                                 // 2120
    {0, nullptr},                                                                 // 2121
    {0, nullptr},                                                                 // 2122
    {0, nullptr},                                                                 // 2123
    {0, nullptr},                                                                 // 2124
    {0, nullptr},                                                                 // 2125
    {COL_PROMPT, "Nodes with known QTH\r"},                                       // 2126
    {COL_PROMPT, "Nodes with known Locator\r"},                                   // 2127
};
} // namespace

TextModule g_ax25_texts{s_ax25_texts, AX25_TEXT_COUNT, AX25_TEXT_BASE, {}};

