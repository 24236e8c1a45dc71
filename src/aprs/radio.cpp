// Radio model and operations (see radio.h): the table of radios, the one
// dispatch rule for operations, the mode and CTCSS tables, the MQTT radio
// events, the per-tick radio poll and the receive-audio path.
#include "aprs/radio.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <gsm.h>
#include <strings.h>

#include "base/errtext.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/publish.h"
#include "base/settings.h"
#include "base/timer.h"
#include "base/transport.h"
#include "link/com.h"
#include "net/hsock.h"
#include "platform/platform.h"
#include "session/session.h"

Radio* g_radios[RADIO_MAX];

namespace {

struct ModeRow {
    const char* name;
    int code;
};
// The first sixteen rows are in code order: row c holds code c's name.
constexpr ModeRow MODES[] = {
    {"AM", 0},    {"WFM", 1},     {"FM", 2},     {"USB", 3},     {"LSB", 4},     {"CW", 5},
    {"SSB", 6},   {"CWR", 7},     {"DIG", 8},    {"RTTYL", 9},   {"RTTYU", 10},  {"PKTL", 11},
    {"PKTU", 12}, {"PKTF", 13},   {"DIGL", 14},  {"DIGU", 15},   {"NFM", 2},     {"FMW", 1},
    {"FMN", 2},   {"RTTY", 9},    {"RTTYR", 10}, {"PKTLSB", 11}, {"PKTUSB", 12}, {"PKTFM", 13},
    {"DATA", 14}, {"DATA-R", 15}, {"FAX", 8},
};

constexpr const char* NAMES_2[] = {"AM", "WFM", "FM", "USB"};
constexpr const char* NAMES_3[] = {"LSB", "USB", "AM", "CW", "", "FM", "WFM"};
constexpr const char* NAMES_4[] = {"LSB", "USB", "CW", "CWR", "AM", "DIG", "FM", "WFM"};
constexpr const char* NAMES_5[] = {"", "LSB", "USB", "CW", "FM", "AM", "DATA", "CWR", "", "DATA-R"};
constexpr const char* NAMES_6[] = {"USB",     "LSB", "CW",  "CWR",    "RTTY",   "RTTYR", "AM",
                                   "FM",      "WFM", "AMS", "PKTLSB", "PKTUSB", "PKTFM", "ECSSUSB",
                                   "ECSSLSB", "FAX", "SAM", "SAL",    "SAH",    "DSB"};

constexpr int16_t CTCSS[52] = {0,    670,  693,  710,  719,  744,  770,  797,  825,  854,  885,
                               915,  948,  974,  1000, 1035, 1072, 1109, 1148, 1188, 1230, 1273,
                               1318, 1365, 1413, 1462, 1514, 1567, 1598, 1622, 1655, 1679, 1713,
                               1738, 1773, 1799, 1835, 1862, 1899, 1928, 1966, 1995, 2035, 2065,
                               2107, 2181, 2257, 2291, 2336, 2418, 2503, 2541};

constexpr double FILTER[19] = {
    -0.007434329349866841, 0.011015616125218666, 0.052250233605587636, 0.07450108289543848,
    0.02585935322068064,   -0.06410496652500869, -0.07475037034932307, 0.0769051900797508,
    0.3068876588233002,    0.41834432515035963,  0.3068876588233002,   0.0769051900797508,
    -0.07475037034932307,  -0.06410496652500869, 0.02585935322068064,  0.07450108289543848,
    0.052250233605587636,  0.011015616125218666, -0.007434329349866841};

constexpr const char* POWER_NAMES[4] = {"UNPOWERED", "STANDBY", "WAKING", "READY"};

struct TypeRow {
    int type;
    const RadioOps* ops;
    const char* const* names;
    int count;
};

void close_handle(Radio* r) {
    if (r->handle < 0) return;
    if (r->type == 6) {
        plat_unwatch_fd(r->handle);
        hsock_close(r->handle);
    } else {
        com_close(r->handle);
    }
    r->handle = -1;
}

int16_t to_sample(double v) {
    if (v >= 32767) return 32767;
    if (v <= -32768) return -32768;
    return static_cast<int16_t>(v);
}

// Takes what the capture device has and, for each full block, filters it
// and hands it on.
void audio_step(Radio* r) {
    for (;;) {
        int room = RADIO_BLOCK - r->sample_count;
        int n = audio_read(r->rx_audio, r->samples + r->sample_count, room);
        if (n <= 0) break;
        r->sample_count += n / 2;
        if (r->sample_count < RADIO_BLOCK) continue;
        r->sample_count = 0;
        radio_filter_block(r);
        bool console = r->controller && r->controller->uplink.kind == SK_CON;
        if (console && g_audio_main) {
            if (g_audio_main->output == -1) audio_open(g_audio_main, 1);
            if (g_audio_main->output != -1) audio_write(g_audio_main, r->samples, RADIO_BLOCK / 2);
        }
        rigs_audio_block(r);
    }
    bool console = r->controller && r->controller->uplink.kind == SK_CON;
    if (console && g_audio_main && g_audio_main->output != -1 &&
        timer_ticks_since(r->squelch_tick) > 18)
        audio_close(g_audio_main);
}

} // namespace

