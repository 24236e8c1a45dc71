// The main keyword table of QUARNEL.CFG and the effect of each keyword.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "aprs/aprs.h"
#include "console/console_settings.h"
#include "base/config.h"
#include "base/errtext.h"
#include "net/hsock.h"
#include "base/log.h"
#include "node/main.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "net/net.h"
#include "ip/ip.h"
#include "base/ax25_addr.h"
#include "netrom/netrom.h"
#include "web/web.h"

// Rows in table order; the enum below names each row's index.
const ConfigKeyword g_cfg_main_table[] = {
    {"actioncolor", 9, 0, 15},
    {"agwport", 2, 1, 12},
    {"altitude", 1, -100, 8000},
    {"appl", 1, 1, 8},
    {"aprscall", 5, 2, 9},
    {"AprsFlags", 1, 0, 3},
    {"aprsloc", 2, 1, 127},
    {"aprsport", 2, 1, 12},
    {"audiodevice", 2, 1, 127},
    {"bell", 2, 1, 127},
    {"blevel", 1, 0, 255},
    {"blogflags", 1, 0, 255},
    {"bootwin", 1, 1, 12},
    {"chatcall", 5, 2, 9},
    {"chatalias", 2, 2, 6},
    {"chatlinks", 2, 1, 127},
    {"chatlog", 1, 0, 65535},
    {"chatport", 2, 1, 12},
    {"chatqual", 1, 0, 255},
    {"cols", 1, 80, 160},
    {"command", 2, 1, 127},
    {"console", 1, 1, 5},
    {"contact", 2, 5, 127},
    {"ctext", 0, 0, 0},
    {"ctflags", 1, 0, 255},
    {"ctrladdr", 3, 0, 65535},
    {"dcache", 1, 0, 255},
    {"defaultlang", 1, 0, 10},
    {"discardport", 2, 1, 12},
    {"dns", 2, 1, 127},
    {"domain", 2, 5, 63},
    {"dxflags", 1, 0, 32767},
    {"echoport", 2, 1, 12},
    {"enable_linked", 2, 1, 3},
    {"exclude", 2, 1, 127},
    {"fingerport", 2, 1, 12},
    {"ftpport", 2, 1, 12},
    {"haat", 1, -100, 5000},
    {"hamlibport", 1, 0, 65535},
    {"hidenodes", 1, 0, 1},
    {"hostinterrupt", 1, 0, 0},
    {"hostname", 2, 1, 127},
    {"httpport", 2, 1, 12},
    {"httproot", 2, 1, 127},
    {"idinterval", 1, 0, 240},
    {"idletime", 1, 0, 9999},
    {"idtext", 0, 0, 0},
    {"igate", 1, 0, 255},
    {"infotext", 0, 0, 0},
    {"inpbcinterval", 1, 120, 14400},
    {"interface", 1, 1, 255},
    {"ipaddress", 4, 0, 0},
    {"ipencap", 1, 0, 1},
    {"ipip", 1, 0, 1},
    {"ipttl", 1, 1, 255},
    {"ipudpport", 1, 0, 65535},
    {"kilonfwd", 1, 0, 1},
    {"l3exclude", 2, 1, 127},
    {"L3rttInterval", 1, 0, 65535},
    {"l3ttl", 1, 0, 255},
    {"l4delay", 1, 0, 65535},
    {"l4retries", 1, 0, 65535},
    {"L4T3", 1, 0, 65535},
    {"l4timeout", 1, 0, 65535},
    {"l4window", 1, 0, 65535},
    {"latitude", 8, -90, 90},
    {"Locator", 2, 4, 8},
    {"log", 1, 0, 65535},
    {"longitude", 8, -180, 180},
    {"lowmem", 1, 0, 2147483647},
    {"mapcomment", 2, 2, 127},
    {"mapservaddr", 2, 2, 127},
    {"mapservport", 1, 0, 65535},
    {"maxarp", 1, 0, 65535},
    {"maxcircuits", 1, 0, 255},
    {"maxhops", 1, 0, 30},
    {"maxlinks", 1, 0, 65535},
    {"maxnodes", 1, 0, 65535},
    {"maxroutes", 1, 0, 65535},
    {"maxsessions", 1, 0, 65535},
    {"maxtcp", 1, 0, 65535},
    {"maxtt", 1, 0, 60000},
    {"minqual", 1, 0, 255},
    {"mode", 1, 0, 65535},
    {"mqttservaddr", 2, 1, 127},
    {"mqttservport", 1, 0, 65535},
    {"mqttport", 2, 1, 12},
    {"myalias", 2, 2, 6},
    {"mycall", 5, 2, 9},
    {"nftproot", 2, 1, 127},
    {"nodealias", 2, 2, 6},
    {"nodecall", 5, 2, 9},
    {"nodesinterval", 1, 0, 65535},
    {"numconsoles", 1, 0, 5},
    {"obsinit", 1, 0, 255},
    {"obsmin", 1, 0, 255},
    {"paclen", 1, 1, 256},
    {"pmsalias", 2, 2, 6},
    {"pmscall", 5, 2, 9},
    {"pmshaddr", 2, 3, 26},
    {"pmsqual", 1, 0, 255},
    {"PmsType", 1, 0, 8},
    {"pop3port", 2, 1, 12},
    {"port", 1, 1, 255},
    {"promptcolor", 9, 0, 15},
    {"proxy", 2, 1, 127},
    {"qualadjust", 2, 1, 127},
    {"qth", 2, 1, 32},
    {"radio", 1, 1, 5},
    {"rhpport", 2, 1, 12},
    {"rigsrvport", 1, 0, 65535},
    {"rloginport", 2, 1, 12},
    {"routes", 0, 0, 0},
    {"rows", 1, 25, 160},
    {"saver", 1, 0, 65535},
    {"server", 2, 1, 127},
    {"sesslimit", 1, 0, 65535},
    {"smtpport", 2, 1, 12},
    {"socksport", 2, 1, 12},
    {"sortbycall", 1, 0, 65535},
    {"syncachelife", 1, 0, 65535},
    {"syncachesize", 1, 0, 65535},
    {"T3", 1, 0, 65535},
    {"telnetport", 2, 1, 12},
    {"telproxyport", 2, 1, 12},
    {"textcolor", 9, 0, 15},
    {"ttylinkport", 2, 1, 12},
    {"UIflood", 2, 2, 6},
    {"UItrace", 2, 2, 6},
    {"wallflags", 1, 0, 65535},
    {"warncolor", 9, 0, 15},
    {"watchaddr", 3, 0, 65535},
    {"watchdog", 1, 0, 65535},
    {"wxbattery", 2, 1, 15},
    {"wxbearing", 2, 1, 15},
    {"wxcmd", 2, 1, 159},
    {"wxbucket", 8, 0, 10},
    {"wxfile", 2, 1, 260},
    {"wxgust", 2, 1, 15},
    {"wxhumid", 2, 1, 15},
    {"wxid", 2, 1, 15},
    {"WxInterval", 1, 0, 65535},
    {"wxlight", 2, 1, 15},
    {"wxmodel", 2, 1, 15},
    {"wxpoll", 1, 0, 65535},
    {"wxpress", 2, 1, 15},
    {"wxrain", 2, 1, 15},
    {"wxraintype", 1, 0, 65535},
    {"wxSensor", 2, 1, 31},
    {"wxsensorid", 2, 1, 15},
    {"wxsep", 6, 1, 126},
    {"wxserver", 2, 1, 39},
    {"wxspeed", 2, 1, 15},
    {"wxtemp", 2, 1, 15},
    {"wxtime", 2, 1, 15},
    {"Wxwindgain", 8, 0, 1000},
    {"wxuv", 2, 1, 15},
    {"WxUvIndex", 2, 1, 15},
    {"applqual", 1, 0, 255},
    {"cb", 10, 0, 255},
    {"aprswxcall", 5, 2, 9},
    {"WxMaxRecs", 1, 0, 255},
    {"WxMaxAge", 1, 0, 999999},
    {"ExitOnError", 10, 0, 255},
    {"SnmpPort", 2, 1, 12},
    {"Preference", 1, 0, 4},
    {"NetMon", 2, 1, 127},
    {"LoginFails", 1, 1, 1000},
    {"LoginTime", 1, 0, 3600},
    {nullptr, 0, 0, 0},
};
const int g_cfg_main_count = static_cast<int>(sizeof g_cfg_main_table / sizeof g_cfg_main_table[0]) - 1;

