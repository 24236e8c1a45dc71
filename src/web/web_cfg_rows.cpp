// The top-level keywords of the web server, the node map reports and MQTT.
#include "base/config_rows.h"
#include "base/settings.h"
#include "web/web.h"

const CfgMainRow g_web_cfg_rows[] = {
    cfg_row_text("httproot", 1, 127, g_cfg.httproot),
    cfg_row_text("mapcomment", 2, 127, g_cfg.map_comment),
    cfg_row_text("mapservaddr", 2, 127, g_cfg.map_serv_addr),
    cfg_row_int("mapservport", 0, 65535, &g_cfg.map_serv_port),
    cfg_row_text("mqttservaddr", 1, 127, g_mqtt_servaddr),
    cfg_row_int("mqttservport", 0, 65535, &g_mqtt_servport),
    {},
};