uint32_t radio_now() {
    return static_cast<uint32_t>(plat_time_now());
}

int radio_set_type(Radio* r, int type) {
    static const TypeRow TYPES[] = {
        {2, &g_rig_civ_ops, NAMES_2, 4},      {3, &g_rig_receiver_ops, NAMES_3, 7},
        {4, &g_rig_cat5_ops, NAMES_4, 8},     {5, &g_rig_semicolon_ops, NAMES_5, 10},
        {6, &g_rig_rigctld_ops, NAMES_6, 20},
    };
    for (const TypeRow& t : TYPES)
        if (t.type == type) {
            r->type = type;
            r->ops = t.ops;
            r->mode_names = t.names;
            r->mode_count = t.count;
            if (type == 3) rig_receiver_defaults(r);
            return 0;
        }
    return -1;
}

int radio_new(Out* os, int number) {
    if (number < 1 || number > RADIO_MAX) {
        out_set_colour(os, COL_ERROR);
        return util_fail("Invalid radio number");
    }
    if (g_radios[number - 1]) {
        out_set_colour(os, COL_ERROR);
        return util_fail("Radio number already in use");
    }
    Radio* r = mem_new<Radio>();
    if (!r) {
        out_set_colour(os, COL_ERROR);
        return util_fail("Not enough memory");
    }
    r->number = number;
    r->handle = -1;
    r->ptt_method = -1;
    r->volume = r->squelch = -1;
    r->mode = -1;
    for (int32_t& f : r->filter)
        f = -1;
    g_radios[number - 1] = r;
    return number - 1;
}

int radio_drop(int index) {
    if (!radio_exists(index)) return -1;
    Radio* r = g_radios[index];
    if (r->controller) return -1;
    close_handle(r);
    timer_stop(&r->pace);
    rigs_radio_dropped(r);
    if (r->gsm) gsm_destroy(static_cast<gsm>(r->gsm));
    g_radios[index] = nullptr;
    mem_free(r);
    return 0;
}

void radio_cleanup() {
    for (int i = 0; i < RADIO_MAX; i++)
        if (g_radios[i]) {
            g_radios[i]->controller = nullptr;
            radio_drop(i);
        }
}

int radio_exists(int index) {
    return index >= 0 && index < RADIO_MAX && g_radios[index] != nullptr;
}

int radio_get_ptt(int index) {
    return radio_exists(index) ? g_radios[index]->ptt : 0;
}

void radio_set_ptt(int index, int on) {
    if (!radio_exists(index)) return;
    Radio* r = g_radios[index];
    if (r->ops && r->ops->slot[RS_PTT])
        r->ops->slot[RS_PTT](r, on);
    else
        r->ptt = on;
}