enum MainKeyword {
    KW_ACTIONCOLOR,
    KW_AGWPORT,
    KW_ALTITUDE,
    KW_APPL,
    KW_APRSCALL,
    KW_APRSFLAGS,
    KW_APRSLOC,
    KW_APRSPORT,
    KW_AUDIODEVICE,
    KW_BELL,
    KW_BLEVEL,
    KW_BLOGFLAGS,
    KW_BOOTWIN,
    KW_CHATCALL,
    KW_CHATALIAS,
    KW_CHATLINKS,
    KW_CHATLOG,
    KW_CHATPORT,
    KW_CHATQUAL,
    KW_COLS,
    KW_COMMAND,
    KW_CONSOLE,
    KW_CONTACT,
    KW_CTEXT,
    KW_CTFLAGS,
    KW_CTRLADDR,
    KW_DCACHE,
    KW_DEFAULTLANG,
    KW_DISCARDPORT,
    KW_DNS,
    KW_DOMAIN,
    KW_DXFLAGS,
    KW_ECHOPORT,
    KW_ENABLE_LINKED,
    KW_EXCLUDE,
    KW_FINGERPORT,
    KW_FTPPORT,
    KW_HAAT,
    KW_HAMLIBPORT,
    KW_HIDENODES,
    KW_HOSTINTERRUPT,
    KW_HOSTNAME,
    KW_HTTPPORT,
    KW_HTTPROOT,
    KW_IDINTERVAL,
    KW_IDLETIME,
    KW_IDTEXT,
    KW_IGATE,
    KW_INFOTEXT,
    KW_INPBCINTERVAL,
    KW_INTERFACE,
    KW_IPADDRESS,
    KW_IPENCAP,
    KW_IPIP,
    KW_IPTTL,
    KW_IPUDPPORT,
    KW_KILONFWD,
    KW_L3EXCLUDE,
    KW_L3RTTINTERVAL,
    KW_L3TTL,
    KW_L4DELAY,
    KW_L4RETRIES,
    KW_L4T3,
    KW_L4TIMEOUT,
    KW_L4WINDOW,
    KW_LATITUDE,
    KW_LOCATOR,
    KW_LOG,
    KW_LONGITUDE,
    KW_LOWMEM,
    KW_MAPCOMMENT,
    KW_MAPSERVADDR,
    KW_MAPSERVPORT,
    KW_MAXARP,
    KW_MAXCIRCUITS,
    KW_MAXHOPS,
    KW_MAXLINKS,
    KW_MAXNODES,
    KW_MAXROUTES,
    KW_MAXSESSIONS,
    KW_MAXTCP,
    KW_MAXTT,
    KW_MINQUAL,
    KW_MODE,
    KW_MQTTSERVADDR,
    KW_MQTTSERVPORT,
    KW_MQTTPORT,
    KW_MYALIAS,
    KW_MYCALL,
    KW_NFTPROOT,
    KW_NODEALIAS,
    KW_NODECALL,
    KW_NODESINTERVAL,
    KW_NUMCONSOLES,
    KW_OBSINIT,
    KW_OBSMIN,
    KW_PACLEN,
    KW_PMSALIAS,
    KW_PMSCALL,
    KW_PMSHADDR,
    KW_PMSQUAL,
    KW_PMSTYPE,
    KW_POP3PORT,
    KW_PORT,
    KW_PROMPTCOLOR,
    KW_PROXY,
    KW_QUALADJUST,
    KW_QTH,
    KW_RADIO,
    KW_RHPPORT,
    KW_RIGSRVPORT,
    KW_RLOGINPORT,
    KW_ROUTES,
    KW_ROWS,
    KW_SAVER,
    KW_SERVER,
    KW_SESSLIMIT,
    KW_SMTPPORT,
    KW_SOCKSPORT,
    KW_SORTBYCALL,
    KW_SYNCACHELIFE,
    KW_SYNCACHESIZE,
    KW_T3,
    KW_TELNETPORT,
    KW_TELPROXYPORT,
    KW_TEXTCOLOR,
    KW_TTYLINKPORT,
    KW_UIFLOOD,
    KW_UITRACE,
    KW_WALLFLAGS,
    KW_WARNCOLOR,
    KW_WATCHADDR,
    KW_WATCHDOG,
    KW_WXBATTERY,
    KW_WXBEARING,
    KW_WXCMD,
    KW_WXBUCKET,
    KW_WXFILE,
    KW_WXGUST,
    KW_WXHUMID,
    KW_WXID,
    KW_WXINTERVAL,
    KW_WXLIGHT,
    KW_WXMODEL,
    KW_WXPOLL,
    KW_WXPRESS,
    KW_WXRAIN,
    KW_WXRAINTYPE,
    KW_WXSENSOR,
    KW_WXSENSORID,
    KW_WXSEP,
    KW_WXSERVER,
    KW_WXSPEED,
    KW_WXTEMP,
    KW_WXTIME,
    KW_WXWINDGAIN,
    KW_WXUV,
    KW_WXUVINDEX,
    KW_APPLQUAL,
    KW_CB,
    KW_APRSWXCALL,
    KW_WXMAXRECS,
    KW_WXMAXAGE,
    KW_EXITONERROR,
    KW_SNMPPORT,
    KW_PREFERENCE,
    KW_NETMON,
    KW_LOGINFAILS,
    KW_LOGINTIME,
    KW_COUNT
};
static_assert(KW_COUNT == 169, "main keyword table and its enum differ");

