// Radios: up to five receivers or transceivers controlled over a serial CAT
// line or through a rig-control daemon. Every driver is one table of
// operations (slots) per radio type; the configuration block, the RADIO
// command, the rig-control text server and the remote radio server act on
// radios only through radio_op. Also the sound-device interface the radio
// audio path uses (a stub on this build: nothing opens).
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/timer.h"

struct Session;
struct ConfigKeyword;

// ---- sound devices (audio.cpp) ----
struct AudioDevice {
    AudioDevice* prev;
    AudioDevice* next;
    char name[84];
    int32_t input, output; // handles, -1 when not open
    int32_t rate;          // 8000 or 16000
    int32_t levels[3];
    int32_t level4;
};
extern AudioDevice* g_audio_devices;
extern AudioDevice* g_audio_main; // the console's playback device (AUDIODEVICE)
AudioDevice* audio_new(const char* name, int low_rate);
void audio_free(AudioDevice* dev);
void audio_cleanup();
int audio_open(AudioDevice* dev, int low_rate);
int audio_close(AudioDevice* dev);
int audio_read(AudioDevice* dev, int16_t* samples, int room);
int audio_write(AudioDevice* dev, const int16_t* samples, int count);
// A tone on the main device (the bell and alert tones): 0 when there is none.
int audio_tone(int frequency, int ms);

// ---- radios (radio.cpp) ----
constexpr int RADIO_MAX = 5;
constexpr int RADIO_SLOTS = 24;
constexpr int RADIO_FILTERS = 7;
constexpr int RADIO_BLOCK = 1280;             // samples of one audio block before filtering
constexpr int32_t RADIO_FREQ_MAX = 999000000; // Hz

enum RadioSlot {
    RS_POWER = 0,
    RS_POLL = 1,
    RS_FREQ = 2,
    RS_MODE = 3,
    RS_FILTER = 4,
    RS_VOLUME = 5,
    RS_SQUELCH = 6,
    RS_PTT = 7,
    RS_SET8 = 8,
    RS_SET9 = 9,
    RS_SET10 = 10,
    RS_SET11 = 11,
    RS_SET12 = 12,
    RS_SET13 = 13,
    RS_SET14 = 14,
    RS_STEP = 15,
    RS_SHIFT = 16,
    RS_CTCSS = 18,
    RS_TONE_SQUELCH = 23
};
enum RadioPower { RP_UNPOWERED = 0, RP_STANDBY = 1, RP_WAKING = 2, RP_READY = 3 };
// Results of operations besides 0 and -1.
constexpr int RADIO_IO_ERROR = -6, RADIO_UNSUPPORTED = -11, RADIO_INVALID = -15;

struct Radio;
using RadioOp = int (*)(Radio* r, int value);
struct RadioOps {
    RadioOp slot[RADIO_SLOTS];
};

struct Radio {
    int32_t number;
    int32_t type;
    char description[64];
    char device[64];
    int32_t bauds, stop_bits;
    int32_t ptt_method; // -1 not configured, 0 VOX
    int32_t handle;     // serial slot index or host socket, -1 closed
    uint32_t server_addr;
    uint16_t server_port;
    AudioDevice* rx_audio;
    int32_t capturing;
    int16_t samples[RADIO_BLOCK];
    int32_t sample_count;
    int16_t history[19];
    void* gsm;         // the GSM encoder of the receive audio
    int32_t net_state; // type 6: 0 closed, 1 connecting, 2 connected
    int32_t frequency, tx_frequency, step, correction, repeater_offset, repeater_shift;
    const char* const* mode_names;
    int32_t mode_count;
    int32_t mode;
    int32_t filter[RADIO_FILTERS];
    int32_t volume, squelch;
    int32_t settings[7]; // receiver settings 8..14
    int32_t tone_squelch, ctcss;
    int32_t extra;
    int32_t rssi, meter2;
    int32_t squelch_open;
    uint8_t rx[100];
    int32_t rx_len;
    int32_t power;
    int32_t ptt;
    uint32_t last_poll, last_attempt, last_reply, squelch_changed, last_tx;
    uint16_t squelch_tick;
    const RadioOps* ops;
    Session* controller;
    // Commands waiting to be written a tick apart (a radio that needs time
    // between commands), and type 3's power-on sequence (0 idle, 1 waiting
    // before its settings, 2 waiting before it is ready).
    char queue[512];
    int32_t queue_len;
    int32_t power_step;
    Timer pace;
    int32_t first_poll_done;
    // Type 6: queries of frequency, mode and PTT asked and not yet
    // answered, how many of those were asked before the last set (their
    // answers are older than it), and whether the reply being read is one.
    int32_t asked[3], stale[3];
    int32_t skipping;
};

extern Radio* g_radios[RADIO_MAX];

// A new radio of the number: its index, or -1 (the reason in g_error_text,
// and os switched to the error colour for it).
int radio_new(Out* os, int number);
int radio_drop(int index);
int radio_exists(int index);
int radio_get_ptt(int index);
void radio_set_ptt(int index, int on);
int radio_op(int slot, Radio* r, int value);
// radio_op, and on os why it failed: 0, or -1.
int radio_op_report(Out* os, int slot, Radio* r, int value);
int radio_mode_code(const char* name);
int radio_mode_find(const Radio* r, const char* name);
const char* radio_mode_name(const Radio* r);
int radio_mode_canon(const Radio* r);
// The canonical name of a mode code 0..15.
const char* radio_mode_code_name(int code);
int ctcss_tone(int index);
// The index of a tone in tenths of a hertz, -1 when it is not one of the table's.
int ctcss_index(int tenths);
const char* radio_power_name(int state);
void radio_event(const Radio* r, const char* key, const char* value);
void radio_poll_all();
void radio_cleanup();
// Sets the radio's type: its operations, its mode names and the type's
// defaults; -1 for a type without a driver.
int radio_set_type(Radio* r, int type);
// Filters and halves a block of RADIO_BLOCK samples into its first half.
void radio_filter_block(Radio* r);
// Writes bytes to the radio's serial line: 0, or RADIO_IO_ERROR.
int radio_serial_write(Radio* r, const void* data, int length);
// Seconds of the node clock (what the drivers' times count in).
uint32_t radio_now();

// ---- drivers (rig_*.cpp) ----
extern const RadioOps g_rig_civ_ops;       // type 2
extern const RadioOps g_rig_receiver_ops;  // type 3
extern const RadioOps g_rig_cat5_ops;      // type 4
extern const RadioOps g_rig_semicolon_ops; // type 5
extern const RadioOps g_rig_rigctld_ops;   // type 6
void rig_receiver_defaults(Radio* r);
// Reports of a radio to its remote clients (rig_remote_server.cpp).
void rigs_report(const Radio* r, int index);
void rigs_audio_block(Radio* r);
// A radio goes: its remote clients keep their sessions without it.
void rigs_radio_dropped(const Radio* r);

// ---- configuration and command (radio_cmd.cpp) ----
extern const ConfigKeyword g_radio_table[];
int radio_config_line(int number, const char* keyword, const char* value);
int radio_cmd(CmdCtx& ctx, int argc, char** argv);

// ---- servers ----
// Application starts of the rig-control text server (service 40) and the
// remote radio server (service 39): 0, -1 without radio 1, -12 or -2
// without memory.
int radio_service_hamlib(Session* s);
int radio_service_remote(Session* s);
