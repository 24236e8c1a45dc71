// PC colour attributes as ANSI and HTML colours; alert tones on the sound device.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/util.h"

namespace {

// PC colour index (bits 0-2) to ANSI colour digit.
constexpr int ANSI_DIGIT[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr const char* HTML_COLOURS[16] = {
    "000000", "000080", "008000", "008080", "800000", "800080", "808000", "808080",
    "c0c0c0", "0000ff", "00ff00", "00ffff", "ff0000", "ff00ff", "ffff00", "ffffff",
};

inline int bright(int attr) { return (attr & 0x08) ? 1 : 0; }
inline int fore(int attr) { return ANSI_DIGIT[attr & 0x07]; }
inline int back(int attr) { return ANSI_DIGIT[(attr >> 4) & 0x07]; }

constexpr int SAMPLE_RATE = 8000;
constexpr int RAMP = 64; // samples of fade-in and fade-out

} // namespace

const char* util_ansi_attr(int attribute) {
    static char s_text[32];
    std::snprintf(s_text, sizeof s_text, "%c[%d;%d;%dm", 27, bright(attribute),
                  30 + fore(attribute), 40 + back(attribute));
    return s_text;
}

char* util_ansi_attr_buf(int attribute, char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    std::snprintf(buffer, size, "\33[%d;%dm\33[%dm", bright(attribute), 30 + fore(attribute),
                  40 + back(attribute));
    return buffer;
}

const char* util_html_colour(int index) { return HTML_COLOURS[index & 0x0F]; }

int util_tone_generate(int frequency, int ms, ToneSink sink, void* context) {
    if (!sink || ms <= 0 || frequency < 0 || frequency > SAMPLE_RATE) return 0;
    bool silent = frequency == 0;
    if (silent) frequency = 1000;
    double per_cycle = static_cast<double>(SAMPLE_RATE) / frequency;
    double step = 6.28 / per_cycle;
    // Whole cycles only, so the tone ends near a zero crossing.
    long long count = static_cast<long long>(per_cycle) * frequency * ms / 1000;
    int16_t block[TONE_BLOCK];
    int used = 0;
    int amp = 0;
    double phase = 0;
    for (long long i = 0; i < count; i++) {
        if (i < RAMP && amp < 128) amp += 2;
        if (i >= count - RAMP && amp > 0) amp -= 2;
        phase += step;
        block[used++] = silent ? 0 : static_cast<int16_t>(std::sin(phase) * 255 * amp);
        if (used == TONE_BLOCK) {
            int r = sink(context, block, used);
            if (r < 0) return r;
            std::memset(block, 0, sizeof block);
            used = 0;
        }
    }
    if (used > 0) {
        int r = sink(context, block, used);
        if (r < 0) return r;
    }
    return 0;
}

int (*g_tone_output)(int frequency, int ms);

int util_tone(int frequency, int ms) {
    return g_tone_output ? g_tone_output(frequency, ms) : 0;
}

void util_alert_tones() {
    static constexpr int FREQS[4] = {2400, 2400, 1700, 1700};
    for (int f : FREQS) {
        util_tone(f, 60);
        util_busy_wait(80);
    }
}
