// Definitions and defaults of the configured settings.
#include "base/settings.h"

#include <cstring>
#include <initializer_list>

#include "base/list.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/ax25_addr.h"

char g_nodecall[10], g_nodealias[10];
char g_chatcall[10], g_chatalias[10];
char g_aprscall[10], g_aprswxcall[10];
char g_pmscall[10], g_pmsalias[10];
char g_pmshaddr[64];
char g_hostname[65];
char g_locator[9];
double g_latitude = 999, g_longitude = 999;
GeoPos g_node_pos;
uint8_t g_node_pos_known;
char g_node_prompt[64];
int g_idinterval = 15;
int g_numconsoles = 3;
int g_bootwin = 0; // not given: the status page
int g_rows;
int g_cols = 80;
uint16_t g_netmon_port = 13579;
char g_netmon_addr[64]; // empty: no collector until NETMON names one
char g_mqtt_servaddr[128];
int g_mqtt_servport = 1883;
int g_igate;
char g_nftproot[64] = "FTP";
int g_wxinterval = 20;
int g_motd_days;
char g_motd_text[MOTD_MAX + 1];
int g_http_configured;


uint8_t g_nodecall_addr[7], g_nodealias_addr[7];
uint8_t g_chatcall_addr[7], g_chatalias_addr[7];
uint8_t g_aprscall_addr[7], g_aprswxcall_addr[7];
uint8_t g_pmscall_addr[7], g_pmsalias_addr[7];

Mbuf* g_ctext;
Mbuf* g_infotext;
Mbuf* g_idtext;
Mbuf* g_routes;
Mbuf* g_proxy_lines;
Mbuf* g_command_aliases;
Mbuf* g_chat_links;
CallListEntry* g_ax25_exclude;
CallListEntry* g_l3_exclude;

static CfgSettings make_defaults() {
    CfgSettings s{};
    s.chat_qual = 150;
    s.ct_flags = 9;
    s.dcache = 10;
    s.link_idle_time = s.sess_idle_time = 900;
    s.login_fails = 10;
    s.login_time = 60;
    s.ftp_quota_kb = 10240;
    s.disk_reserve_mb = 100;
    s.inp_bc_interval = 600;
    s.ip_ttl = 127;
    s.l3rtt_interval = 300;
    s.l3_ttl = 25;
    s.l4_delay = 3;
    s.l4_retries = 3;
    s.l4_t3 = 840;
    s.l4_timeout = 120;
    s.l4_window = 4;
    s.map_serv_port = 80;
    s.max_arp = 20;
    s.max_circuits = 20;
    s.max_hops = 15;
    s.max_links = 30;
    s.max_nodes = 200;
    s.max_routes = 30;
    s.max_sessions = 20;
    s.max_tcp = 20;
    s.max_tt = 5000;
    s.min_qual = 10;
    s.nodes_interval = 60;
    s.obs_init = 5;
    s.obs_min = 3;
    s.paclen = 236;
    s.pms_type = 1;
    s.sess_limit = 32767;
    s.syn_cache_life = 10;
    s.syn_cache_size = 1000;
    s.t3_ms = 180 * 1000;
    s.appl_qual = 150;
    s.wx_max_recs = 5;
    s.wx_max_age = 21600;
    s.wx_poll = 601;
    s.enable_linked = 'N';
    std::strcpy(s.domain, "ampr.org");
    std::strcpy(s.server, "localhost");
    std::strcpy(s.uiflood, "WIDE");
    std::strcpy(s.uitrace, "TRACE");
    s.wx_bucket = 0.3f;
    s.wx_wind_gain = 1.0f;
    s.wx_sep = '\n';
    std::strcpy(s.wx_battery, "battery_ok");
    std::strcpy(s.wx_bearing, "wind_deg");
    std::strcpy(s.wx_gust, "wind_max_m_s");
    std::strcpy(s.wx_humid, "humidity");
    std::strcpy(s.wx_id, "id");
    std::strcpy(s.wx_light, "light_lux");
    std::strcpy(s.wx_model, "model");
    std::strcpy(s.wx_press, "pressure");
    std::strcpy(s.wx_rain, "rain_mm");
    std::strcpy(s.wx_speed, "wind_avg_m_s");
    std::strcpy(s.wx_temp, "temperature_c");
    std::strcpy(s.wx_time, "time");
    std::strcpy(s.wx_uv, "uv");
    std::strcpy(s.wx_uv_index, "uvi");
    return s;
}

const CfgSettings g_cfg_defaults = make_defaults();
CfgSettings g_cfg = make_defaults();

void settings_reset() {
    g_cfg = g_cfg_defaults;
    g_nodecall[0] = g_nodealias[0] = 0;
    g_chatcall[0] = g_chatalias[0] = 0;
    g_aprscall[0] = g_aprswxcall[0] = 0;
    g_pmscall[0] = g_pmsalias[0] = 0;
    g_pmshaddr[0] = 0;
    g_hostname[0] = 0;
    g_locator[0] = 0;
    g_latitude = g_longitude = 999;
    g_node_pos = GeoPos{};
    g_node_pos_known = 0;
    g_node_prompt[0] = 0;
    g_idinterval = 15;
    g_numconsoles = 3;
    g_bootwin = 0;
    g_rows = 0;
    g_cols = 80;
    g_netmon_port = 13579;
    g_netmon_addr[0] = 0;
    g_mqtt_servaddr[0] = 0;
    g_mqtt_servport = 1883;
    g_igate = 0;
    std::strcpy(g_nftproot, "FTP");
    g_wxinterval = 20;
    g_http_configured = 0;
    g_cb = 0;
    for (uint8_t* a : {g_nodecall_addr, g_nodealias_addr, g_chatcall_addr, g_chatalias_addr,
                       g_aprscall_addr, g_aprswxcall_addr, g_pmscall_addr, g_pmsalias_addr})
        std::memset(a, 0, 7);
    g_mode = 0xFFFF;
    g_log_flags = 0;
    for (Mbuf** l : {&g_ctext, &g_infotext, &g_idtext, &g_routes, &g_proxy_lines,
                     &g_command_aliases, &g_chat_links})
        mbuf_free_chain(l);
    list_free_all(&g_ax25_exclude);
    list_free_all(&g_l3_exclude);
}
