// Node-wide counters. Every layer adds to the one StatsCounters record as
// traffic passes; the STATS command, the statistics pages, the REST
// resource and the statistics file read it. The record's layout is also the
// layout of "quarnel.dat", so it is fixed: each field's offset is checked
// below. Counters are unsigned 32-bit unless they are ByteCounters.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/util.h"

struct Out;

static_assert(sizeof(ByteCounter) == 8, "a byte counter is 8 bytes in the file");

// ICMP counters of one stack (196 bytes).
struct IcmpCounters {
    uint32_t rcvd;
    uint32_t multicasts_ignored;
    uint32_t corrupt;
    uint32_t sent;
    uint32_t unsent;
    uint32_t rcvd_type[19]; // per ICMP type 0..18
    uint32_t sent_type[19];
    uint32_t valid_rcvd;
    uint32_t sent_out;
    ByteCounter bytes_sent;
    ByteCounter bytes_rcvd;
};
static_assert(sizeof(IcmpCounters) == 196);

struct StatsCounters {
    // 0-31: main loop and memory
    uint32_t timer_overruns;
    uint32_t unused_4[3];
    uint16_t mem_failures;
    uint16_t unused_18;
    uint32_t mem_blocks_now, mem_blocks_max, mem_blocks_min;
    // 32-51: restarts, sessions, host sockets
    uint32_t reboots;
    uint32_t sessions_now, sessions_peak, sessions_total;
    int32_t highest_socket;
    // 52-123: blog and session counters
    uint32_t blog_direct_sessions, blog_converted_sessions;
    uint32_t blog_list_cli, blog_list_http, blog_view_cli, blog_view_http;
    uint32_t blog_post_cli, blog_post_http, blog_reply_cli, blog_reply_http;
    uint32_t blog_like_cli, blog_like_http;
    uint32_t blog_posts, blog_likes, blog_replies, blog_last_post;
    uint32_t console_sessions;
    uint32_t tcp_socket_failures; // host socket creation failures
    // 124-139: intrusion detection
    uint32_t ids_events, ids_honeypot_hits, ids_cmd_overflows, ids_autobans;
    // 140-191: HTTP
    uint32_t http_connects, http_requests, http_l4_requests, http_pages_served;
    uint32_t http_bytes_served, http_proxied, http_banned, http_bad_requests;
    ByteCounter http_bytes_sent, http_bytes_rcvd;
    uint32_t http_term_sessions;
    // 192-271: SMTP server and client
    uint32_t smtp_srv_now, smtp_srv_total, smtp_srv_l4, smtp_srv_timeouts;
    uint32_t smtp_msgs_rcvd, smtp_msgs_delivered, smtp_msgs_relayed, smtp_msgs_refused;
    uint32_t smtp_msgs_failed, smtp_msgs_undelivered;
    uint32_t smtp_cli_now, smtp_cli_total, smtp_cli_resolve_fail, smtp_cli_init_fail;
    uint32_t smtp_cli_conn_fail, smtp_cli_timeouts, smtp_cli_awaiting, smtp_cli_delivered;
    uint32_t smtp_cli_forwarded, smtp_cli_returned;
    // 272-327: logins and refusals
    uint32_t ftp_failed_logins, ftp_malicious_logins, dir_climbs, telnet_sessions_in;
    uint32_t telnet_failed_logins, telnet_malicious, rlogin_failed, rlogin_malicious;
    uint32_t tproxy_failed, tproxy_malicious, chat_banned, aprs_banned, unused_320;
    uint32_t axtcp_failed_logins;
    // 328-359: AXTCP
    uint32_t axtcp_sent, axtcp_unsent_notconn, axtcp_unsent_other, axtcp_heard;
    uint32_t axtcp_short, axtcp_bad_crc, axtcp_bad_header, axtcp_rcvd_ok;
    // 360-399: AXIP
    uint32_t axip_sent, axip_unsent_resolve, axip_unsent_noroute, axip_unsent_loop;
    uint32_t axip_unsent_other, axip_heard, axip_short, axip_bad_crc, axip_unsolicited;
    uint32_t axip_rcvd_ok;
    // 400-439: AXUDP
    uint32_t axudp_sent, axudp_unsent_resolve, axudp_unsent_noroute, axudp_unsent_loop;
    uint32_t axudp_unsent_other, axudp_heard, axudp_bpq_keepalives, axudp_non_axudp;
    uint32_t axudp_unsolicited, axudp_rcvd_ok;
    // 440
    uint32_t appl91_banned;
    // 444-579: TCP on the node's own stack
    uint32_t tcp_now, tcp_peak, tcp_total, tcp_resets_sent, tcp_resets_rcvd;
    uint32_t tcp_conn_in_refused, tcp_conn_in, tcp_conn_out;
    uint32_t tcp_segs_rcvd, tcp_segs_sent, tcp_segs_resent;
    ByteCounter tcp_bytes_sent, tcp_bytes_rcvd;
    uint32_t tcp_estab_resets, tcp_rcv_errors;
    uint32_t tcp_null_scans, tcp_syn_scans, tcp_ack_scans, tcp_fin_scans, tcp_maimon_scans;
    uint32_t tcp_xmas_scans, tcp_other_scans, tcp_bogus_syns, tcp_banned_segs;
    uint32_t tcp_cksum_errors, tcp_runts, tcp_no_socket, tcp_bcasts, tcp_prec_errors;
    uint32_t tcp_conn_in_failed, tcp_conn_out_refused, tcp_timeouts;
    // 580-635: TCP on the host stack
    uint32_t htcp_now, htcp_peak, htcp_total, htcp_conn_in, htcp_conn_out;
    uint32_t unused_600[2];
    uint32_t refused_connections; // connects in refused (banned)
    uint32_t htcp_blocked;
    ByteCounter htcp_bytes_sent, htcp_bytes_rcvd;
    uint32_t failed_connections; // connects in failed
    // 636-683: SNMP agent
    uint32_t snmp[12];
    // 684-743: UDP on the node's own stack
    uint32_t udp_sockets, udp_rcvd, udp_sent_own;
    ByteCounter udp_bytes_rcvd, udp_bytes_sent;
    uint32_t udp_fraggle, udp_banned, udp_not_sent, udp_runts, udp_empty, udp_bcast;
    uint32_t udp_bad_cksum, udp_unwanted;
    // 744-795: UDP on the host stack, Smurf, ICMP blocks
    uint32_t hudp_sockets, hudp_rcvd;
    uint32_t udp_sent; // host stack datagrams sent
    ByteCounter hudp_bytes_rcvd, hudp_bytes_sent;
    uint32_t hudp_banned, hudp_unwanted, hudp_empty;
    uint32_t udp_send_failures; // host stack datagrams not sent
    uint32_t smurf_attacks, icmp_blocked;
    // 796-1187: ICMP of both stacks
    IcmpCounters icmp_own, icmp_host;
    // 1188-1371: IPv4
    uint32_t ip_bad_header, ip_bad_cksum, ip_bad_version, ip_banned;
    uint32_t ip_tiny_frags, ip_huge_frags, ip_overlap_frags, ip_reassembled, ip_fragmented;
    uint32_t ip_unsent, ip_reasm_reqds, ip_frag_creates, ip_unknown_protos, ip_addr_errors;
    uint32_t ip_in_discards, ip_delivered, ip_reasm_fails, ip_out_requests, ip_out_discards;
    uint32_t ip_heard;
    ByteCounter ip_bytes_heard;
    uint32_t ip_received;
    ByteCounter ip_bytes_rcvd;
    uint32_t ip_sent;
    ByteCounter ip_bytes_sent;
    uint32_t ip_routed;
    ByteCounter ip_bytes_routed;
    uint32_t ip_param_problem, ip_access_denied, ip_ttl_expired, ip_no_route;
    uint32_t ip_reject_route, ip_discard_route, ip_no_gateway, ip_reciprocal, ip_too_big;
    uint32_t ip_ignored, ip_os_rejected, ip_no_raw_socket, ip_encap_error, ip_recursion;
    uint32_t ip_net_loop;
    // 1372-1447: NCMP, in the order of the STATS NCMP report
    uint32_t ncmp[19];
    // 1448-1543: NET/ROM layer 4
    uint32_t l4_pkts_in;
    ByteCounter l4_octets_in;
    uint32_t l4_out_discarded, l4_pkts_sent;
    ByteCounter l4_octets_sent;
    uint32_t l4_conn_in, l4_conn_out_tried, l4_conn_out_made;
    uint32_t l4_info_rcvd, l4_info_sent, l4_info_resent, l4_info_reseq;
    uint32_t l4_t1_timeouts, l4_failures, l4_chokes_rcvd, l4_chokes_sent;
    uint32_t l4_resets_sent, l4_resets_rcvd, l4_now, l4_peak, l4_total, l4_sessions_in;
    // 1544-1623: NET/ROM layer 3
    uint32_t l3_routes_net, l3_links_peak, l3_nodes_net, l3_nodes_peak, l3_overflows;
    uint32_t l3_link_failures, l3_bcasts_heard, l3_pkts_in;
    ByteCounter l3_octets_in;
    uint32_t l3_in_ignored, l3_in_faulty, l3_pkts_rcvd, l3_pkts_sent, l3_relayed;
    uint32_t l3_out_dropped, l3_out_errors, l3_out_pkts;
    ByteCounter l3_out_octets;
    // 1624-1715: AX.25 connected mode
    uint32_t lapb_now, lapb_peak, lapb_total, lapb_heard, lapb_ignored, lapb_rcvd;
    uint32_t lapb_conn_in, lapb_conn_out, lapb_conn_in_refused, lapb_conn_out_failed;
    uint32_t lapb_i_rcvd, lapb_i_outseq, lapb_i_sent, lapb_i_resent;
    uint32_t lapb_rej_rcvd, lapb_rej_sent, lapb_frmr_rcvd, lapb_frmr_sent;
    uint32_t lapb_sent, lapb_not_sent, lapb_t1_timeouts, lapb_sessions_in, lapb_link_failures;
    // 1716-1831: AX.25 frames and layer 1
    uint32_t ax_rcvd;
    ByteCounter ax_bytes_rcvd;
    uint32_t ax_corrupt, ax_ignored, ax_digid, ax_multicast, ax_sent;
    ByteCounter ax_bytes_sent;
    uint32_t ax_discarded, ax_send_errors, ax_tx_corrupt, ax_reassembled, ax_reseq;
    uint32_t ax_heard, ax_received, ax_sent_total, ax_fragmented, kiss_poll_timeouts;
    ByteCounter ax_port_bytes_rcvd, ax_port_bytes_sent;
    uint32_t ax_ui_heard;
    ByteCounter l1_bytes_rcvd, l1_bytes_sent;
};