namespace {

constexpr const char* BAD_PARAM = "Unrecognised or bad parameter";

constexpr auto fail = util_fail;

template <size_t N> void set_word(char (&dst)[N], int max, const char* value) {
    cfg_first_word(dst, max < static_cast<int>(N) - 1 ? max : static_cast<int>(N) - 1, value);
}

template <size_t N> void set_text(char (&dst)[N], const char* value) {
    std::snprintf(dst, N, "%s", value);
}

struct ServiceRow {
    int keyword;
    int service;
};
constexpr ServiceRow kServices[] = {
    {KW_AGWPORT, 23}, {KW_APRSPORT, 19}, {KW_CHATPORT, 10}, {KW_DISCARDPORT, 13},
    {KW_ECHOPORT, 12}, {KW_FINGERPORT, 14}, {KW_FTPPORT, 17}, {KW_HTTPPORT, 21},
    {KW_MQTTPORT, 44}, {KW_POP3PORT, 46}, {KW_RHPPORT, 25}, {KW_RLOGINPORT, 16},
    {KW_SMTPPORT, 45}, {KW_SOCKSPORT, 22}, {KW_TELNETPORT, 4}, {KW_TELPROXYPORT, 20},
    {KW_TTYLINKPORT, 15},
};

// Plain integer settings: keyword and the variable it sets.
struct IntRow {
    int keyword;
    int32_t CfgSettings::*field;
};
constexpr IntRow kInts[] = {
    {KW_ALTITUDE, &CfgSettings::altitude}, {KW_APRSFLAGS, &CfgSettings::aprs_flags},
    {KW_BLEVEL, &CfgSettings::blevel}, {KW_BLOGFLAGS, &CfgSettings::blog_flags},
    {KW_CHATLOG, &CfgSettings::chat_log}, {KW_CHATQUAL, &CfgSettings::chat_qual},
    {KW_CTFLAGS, &CfgSettings::ct_flags}, {KW_DCACHE, &CfgSettings::dcache},
    {KW_DXFLAGS, &CfgSettings::dx_flags}, {KW_HAAT, &CfgSettings::haat},
    {KW_HIDENODES, &CfgSettings::hide_nodes}, {KW_INPBCINTERVAL, &CfgSettings::inp_bc_interval},
    {KW_IPENCAP, &CfgSettings::ip_encap}, {KW_IPIP, &CfgSettings::ip_ip},
    {KW_IPTTL, &CfgSettings::ip_ttl}, {KW_IPUDPPORT, &CfgSettings::ip_udp_port},
    {KW_KILONFWD, &CfgSettings::kill_on_fwd}, {KW_L3RTTINTERVAL, &CfgSettings::l3rtt_interval},
    {KW_L3TTL, &CfgSettings::l3_ttl}, {KW_L4DELAY, &CfgSettings::l4_delay},
    {KW_L4RETRIES, &CfgSettings::l4_retries}, {KW_L4T3, &CfgSettings::l4_t3},
    {KW_L4TIMEOUT, &CfgSettings::l4_timeout}, {KW_L4WINDOW, &CfgSettings::l4_window},
    {KW_MAPSERVPORT, &CfgSettings::map_serv_port}, {KW_MAXARP, &CfgSettings::max_arp},
    {KW_MAXCIRCUITS, &CfgSettings::max_circuits}, {KW_MAXHOPS, &CfgSettings::max_hops},
    {KW_MAXLINKS, &CfgSettings::max_links}, {KW_MAXNODES, &CfgSettings::max_nodes},
    {KW_MAXROUTES, &CfgSettings::max_routes}, {KW_MAXSESSIONS, &CfgSettings::max_sessions},
    {KW_MAXTCP, &CfgSettings::max_tcp}, {KW_MAXTT, &CfgSettings::max_tt},
    {KW_MINQUAL, &CfgSettings::min_qual}, {KW_NODESINTERVAL, &CfgSettings::nodes_interval},
    {KW_OBSINIT, &CfgSettings::obs_init}, {KW_OBSMIN, &CfgSettings::obs_min},
    {KW_PACLEN, &CfgSettings::paclen}, {KW_PMSQUAL, &CfgSettings::pms_qual},
    {KW_PMSTYPE, &CfgSettings::pms_type}, {KW_SESSLIMIT, &CfgSettings::sess_limit},
    {KW_SYNCACHELIFE, &CfgSettings::syn_cache_life}, {KW_SYNCACHESIZE, &CfgSettings::syn_cache_size},
    {KW_WALLFLAGS, &CfgSettings::wall_flags}, {KW_WXPOLL, &CfgSettings::wx_poll},
    {KW_APPLQUAL, &CfgSettings::appl_qual}, {KW_WXMAXRECS, &CfgSettings::wx_max_recs},
    {KW_WXMAXAGE, &CfgSettings::wx_max_age}, {KW_PREFERENCE, &CfgSettings::preference},
    {KW_LOGINFAILS, &CfgSettings::login_fails}, {KW_LOGINTIME, &CfgSettings::login_time},
};

// Weather field names: at most 15 characters each.
struct FieldRow {
    int keyword;
    char (CfgSettings::*field)[16];
};
constexpr FieldRow kWxFields[] = {
    {KW_WXBATTERY, &CfgSettings::wx_battery}, {KW_WXBEARING, &CfgSettings::wx_bearing},
    {KW_WXGUST, &CfgSettings::wx_gust}, {KW_WXHUMID, &CfgSettings::wx_humid},
    {KW_WXID, &CfgSettings::wx_id}, {KW_WXLIGHT, &CfgSettings::wx_light},
    {KW_WXMODEL, &CfgSettings::wx_model}, {KW_WXPRESS, &CfgSettings::wx_press},
    {KW_WXRAIN, &CfgSettings::wx_rain}, {KW_WXSPEED, &CfgSettings::wx_speed},
    {KW_WXTEMP, &CfgSettings::wx_temp}, {KW_WXTIME, &CfgSettings::wx_time},
    {KW_WXUV, &CfgSettings::wx_uv}, {KW_WXUVINDEX, &CfgSettings::wx_uv_index},
    {KW_WXSENSORID, &CfgSettings::wx_sensor_id},
};

int set_nodecall(const char* value) {
    return cfg_set_call(g_nodecall_addr, g_nodecall, value);
}
int set_nodealias(const char* value) {
    return cfg_set_alias(g_nodealias_addr, g_nodealias, value);
}

int set_locator(const char* value) {
    char loc[9];
    cfg_first_word(loc, 8, value);
    for (char* c = loc; *c; c++) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    if (std::strlen(loc) == 4) std::strcat(loc, "IL");
    if (!cfg_locator_text_valid(loc)) return fail("Invalid Locator");
    std::strcpy(g_locator, loc);
    return 0;
}

// BELL: hours 0..31 as numbers and ranges; anything outside is refused.
int set_bell(const char* value) {
    int64_t mask = con_hours_mask(value);
    if (mask < 0) return fail("Number out of range");
    if (mask == 0) return fail("Invalid argument");
    g_bell_mask = static_cast<uint32_t>(mask);
    return 0;
}

// NETMON: "0" switches node events off; "host:port" or a bare host.
int set_netmon(const char* value) {
    if (std::strcmp(value, "0") == 0) {
        g_netmon_port = 0;
        return 0;
    }
    if (std::strlen(value) < 7) return cfg_error_text(CFG_LENGTH);
    const char* colon = std::strrchr(value, ':');
    if (!colon) {
        set_word(g_netmon_addr, 63, value);
        return 0;
    }
    char* end = nullptr;
    long port = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || *end || port < 1 || port > 65535) return cfg_error_text(CFG_INVALID);
    size_t n = static_cast<size_t>(colon - value);
    if (n == 0) return cfg_error_text(CFG_INVALID);
    if (n > 63) n = 63;
    std::memcpy(g_netmon_addr, value, n);
    g_netmon_addr[n] = 0;
    g_netmon_port = static_cast<uint16_t>(port);
    return 0;
}

