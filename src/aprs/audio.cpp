// Sound devices. This build has no sound device layer: every open, read
// and write fails, so a named device is never kept, AUDIODEVICE fails with
// "Can't open audio device" and the radio audio paths carry nothing. The
// record and the calls are what a real device layer would fill in.
#include <cstdio>
#include <cstring>

#include "aprs/radio.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/util.h"

AudioDevice* g_audio_devices;
AudioDevice* g_audio_main;

AudioDevice* audio_new(const char* name, int low_rate) {
    AudioDevice* d = mem_new<AudioDevice>();
    if (!d) return nullptr;
    util_strncpy(d->name, name ? name : "", sizeof d->name - 1);
    d->input = d->output = -1;
    d->rate = low_rate ? 8000 : 16000;
    d->levels[0] = d->levels[1] = d->levels[2] = 50;
    d->level4 = 80;
    if (audio_open(d, low_rate) < 0) {
        mem_free(d);
        return nullptr;
    }
    audio_close(d);
    list_append(&g_audio_devices, d);
    return d;
}

void audio_free(AudioDevice* dev) {
    if (!dev) return;
    list_remove(&g_audio_devices, dev);
    audio_close(dev);
    if (g_audio_main == dev) g_audio_main = nullptr;
    mem_free(dev);
}

void audio_cleanup() {
    while (g_audio_devices)
        audio_free(g_audio_devices);
    g_audio_main = nullptr;
}

int audio_open(AudioDevice*, int) {
    return -1;
}

int audio_close(AudioDevice* dev) {
    if (!dev || dev->output == -1) return -1;
    dev->output = -1;
    return 0;
}

int audio_read(AudioDevice*, int16_t*, int) {
    return -1;
}

int audio_write(AudioDevice*, const int16_t*, int) {
    return -1;
}

namespace {
int audio_sink(void* context, const int16_t* samples, int count) {
    return audio_write(static_cast<AudioDevice*>(context), samples, count);
}
} // namespace

int audio_tone(int frequency, int ms) {
    AudioDevice* dev = g_audio_main;
    if (!dev) return 0; // no sound device configured
    int r = audio_open(dev, 1);
    if (r < 0) return r;
    r = util_tone_generate(frequency, ms, audio_sink, dev);
    audio_close(dev);
    return r;
}
