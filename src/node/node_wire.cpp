// Wiring at start-up: the upper layers register their texts, sinks, hooks
// and receivers with the lower ones, before anything else runs. This is the
// one place that knows every layer; each lower layer only knows the shape of
// what it calls.
#include "node/node_wire.h"

#include <initializer_list>
#include <strings.h>

#include "aprs/amsg_texts.h"
#include "aprs/aprs.h"
#include "aprs/aprs_dx.h"
#include "aprs/aprs_line.h"
#include "aprs/aprs_server.h"
#include "aprs/igate.h"
#include "aprs/sun.h"
#include "aprs/wx.h"
#include "base/config_rows.h"
#include "base/event.h"
#include "base/input_poll.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/transport.h"
#include "base/util.h"
#include "base/json.h"
#include "chat/blog.h"
#include "chat/chat.h"
#include "chat/chat_texts.h"
#include "chat/wall.h"
#include "console/console.h"
#include "console/console_settings.h"
#include "console/monitor.h"
#include "console/nr_pages.h"
#include "console/security_page.h"
#include "console/status.h"
#include "files/dos.h"
#include "files/dos_texts.h"
#include "files/files.h"
#include "files/ftp_texts.h"
#include "files/ftp_proxy.h"
#include "files/ftpd.h"
#include "files/nftp.h"
#include "ip/icmp.h"
#include "ip/tcp.h"
#include "ip/ip.h"
#include "ip/ip_cmd.h"
#include "ip/ppp.h"
#include "session/passwd.h"
#include "session/login_throttle.h"
#include "link/ax25.h"
#include "link/ax25_link.h"
#include "link/ax25_trace.h"
#include "link/ax25_tx.h"
#include "link/heard.h"
#include "link/iface.h"
#include "link/mon_tap.h"
#include "net/hsock.h"
#include "net/ids_texts.h"
#include "net/net.h"
#include "mqtt/mqtt.h"
#include "mtp/mtp.h"
#include "snmp/snmp.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "node/config_api.h"
#include "node/cron.h"
#include "node/main.h"
#include "node/node_cfg_rows.h"
#include "node/node_api.h"
#include "node/node_commands.h"
#include "node/node_events.h"
#include "pms/pop3_server.h"
#include "pms/pms_api.h"
#include "pms/pms_web.h"
#include "pms/smtp_server.h"
#include "pms/smtp_web.h"
#include "pms/pms.h"
#include "pms/pms_session.h"
#include "pms/pms_texts.h"
#include "session/agw_server.h"
#include "session/appl.h"
#include "session/command.h"
#include "session/edit.h"
#include "session/info.h"
#include "session/proxy.h"
#include "session/sess_list.h"
#include "session/session.h"
#include "session/talk.h"
#include "session/sock_tables.h"
#include "tnc/ardop.h"
#include "tnc/dedhost.h"
#include "tnc/modem_tnc.h"
#include "tnc/tnc.h"
#include "web/web.h"

