// The "tcp" section of the statistics JSON: connections, segments, bytes
// and the scan counters of the own stack, and the host stack's figures.
#include <iterator>

#include "base/json.h"
#include "base/stats.h"
#include "ip/tcp.h"

int tcp_stats_json(JsonNode* parent) {
    const StatsCounters& s = g_stats;
    JsonNode* o = json_add_object(parent, "tcp");
    if (!o) return -2;
    struct Item {
        const char* name;
        uint32_t value;
    };
    const Item connections[] = {
        {"current", s.tcp_now},
        {"peak", s.tcp_peak},
        {"outgoing", s.tcp_conn_out},
        {"incoming", s.tcp_conn_in},
        {"total", s.tcp_total},
        {"weRefused", s.tcp_conn_in_refused},
        {"weFailed", s.tcp_conn_in_failed},
        {"theyRefused", s.tcp_conn_out_refused},
        {"rcvdRST", s.tcp_resets_rcvd},
        {"sentRST", s.tcp_resets_sent},
    };
    const Item segments[] = {
        {"tooShort", s.tcp_runts},     {"badChksum", s.tcp_cksum_errors},
        {"rcvdBcast", s.tcp_bcasts},   {"precedence", s.tcp_prec_errors},
        {"noSocket", s.tcp_no_socket}, {"rcvd", s.tcp_segs_rcvd},
        {"sent", s.tcp_segs_sent},
    };
    const Item security[] = {
        {"nullScans", s.tcp_null_scans},     {"synScans", s.tcp_syn_scans},
        {"ackScans", s.tcp_ack_scans},       {"finScans", s.tcp_fin_scans},
        {"maimonScans", s.tcp_maimon_scans}, {"xmasScans", s.tcp_xmas_scans},
        {"otherScans", s.tcp_other_scans},   {"bogusSyns", s.tcp_bogus_syns},
        {"fromBanned", s.tcp_banned_segs},
    };
    const Item kernel[] = {{"current", s.htcp_now}, {"peak", s.htcp_peak}, {"total", s.htcp_total}};
    auto group = [](JsonNode* parent_node, const char* name, const Item* items, size_t n) {
        JsonNode* g = json_add_object(parent_node, name);
        if (!g) return false;
        for (size_t i = 0; i < n; i++)
            if (!json_add_ulong(g, items[i].name, items[i].value)) return false;
        return true;
    };
    if (!group(o, "connections", connections, std::size(connections)) ||
        !group(o, "segments", segments, std::size(segments)) ||
        !json_add_counter(o, "bytesRcvd", s.tcp_bytes_rcvd) ||
        !json_add_counter(o, "bytesSent", s.tcp_bytes_sent) ||
        !group(o, "security", security, std::size(security)) ||
        !json_add_ulong(o, "timeouts", s.tcp_timeouts))
        return -2;
    JsonNode* k = json_add_object(o, "kernelStack");
    if (!k || !group(k, "connections", kernel, std::size(kernel)) ||
        !json_add_counter(k, "bytesRcvd", s.htcp_bytes_rcvd) ||
        !json_add_counter(k, "bytesSent", s.htcp_bytes_sent))
        return -2;
    return 0;
}
