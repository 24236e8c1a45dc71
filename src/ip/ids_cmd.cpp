// The IDS command and the intrusion-detection statistics (text for IDS
// STATS and STATS IDS, JSON for the statistics API).
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <strings.h>

#include "base/command.h"
#include "base/json.h"
#include "base/log.h"
#include "base/output.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "ip/ip.h"
#include "ip/ip_cmd.h"
#include "net/ids_texts.h"
#include "net/net.h"

namespace {
constexpr uint32_t SYSOP_F = 0x3c;

const char* text(Out* os, int number) {
    return txt_get(number, out_language(os));
}

uint32_t blocked_udp() {
    return g_stats.udp_banned + g_stats.hudp_banned;
}

uint32_t blocked_tcp_connects() {
    return g_stats.htcp_blocked + g_stats.refused_connections;
}

void pair(Out* os, int label, unsigned long value) {
    out_printf(os, "%-18s%-8lu", text(os, label), value);
}

// A line of login counts: the sum, then each kind of login.
void logins(Out* os, int label, unsigned long telnet, unsigned long rlogin, unsigned long ftp,
            unsigned long proxy) {
    out_printf(os, "%-18s%-8lu(Telnet=%lu, Rlogin=%lu, FTP=%lu, TelProxy=%lu)\r", text(os, label),
               telnet + rlogin + ftp + proxy, telnet, rlogin, ftp, proxy);
}

int verbosity(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1 && !(argv[1][0] >= '0' && argv[1][0] <= '9') && argv[1][0] != '-') {
        out_puts(ctx.out, text(ctx.out, IDS_TEXT_BASE + 6));
        out_puts(ctx.out, "\r");
        for (int i = 0; i <= IDS_VERBOSITY_ALL; i++)
            out_printf(ctx.out, " %d - %s\r", i, text(ctx.out, IDS_TEXT_BASE + i));
        out_puts(ctx.out, "\r");
    } else if (argc > 1) {
        long v = std::strtol(argv[1], nullptr, 10);
        g_ids_verbosity =
            static_cast<uint8_t>(v < 0 || v > IDS_VERBOSITY_ALL ? IDS_VERBOSITY_ALL : v);
    }
    out_printf(ctx.out, "%s = %d (%s)\r", text(ctx.out, IDS_TEXT_BASE + 5), g_ids_verbosity,
               text(ctx.out, IDS_TEXT_BASE + g_ids_verbosity));
    return 0;
}

int logging(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) {
        if (!strcasecmp(argv[1], "on"))
            g_log_flags |= LOGF_IDS;
        else if (!strcasecmp(argv[1], "off"))
            g_log_flags &= ~LOGF_IDS;
        else
            txt_printf(ctx.out, TXT_SYNTAX, "[on | off]");
    }
    txt_printf(ctx.out, TXT_IS, text(ctx.out, IDS_TEXT_BASE + 8),
               txt_on_off((g_log_flags & LOGF_IDS) != 0, sess_language(ctx.caller)));
    return 0;
}

int stats(CmdCtx& ctx, int, char**) {
    ids_report(ctx.out);
    return 0;
}