namespace {
// A PPP peer's name is checked against the users' password list.
int ppp_user_password(const char* user, char* out, int size) {
    return passwd_lookup(user, out, static_cast<size_t>(size), false);
}
// The numbered-text modules of the layers above base, registered before the
// language files are read.
void register_texts() {
    for (TextModule* m : {&g_dos_texts, &g_ax25_texts, &g_chat_texts, &g_amsg_texts, &g_ftp_texts,
                          &g_pms_texts, &g_ids_texts})
        txt_register_module(m);
}

// Intrusion events the verbosity lets through reach the monitors that
// follow them, in the event's colour.
void ids_notice(int kind, const char* text) {
    mon_notify(MON_OPT_IDS, kind, text);
    ids_page_event(kind, text);
}

// Lines of the kinds whose handler lives above the session layer: the file
// shell's copy from the console and paging, and the DX service's one
// request; the rest are the session layer's own.
int line_kind(Session* s, int kind, char* line) {
    if (kind == KD_CPCN) return dos_copycon_input(s, line);
    if (kind == KD_MORE) return dos_more_page(s, line);
    if (kind == KD_DXSV) {
        ArgWords<CMD_MAX_WORDS> words;
        int n = util_parse_args(line, words);
        if (n > 0 && strcasecmp(words[0], "DX") == 0) aprs_dx_show(sess_out(s), n, words);
        return -1;
    }
    return sess_line_kind(s, kind, line);
}

// What arrives in AX.25 frames goes up by PID (link/ax25_pid.h): each
// protocol registers its own receivers. Connections the layers below
// accept become sessions of their service number (sess_install).
void register_receivers() {
    sess_install();
    nr_pid_install();
    ip_pid_install();
    aprs_pid_install();
    pms_pid_install();
    // A link's state change goes to the AGWPE server's clients, then to
    // NET/ROM, whose routes fall with a neighbour that stopped answering.
    agws_install();
    nr_link_watch_install();
    g_ax25_hooks.tap = sock_ax25_tap;
    g_iface_services = IfaceServices{.radio_exists = radio_exists,
                                     .neighbour_up = nr_nodes_broadcast,
                                     .dhcp_start = dhcp_start,
                                     .dial_carrier = ppp_phys_state,
                                     .radio_set_ptt = radio_set_ptt,
                                     .tap_add = sock_listener_add,
                                     .tap_remove = sock_listener_remove,
                                     .appl_call_text = appl_call_text};
    g_ip_session_resolve = sess_defer_until_resolved;
    // The own stack's full table chooses who gives way as the login share
    // does, from the same marks of an address and what its sessions are.
    g_tcp_peer_marks = TcpPeerMarks{login_share_regular, login_share_reopens, login_share_gave_way,
                                    login_share_tcp, login_share_anonymous_full};
    sess_cmd_app_install();
    g_ppp_password_lookup = ppp_user_password;
    ip_install();
}

// The host-mode TNCs and modem programs: their interface types and
// protocols, and the session transports they offer (the host-mode channels
// and the modems' terminals).
void register_tnc() {
    tnc_install();
    stream_register_ops(SK_DED, &g_ded_stream_ops);
    stream_register_ops(SK_TNC, &g_vara_stream_ops);
    stream_register_ops(SK_ARD, &g_ardop_stream_ops);
}

// Every pass of the main loop starts by reading the outside world: every
// interface, then the host sockets, then the radios (their CAT lines and
// daemon sockets, and the status queries they send once a pass).
void register_input_polls() {
    input_poll_register(iface_rx_poll_all);
    input_poll_register(ip_host_poll);
    input_poll_register(hsock_poll);
    input_poll_register(radio_poll_all);
}

// The monitor, and the decoders of the protocols above AX.25 (and of
// host-mode lines) for it and for the trace reports.
void register_monitor() {
    g_mon_monitor = mon_monitor_frame;
    g_mon_decoders =
        MonProtocolDecoders{l3_monitor_text, ip_dump, arp_dump, icmp_dump, ded_monitor_text};
    g_ids_notice = ids_notice;
    g_trace_members = TraceProtocolMembers{l3_frame_json, ip_to_json, arp_to_json};
}

// Every layer's top-level keywords of QUARNEL.CFG; the names are unique
// across the sets, so the order only decides the order of listings.
void register_keywords() {
    for (const CfgMainRow* rows :
         {g_node_cfg_rows, g_net_cfg_rows, g_link_cfg_rows, g_netrom_cfg_rows, g_ip_cfg_rows,
          g_session_cfg_rows, g_console_cfg_rows, g_web_cfg_rows, g_pms_cfg_rows, g_chat_cfg_rows,
          g_aprs_cfg_rows, g_files_cfg_rows, g_snmp_cfg_rows})
        cfg_main_register(rows);
}

// The session layer's shell runs the node table; the applications above it
// provide what it lists and hands on.
void register_session_services() {
    g_node_commands = g_node_command_table;
    web_install();
    g_sess_hooks.blog_enabled = blog_enabled;
    g_sess_hooks.wall_enabled = wall_enabled;
    g_sess_hooks.file_shell_line = dos_exec_line;
    g_sess_hooks.unread_messages = pms_count_unread;
    ftpd_install();
    // The mailbox's starts set their sessions' hooks themselves.
    static constexpr SessServiceEntry k_mailbox[] = {
        {SV_PMS, sess_start_as<pms_service_pms, KD_PMS>, nullptr, nullptr},
        {SV_BBS, sess_start_as<pms_service_bbs, KD_BBS>, nullptr, nullptr},
        {SV_SMTP, sess_start_as<smtp_service_server, KD_SMTP>, nullptr, nullptr},
        {SV_POP3, sess_start_as<pop3_service, KD_POP3>, nullptr, nullptr},
    };
    for (const SessServiceEntry& row : k_mailbox)
        sess_service_register(&row);
    sess_service_awaits_login(SV_SMTP);
    sess_service_awaits_login(SV_POP3);
    g_sess_hooks.proxy_start = proxy_session_start;
    g_sess_hooks.recent_login = sess_recent_add;
    g_sess_hooks.begins = sess_event_begins;
    g_sess_hooks.ends = sess_event_ends;
    g_sess_hooks.line_handler = line_kind;
    g_edit_hooks.resolve = dos_edit_resolve;
    g_edit_hooks.prompt = dos_edit_done;
    g_sess_hooks.info_text = info_service_text;
    g_sysop_pager.post_message = pms_post_personal;
}

// APRS, weather and radios: what they serve through the layers below.
void service_text(Session* s, int service) {
    if (service == SV_WXSV)
        wx_text_report(sess_out(s));
    else
        info_service_text(s, service);
}

const char* aprs_position_text() {
    return g_node_pos_known ? aprs_pos_decimal_text(&g_node_pos) : "";
}

void register_aprs() {
    // The APRS server and the rig servers set their sessions' hooks
    // themselves. (The decoding APRS server is the APRS command's, not a
    // service number a connection asks for.)
    static constexpr SessServiceEntry k_services[] = {
        {SV_APRS, sess_start_as<aprs_service_server, KD_ASRV>, nullptr, nullptr},
        {SV_HLIB, sess_start_as<radio_service_hamlib, KD_HLIB>, nullptr, nullptr},
        {SV_RIGS, sess_start_as<radio_service_remote, KD_RIGS>, nullptr, nullptr},
    };
    for (const SessServiceEntry& row : k_services)
        sess_service_register(&row);
    g_mh_position_hook = aprs_dx_heard;
    g_nr_hooks.igate_to_rf = igate_to_rf;
    g_sess_hooks.info_text = service_text;
    g_sess_list_hooks.aprs_user = aprs_server_user;
    g_con_hooks.aprs_user = aprs_server_user;
    g_info_sources.sun_times = sun_today_minutes;
    g_info_sources.wx_summary = wx_summary_text;
    g_info_sources.igate_running = igate_enabled;
    g_info_sources.aprs_position = aprs_position_text;
    g_info_sources.aprs_dest = [] { return static_cast<const char*>(g_aprs_dest); };
    wx_register_views();
}

// Events: sessions build theirs, links and circuits also reach the NetMon
// collector, the node reports its status there; the sessions that follow
// the live log get every log line (the web server's sink, installed once
// after this one, passes them on).
void register_events() {
    evt_builder_set(EVT_SESSION, sess_event_json);
    evt_sysop_builder_set(EVT_SESSION, sess_event_json_sysop);
    g_evt_netmon_sender = node_events_netmon_send;
    g_cron_node_status_hook = node_events_status;
    if (!g_log_session_sink) g_log_session_sink = sess_monitor_broadcast;
}

// A module's put command takes the payload's name/value pairs as the JSON
// reader cut them, and the client that sent them.
template <int (*Command)(Session*, int, const JsonPair*)>
int put_pairs(Session* caller, int count, char** names, char** values) {
    JsonPair pairs[20];
    int n = count < 20 ? count : 20;
    for (int i = 0; i < n; i++)
        pairs[i] = {names[i], values[i]};
    return Command(caller, n, pairs);
}

// A put command that does not ask who sent it.
template <int (*Command)(int, const JsonPair*)>
int from_anyone(Session*, int count, const JsonPair* pairs) {
    return Command(count, pairs);
}

int wx_all_status(Session*, JsonNode* root, int, char**) {
    return wx_mqtt_status_all(root);
}

int wx_one_status(Session*, JsonNode* root, int count, char** levels) {
    return wx_mqtt_status(root, count > 1 ? levels[1] : nullptr);
}

// The mailbox's part of its node-map report; a view that fails drops the
// report.
int pms_map_sections(JsonNode* report, uint32_t since, int limit) {
    return pms_json_peers(report) < 0 || pms_json_queues(report) < 0 ||
                   pms_json_unroutable(report) < 0 || pms_json_recent(report, since, limit) < 0
               ? -1
               : 0;
}

// What MQTT clients ask of chat, wall, blog, weather and the mailbox, and
// hand to them.
void register_mqtt_modules() {
    mqtt_getter_set("channels", chat_json_channels);
    mqtt_getter_set("recent", chat_json_recent);
    mqtt_getter_set("wall", wall_mqtt_status);
    mqtt_getter_set("blog", blog_mqtt_status);
    mqtt_getter_set("allwx", wx_all_status);
    mqtt_getter_set("wx", wx_one_status);
    mqtt_put_set("chat", put_pairs<from_anyone<chat_mqtt_cmd>>);
    mqtt_put_set("wall", put_pairs<wall_mqtt_cmd>);
    mqtt_put_set("blog", put_pairs<blog_mqtt_cmd>);
    mqtt_put_set("wx", put_pairs<from_anyone<wx_mqtt_cmd>>);
    mqtt_getter_set("mail", pms_mqtt_status);
    mqtt_put_set("mail", pms_mqtt_cmd);
}

// The REST resources of the layers below the web server, and the figures
// the statistics rows show of the node table.
void register_resources() {
    nr_stats_install();
    cfg_api_register();
    sessions_api_register();
    netrom_api_register();
    chat_install();
    pms_api_install();
    g_web_hooks.smtp_web_page = smtp_web_page;
    g_web_hooks.pms_web_user = pms_web_user;
    g_web_hooks.pms_web_admin = pms_web_admin;
    g_web_hooks.pms_web_log_stream = pms_web_log_stream;
    mqtt_install();
    register_mqtt_modules();
    g_web_hooks.pms_map_sections = pms_map_sections;
    mtp_install();
}

// The once-a-second upkeep of the pages of other layers.
void pages_second() {
    chat_pages_second();
    nr_pages_second();
}

// The console shows what the layers above it know and draws once a second.
void register_console() {
    con_install();
    con_pager_install();
    con_help_install();
    g_cron_display_hook = con_second;
    g_con_hooks.sysop_new_mail = pms_sysop_new_count;
    g_con_hooks.chat_unseen = chat_sysop_unseen;
    g_con_hooks.sms_unread = sms_unread_count;
    g_con_hooks.per_second = pages_second;
    g_stat_sources.node_kinds = nr_node_kinds;
    g_stat_sources.l4_strip = l4_status_bar;
    g_stat_sources.route_strip = route_status_bar;
    g_stat_sources.l3_queues = nr_l3_queue_count;
}
} // namespace

void node_wire() {
    register_texts();
    register_keywords();
    register_session_services();
    sess_output_install();
    register_receivers();
    register_tnc();
    register_input_polls();
    register_monitor();
    register_console();
    register_events();
    register_resources();
    nr_hooks_install();
    register_aprs();
    g_tone_output = audio_tone;
    g_chat_yield = main_yield;
}