#define QN_STATS_AT(field, offset) static_assert(offsetof(StatsCounters, field) == offset)
QN_STATS_AT(timer_overruns, 0);
QN_STATS_AT(mem_failures, 16);
QN_STATS_AT(mem_blocks_now, 20);
QN_STATS_AT(mem_blocks_max, 24);
QN_STATS_AT(mem_blocks_min, 28);
QN_STATS_AT(reboots, 32);
QN_STATS_AT(sessions_now, 36);
QN_STATS_AT(sessions_peak, 40);
QN_STATS_AT(sessions_total, 44);
QN_STATS_AT(highest_socket, 48);
QN_STATS_AT(blog_direct_sessions, 52);
QN_STATS_AT(blog_converted_sessions, 56);
QN_STATS_AT(blog_list_cli, 60);
QN_STATS_AT(blog_list_http, 64);
QN_STATS_AT(blog_view_cli, 68);
QN_STATS_AT(blog_view_http, 72);
QN_STATS_AT(blog_post_cli, 76);
QN_STATS_AT(blog_post_http, 80);
QN_STATS_AT(blog_reply_cli, 84);
QN_STATS_AT(blog_reply_http, 88);
QN_STATS_AT(blog_like_cli, 92);
QN_STATS_AT(blog_like_http, 96);
QN_STATS_AT(blog_posts, 100);
QN_STATS_AT(blog_likes, 104);
QN_STATS_AT(blog_replies, 108);
QN_STATS_AT(blog_last_post, 112);
QN_STATS_AT(console_sessions, 116);
QN_STATS_AT(tcp_socket_failures, 120);
QN_STATS_AT(ids_events, 124);
QN_STATS_AT(ids_honeypot_hits, 128);
QN_STATS_AT(ids_cmd_overflows, 132);
QN_STATS_AT(ids_autobans, 136);
QN_STATS_AT(http_connects, 140);
QN_STATS_AT(http_requests, 144);
QN_STATS_AT(http_l4_requests, 148);
QN_STATS_AT(http_pages_served, 152);
QN_STATS_AT(http_bytes_served, 156);
QN_STATS_AT(http_proxied, 160);
QN_STATS_AT(http_banned, 164);
QN_STATS_AT(http_bad_requests, 168);
QN_STATS_AT(http_bytes_sent, 172);
QN_STATS_AT(http_bytes_rcvd, 180);
QN_STATS_AT(http_term_sessions, 188);
QN_STATS_AT(smtp_srv_now, 192);
QN_STATS_AT(smtp_srv_total, 196);
QN_STATS_AT(smtp_srv_l4, 200);
QN_STATS_AT(smtp_srv_timeouts, 204);
QN_STATS_AT(smtp_msgs_rcvd, 208);
QN_STATS_AT(smtp_msgs_delivered, 212);
QN_STATS_AT(smtp_msgs_relayed, 216);
QN_STATS_AT(smtp_msgs_refused, 220);
QN_STATS_AT(smtp_msgs_failed, 224);
QN_STATS_AT(smtp_msgs_undelivered, 228);
QN_STATS_AT(smtp_cli_now, 232);
QN_STATS_AT(smtp_cli_total, 236);
QN_STATS_AT(smtp_cli_resolve_fail, 240);
QN_STATS_AT(smtp_cli_init_fail, 244);
QN_STATS_AT(smtp_cli_conn_fail, 248);
QN_STATS_AT(smtp_cli_timeouts, 252);
QN_STATS_AT(smtp_cli_awaiting, 256);
QN_STATS_AT(smtp_cli_delivered, 260);
QN_STATS_AT(smtp_cli_forwarded, 264);
QN_STATS_AT(smtp_cli_returned, 268);
QN_STATS_AT(ftp_failed_logins, 272);
QN_STATS_AT(ftp_malicious_logins, 276);
QN_STATS_AT(dir_climbs, 280);
QN_STATS_AT(telnet_sessions_in, 284);
QN_STATS_AT(telnet_failed_logins, 288);
QN_STATS_AT(telnet_malicious, 292);
QN_STATS_AT(rlogin_failed, 296);
QN_STATS_AT(rlogin_malicious, 300);
QN_STATS_AT(tproxy_failed, 304);
QN_STATS_AT(tproxy_malicious, 308);
QN_STATS_AT(chat_banned, 312);
QN_STATS_AT(aprs_banned, 316);
QN_STATS_AT(axtcp_failed_logins, 324);
QN_STATS_AT(axtcp_sent, 328);
QN_STATS_AT(axtcp_unsent_notconn, 332);
QN_STATS_AT(axtcp_unsent_other, 336);
QN_STATS_AT(axtcp_heard, 340);
QN_STATS_AT(axtcp_short, 344);
QN_STATS_AT(axtcp_bad_crc, 348);
QN_STATS_AT(axtcp_bad_header, 352);
QN_STATS_AT(axtcp_rcvd_ok, 356);
QN_STATS_AT(axip_sent, 360);
QN_STATS_AT(axip_unsent_resolve, 364);
QN_STATS_AT(axip_unsent_noroute, 368);
QN_STATS_AT(axip_unsent_loop, 372);
QN_STATS_AT(axip_unsent_other, 376);
QN_STATS_AT(axip_heard, 380);
QN_STATS_AT(axip_short, 384);
QN_STATS_AT(axip_bad_crc, 388);
QN_STATS_AT(axip_unsolicited, 392);
QN_STATS_AT(axip_rcvd_ok, 396);
QN_STATS_AT(axudp_sent, 400);
QN_STATS_AT(axudp_unsent_resolve, 404);
QN_STATS_AT(axudp_unsent_noroute, 408);
QN_STATS_AT(axudp_unsent_loop, 412);
QN_STATS_AT(axudp_unsent_other, 416);
QN_STATS_AT(axudp_heard, 420);
QN_STATS_AT(axudp_bpq_keepalives, 424);
QN_STATS_AT(axudp_non_axudp, 428);
QN_STATS_AT(axudp_unsolicited, 432);
QN_STATS_AT(axudp_rcvd_ok, 436);
QN_STATS_AT(appl91_banned, 440);
QN_STATS_AT(tcp_now, 444);
QN_STATS_AT(tcp_peak, 448);
QN_STATS_AT(tcp_total, 452);
QN_STATS_AT(tcp_resets_sent, 456);
QN_STATS_AT(tcp_resets_rcvd, 460);
QN_STATS_AT(tcp_conn_in_refused, 464);
QN_STATS_AT(tcp_conn_in, 468);
QN_STATS_AT(tcp_conn_out, 472);
QN_STATS_AT(tcp_segs_rcvd, 476);
QN_STATS_AT(tcp_segs_sent, 480);
QN_STATS_AT(tcp_segs_resent, 484);
QN_STATS_AT(tcp_bytes_sent, 488);
QN_STATS_AT(tcp_bytes_rcvd, 496);
QN_STATS_AT(tcp_estab_resets, 504);
QN_STATS_AT(tcp_rcv_errors, 508);
QN_STATS_AT(tcp_null_scans, 512);
QN_STATS_AT(tcp_syn_scans, 516);
QN_STATS_AT(tcp_ack_scans, 520);
QN_STATS_AT(tcp_fin_scans, 524);
QN_STATS_AT(tcp_maimon_scans, 528);
QN_STATS_AT(tcp_xmas_scans, 532);
QN_STATS_AT(tcp_other_scans, 536);
QN_STATS_AT(tcp_bogus_syns, 540);
QN_STATS_AT(tcp_banned_segs, 544);
QN_STATS_AT(tcp_cksum_errors, 548);
QN_STATS_AT(tcp_runts, 552);
QN_STATS_AT(tcp_no_socket, 556);
QN_STATS_AT(tcp_bcasts, 560);
QN_STATS_AT(tcp_prec_errors, 564);
QN_STATS_AT(tcp_conn_in_failed, 568);
QN_STATS_AT(tcp_conn_out_refused, 572);
QN_STATS_AT(tcp_timeouts, 576);
QN_STATS_AT(htcp_now, 580);
QN_STATS_AT(htcp_peak, 584);
QN_STATS_AT(htcp_total, 588);
QN_STATS_AT(htcp_conn_in, 592);
QN_STATS_AT(htcp_conn_out, 596);
QN_STATS_AT(refused_connections, 608);
QN_STATS_AT(htcp_blocked, 612);
QN_STATS_AT(htcp_bytes_sent, 616);
QN_STATS_AT(htcp_bytes_rcvd, 624);
QN_STATS_AT(failed_connections, 632);
QN_STATS_AT(snmp, 636);
QN_STATS_AT(udp_sockets, 684);
QN_STATS_AT(udp_rcvd, 688);
QN_STATS_AT(udp_sent_own, 692);
QN_STATS_AT(udp_bytes_rcvd, 696);
QN_STATS_AT(udp_bytes_sent, 704);
QN_STATS_AT(udp_fraggle, 712);
QN_STATS_AT(udp_banned, 716);
QN_STATS_AT(udp_not_sent, 720);
QN_STATS_AT(udp_runts, 724);
QN_STATS_AT(udp_empty, 728);
QN_STATS_AT(udp_bcast, 732);
QN_STATS_AT(udp_bad_cksum, 736);
QN_STATS_AT(udp_unwanted, 740);
QN_STATS_AT(hudp_sockets, 744);
QN_STATS_AT(hudp_rcvd, 748);
QN_STATS_AT(udp_sent, 752);
QN_STATS_AT(hudp_bytes_rcvd, 756);
QN_STATS_AT(hudp_bytes_sent, 764);
QN_STATS_AT(hudp_banned, 772);
QN_STATS_AT(hudp_unwanted, 776);
QN_STATS_AT(hudp_empty, 780);
QN_STATS_AT(udp_send_failures, 784);
QN_STATS_AT(smurf_attacks, 788);
QN_STATS_AT(icmp_blocked, 792);
QN_STATS_AT(icmp_own, 796);
QN_STATS_AT(icmp_host, 992);
QN_STATS_AT(ip_bad_header, 1188);
QN_STATS_AT(ip_bad_cksum, 1192);
QN_STATS_AT(ip_bad_version, 1196);
QN_STATS_AT(ip_banned, 1200);
QN_STATS_AT(ip_tiny_frags, 1204);
QN_STATS_AT(ip_huge_frags, 1208);
QN_STATS_AT(ip_overlap_frags, 1212);
QN_STATS_AT(ip_reassembled, 1216);
QN_STATS_AT(ip_fragmented, 1220);
QN_STATS_AT(ip_unsent, 1224);
QN_STATS_AT(ip_reasm_reqds, 1228);
QN_STATS_AT(ip_frag_creates, 1232);
QN_STATS_AT(ip_unknown_protos, 1236);
QN_STATS_AT(ip_addr_errors, 1240);
QN_STATS_AT(ip_in_discards, 1244);
QN_STATS_AT(ip_delivered, 1248);
QN_STATS_AT(ip_reasm_fails, 1252);
QN_STATS_AT(ip_out_requests, 1256);
QN_STATS_AT(ip_out_discards, 1260);
QN_STATS_AT(ip_heard, 1264);
QN_STATS_AT(ip_bytes_heard, 1268);
QN_STATS_AT(ip_received, 1276);
QN_STATS_AT(ip_bytes_rcvd, 1280);
QN_STATS_AT(ip_sent, 1288);
QN_STATS_AT(ip_bytes_sent, 1292);
QN_STATS_AT(ip_routed, 1300);
QN_STATS_AT(ip_bytes_routed, 1304);
QN_STATS_AT(ip_param_problem, 1312);
QN_STATS_AT(ip_access_denied, 1316);
QN_STATS_AT(ip_ttl_expired, 1320);
QN_STATS_AT(ip_no_route, 1324);
QN_STATS_AT(ip_reject_route, 1328);
QN_STATS_AT(ip_discard_route, 1332);
QN_STATS_AT(ip_no_gateway, 1336);
QN_STATS_AT(ip_reciprocal, 1340);
QN_STATS_AT(ip_too_big, 1344);
QN_STATS_AT(ip_ignored, 1348);
QN_STATS_AT(ip_os_rejected, 1352);
QN_STATS_AT(ip_no_raw_socket, 1356);
QN_STATS_AT(ip_encap_error, 1360);
QN_STATS_AT(ip_recursion, 1364);
QN_STATS_AT(ip_net_loop, 1368);
QN_STATS_AT(ncmp, 1372);
QN_STATS_AT(l4_pkts_in, 1448);
QN_STATS_AT(l4_octets_in, 1452);
QN_STATS_AT(l4_out_discarded, 1460);
QN_STATS_AT(l4_pkts_sent, 1464);
QN_STATS_AT(l4_octets_sent, 1468);
QN_STATS_AT(l4_conn_in, 1476);
QN_STATS_AT(l4_conn_out_tried, 1480);
QN_STATS_AT(l4_conn_out_made, 1484);
QN_STATS_AT(l4_info_rcvd, 1488);
QN_STATS_AT(l4_info_sent, 1492);
QN_STATS_AT(l4_info_resent, 1496);
QN_STATS_AT(l4_info_reseq, 1500);
QN_STATS_AT(l4_t1_timeouts, 1504);
QN_STATS_AT(l4_failures, 1508);
QN_STATS_AT(l4_chokes_rcvd, 1512);
QN_STATS_AT(l4_chokes_sent, 1516);
QN_STATS_AT(l4_resets_sent, 1520);
QN_STATS_AT(l4_resets_rcvd, 1524);
QN_STATS_AT(l4_now, 1528);
QN_STATS_AT(l4_peak, 1532);
QN_STATS_AT(l4_total, 1536);
QN_STATS_AT(l4_sessions_in, 1540);
QN_STATS_AT(l3_routes_net, 1544);
QN_STATS_AT(l3_links_peak, 1548);
QN_STATS_AT(l3_nodes_net, 1552);
QN_STATS_AT(l3_nodes_peak, 1556);
QN_STATS_AT(l3_overflows, 1560);
QN_STATS_AT(l3_link_failures, 1564);
QN_STATS_AT(l3_bcasts_heard, 1568);
QN_STATS_AT(l3_pkts_in, 1572);
QN_STATS_AT(l3_octets_in, 1576);
QN_STATS_AT(l3_in_ignored, 1584);
QN_STATS_AT(l3_in_faulty, 1588);
QN_STATS_AT(l3_pkts_rcvd, 1592);
QN_STATS_AT(l3_pkts_sent, 1596);
QN_STATS_AT(l3_relayed, 1600);
QN_STATS_AT(l3_out_dropped, 1604);
QN_STATS_AT(l3_out_errors, 1608);
QN_STATS_AT(l3_out_pkts, 1612);
QN_STATS_AT(l3_out_octets, 1616);
QN_STATS_AT(lapb_now, 1624);
QN_STATS_AT(lapb_peak, 1628);
QN_STATS_AT(lapb_total, 1632);
QN_STATS_AT(lapb_heard, 1636);
QN_STATS_AT(lapb_ignored, 1640);
QN_STATS_AT(lapb_rcvd, 1644);
QN_STATS_AT(lapb_conn_in, 1648);
QN_STATS_AT(lapb_conn_out, 1652);
QN_STATS_AT(lapb_conn_in_refused, 1656);
QN_STATS_AT(lapb_conn_out_failed, 1660);
QN_STATS_AT(lapb_i_rcvd, 1664);
QN_STATS_AT(lapb_i_outseq, 1668);
QN_STATS_AT(lapb_i_sent, 1672);
QN_STATS_AT(lapb_i_resent, 1676);
QN_STATS_AT(lapb_rej_rcvd, 1680);
QN_STATS_AT(lapb_rej_sent, 1684);
QN_STATS_AT(lapb_frmr_rcvd, 1688);
QN_STATS_AT(lapb_frmr_sent, 1692);
QN_STATS_AT(lapb_sent, 1696);
QN_STATS_AT(lapb_not_sent, 1700);
QN_STATS_AT(lapb_t1_timeouts, 1704);
QN_STATS_AT(lapb_sessions_in, 1708);
QN_STATS_AT(lapb_link_failures, 1712);
QN_STATS_AT(ax_rcvd, 1716);
QN_STATS_AT(ax_bytes_rcvd, 1720);
QN_STATS_AT(ax_corrupt, 1728);
QN_STATS_AT(ax_ignored, 1732);
QN_STATS_AT(ax_digid, 1736);
QN_STATS_AT(ax_multicast, 1740);
QN_STATS_AT(ax_sent, 1744);
QN_STATS_AT(ax_bytes_sent, 1748);
QN_STATS_AT(ax_discarded, 1756);
QN_STATS_AT(ax_send_errors, 1760);
QN_STATS_AT(ax_tx_corrupt, 1764);
QN_STATS_AT(ax_reassembled, 1768);
QN_STATS_AT(ax_reseq, 1772);
QN_STATS_AT(ax_heard, 1776);
QN_STATS_AT(ax_received, 1780);
QN_STATS_AT(ax_sent_total, 1784);
QN_STATS_AT(ax_fragmented, 1788);
QN_STATS_AT(kiss_poll_timeouts, 1792);
QN_STATS_AT(ax_port_bytes_rcvd, 1796);
QN_STATS_AT(ax_port_bytes_sent, 1804);
QN_STATS_AT(ax_ui_heard, 1812);
QN_STATS_AT(l1_bytes_rcvd, 1816);
QN_STATS_AT(l1_bytes_sent, 1824);
#undef QN_STATS_AT
static_assert(sizeof(StatsCounters) == 1832, "the record is the body of quarnel.dat");

