// The top-level keywords of the web server, the node map reports, MQTT and
// SNMP.
#include "base/config_rows.h"
#include "base/settings.h"
#include "web/web.h"

namespace {

int set_snmp_port(const char* value) {
    snmp_config_port(value);
    return 0;
}

} // namespace

const CfgMainRow g_web_cfg_rows[] = {
    cfg_row_text("httproot", 1, 127, g_cfg.httproot),
    cfg_row_text("mapcomment", 2, 127, g_cfg.map_comment),
    cfg_row_text("mapservaddr", 2, 127, g_cfg.map_serv_addr),
    cfg_row_int("mapservport", 0, 65535, &g_cfg.map_serv_port),
    cfg_row_text("mqttservaddr", 1, 127, g_mqtt_servaddr),
    cfg_row_int("mqttservport", 0, 65535, &g_mqtt_servport),
    cfg_row_handler("SnmpPort", CFG_T_TEXT, 1, 12, set_snmp_port),
    {},
};
