// The remote radio server (service 39): a binary protocol of frames, each a
// 16-bit big-endian length and that many bytes, through which a remote
// control program operates the node's radios and gets their state and,
// while the squelch is open, their receive audio (GSM 06.10 or linear).
#include <cstdio>
#include <cstring>
#include <gsm.h>

#include "aprs/radio.h"
#include "base/list.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/transport.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

constexpr int RX_MAX = 1400;
constexpr int REPORTS = 16;
constexpr int PT_GSM = 3, PT_LINEAR16 = 11, PT_LINEAR8 = 96;
constexpr int QUEUED_MAX = 12;

struct RadioClient {
    RadioClient* prev;
    RadioClient* next;
    Session* session;
    Radio* radio;
    uint8_t rx[RX_MAX];
    int32_t rx_len;
    uint32_t start;
    Mbuf* queue;
    uint32_t seq[RADIO_MAX];
    int32_t payload[RADIO_MAX];
};

RadioClient* s_clients;

void put(Session* s, const uint8_t* bytes, int n) {
    for (int i = 0; i < n; i++)
        sess_putc_to(bytes[i], s);
    sess_wake(s);
}

void byte_report(Session* s, int type, int radio, int value) {
    const uint8_t f[5] = {0, 3, static_cast<uint8_t>(type), static_cast<uint8_t>(radio),
                          static_cast<uint8_t>(value)};
    put(s, f, 5);
}

void long_report(Session* s, int type, int radio, uint32_t value) {
    uint8_t f[8] = {0, 6, static_cast<uint8_t>(type), static_cast<uint8_t>(radio)};
    net_put32(f + 4, value);
    put(s, f, 8);
}

void name_report(Session* s, const Radio* r) {
    size_t n = strnlen(r->description, sizeof r->description);
    uint8_t f[4 + sizeof r->description + 1];
    net_put16(f, static_cast<uint16_t>(n + 3));
    f[2] = 20;
    f[3] = static_cast<uint8_t>(r->number);
    std::memcpy(f + 4, r->description, n);
    f[4 + n] = 0;
    put(s, f, static_cast<int>(n + 5));
}

void report(Session* s, const Radio* r, int index) {
    static constexpr uint8_t POWER[4] = {0, 3, 1, 2};
    int n = r->number;
    switch (index) {
    case 0:
        byte_report(s, 18, n, r->power >= 0 && r->power < 4 ? POWER[r->power] : 0);
        break;
    case 1:
        byte_report(s, 14, n, r->volume);
        break;
    case 2:
        byte_report(s, 16, n, r->rssi);
        break;
    case 3:
        byte_report(s, 17, n, r->meter2);
        break;
    case 4:
        byte_report(s, 9, n, r->squelch);
        break;
    case 5:
        byte_report(s, 10, n, r->squelch_open);
        break;
    case 6:
        byte_report(s, 15, n, r->settings[12 - 8]);
        break;
    case 7:
        name_report(s, r);
        break;
    case 8:
        byte_report(s, 22, n, r->settings[9 - 8]);
        break;
    case 9:
        byte_report(s, 23, n, r->settings[11 - 8]);
        break;
    case 10:
        byte_report(s, 24, n, r->settings[13 - 8]);
        break;
    case 11:
        long_report(s, 5, n, static_cast<uint32_t>(r->frequency));
        break;
    case 12: {
        int canon = radio_mode_canon(r);
        byte_report(s, 7, n, canon < 0 ? 0 : canon);
        break;
    }
    case 13: {
        int filter = r->type == 3 && r->mode >= 0 && r->mode < RADIO_FILTERS ? r->filter[r->mode]
                                                                             : r->filter[0];
        byte_report(s, 19, n, filter);
        break;
    }
    case 14:
        byte_report(s, 44, n, r->ptt);
        break;
    case 15:
        long_report(s, 6, n, static_cast<uint32_t>(r->step));
        break;
    default:
        break;
    }
}

void all_reports(Session* s, const Radio* r) {
    for (int i = 0; i < REPORTS; i++)
        report(s, r, i);
}

void client_count() {
    int n = list_count(s_clients);
    for (RadioClient* c = s_clients; c; c = list_next(c))
        byte_report(c->session, 30, 0, n);
}

// One frame from the client: 0, or -1 to end the session.
int payload(RadioClient* c, const uint8_t* p, int len) {
    if (len == 0) return -1;
    int type = p[0];
    if (type == 1 || type == 2) return 0;
    if (type == 43) {
        for (const Radio* r : g_radios)
            if (r) name_report(c->session, r);
        return 0;
    }
    if (len < 2) return 0;
    int number = p[1] ? p[1] : 1;
    if (number > RADIO_MAX || !g_radios[number - 1]) return 0;
    Radio* r = g_radios[number - 1];
    bool byte = len >= 3, word = len >= 6;
    int b = byte ? p[2] : 0;
    switch (type) {
    case 5:
        if (word) {
            uint32_t hz = net_get32(p + 2);
            if (hz <= static_cast<uint32_t>(RADIO_FREQ_MAX))
                radio_op(RS_FREQ, r, static_cast<int>(hz));
        }
        break;
    case 7:
        if (byte) radio_op(RS_MODE, r, radio_mode_find(r, radio_mode_code_name(b >= 16 ? 0 : b)));
        break;
    case 8:
        report(c->session, r, 4);
        break;
    case 9:
        if (byte) radio_op(RS_SQUELCH, r, b);
        break;
    case 11:
        if (byte) c->payload[number - 1] = b;
        break;
    case 13:
        if (byte && b == 255)
            all_reports(c->session, r);
        else if (byte && b < REPORTS)
            report(c->session, r, b);
        break;
    case 14:
        if (byte) radio_op(RS_VOLUME, r, b);
        break;
    case 18:
        if (byte) radio_op(RS_POWER, r, b);
        break;
    case 19:
        if (byte) radio_op(RS_FILTER, r, b);
        break;
    default: {
        // The receiver settings, by message type.
        static constexpr struct {
            int type, slot;
        } SETTINGS[] = {{15, RS_SET12}, {22, RS_SET9}, {23, RS_SET11}, {24, RS_SET13},
                        {25, RS_SET10}, {26, RS_SET8}, {27, RS_SET14}};
        for (const auto& s : SETTINGS)
            if (s.type == type && byte) radio_op(s.slot, r, b);
        break;
    }
    }
    return 0;
}