// clang-format off
const CommandEntry k_ids_table[] = {
    {"Log", 1, SYSOP_F, logging, "IDS L[og] [on | off]", "Enable/disable IDS event logging to YYMMDD_IDS.LOG"},
    {"Stats", 1, SYSOP_F, stats, "IDS S[tats]", "Display IDS statistics"},
    {"Verbosity", 1, SYSOP_F, verbosity, "IDS V[erbosity] [0-4]", "Control which IDS events are displayed/logged"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on
} // namespace

int ids_cmd(CmdCtx& ctx, int argc, char** argv) {
    return cmd_subcommand(ctx, k_ids_table, argc, argv, "IDS <L[og] | S[tats] | V[erbosity]>");
}

void ids_report(Out* os) {
    const StatsCounters& s = g_stats;
    constexpr int B = IDS_TEXT_BASE;
    out_puts(os, "Security stats:\r\r");
    pair(os, B + 38, s.ids_events);
    pair(os, B + 19, s.ids_cmd_overflows);
    pair(os, B + 47, s.dir_climbs);
    out_puts(os, "\r");
    pair(os, B + 33, static_cast<unsigned long>(ip_heard_count()));
    pair(os, B + 34, static_cast<unsigned long>(ip_ban_count()));
    pair(os, B + 39, s.ids_autobans);
    out_puts(os, "\r");
    pair(os, B + 46, s.ip_banned);
    pair(os, B + 45, s.icmp_blocked);
    pair(os, B + 42, s.ids_honeypot_hits);
    out_puts(os, "\r");
    pair(os, B + 35, s.udp_unwanted + s.hudp_unwanted);
    pair(os, B + 36, blocked_udp());
    out_puts(os, "\r");
    pair(os, B + 43, s.tcp_no_socket);
    pair(os, B + 44, s.tcp_banned_segs);
    pair(os, B + 37, blocked_tcp_connects());
    out_puts(os, "\r");
    pair(os, B + 21, s.tcp_bogus_syns);
    pair(os, B + 40, s.smurf_attacks);
    pair(os, B + 41, s.udp_fraggle);
    out_puts(os, "\r");
    out_printf(os, "%-18s%-8lu(Tiny=%lu  Huge=%lu  Overlapped=%lu)\r", text(os, B + 29),
               static_cast<unsigned long>(s.ip_tiny_frags + s.ip_huge_frags + s.ip_overlap_frags),
               static_cast<unsigned long>(s.ip_tiny_frags),
               static_cast<unsigned long>(s.ip_huge_frags),
               static_cast<unsigned long>(s.ip_overlap_frags));
    out_printf(
        os, "%-18sSYN=%lu FIN=%lu ACK=%lu NUL=%lu MAI=%lu XMS=%lu OTH=%lu\r", text(os, B + 27),
        static_cast<unsigned long>(s.tcp_syn_scans), static_cast<unsigned long>(s.tcp_fin_scans),
        static_cast<unsigned long>(s.tcp_ack_scans), static_cast<unsigned long>(s.tcp_null_scans),
        static_cast<unsigned long>(s.tcp_maimon_scans),
        static_cast<unsigned long>(s.tcp_xmas_scans),
        static_cast<unsigned long>(s.tcp_other_scans));
    logins(os, B + 15, s.telnet_failed_logins, s.rlogin_failed, s.ftp_failed_logins,
           s.tproxy_failed);
    logins(os, B + 17, s.telnet_malicious, s.rlogin_malicious, s.ftp_malicious_logins,
           s.tproxy_malicious);
    if (s.http_connects) {
        pair(os, B + 48,
             s.http_connects >= s.http_requests ? s.http_connects - s.http_requests : 0);
        pair(os, B + 49, s.http_bad_requests);
    }
    pair(os, B + 50, s.http_banned);
    out_puts(os, "\r");
}

int ids_stats_json(JsonNode* parent) {
    const StatsCounters& s = g_stats;
    JsonNode* o = json_add_object(parent, "intrusionDetectionSystem");
    if (!o) return -2;
    struct Num {
        const char* name;
        uint32_t value;
    };
    auto add = [](JsonNode* obj, std::initializer_list<Num> list) {
        if (!obj) return false;
        for (const Num& n : list)
            if (!json_add_ulong(obj, n.name, n.value)) return false;
        return true;
    };
    bool ok = add(o, {{"events", s.ids_events},
                      {"cmdOverflowAttempts", s.ids_cmd_overflows},
                      {"dirClimbAttempts", s.dir_climbs},
                      {"badHttpRequests", s.http_bad_requests},
                      {"honeypotHits", s.ids_honeypot_hits},
                      {"ipAddHeard", static_cast<uint32_t>(ip_heard_count())},
                      {"ipAddrBanned", static_cast<uint32_t>(ip_ban_count())},
                      {"ipTotalBans", s.ids_autobans}});
    ok = ok && add(json_add_object(o, "blocked"), {{"ipDatagrams", s.ip_banned},
                                                   {"icmpFrames", s.icmp_blocked},
                                                   {"udpSegments", blocked_udp()},
                                                   {"tcpSegments", s.tcp_banned_segs},
                                                   {"tcpConnects", blocked_tcp_connects()},
                                                   {"httpConnects", s.http_banned}});
    ok = ok && add(json_add_object(o, "ignored"),
                   {{"udp", s.udp_unwanted + s.hudp_unwanted}, {"tcp", s.tcp_no_socket}});
    ok = ok && add(json_add_object(o, "tcpScans"), {{"syn", s.tcp_syn_scans},
                                                    {"fin", s.tcp_fin_scans},
                                                    {"ack", s.tcp_ack_scans},
                                                    {"nul", s.tcp_null_scans},
                                                    {"maimon", s.tcp_maimon_scans},
                                                    {"xmasTree", s.tcp_xmas_scans},
                                                    {"other", s.tcp_other_scans},
                                                    {"bogusSyns", s.tcp_bogus_syns}});
    JsonNode* attacks = json_add_object(o, "attacks");
    ok = ok && add(attacks, {{"smurf", s.smurf_attacks}, {"fraggle", s.udp_fraggle}});
    ok = ok &&
         add(json_add_object(attacks, "ipFragmentation"), {{"tiny", s.ip_tiny_frags},
                                                           {"huge", s.ip_huge_frags},
                                                           {"overlapped", s.ip_overlap_frags}});
    ok = ok && add(json_add_object(o, "failedLogins"), {{"telnet", s.telnet_failed_logins},
                                                        {"rlogin", s.rlogin_failed},
                                                        {"ftp", s.ftp_failed_logins},
                                                        {"telnetProxy", s.tproxy_failed}});
    ok = ok && add(json_add_object(o, "maliciousLogins"), {{"telnet", s.telnet_malicious},
                                                           {"rlogin", s.rlogin_malicious},
                                                           {"ftp", s.ftp_malicious_logins},
                                                           {"telnetProxy", s.tproxy_malicious}});
    return ok ? 0 : -2;
}