int set_command_alias(const char* value) {
    const char* p = value;
    while (*p == ' ') p++;
    const char* name_end = p;
    while (*name_end && *name_end != ' ' && *name_end != '\t') name_end++;
    const char* exp = name_end;
    while (*exp == ' ' || *exp == '\t') exp++;
    size_t exp_len = std::strlen(exp);
    if (name_end == p || exp_len == 0 || exp_len > 80) return fail(BAD_PARAM);
    return mbuf_enqueue_copy(&g_command_aliases, p, static_cast<int>(std::strlen(p)) + 1)
               ? 0 : fail("Not enough memory");
}

int set_dns(const char* value) {
    char copy[CFG_LINE_MAX + 1];
    set_text(copy, value);
    char* words[3];
    int n = 0;
    char* p = copy;
    while (*p && n < 3) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) break;
        words[n++] = p;
        if (n == 3) break;
        while (*p && *p != ' ' && *p != '\t') p++;
        if (*p) *p++ = 0;
    }
    if (n) dns_server_add_text(n, words);
    return 0;
}

int set_mode(const char* value) {
    g_mode = static_cast<uint32_t>(std::atol(value));
    if (g_mode == 0) {
        std::strcpy(g_nodecall, "NOCALL");
        std::strcpy(g_nodealias, "NOCALL");
    }
    return 0;
}