// What the host-socket and link layers total in wider counters, and what
// the main loop measures; not part of the saved record. The byte totals
// are copied into the record's byte counters whenever it is shown or saved
// (stats_sync).
struct NodeStats : StatsCounters {
    uint32_t longest_pass_ms;      // the longest interval between two timer passes
    uint64_t host_udp_out;         // host UDP bytes sent
    uint64_t host_tcp_out, host_tcp_in; // host TCP bytes with headers
    uint64_t node_in, node_out;    // every byte the node's links moved
    uint32_t connections[128];     // accepted host connections per service
};
extern NodeStats g_stats;

// The record's TCP service refusal counters: a connection from a banned
// address to the service with this application id.
void stats_count_banned_connect(int service);
// A byte counter holding a 64-bit total (thousand-millions kept to 16 bits).
ByteCounter stats_counter_of(uint64_t total);

// Protocol activity in the last second, for the status page: bit 0x01
// received, 0x02 sent, set by the protocol code, cleared once a second after
// the page is drawn. Indexed by PROTO_*.
enum ProtoActivity {
    PROTO_KISS, PROTO_AX25, PROTO_APRS, PROTO_LAPB, PROTO_INP3, PROTO_L3, PROTO_NRR, PROTO_NCMP,
    PROTO_L4, PROTO_CHT, PROTO_RT, PROTO_ETHR, PROTO_ARP, PROTO_IP, PROTO_ICMP, PROTO_ENCP,
    PROTO_IPIP, PROTO_AXIP, PROTO_UDP, PROTO_RIP, PROTO_DNS, PROTO_TCP, PROTO_HTTP, PROTO_FTP,
    PROTO_COUNT
};
extern uint8_t g_proto_activity[PROTO_COUNT];

// Label lines of the statistics reports, to a target: the label
// in the heading colour, then the value.
void stats_line_text(Out* os, const char* label, const char* text); // "\r  %-20s  " and the text
void stats_line_int(Out* os, const char* label, long value);
// A label padded to width; flags 1: CR before, 2: CR after.
void stats_label(Out* os, int indent, const char* label, int width, int flags);
