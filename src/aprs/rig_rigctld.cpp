// Type 6: a client of a rig-control daemon speaking the rigctld text
// protocol over TCP. Each setting is a set command and the matching
// extended ("+") query; the poll asks for frequency, mode and PTT once a
// second, levels and power every five, and reconnects a minute after a
// failure.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "aprs/rig_common.h"
#include "base/util.h"
#include "net/hsock.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t RETRY_S = 60, FIRST_TRY_S = 5;

// The values the poll asks for. The daemon answers in order, so a reply to
// a query asked before a set describes the radio as it was: it must not
// undo the set the node just made (a client of the rig server would read
// the old frequency back right after setting a new one).
enum Query { Q_FREQ, Q_MODE, Q_PTT, Q_COUNT };
constexpr const char* QUERY_HEADERS[Q_COUNT] = {"get_freq:", "get_mode:", "get_ptt:"};

bool would_block(int rc) {
    return rc == -11 || rc == -10035;
}

void drop(Radio* r) {
    if (r->handle >= 0) {
        plat_unwatch_fd(r->handle);
        hsock_close(r->handle);
    }
    r->handle = -1;
    r->net_state = 0;
    r->last_attempt = radio_now();
    r->rx_len = 0;
    r->first_poll_done = 0;
    for (int q = 0; q < Q_COUNT; q++)
        r->asked[q] = r->stale[q] = 0;
    r->skipping = 0;
}

int send(Radio* r, const char* text) {
    if (r->handle < 0 || r->net_state != 2) return RADIO_IO_ERROR;
    int n = static_cast<int>(std::strlen(text));
    return hsock_send(r->handle, text, n, 0) == n ? 0 : RADIO_IO_ERROR;
}

int sendf(Radio* r, const char* format, ...) __attribute__((format(printf, 2, 3)));
int sendf(Radio* r, const char* format, ...) {
    char text[128];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return send(r, text);
}

// The daemon's power states (0 off, 1 on, 2 standby, 4 operate) as the
// node's: 4 is on; anything it does not know is off.
int power_state(long v) {
    if (v == 4) return RP_STANDBY;
    return v >= 0 && v <= 3 ? static_cast<int>(v) : RP_UNPOWERED;
}

void asked(Radio* r, int rc, Query q) {
    if (rc == 0) r->asked[q]++;
}

// A set of q followed by its query: every answer still due is older.
int set_then_ask(Radio* r, Query q, int rc) {
    if (rc == 0) {
        r->stale[q] = r->asked[q];
        r->asked[q]++;
    }
    return rc;
}

int power(Radio* r, int on) {
    r->power = on ? RP_STANDBY : RP_UNPOWERED;
    return sendf(r, "\x87 %d\n\x88\n", on ? 1 : 0);
}

int set_frequency(Radio* r, int hz) {
    if (hz < 0 || hz > RADIO_FREQ_MAX) return RADIO_INVALID;
    r->frequency = hz;
    return set_then_ask(r, Q_FREQ, sendf(r, "F %d\n+f\n", hz));
}

// A passband never set goes as 0, the daemon's "the mode's default".
int send_mode(Radio* r) {
    int passband = r->filter[0] > 0 ? r->filter[0] : 0;
    return set_then_ask(r, Q_MODE, sendf(r, "M %s %d\n+m\n", radio_mode_name(r), passband));
}

int set_mode(Radio* r, int index) {
    if (index < 0 || index >= 20) return -1;
    r->mode = index;
    return send_mode(r);
}

int set_filter(Radio* r, int hz) {
    r->filter[0] = hz;
    return send_mode(r);
}

// Levels are 0..255 here, fractions 0..1 at the daemon.
int set_volume(Radio* r, int v) {
    if (v < 0 || v > 255) return RADIO_INVALID;
    r->volume = v;
    return sendf(r, "L AF %.6f\n+l AF\n", v / 255.0);
}

int set_squelch(Radio* r, int v) {
    if (v < 0 || v > 255) return RADIO_INVALID;
    r->squelch = v;
    return sendf(r, "L SQL %.6f\n+l SQL\n", v / 255.0);
}

int set_ptt(Radio* r, int on) {
    r->ptt = on ? 1 : 0;
    return set_then_ask(r, Q_PTT, sendf(r, "T %d\n+t\n", r->ptt));
}

int set_ctcss(Radio* r, int index) {
    int tone = ctcss_tone(index);
    r->ctcss = index;
    return sendf(r, "C %d\n+c\n", tone);
}

int level_value(double fraction) {
    double v = fraction * 255 + 0.5;
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
}

