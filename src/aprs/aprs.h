// APRS, weather and radio control: the entry points the rest of the node calls.
#pragma once
#include <cstdint>

#include "base/geo.h"

int radio_new(int number);
int radio_config_line(int radio, const char* keyword, const char* value);
int radio_exists(int index);
void radio_cleanup();
int aprs_init();
void aprs_reset();
void aprs_report_position();
void aprs_udp_report_poll();
void aprs_dx_load();
void aprs_dx_save();
void amsg_expire();
int igate_start();
struct SunTimes;
void wx_load();
void wx_save();
void wx_cleanup();
void wx_aprs_report();
void wx_http_poll();
void wx_wxnow_poll();
void sun_compute_today();

// Sound devices (used by alert tones): opening always fails on this build.
struct AudioDev;
AudioDev* audio_new(const char* name, int mode);
int audio_open(AudioDev* dev, int mode);
int audio_write(AudioDev* dev, const int16_t* samples, int count);
void audio_close(AudioDev* dev);
// A tone on the first sound device (the bell and alert tones): 0 when
// there is none, else the result of opening and writing it.
int audio_tone(int frequency, int ms);
void audio_cleanup();
extern AudioDev* g_audio_devices;
// A UI frame of PID 0xF0 heard on the port (data after the PID byte):
// nonzero when APRS consumed it.
struct Port;
struct Ax25Header;
int aprs_rx_frame(Port* port, const Ax25Header* hdr, const uint8_t* data, int len);
// Registers APRS as the link layer's receiver of text UI frames as they are
// heard (before the digipeater, so APRS sees what it repeats itself).
void aprs_pid_install();
// The top-level keywords of APRS, the weather station, radios and sound.
struct CfgMainRow;
extern const CfgMainRow g_aprs_cfg_rows[];
