// The console's terminal: taking it over, the key bytes read from it and
// the flush of the front page. Nothing here runs unless standard input and
// standard output are both terminals.
#include "console/con_term.h"

#include <cstdio>
#include <cstring>

#include "base/runtime.h"
#include "console/con_page.h"
#include "console/console.h"
#include "platform/platform.h"
#include "platform/term.h"

namespace {
// Key bytes read but not yet decoded; a terminal sends at most a few keys
// between two passes, so a short queue is enough (what does not fit waits
// in the terminal).
uint8_t s_keys[64];
int s_key_count;
uint32_t s_last_byte_ms;
// A lone ESC becomes the Esc key when nothing follows within this time.
constexpr uint32_t ESC_WAIT_MS = 40;

bool s_full = true;
int s_tone_frequency, s_tone_ms;
bool s_bell_pending;

struct ScreenOut {
    char buf[8192];
    int n;
};

void screen_flush(ScreenOut* o) {
    plat_term_write(o->buf, o->n);
    o->n = 0;
}

void out_row(void* context, const char* text, int length) {
    auto* o = static_cast<ScreenOut*>(context);
    if (o->n + length > static_cast<int>(sizeof o->buf)) screen_flush(o);
    if (length > static_cast<int>(sizeof o->buf)) {
        plat_term_write(text, length);
        return;
    }
    std::memcpy(o->buf + o->n, text, static_cast<size_t>(length));
    o->n += length;
}
} // namespace

bool con_term_active() {
    return plat_term_active();
}

bool con_term_open() {
    if (!plat_term_open()) return false;
    s_key_count = 0;
    s_full = true;
    return true;
}

void con_term_close() {
    plat_term_close();
}

int con_term_key() {
    if (!plat_term_active()) return KEY_NONE;
    if (s_key_count < static_cast<int>(sizeof s_keys)) {
        int n = plat_term_read(s_keys + s_key_count, static_cast<int>(sizeof s_keys) - s_key_count);
        if (n < 0) {
            // The terminal has gone: nobody is there to answer, end in order.
            plat_term_close();
            g_sigterm_flag = 1;
            return KEY_NONE;
        }
        if (n > 0) {
            s_key_count += n;
            s_last_byte_ms = plat_tick_ms();
        }
    }
    if (s_key_count == 0) return KEY_NONE;
    bool timed_out = plat_tick_ms() - s_last_byte_ms >= ESC_WAIT_MS;
    int used = 0;
    int key = key_decode(s_keys, s_key_count, timed_out, &used);
    if (used > 0) {
        s_key_count -= used;
        std::memmove(s_keys, s_keys + used, static_cast<size_t>(s_key_count));
    }
    if (key == 3) {
        // Ctrl-C asks to exit, as SIGINT does.
        g_sigint_flag = 1;
        return KEY_NONE;
    }
    return key;
}

void con_term_redraw() {
    s_full = true;
}

void con_term_flush(bool full) {
    if (!plat_term_active()) return;
    if (plat_term_resized()) s_full = true;
    ConsoleScreen* page = con_current();
    ScreenOut out;
    out.n = 0;
    if (s_full || full) {
        static constexpr char k_clear[] = "\033[0m\033[2J";
        out_row(&out, k_clear, sizeof k_clear - 1);
    }
    if (page) win_screen_render(page->screen, s_full || full, out_row, &out);
    s_full = false;
    if (s_bell_pending) {
        out_row(&out, "\a", 1);
        s_bell_pending = false;
    }
    screen_flush(&out);
}

void con_tone(int frequency, int ms) {
    s_tone_frequency = frequency;
    s_tone_ms = ms;
    s_bell_pending = plat_term_active();
}

void con_last_tone(int* frequency, int* ms) {
    if (frequency) *frequency = s_tone_frequency;
    if (ms) *ms = s_tone_ms;
    s_tone_frequency = s_tone_ms = 0;
}

void con_set_title(const char* title) {
    if (!plat_term_active() || !title) return;
    char text[96];
    int n = std::snprintf(text, sizeof text, "\033]0;%s\a", title);
    plat_term_write(text, n);
}

void con_show_cursor(bool show) {
    if (plat_term_active()) plat_term_write(show ? "\033[?25h" : "\033[?25l", 6);
}

