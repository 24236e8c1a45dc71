#include "link/ax25.h"

#include "link/ax25_link.h"
#include "link/ax25_tx.h"
#include "link/digipeat.h"
#include "link/heard.h"

int ax25_init() {
    ax25_id_timer_start();
    ax25_digi_reset();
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
     "Port Callsign  Dist   Dir  Date  Time  Frames      Position        Via\r"},         // 2025
    {COL_PROMPT, "Nodes (quality greater than %d)\r"},                                    // 2026
    {COL_PROMPT, "Nodes (quality less than %d)\r"},                                       // 2027
    {COL_PROMPT, "Nodes advertised by %s:%s\r"},                                          // 2028
    {COL_PROMPT, "Nodes matching '%s'\r"},                                                // 2029
    {COL_PROMPT, "Nodes (including hidden)\r"},                                           // 2030
    {COL_PROMPT, "Nodes (quality and trip times both valid)\r"},                          // 2031
    {COL_PROMPT, "Nodes with non-zero Frame counts\r"},                                   // 2032
    {COL_PROMPT, "Nodes with non-zero Hop counts\r"},                                     // 2033
    {COL_PROMPT, "Nodes with known amprnet IP addresses\r"},                              // 2034
    {COL_PROMPT, "Nodes routed only by Netrom quality\r"},                                // 2035
    {COL_PROMPT, "Nodes which have no valid routing\r"},                                  // 2036
    {COL_PROMPT, "Nodes with known Position\r"},                                          // 2037
    {COL_PROMPT, "Nodes with pending frames Queued\r"},                                   // 2038
    {COL_PROMPT, "Nodes with measured Round Trip Time\r"},                                // 2039
    {COL_PROMPT, "Nodes with measured L3 hop count\r"},                                   // 2040
    {COL_PROMPT, "Nodes routed only by Trip time\r"},                                     // 2041
    {COL_PROMPT, "Nodes suspected to be BPQ\r"},                                          // 2042
    {COL_PROMPT, "Nodes known to be Quarnel\r"},                                          // 2043
    {COL_PROMPT, "Nodes sorted by Callsign\r"},                                           // 2044
    {0, "Nodes Here: "},                                                                  // 2045
    {0, "Neighbours: "},                                                                  // 2046
    {0, "Via %d Hops: "},                                                                 // 2047
    {0, "   >4 Hops: "},                                                                  // 2048
    {0, "No hopcnt: "},                                                                   // 2049
    {0, " F1/H=Help  F2/S=Stats  F3/L=List  F4/V=View  F8/K=Kill"},                       // 2050
    {0, "Nodes Monitor Help - ESC to close"},                                             // 2051
    {0, "Via n hops: "},                                                                  // 2052
    {0, "Via <callsign>: "},                                                              // 2053
    {0, "Node, proxy & application calls located at this node."},                         // 2054
    {0, "Immediate neighbour nodes (1 hop) & their applications."},                       // 2055
    {0, "Nodes located n hops away (INP3-capable nodes only)"},                           // 2056
    {0, "Nodes for whom INP3 hop count data is unavailable."},                            // 2057
    {0, "Nodes currently routed via this neighbour."},                                    // 2058
    {0, "Each character represents one node. The shape and colour of the"},               // 2059
    {0, "characters represent the \"health\" of the node entry as follows:"},             // 2060
    {0, "###  Entries recently refreshed by rcvd nodes broadcast."},                      // 2061
    {0, "###  Entries awaiting refreshing by nodes broadcast."},                          // 2062
    {0, "@@@  Entries not refreshed for some time & about to expire."},                   // 2063
    {0, "xxx  Obsolete entries which are no longer routable."},                           // 2064
    {0, "A green or sunny yellow display represents a happy system!"},                    // 2065
    {0, "Callsign or Alias: "},                                                           // 2066
    {0, "%s not found!"},                                                                 // 2067
    {0, "Node table stats at %s - ESC to close"},                                         // 2068
    {0, "Known nodes: "},                                                                 // 2069
    {0, "  Peak: "},                                                                      // 2070
    {0, "  Slots free: "},                                                                // 2071
    {0, "Nodes routed by: Quality only: "},                                               // 2072
    {0, "  Time only: "},                                                                 // 2073
    {0, "  Either: "},                                                                    // 2074
    {0, "Nodes With: "},                                                                  // 2075
    {0, "Position: "},                                                                    // 2076
    {0, "  AMPR-IP address: "},                                                           // 2077
    {0, "  TimeZone data: "},                                                             // 2078
    {0, "Locator: "},                                                                     // 2079
    {0, "Verified PMS: "},                                                                // 2080
    {0, "Verified CHAT: "},                                                               // 2081
    {0, "Neighbours of Neighbours: "},                                                    // 2082
    {0, "Nodes via 3 hops: "},                                                            // 2083
    {0, "Via 4 or more hops: "},                                                          // 2084
    {0, "QNPi Nodes: "},                                                                  // 2085
    {0, "QNLin Nodes: "},                                                                 // 2086
    {0, "NCMP-capable: "},                                                                // 2087
    {0, "Node Information - ESC to close"},                                               // 2088
    {0, "Routes to: "},                                                                   // 2089
    {0, "Additional Info for: "},                                                         // 2090
    {0, "  Supports:"},                                                                   // 2091
    {0, "  Services:"},                                                                   // 2092
    {0, "  Updated: "},                                                                   // 2093
    {0, "  Confirmed: "},                                                                 // 2094
    {0, "Previous node"},                                                                 // 2095
    {0, "Next node"},                                                                     // 2096
    {0, "Nodes"},                                                                         // 2097
    {0, "Routes"},                                                                        // 2098
    {0, "Nodes Monitor (F1=Help)"},                                                       // 2099
    {0, "Routes Monitor (F1=Help)"},                                                      // 2100
    {0, "Port Callsign  Qty Nod    Stt  Con%   Sent Resent Rty% Last-heard  Rcvd-bcast"}, // 2101
    {0, "  Callsign L3 RX activity (x10 bytes/sec)    L3 TX activity (x10 bytes/sec)"},   // 2102
    {0, "Routes Monitor Help - ESC to close"},                                            // 2103
    {0, "Qty: "},                                                                         // 2104
    {0, "Netrom Quality assigned to this route."},                                        // 2105
    {0, "Nod: "},                                                                         // 2106
    {0, "Number of nodes currently routed via this neighbour"},                           // 2107
    {0, "Stt: "},                                                                         // 2108
    {0, "Smoothed one-way transit time to this neighbour."},                              // 2109
    {0, "Con%: "},                                                                        // 2110
    {0, "Percentage of time this route has been connected & usable."},                    // 2111
    {0, "Sent: "},                                                                        // 2112
    {0, "No. of layer3 packets sent to this neighbour."},                                 // 2113
    {0, "Resent: "},                                                                      // 2114
    {0, "No. of layer3 packets re-sent due to packet loss."},                             // 2115
    {0, "Rty%: "},                                                                        // 2116
    {0, "Percentage retry rate for sent packets"},                                        // 2117
    {0, "Last heard: "},                                                                  // 2118
    {0, "Date/time of last L3 rcv activity (excl nodes bcast)"},                          // 2119
    {0, "Rcvd bcast: "},                                                                  // 2120
    {0, "Date/time of last nodes bcast rcvd"},                                            // 2121
    {0, "Link State Indicator:"},                                                         // 2122
    {0, "Link attempting to establish"},                                                  // 2123
    {0, "Link is fully established"},                                                     // 2124
    {0, "Link cannot be established"},                                                    // 2125
    {COL_PROMPT, "Nodes with known QTH\r"},                                               // 2126
    {COL_PROMPT, "Nodes with known Locator\r"},                                           // 2127
};
} // namespace

TextModule g_ax25_texts{s_ax25_texts, AX25_TEXT_COUNT, AX25_TEXT_BASE, {}};