int set_service(int service, const char* value) {
    tcp_service_config(service, value);
    if (service == 21) g_http_configured = value[0] != 0;
    return 0;
}

int set_listener(int32_t* field, int service, const char* value) {
    *field = std::atoi(value);
    // A port that cannot be opened is reported but does not stop the reading.
    if (*field > 0 && hsock_listen_service(static_cast<uint16_t>(*field), service) < 0)
        log_printf(LOG_SYST, LVL_WARNING, "Can't listen on port %d for service %d", *field, service);
    return 0;
}

int apply_table_rows(int index, const char* value) {
    for (const ServiceRow& r : kServices)
        if (r.keyword == index) return set_service(r.service, value);
    for (const IntRow& r : kInts)
        if (r.keyword == index) {
            g_cfg.*r.field = std::atoi(value);
            return 0;
        }
    for (const FieldRow& r : kWxFields)
        if (r.keyword == index) {
            set_text(g_cfg.*r.field, value);
            return 0;
        }
    return 1; // not a table row
}

} // namespace

int cfg_keyword(int index, const char* value) {
    if (index < 0 || index >= KW_COUNT) return fail(BAD_PARAM);
    if (!value) value = "";
    int rc = apply_table_rows(index, value);
    if (rc <= 0) return rc;
    switch (index) {
    // Handled by the reader itself, or refused at top level.
    case KW_APPL: case KW_CONSOLE: case KW_INTERFACE: case KW_PORT: case KW_RADIO:
    case KW_CTEXT: case KW_IDTEXT: case KW_INFOTEXT: case KW_ROUTES:
    case KW_ACTIONCOLOR: case KW_PROMPTCOLOR: case KW_TEXTCOLOR: case KW_WARNCOLOR:
    case KW_HOSTINTERRUPT:
        return fail(BAD_PARAM);
    // Accepted without effect.
    case KW_APRSLOC: case KW_CTRLADDR: case KW_LOWMEM: case KW_SAVER: case KW_WATCHADDR:
    case KW_WATCHDOG: case KW_WXRAINTYPE: case KW_EXITONERROR:
        return 0;
    case KW_APRSCALL: return cfg_set_call(g_aprscall_addr, g_aprscall, value);
    case KW_APRSWXCALL: return cfg_set_call(g_aprswxcall_addr, g_aprswxcall, value);
    case KW_CHATCALL: return cfg_set_call(g_chatcall_addr, g_chatcall, value);
    case KW_CHATALIAS: return cfg_set_alias(g_chatalias_addr, g_chatalias, value);
    case KW_PMSCALL: return cfg_set_call(g_pmscall_addr, g_pmscall, value);
    case KW_PMSALIAS: return cfg_set_alias(g_pmsalias_addr, g_pmsalias, value);
    case KW_NODECALL: return set_nodecall(value);
    case KW_NODEALIAS: return set_nodealias(value);
    case KW_MYCALL:
        g_mode &= ~MODE_NETROM;
        return set_nodecall(value);
    case KW_MYALIAS:
        g_mode &= ~MODE_NETROM;
        return set_nodealias(value);
    case KW_AUDIODEVICE: {
        AudioDev* dev = audio_new(value, 0);
        if (!dev || audio_open(dev, 0) < 0) return fail("Can't open audio device");
        audio_close(dev);
        return 0;
    }
    case KW_BELL: return set_bell(value);
    case KW_BOOTWIN: g_bootwin = std::atoi(value); return 0;
    case KW_CHATLINKS: return cfg_parse_list(&g_chat_links, value) < 0 ? fail("Not enough memory") : 0;
    case KW_COLS:
        g_cols = std::atoi(value);
        con_config_fit_cols(&g_con_defaults, g_cols);
        con_config_copy_defaults();
        return 0;
    case KW_ROWS:
        g_rows = std::atoi(value);
        con_config_fit_rows(&g_con_defaults, g_rows);
        con_config_copy_defaults();
        return 0;
    case KW_COMMAND: return set_command_alias(value);
    case KW_CONTACT: set_text(g_cfg.contact, value); return 0;
    case KW_MAPCOMMENT: set_text(g_cfg.map_comment, value); return 0;
    case KW_MAPSERVADDR: set_text(g_cfg.map_serv_addr, value); return 0;
    case KW_DEFAULTLANG: {
        int lang = std::atoi(value);
        if (cfg_check_range(0, lang, CFG_LANGUAGE_COUNT - 1) < 0) return -1;
        g_cfg.default_lang = lang;
        g_con_defaults.language = lang;
        for (ConsoleConfig& c : g_con_config) c.language = lang;
        return 0;
    }
    case KW_DNS: return set_dns(value);
    case KW_DOMAIN: set_word(g_cfg.domain, 32, value); return 0;
    case KW_ENABLE_LINKED:
        g_cfg.enable_linked = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
        return 0;
    case KW_EXCLUDE: return cfg_parse_calls(&g_ax25_exclude, value);
    case KW_L3EXCLUDE: return cfg_parse_calls(&g_l3_exclude, value);
    case KW_HAMLIBPORT: return set_listener(&g_cfg.hamlib_port, 40, value);
    case KW_RIGSRVPORT: return set_listener(&g_cfg.rigsrv_port, 39, value);
    case KW_HOSTNAME: set_word(g_hostname, 64, value); return 0;
    case KW_HTTPROOT: set_text(g_cfg.httproot, value); return 0;
    case KW_IDINTERVAL: g_idinterval = std::atoi(value); return 0;
    case KW_IDLETIME: g_cfg.link_idle_time = g_cfg.sess_idle_time = std::atoi(value); return 0;
    case KW_IGATE: g_igate = std::atoi(value); return 0;
    case KW_IPADDRESS: return cfg_parse_ipv4(value, &g_cfg.ip_address) == 0 ? 0 : cfg_error_text(CFG_INVALID);
    case KW_LATITUDE: g_latitude = std::atof(value); return 0;
    case KW_LONGITUDE: g_longitude = std::atof(value); return 0;
    case KW_LOCATOR: return set_locator(value);
    case KW_LOG: g_log_flags = static_cast<uint32_t>(std::atol(value)); return 0;
    case KW_MODE: return set_mode(value);
    case KW_MQTTSERVADDR: set_text(g_mqtt_servaddr, value); return 0;
    case KW_MQTTSERVPORT: g_mqtt_servport = std::atoi(value); return 0;
    case KW_NFTPROOT: {
        set_text(g_nftproot, value);
        size_t n = std::strlen(g_nftproot);
        if (n > 1 && g_nftproot[n - 1] == '/') g_nftproot[n - 1] = 0;
        return 0;
    }
    case KW_NUMCONSOLES: g_numconsoles = std::atoi(value); return 0;
    case KW_PMSHADDR:
        if (value[0] != '.') return fail("Haddr must start with a '.'");
        set_word(g_pmshaddr, 26, value);
        return 0;
    case KW_PROXY:
        return mbuf_enqueue_copy(&g_proxy_lines, value, static_cast<int>(std::strlen(value)) + 1)
                   ? 0 : fail("Not enough memory");
    case KW_QUALADJUST: nr_qualadjust_parse(value); return 0;
    case KW_QTH: set_text(g_cfg.qth, value); return 0;
    case KW_SERVER:
        if (!g_cfg.server_set) {
            set_text(g_cfg.server, value);
            g_cfg.server_set = 1;
        }
        return 0;
    case KW_SORTBYCALL: g_cfg.sort_by_call = static_cast<uint8_t>(std::atoi(value)); return 0;
    case KW_T3: g_cfg.t3_ms = std::atoi(value) * 1000; return 0;
    case KW_UIFLOOD: set_word(g_cfg.uiflood, 6, value); return 0;
    case KW_UITRACE: set_word(g_cfg.uitrace, 6, value); return 0;
    case KW_WXCMD: set_text(g_cfg.wx_cmd, value); return 0;
    case KW_WXBUCKET: g_cfg.wx_bucket = std::strtof(value, nullptr); return 0;
    case KW_WXFILE: set_text(g_cfg.wx_file, value); return 0;
    case KW_WXINTERVAL: g_wxinterval = std::atoi(value); return 0;
    case KW_WXSENSOR: set_text(g_cfg.wx_sensor, value); return 0;
    case KW_WXSEP: g_cfg.wx_sep = value[0]; return 0;
    case KW_WXSERVER: set_text(g_cfg.wx_server, value); return 0;
    case KW_WXWINDGAIN: g_cfg.wx_wind_gain = std::strtof(value, nullptr); return 0;
    case KW_CB: {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(value[0])));
        g_cb = (c == 'y' || c == 't' || (std::isdigit(static_cast<unsigned char>(c)) && std::atoi(value) > 0));
        return 0;
    }
    case KW_SNMPPORT: snmp_config_port(value); return 0;
    case KW_NETMON: return set_netmon(value);
    default: return fail(BAD_PARAM);
    }
}
