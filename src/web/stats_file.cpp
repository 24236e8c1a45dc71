// The statistics file "quarnel.dat" (uptime seconds, then the record, both
// little-endian as laid out in memory) and the copying of counters other
// layers keep into the record.
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/timer.h"
#include "link/ax25_link.h"
#include "link/iface_net.h"
#include "link/ip_peers.h"
#include "session/session.h"
#include "web/stats.h"
#include "web/web.h"
#include "web/web_sources.h"

static_assert(std::endian::native == std::endian::little,
              "quarnel.dat is the record as little-endian memory");

namespace {
constexpr const char* STATS_FILE = "quarnel.dat";
}

int l2_link_count() {
    return list_count(g_links);
}

uint32_t stats_max_elapsed() {
    return g_stats.longest_pass_ms;
}

void stats_sync() {
    NodeStats& s = g_stats;
    s.mem_failures = g_mem.failures;
    s.mem_blocks_now = static_cast<uint32_t>(g_mem.live);
    s.mem_blocks_max = static_cast<uint32_t>(g_mem.peak);
    s.mem_blocks_min = static_cast<uint32_t>(g_mem.low_water);
    s.sessions_now = static_cast<uint32_t>(g_sess_live_count);
    s.sessions_peak = static_cast<uint32_t>(g_sess_peak_count);
    s.sessions_total = g_sess_total;
    s.htcp_bytes_sent = stats_counter_of(s.host_tcp_out);
    s.htcp_bytes_rcvd = stats_counter_of(s.host_tcp_in);
    s.hudp_bytes_sent = stats_counter_of(s.host_udp_out);
    s.l1_bytes_sent = stats_counter_of(s.node_out);
    s.l1_bytes_rcvd = stats_counter_of(s.node_in);
    const L2Stats& l2 = g_l2_stats;
    s.lapb_now = static_cast<uint32_t>(l2_link_count());
    s.lapb_peak = l2.links_peak > s.lapb_now ? l2.links_peak : s.lapb_now;
    s.lapb_total = l2.links_total;
    s.lapb_heard = l2.frames_in;
    s.lapb_ignored = l2.frames_no_link;
    s.lapb_sent = l2.frames_sent;
    s.lapb_not_sent = l2.frames_failed;
    s.lapb_conn_in = l2.connects;
    s.lapb_conn_out = l2.connects_out;
    s.lapb_conn_in_refused = l2.refused;
    s.lapb_i_rcvd = l2.i_rcvd;
    s.lapb_i_outseq = l2.outseq;
    s.lapb_i_sent = l2.i_sent;
    s.lapb_i_resent = l2.i_resent;
    s.lapb_rej_rcvd = l2.rej_rcvd;
    s.lapb_rej_sent = l2.rej_sent;
    s.lapb_frmr_rcvd = l2.frmr_rcvd;
    s.lapb_frmr_sent = l2.frmr_sent;
    s.lapb_t1_timeouts = l2.t1_expiries;
    const IpLinkStats& ip = g_axip_stats;
    s.axip_heard = ip.heard;
    s.axip_short = ip.too_short;
    s.axip_bad_crc = ip.bad_crc;
    s.axip_unsolicited = ip.unsolicited;
    s.axip_rcvd_ok = ip.rcvd;
    s.axip_sent = ip.sent;
    s.axip_unsent_resolve = ip.unsent_resolve;
    s.axip_unsent_noroute = ip.unsent_noroute;
    s.axip_unsent_loop = ip.unsent_loop;
    s.axip_unsent_other = ip.unsent_misc;
    const IpLinkStats& u = g_axudp_stats;
    s.axudp_heard = u.heard;
    s.axudp_bpq_keepalives = u.keepalives;
    s.axudp_non_axudp = u.non_axudp;
    s.axudp_unsolicited = u.unsolicited;
    s.axudp_rcvd_ok = u.rcvd;
    s.axudp_sent = u.sent;
    s.axudp_unsent_resolve = u.unsent_resolve;
    s.axudp_unsent_noroute = u.unsent_noroute;
    s.axudp_unsent_loop = u.unsent_loop;
    s.axudp_unsent_other = u.unsent_misc;
    const AxtcpStats& t = g_axtcp_stats;
    s.axtcp_heard = t.heard;
    s.axtcp_short = t.too_short;
    s.axtcp_bad_header = t.bad_header;
    s.axtcp_bad_crc = t.bad_crc;
    s.axtcp_rcvd_ok = t.rcvd;
    s.axtcp_sent = t.sent;
    s.axtcp_unsent_notconn = t.unsent_notconn;
    s.axtcp_unsent_other = t.unsent_misc;
    s.axtcp_failed_logins = t.failed_logins;
}

int stats_save() {
    stats_sync();
    FILE* f = plat_rewrite_open(STATS_FILE, "wb");
    if (!f) return -1;
    uint32_t up = g_uptime_seconds;
    const StatsCounters& record = g_stats;
    bool ok = std::fwrite(&up, sizeof up, 1, f) == 1 &&
              std::fwrite(&record, sizeof record, 1, f) == 1;
    return plat_rewrite_close(f, STATS_FILE) == 0 && ok ? 0 : -1;
}

int stats_load() {
    FILE* f = util_fopen_read(STATS_FILE);
    if (!f) return -1;
    uint32_t up = 0;
    if (std::fread(&up, sizeof up, 1, f) == 1) g_uptime_seconds = up;
    StatsCounters& record = g_stats;
    // A short file leaves the rest of the record as it was.
    StatsCounters read = record;
    size_t n = std::fread(&read, 1, sizeof read, f);
    std::memcpy(&record, &read, n);
    record.mem_blocks_now = record.mem_blocks_max = record.mem_blocks_min = 0;
    std::fclose(f);
    util_unlink_ramdisk(STATS_FILE);
    return 0;
}
