// Settings read from QUARNEL.CFG that belong to the core and to modules not
// built yet. Every setting has its default restored by cfg_free.
#pragma once
#include <cstdint>

#include "base/geo.h"
#include "base/mbuf.h"

struct CallListEntry;

extern char g_nodecall[10];     // NODECALL
extern char g_nodealias[10];    // NODEALIAS
extern char g_chatcall[10], g_chatalias[10];
extern char g_aprscall[10], g_aprswxcall[10];
extern char g_pmscall[10];
extern char g_pmsalias[10];
extern char g_pmshaddr[64];
extern char g_hostname[65];     // HOSTNAME
extern char g_locator[9];       // LOCATOR ("" when not configured)
extern double g_latitude, g_longitude; // LATITUDE/LONGITUDE, 999 when not configured
extern GeoPos g_node_pos;       // node position, 6000ths of a degree
extern uint8_t g_node_pos_known;
extern char g_node_prompt[64];  // "\r%s:%s} "
extern int g_idinterval;        // IDINTERVAL, minutes
extern int g_numconsoles;       // NUMCONSOLES
extern int g_bootwin;           // BOOTWIN, 0 when not given (the status page)
extern int g_rows;              // ROWS, 0 when not given
extern int g_cols;              // COLS
extern uint16_t g_netmon_port;  // NETMON port, 0 = events off
extern char g_netmon_addr[64];  // collector host, empty until NETMON names one
// A collector is configured: NETMON named a host and did not switch events off.
inline bool netmon_configured() {
    return g_netmon_port != 0 && g_netmon_addr[0] != 0;
}
extern char g_mqtt_servaddr[128];
extern int g_mqtt_servport;
extern int g_igate;             // IGATE option byte
extern char g_nftproot[64];     // NFTPROOT ("FTP")
extern int g_wxinterval;        // WXINTERVAL, minutes
extern int g_motd_days;         // days left of the message of the day
constexpr int MOTD_MAX = 127;
extern char g_motd_text[MOTD_MAX + 1]; // the message of the day
extern int g_http_configured;   // the HTTP service has a port
extern uint8_t g_cb;            // CB: skip the callsign-area checks

// AX.25 address forms (7-byte wire form) of the node's callsigns.
extern uint8_t g_nodecall_addr[7], g_nodealias_addr[7];
extern uint8_t g_chatcall_addr[7], g_chatalias_addr[7];
extern uint8_t g_aprscall_addr[7], g_aprswxcall_addr[7];
extern uint8_t g_pmscall_addr[7], g_pmsalias_addr[7];

// Text blocks, lists of NUL-terminated lines.
extern Mbuf* g_ctext;
extern Mbuf* g_infotext;
extern Mbuf* g_idtext;
extern Mbuf* g_routes;
// Lists built from keywords, in file order (NUL-terminated text lines).
extern Mbuf* g_proxy_lines;     // PROXY lines for the callsign proxies
extern Mbuf* g_command_aliases; // COMMAND lines: "name expansion"
extern Mbuf* g_chat_links;      // CHATLINKS peers, upper-cased
extern CallListEntry* g_ax25_exclude; // EXCLUDE
extern CallListEntry* g_l3_exclude;   // L3EXCLUDE

// Plain settings of the main keyword table; restored as a whole by
// settings_reset. Texts hold their limit plus the NUL.
struct CfgSettings {
    int32_t altitude, haat;
    int32_t aprs_flags, blevel, blog_flags, chat_log, chat_qual, ct_flags, dcache;
    int32_t default_lang, dx_flags, hide_nodes, link_idle_time, sess_idle_time;
    int32_t inp_bc_interval, ip_encap, ip_ip, ip_ttl, ip_udp_port, kill_on_fwd;
    uint32_t ip_address;
    int32_t l3rtt_interval, l3_ttl, l4_delay, l4_retries, l4_t3, l4_timeout, l4_window;
    int32_t map_serv_port, max_arp, max_circuits, max_hops, max_links, max_nodes;
    int32_t max_routes, max_sessions, max_tcp, max_tt, min_qual, nodes_interval;
    int32_t obs_init, obs_min, paclen, pms_qual, pms_type, sess_limit;
    uint8_t sort_by_call;
    int32_t syn_cache_life, syn_cache_size, t3_ms, wall_flags, appl_qual, preference;
    int32_t wx_max_recs, wx_max_age, wx_poll, hamlib_port, rigsrv_port;
    // LOGINFAILS: failed logins from one address in an hour before it is
    // refused for an hour; LOGINTIME: seconds a session may take to log in
    // (0 = no limit).
    int32_t login_fails, login_time;
    // FTPQUOTA: kilobytes an FTP or NFTP user (not a sysop) may keep in
    // their own folder, 0 = no limit; DISKRESERVE: megabytes of the disk
    // that uploads never fill.
    int32_t ftp_quota_kb, disk_reserve_mb;
    char enable_linked;      // 'N' refuse, 'A' sysops and hosts only, other allow
    char domain[33];
    char qth[33];
    char contact[128];
    char map_comment[128];
    char map_serv_addr[128];
    char httproot[128];
    char server[128];        // ODN directory server (first SERVER line)
    uint8_t server_set;
    char uiflood[7], uitrace[7];
    // Weather station.
    float wx_bucket, wx_wind_gain;
    char wx_cmd[160];
    char wx_file[261];
    char wx_sensor[32], wx_sensor_id[16], wx_server[40];
    char wx_sep;
    char wx_battery[16], wx_bearing[16], wx_gust[16], wx_humid[16], wx_id[16];
    char wx_light[16], wx_model[16], wx_press[16], wx_rain[16], wx_speed[16];
    char wx_temp[16], wx_time[16], wx_uv[16], wx_uv_index[16];
};
extern CfgSettings g_cfg;
extern const CfgSettings g_cfg_defaults;

// Returns every setting above to its default and frees the lists.
void settings_reset();