int radio_op(int slot, Radio* r, int value) {
    if (!r || slot < 0 || slot >= RADIO_SLOTS || !r->ops || !r->ops->slot[slot])
        return RADIO_UNSUPPORTED;
    return r->ops->slot[slot](r, value);
}

int radio_op_report(Out* os, int slot, Radio* r, int value) {
    int rc = radio_op(slot, r, value);
    if (rc == 0) return 0;
    const char* text = rc == -1 || rc == RADIO_INVALID ? "Invalid parameter\r"
                       : rc == RADIO_UNSUPPORTED       ? "Operation not supported on this radio\r"
                       : rc == RADIO_IO_ERROR          ? "I/O error\r"
                                                       : "Operation failed!\r";
    out_puts_colour(os, COL_ERROR, text);
    return -1;
}

int radio_mode_code(const char* name) {
    if (!name) return -1;
    for (const ModeRow& m : MODES)
        if (strcasecmp(m.name, name) == 0) return m.code;
    return -1;
}

const char* radio_mode_code_name(int code) {
    return code >= 0 && code < 16 ? MODES[code].name : "xxx";
}

int radio_mode_find(const Radio* r, const char* name) {
    if (!r || !name || !name[0]) return -1;
    for (int i = 0; i < r->mode_count; i++)
        if (r->mode_names[i][0] && strcasecmp(r->mode_names[i], name) == 0) return i;
    return -1;
}

const char* radio_mode_name(const Radio* r) {
    if (!r || r->mode < 0 || r->mode >= r->mode_count || !r->mode_names[r->mode][0]) return "XXX";
    return r->mode_names[r->mode];
}

int radio_mode_canon(const Radio* r) {
    const char* name = radio_mode_name(r);
    for (int c = 0; c < 16; c++)
        if (strcasecmp(MODES[c].name, name) == 0) return c;
    return -1;
}

int ctcss_tone(int index) {
    return index >= 0 && index < 52 ? CTCSS[index] : -1;
}

int ctcss_index(int tenths) {
    for (int i = 1; i < 52; i++)
        if (CTCSS[i] == tenths) return i;
    return -1;
}

const char* radio_power_name(int state) {
    return state >= 0 && state < 4 ? POWER_NAMES[state] : "UNKNOWN";
}

void radio_event(const Radio* r, const char* key, const char* value) {
    if (!g_mqtt_publisher || !r) return;
    char topic[80], data[120];
    std::snprintf(topic, sizeof topic, "quarnel/event/%s/radio/%d", g_nodecall, r->number);
    int n = std::snprintf(data, sizeof data, "{\"%s\":\"%s\"}", key, value);
    if (n > 0 && n < static_cast<int>(sizeof data)) mqtt_publish(topic, data, n, 0);
}

void radio_filter_block(Radio* r) {
    for (int j = 0; j < RADIO_BLOCK / 2; j++) {
        std::memmove(&r->history[2], &r->history[0], 17 * sizeof(int16_t));
        r->history[1] = r->samples[2 * j];
        r->history[0] = r->samples[2 * j + 1];
        double y = 0;
        for (int k = 0; k < 19; k++)
            y += FILTER[k] * r->history[k];
        r->samples[j] = to_sample(y);
    }
}

int radio_serial_write(Radio* r, const void* data, int length) {
    if (r->handle < 0) return RADIO_IO_ERROR;
    int n = com_write(r->handle, static_cast<const uint8_t*>(data), length);
    return n < length ? RADIO_IO_ERROR : 0;
}

void radio_poll_all() {
    for (Radio* r : g_radios) {
        if (!r) continue;
        if (r->ops && r->ops->slot[RS_POLL]) r->ops->slot[RS_POLL](r, 0);
        if (!r->rx_audio) continue;
        if (r->squelch_open) {
            if (!r->capturing && audio_open(r->rx_audio, 0) == 0) r->capturing = 1;
            if (r->capturing) audio_step(r);
            r->squelch_tick = g_ticks;
        } else if (r->capturing) {
            audio_close(r->rx_audio);
            r->capturing = 0;
        }
    }
}