int client_poll(Session*, void* data) {
    RadioClient* c = static_cast<RadioClient*>(data);
    Stream* st = &c->session->uplink;
    int ch;
    while ((ch = stream_getc(st)) >= 0) {
        c->rx[c->rx_len++] = static_cast<uint8_t>(ch);
        if (c->rx_len >= 2) {
            int len = net_get16(c->rx);
            if (c->rx_len == len + 2) {
                if (payload(c, c->rx + 2, len) < 0) return SESS_POLL_FAIL;
                c->rx_len = 0;
                continue;
            }
        }
        if (c->rx_len >= RX_MAX) return SESS_POLL_FAIL;
    }
    if (stream_flush(st) < 0 || !c->queue) return SESS_POLL_KEEP;
    while (c->queue && (stream_poll(st) & SP_ROOM)) {
        Mbuf* b = static_cast<Mbuf*>(list_pop(&c->queue));
        if (stream_send(b, st) < 0) {
            list_push_front(&c->queue, b);
            break;
        }
    }
    return SESS_POLL_KEEP;
}

void client_close(void* data) {
    RadioClient* c = static_cast<RadioClient*>(data);
    mbuf_free_chain(&c->queue);
    list_remove(&s_clients, c);
}

// The block as a frame of the client's payload type into out; its length.
int audio_frame(const Radio* r, int type, uint32_t seq, const uint8_t* gsm, uint8_t* out) {
    int n = 0;
    switch (type) {
    case PT_GSM:
        n = 132;
        break;
    case PT_LINEAR16:
        n = RADIO_BLOCK;
        break;
    case PT_LINEAR8:
        n = RADIO_BLOCK / 2;
        break;
    default:
        return 0;
    }
    net_put16(out, static_cast<uint16_t>(n + 14));
    out[2] = 3;
    out[3] = static_cast<uint8_t>(r->number);
    out[4] = 0xC0;
    out[5] = static_cast<uint8_t>(type);
    net_put16(out + 6, static_cast<uint16_t>(seq));
    std::memset(out + 8, 0, 8);
    uint8_t* p = out + 16;
    if (type == PT_GSM) {
        std::memcpy(p, gsm, 132);
    } else {
        for (int i = 0; i < RADIO_BLOCK / 2; i++) {
            int16_t v = r->samples[i];
            if (type == PT_LINEAR16)
                net_put16(p + 2 * i, static_cast<uint16_t>(v));
            else
                p[i] = static_cast<uint8_t>(((static_cast<uint16_t>(v) >> 8) + 128) & 0xFF);
        }
    }
    return n + 16;
}

} // namespace

int radio_service_remote(Session* s) {
    if (!g_radios[0]) return -1;
    RadioClient* c = mem_new<RadioClient>();
    if (!c) return -12;
    c->session = s;
    c->radio = g_radios[0];
    c->start = static_cast<uint32_t>(plat_time_now());
    c->payload[0] = PT_GSM;
    list_append(&s_clients, c);
    s->app_data = c;
    s->poll_hook = client_poll;
    s->close_hook = client_close;
    client_count();
    all_reports(s, c->radio);
    return 0;
}

void rigs_radio_dropped(const Radio* r) {
    for (RadioClient* c = s_clients; c; c = list_next(c))
        if (c->radio == r) c->radio = nullptr;
}

void rigs_report(const Radio* r, int index) {
    for (RadioClient* c = s_clients; c; c = list_next(c))
        if (c->radio == r) report(c->session, r, index);
}

void rigs_audio_block(Radio* r) {
    uint8_t gsm_frames[132];
    bool encoded = false;
    for (RadioClient* c = s_clients; c; c = list_next(c)) {
        if (c->radio != r) continue;
        uint32_t& seq = c->seq[r->number - 1];
        int type = c->payload[r->number - 1];
        if (mbuf_length(c->queue) <= QUEUED_MAX) {
            if (type == PT_GSM && !encoded) {
                if (!r->gsm) r->gsm = gsm_create();
                if (!r->gsm) {
                    seq++;
                    continue;
                }
                for (int k = 0; k < 4; k++)
                    gsm_encode(static_cast<gsm>(r->gsm),
                               const_cast<gsm_signal*>(r->samples + 160 * k), gsm_frames + 33 * k);
                encoded = true;
            }
            uint8_t frame[RADIO_BLOCK + 16];
            int n = audio_frame(r, type, seq, gsm_frames, frame);
            if (n > 0) {
                Mbuf* b = mbuf_from_data(frame, n);
                if (b) list_append(&c->queue, b);
                sess_wake(c->session);
            }
        }
        seq++;
    }
}