void parse(Radio* r, char* line) {
    char copy[sizeof r->rx + 1];
    util_strncpy(copy, line, sizeof copy - 1);
    ArgWords<6> w;
    int n = util_parse_args(copy, w);
    if (n == 1 && r->extra) {
        // The value line behind "get_level: AF" (or SQL).
        char* end;
        double v = std::strtod(w[0], &end);
        if (end != w[0] && !*end) {
            if (r->extra == 1)
                r->volume = level_value(v);
            else
                r->squelch = level_value(v);
        }
        r->extra = 0;
        return;
    }
    r->extra = 0;
    if (n >= 1 && std::strncmp(w[0], "get_", 4) == 0) {
        // The head of a reply: is it one to pass over?
        r->skipping = 0;
        for (int q = 0; q < Q_COUNT; q++) {
            if (std::strcmp(w[0], QUERY_HEADERS[q]) != 0) continue;
            if (r->asked[q] > 0) r->asked[q]--;
            if (r->stale[q] > 0) {
                r->stale[q]--;
                r->skipping = 1;
            }
        }
    }
    if (n < 2) return;
    if (r->skipping && (std::strcmp(w[0], "Frequency:") == 0 || std::strcmp(w[0], "Mode:") == 0 ||
                        std::strcmp(w[0], "Passband:") == 0 || std::strcmp(w[0], "PTT:") == 0))
        return;
    if (std::strcmp(w[0], "get_level:") == 0) {
        r->extra = std::strcmp(w[1], "AF") == 0 ? 1 : std::strcmp(w[1], "SQL") == 0 ? 2 : 0;
    } else if (std::strcmp(w[0], "Frequency:") == 0) {
        long hz = std::strtol(w[1], nullptr, 10);
        if (hz >= 0 && hz <= RADIO_FREQ_MAX) {
            r->frequency = static_cast<int32_t>(hz);
            radio_event(r, "frequency", w[1]);
        }
    } else if (std::strcmp(w[0], "Mode:") == 0) {
        int index = radio_mode_find(r, w[1]);
        if (index >= 0 && index <= 15) r->mode = index;
    } else if (std::strcmp(w[0], "Level:") == 0 && n == 5 && std::strcmp(w[2], "Level") == 0 &&
               std::strcmp(w[3], "Value:") == 0) {
        if (std::strcmp(w[1], "AF") == 0) r->volume = level_value(std::strtod(w[4], nullptr));
    } else if (std::strcmp(w[0], "Passband:") == 0) {
        long hz = std::strtol(w[1], nullptr, 10);
        r->filter[0] = hz > 0 && hz <= 1000000 ? static_cast<int32_t>(hz) : -1;
    } else if (std::strcmp(w[0], "Power") == 0 && std::strcmp(w[1], "Status:") == 0 && n >= 3) {
        r->power = power_state(std::strtol(w[2], nullptr, 10));
        radio_event(r, "power", r->power ? "on" : "off");
    } else if (std::strcmp(w[0], "PTT:") == 0) {
        r->ptt = std::strtol(w[1], nullptr, 10) ? 1 : 0;
        radio_event(r, "tx", r->ptt ? "on" : "off");
    }
}

void connect(Radio* r) {
    uint32_t now = radio_now();
    if (r->last_attempt == 0) {
        r->last_attempt = now - (RETRY_S - FIRST_TRY_S);
        return;
    }
    if (now - r->last_attempt < RETRY_S) return;
    r->last_attempt = now;
    int sock = hsock_tcp_socket();
    if (sock < 0) return;
    if (hsock_connect(sock, r->server_addr, r->server_port) < 0) {
        hsock_close(sock);
        return;
    }
    r->handle = sock;
    r->net_state = 1;
    plat_watch_fd(sock);
}

void queries(Radio* r) {
    if (rig_first_time(r)) {
        if (r->frequency > 0) set_frequency(r, r->frequency);
        if (r->filter[0] > 0 && r->mode >= 0) send_mode(r);
        if (r->volume >= 0) set_volume(r, r->volume);
        if (r->squelch >= 0) set_squelch(r, r->squelch);
    }
    int rc = send(r, "+f\n+m\n+t\n");
    for (int q = 0; q < Q_COUNT; q++)
        asked(r, rc, static_cast<Query>(q));
    if (radio_now() % 5 == 0) send(r, "+l AF\n+l SQL\n+\x88\n");
}

int poll(Radio* r, int) {
    if (r->net_state == 0) {
        connect(r);
        return 0;
    }
    if (r->net_state == 1) {
        int done = hsock_connect_result(r->handle);
        if (done == 0) return 0;
        if (done < 0) {
            drop(r);
            return 0;
        }
        r->net_state = 2;
    }
    char buf[256];
    for (;;) {
        int got = hsock_recv(r->handle, buf, sizeof buf, 0);
        if (got > 0) {
            for (int i = 0; i < got; i++) {
                if (buf[i] == '\n') {
                    r->rx[r->rx_len] = 0;
                    parse(r, reinterpret_cast<char*>(r->rx));
                    r->rx_len = 0;
                } else if (r->rx_len < static_cast<int>(sizeof r->rx) - 1) {
                    r->rx[r->rx_len++] = static_cast<uint8_t>(buf[i]);
                }
            }
            continue;
        }
        if (would_block(got)) {
            if (rig_new_second(r)) queries(r);
            return 0;
        }
        drop(r); // closed by the daemon, or failed
        return 0;
    }
}

} // namespace

const RadioOps g_rig_rigctld_ops = {
    {power, poll, set_frequency, set_mode, set_filter, set_volume, set_squelch, set_ptt, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, set_ctcss}};
