#include "aprs/aprs.h"

#include <cctype>
#include <cstring>

#include "base/errtext.h"
#include "net/hsock.h"
#include "ip/ip.h"
#include "link/iface.h"
#include "base/mem.h"
#include "base/util.h"

// The per-tick input poll: every interface, then the host sockets; radios
// add their own polls once they exist.
void radio_iface_poll() {
    iface_rx_poll_all();
    icmp_host_poll();
    hsock_poll();
}
int radio_exists(int) { return 0; }
void radio_cleanup() {}
int radio_new(int number) {
    if (number < 1 || number > 5) util_set_error("Invalid radio number");
    else util_set_error("Not enough memory"); // radios are not built yet
    return -1;
}
int radio_config_line(int, const char*, const char*) {
    util_set_error("Unrecognised or bad parameter");
    return -1;
}
int aprs_init() { return 0; }
void aprs_reset() {}
void aprs_report_position() {}
void aprs_udp_report_poll() {}
void aprs_dx_load() {}
void aprs_dx_save() {}
void amsg_expire() {}
int igate_start() { return -1; }
void wx_load() {}
void wx_save() {}
void wx_cleanup() {}
void wx_aprs_report() {}
void wx_http_poll() {}
void wx_wxnow_poll() {}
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
int audio_open(AudioDev*, int) { return -1; }
int audio_write(AudioDev*, const int16_t*, int) { return -1; }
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
int aprs_rx_frame(Port*, const Ax25Header*, const uint8_t*, int) { return 0; }
