#include "aprs/aprs.h"

#include <cctype>
#include <cstring>

#include "base/errtext.h"
#include "net/hsock.h"
#include "ip/ip.h"
#include "link/iface.h"
#include "base/mem.h"
#include "base/not_built.h"
#include "base/util.h"

// The per-tick input poll: every interface, then the host sockets; radios
// add their own polls once they exist.
void radio_iface_poll() {
    iface_rx_poll_all();
    ip_host_poll();
    hsock_poll();
}
// stand-in: radio lookup (none) until radio control is built
int radio_exists(int) {
    return 0;
}
// stand-in: radio clean-up until radio control is built
void radio_cleanup() {}
// stand-in: RADIO block until radio control is built
int radio_new(int number) {
    if (number < 1 || number > 5) return util_fail("Invalid radio number");
    return not_built();
}
// stand-in: RADIO block keywords until radio control is built
int radio_config_line(int, const char*, const char*) {
    return not_built();
}
// stand-in: APRS start-up until APRS is built; it succeeds, so that the node
// starts
int aprs_init() {
    return 0;
}
// stand-in: APRS reset until APRS is built
void aprs_reset() {}
// stand-in: position beacon until APRS is built
void aprs_report_position() {}
// stand-in: position reports over UDP until APRS is built
void aprs_udp_report_poll() {}
// stand-in: DX list loading until APRS is built
void aprs_dx_load() {}
// stand-in: DX list saving until APRS is built
void aprs_dx_save() {}
// stand-in: APRS message expiry until APRS is built
void amsg_expire() {}
// stand-in: APRS-IS gateway until APRS is built
int igate_start() {
    return QN_NOT_BUILT;
}
// stand-in: weather data loading until the weather station is built
void wx_load() {}
// stand-in: weather data saving until the weather station is built
void wx_save() {}
// stand-in: weather station clean-up until the weather station is built
void wx_cleanup() {}
// stand-in: weather reports until the weather station is built
void wx_aprs_report() {}
// stand-in: weather data over HTTP until the weather station is built
void wx_http_poll() {}
// stand-in: weather file reading until the weather station is built
void wx_wxnow_poll() {}
// stand-in: sunrise and sunset until APRS is built
void sun_compute_today() {}

// Sound devices: this build has no audio output, so a configured device
// exists only as a name and every open fails.
struct AudioDev {
    AudioDev* prev;
    AudioDev* next;
    int handle;
    char name[64];
};
AudioDev* g_audio_devices;

AudioDev* audio_new(const char* name, int) {
    AudioDev* d = mem_new<AudioDev>();
    if (!d) return nullptr;
    d->handle = -1;
    std::strncpy(d->name, name ? name : "", sizeof d->name - 1);
    d->next = g_audio_devices;
    if (g_audio_devices) g_audio_devices->prev = d;
    g_audio_devices = d;
    return d;
}
// stand-in: sound device opening until sound output is built
int audio_open(AudioDev*, int) {
    return QN_NOT_BUILT;
}
// stand-in: sound output until sound output is built
int audio_write(AudioDev*, const int16_t*, int) {
    return QN_NOT_BUILT;
}
void audio_close(AudioDev* dev) {
    if (dev) dev->handle = -1;
}

namespace {
int audio_sink(void* context, const int16_t* samples, int count) {
    return audio_write(static_cast<AudioDev*>(context), samples, count);
}
} // namespace

int audio_tone(int frequency, int ms) {
    AudioDev* dev = g_audio_devices;
    if (!dev) return 0; // no sound device configured
    int r = audio_open(dev, 1);
    if (r < 0) return r;
    r = util_tone_generate(frequency, ms, audio_sink, dev);
    audio_close(dev);
    return r;
}
void audio_cleanup() {
    while (g_audio_devices) {
        AudioDev* n = g_audio_devices->next;
        mem_free(g_audio_devices);
        g_audio_devices = n;
    }
}
// stand-in: APRS receive (nothing taken) until APRS is built
int aprs_rx_frame(Port*, const Ax25Header*, const uint8_t*, int) {
    return 0;
}
