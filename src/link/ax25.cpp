#include "link/ax25.h"

#include "aprs/aprs.h"
#include "link/ax25_link.h"
#include "link/ax25_trace.h"
#include "link/ax25_tx.h"
#include "link/digipeat.h"
#include "link/heard.h"
#include "netrom/netrom.h"

int ax25_init() {
    ax25_id_timer_start();
    ax25_trace_install();
    ax25_digi_install();
    mh_install();
    int rc = aprs_init();
    if (rc < 0) return rc;
    rc = l2_init();
    if (rc < 0) return rc;
    return nr_init();
}

void ax25_deinit() {
    nr_cleanup();
    l2_deinit();
    ax25_id_timer_stop();
    ax25_loop_clear();
    aprs_reset();
    mh_all_free();
}
// axip_init, axip_peers_free and axip_second: link/ip_peers.cpp.

// ---- AX.25 and NET/ROM module texts ----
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
    {-3, "Nodes:\r"}, // 2006
    {-3, "Nodes routed via %s:%s:\r"}, // 2007
    {-1, "\r%d nodes found\r"}, // 2008
    {-3, "Routes:\r\r"}, // 2009
    {-5, "Port Callsign  Qty Nod RF"}, // 2010
    {-5, "  Qual  Min  Max  Mdev"}, // 2011
    {-5, "    Sent  Resent  Rty%%   Now%%   Max%% @dd/mm hh:mm"}, // 2012
    {-5, " Tdr     Stt  Flg  Maxtt/hops"}, // 2013
    {-5, "  Con%%  Peak  Best  Mean  Load   Last heard"}, // 2014
    {-5, " Max  Frack  Pac    Sent  Resent  Rty%%  Last bcast"}, // 2015
    {-3, "Routes to: %s:%s"}, // 2016
    {-4, "Request sent\r"}, // 2017
    {0, nullptr},                                   // 2018
    {-3, "AX25 L2 Links:\r"},                      // 2019
    {-5, " Remote     Local      Prt  Sta  V  Try   T3  Pac  Max  Idle  Txq  Rxq  Id\r"}, // 2020
    {-3, "AXRoutes:\r"},                           // 2021
    {-5, "Por Callsign   M Pac  F RTT   Sent Resent  Rty   Rcvd   Lost  Rol Date/Time\r"}, // 2022
    {-5, "                 Total_bytes  Tx_rate (bytes/s)\rPor Callsign     Sent   Rcvd  Peak  Best  Mean\r"}, // 2023
    {0, nullptr}, // 2024
    {0, nullptr}, // 2025
    {-3, "Nodes (quality greater than %d)\r"}, // 2026
    {-3, "Nodes (quality less than %d)\r"}, // 2027
    {-3, "Nodes advertised by %s:%s\r"}, // 2028
    {-3, "Nodes matching '%s'\r"}, // 2029
    {-3, "Nodes (including hidden)\r"}, // 2030
    {-3, "Nodes (quality and trip times both valid)\r"}, // 2031
    {-3, "Nodes with non-zero Frame counts\r"}, // 2032
    {-3, "Nodes with non-zero Hop counts\r"}, // 2033
    {-3, "Nodes with known amprnet IP addresses\r"}, // 2034
    {-3, "Nodes routed only by Netrom quality\r"}, // 2035
    {-3, "Nodes which have no valid routing\r"}, // 2036
    {-3, "Nodes with known Position\r"}, // 2037
    {-3, "Nodes with pending frames Queued\r"}, // 2038
    {-3, "Nodes with measured Round Trip Time\r"}, // 2039
    {-3, "Nodes with measured L3 hop count\r"}, // 2040
    {-3, "Nodes routed only by Trip time\r"}, // 2041
    {-3, "Nodes suspected to be BPQ\r"}, // 2042
    {-3, "Nodes known to be Quarnel\r"}, // 2043
    {-3, "Nodes sorted by Callsign\r"}, // 2044
    {0, nullptr}, // 2045
    {0, nullptr}, // 2046
    {0, nullptr}, // 2047
    {0, nullptr}, // 2048
    {0, nullptr}, // 2049
    {0, nullptr}, // 2050
    {0, nullptr}, // 2051
    {0, nullptr}, // 2052
    {0, nullptr}, // 2053
    {0, nullptr}, // 2054
    {0, nullptr}, // 2055
    {0, nullptr}, // 2056
    {0, nullptr}, // 2057
    {0, nullptr}, // 2058
    {0, nullptr}, // 2059
    {0, nullptr}, // 2060
    {0, nullptr}, // 2061
    {0, nullptr}, // 2062
    {0, nullptr}, // 2063
    {0, nullptr}, // 2064
    {0, nullptr}, // 2065
    {0, nullptr}, // 2066
    {0, nullptr}, // 2067
    {0, nullptr}, // 2068
    {0, nullptr}, // 2069
    {0, nullptr}, // 2070
    {0, nullptr}, // 2071
    {0, nullptr}, // 2072
    {0, nullptr}, // 2073
    {0, nullptr}, // 2074
    {0, nullptr}, // 2075
    {0, nullptr}, // 2076
    {0, nullptr}, // 2077
    {0, nullptr}, // 2078
    {0, nullptr}, // 2079
    {0, nullptr}, // 2080
    {0, nullptr}, // 2081
    {0, nullptr}, // 2082
    {0, nullptr}, // 2083
    {0, nullptr}, // 2084
    {0, nullptr}, // 2085
    {0, nullptr}, // 2086
    {0, nullptr}, // 2087
    {0, nullptr}, // 2088
    {0, nullptr}, // 2089
    {0, nullptr}, // 2090
    {0, nullptr}, // 2091
    {0, nullptr}, // 2092
    {0, nullptr}, // 2093
    {0, nullptr}, // 2094
    {0, nullptr}, // 2095
    {0, nullptr}, // 2096
    {0, nullptr}, // 2097
    {0, nullptr}, // 2098
    {0, nullptr}, // 2099
    {0, nullptr}, // 2100
    {0, nullptr}, // 2101
    {0, nullptr}, // 2102
    {0, nullptr}, // 2103
    {0, nullptr}, // 2104
    {0, nullptr}, // 2105
    {0, nullptr}, // 2106
    {0, nullptr}, // 2107
    {0, nullptr}, // 2108
    {0, nullptr}, // 2109
    {0, nullptr}, // 2110
    {0, nullptr}, // 2111
    {0, nullptr}, // 2112
    {0, nullptr}, // 2113
    {0, nullptr}, // 2114
    {0, nullptr}, // 2115
    {0, nullptr}, // 2116
    {0, nullptr}, // 2117
    {0, nullptr}, // 2118
    {0, nullptr}, // 2119
    {0, nullptr}, // 2120
    {0, nullptr}, // 2121
    {0, nullptr}, // 2122
    {0, nullptr}, // 2123
    {0, nullptr}, // 2124
    {0, nullptr}, // 2125
    {-3, "Nodes with known QTH\r"}, // 2126
    {-3, "Nodes with known Locator\r"}, // 2127
};
TextModule s_ax25_module{s_ax25_texts, AX25_TEXT_COUNT, AX25_TEXT_BASE, {}};
} // namespace

const char* ax25_msg_text(int number, int language) {
    return txt_module_get(&s_ax25_module, number, language);
}
int ax25_msg_class(int number) { return txt_module_class(&s_ax25_module, number); }
int ax25_msg_set(int number, int language, char* text) {
    return txt_module_set(&s_ax25_module, language, number - AX25_TEXT_BASE, text);
}
void ax25_msg_free() { txt_module_free(&s_ax25_module); }

