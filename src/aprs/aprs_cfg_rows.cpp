// The top-level keywords of APRS, the weather station, radios and sound
// devices.
#include <cstdlib>

#include "aprs/aprs.h"
#include "base/config_rows.h"
#include "base/errtext.h"
#include "base/settings.h"

namespace {

// AUDIODEVICE: the device must open once; it stays known for the tones.
int set_audio_device(const char* value) {
    AudioDevice* dev = audio_new(value, 0);
    if (!dev) return util_fail("Can't open audio device");
    g_audio_main = dev;
    return 0;
}

int set_wx_bucket(const char* value) {
    g_cfg.wx_bucket = std::strtof(value, nullptr);
    return 0;
}
int set_wx_wind_gain(const char* value) {
    g_cfg.wx_wind_gain = std::strtof(value, nullptr);
    return 0;
}
// WXSEP: the one character between the weather station's records.
int set_wx_separator(const char* value) {
    g_cfg.wx_sep = value[0];
    return 0;
}

} // namespace

const CfgMainRow g_aprs_cfg_rows[] = {
    cfg_row_call("aprscall", g_aprscall, g_aprscall_addr),
    cfg_row_int("AprsFlags", 0, 3, &g_cfg.aprs_flags),
    cfg_row("aprsloc", CFG_T_TEXT, 1, 127, CfgEffect::IGNORE),
    cfg_row_handler("audiodevice", CFG_T_TEXT, 1, 127, set_audio_device),
    cfg_row_int("dxflags", 0, 32767, &g_cfg.dx_flags),
    cfg_row_int("igate", 0, 255, &g_igate),
    cfg_row_block("radio", CFG_T_INT, 1, 5, CFG_RADIO),
    cfg_row_text("wxbattery", 1, 15, g_cfg.wx_battery),
    cfg_row_text("wxbearing", 1, 15, g_cfg.wx_bearing),
    cfg_row_text("wxcmd", 1, 159, g_cfg.wx_cmd),
    cfg_row_handler("wxbucket", CFG_T_DECIMAL, 0, 10, set_wx_bucket),
    cfg_row_text("wxfile", 1, 260, g_cfg.wx_file),
    cfg_row_text("wxgust", 1, 15, g_cfg.wx_gust),
    cfg_row_text("wxhumid", 1, 15, g_cfg.wx_humid),
    cfg_row_text("wxid", 1, 15, g_cfg.wx_id),
    cfg_row_int("WxInterval", 0, 65535, &g_wxinterval),
    cfg_row_text("wxlight", 1, 15, g_cfg.wx_light),
    cfg_row_text("wxmodel", 1, 15, g_cfg.wx_model),
    cfg_row_int("wxpoll", 0, 65535, &g_cfg.wx_poll),
    cfg_row_text("wxpress", 1, 15, g_cfg.wx_press),
    cfg_row_text("wxrain", 1, 15, g_cfg.wx_rain),
    cfg_row("wxraintype", CFG_T_INT, 0, 65535, CfgEffect::IGNORE),
    cfg_row_text("wxSensor", 1, 31, g_cfg.wx_sensor),
    cfg_row_text("wxsensorid", 1, 15, g_cfg.wx_sensor_id),
    cfg_row_handler("wxsep", CFG_T_CHAR, 1, 126, set_wx_separator),
    cfg_row_text("wxserver", 1, 39, g_cfg.wx_server),
    cfg_row_text("wxspeed", 1, 15, g_cfg.wx_speed),
    cfg_row_text("wxtemp", 1, 15, g_cfg.wx_temp),
    cfg_row_text("wxtime", 1, 15, g_cfg.wx_time),
    cfg_row_handler("Wxwindgain", CFG_T_DECIMAL, 0, 1000, set_wx_wind_gain),
    cfg_row_text("wxuv", 1, 15, g_cfg.wx_uv),
    cfg_row_text("WxUvIndex", 1, 15, g_cfg.wx_uv_index),
    cfg_row_call("aprswxcall", g_aprswxcall, g_aprswxcall_addr),
    cfg_row_int("WxMaxRecs", 0, 255, &g_cfg.wx_max_recs),
    cfg_row_int("WxMaxAge", 0, 999999, &g_cfg.wx_max_age),
    {},
};
