// KISS link state: frames to the TNC (ACK ids, check bytes, the slave
// queue), frames from it, polling and TNC parameters.
#include <cstring>

#include "base/list.h"
#include "base/mem.h"
#include "base/errtext.h"
#include "link/com.h"
#include "link/kiss.h"

uint32_t g_kiss_poll_timeouts;

namespace {

bool has(const KissLink* link, uint8_t opt) { return (link->opts & opt) != 0; }
bool channel_used(const KissLink* link, int ch) {
    return ch >= 0 && ch < KISS_CHANNELS && (link->chan_mask >> ch & 1);
}

int send_bytes(KissLink* link, const uint8_t* bytes, int length) {
    if (link->send) return link->send(link->owner, bytes, length);
    if (link->line) return asy_send(link->line, bytes, length);
    return -1;
}

int send_stuffed(KissLink* link, const uint8_t* frame, int length) {
    int size = kiss_stuffed_max(length);
    uint8_t* out = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(size)));
    if (!out) return KISS_ERR_NOMEM;
    int n = kiss_stuff(frame, length, out, size);
    int rc = n < 0 ? -1 : send_bytes(link, out, n);
    mem_free(out);
    return rc;
}

void monitor(KissLink* link, int kind, const uint8_t* frame, int length) {
    if (link->monitor) link->monitor(link->owner, kind, frame, length);
}

void ackq_free_channel(KissAckState* ack, int ch) {
    list_free_all(&ack->queue[ch]);
    ack->outstanding[ch] = 0;
}

void ackq_take_oldest(KissAckState* ack, int ch) {
    auto* e = static_cast<KissAckEntry*>(list_pop(&ack->queue[ch]));
    if (!e) return;
    ack->outstanding[ch] = ack->outstanding[ch] > e->length ? ack->outstanding[ch] - e->length : 0;
    mem_free(e);
}

void ackq_free(KissLink* link) {
    if (!link->ack) return;
    for (int ch = 0; ch < KISS_CHANNELS; ++ch) ackq_free_channel(link->ack, ch);
    mem_free_ptr(link->ack);
}

// A TNC's ACK: everything queued up to and including that id is done; an
// unknown id empties the queue.
void ack_received(KissLink* link, int ch, uint16_t id) {
    KissAckState* ack = link->ack;
    while (ack->queue[ch]) {
        bool last = ack->queue[ch]->id == id;
        ackq_take_oldest(ack, ch);
        if (last) break;
    }
}

// SLAVE: the TNC asks for a frame; the oldest held one goes, or a POLL says
// there is none.
void slave_poll(KissLink* link, int ch) {
    Mbuf* b = static_cast<Mbuf*>(list_pop(&link->slave_q));
    if (!b) {
        kiss_send_poll(link, ch);
        return;
    }
    send_stuffed(link, b->data, b->count);
    mbuf_free(b);
}

} // namespace

int kiss_link_init(KissLink* link, uint8_t opts, int rxbuf_size) {
    kiss_close(link);
    link->opts = opts;
    link->poll_allowed = 0;
    link->checksum_errors = 0;
    std::memset(link->poll_timeouts, 0, sizeof link->poll_timeouts);
    std::memset(link->poll_timeout_run, 0, sizeof link->poll_timeout_run);
    kiss_decoder_init(&link->dec, rxbuf_size);
    link->dec.bad_frames = 0;
    link->dec.overruns = 0;
    return kiss_ackmode_update(link);
}

void kiss_close(KissLink* link) {
    link->poll_ticks = 0;
    link->poll_chan = 0;
    ackq_free(link);
    mbuf_free_chain(&link->slave_q);
}

int kiss_ackmode_update(KissLink* link) {
    if (!has(link, KISS_OPT_ACKMODE)) {
        ackq_free(link);
        return 0;
    }
    if (link->ack) return 0;
    link->ack = mem_new<KissAckState>();
    if (!link->ack) {
        link->opts &= static_cast<uint8_t>(~KISS_OPT_ACKMODE);
        util_set_error("Not enough memory");
        return -2;
    }
    return 0;
}

void kiss_iface_start(KissLink* link) {
    if (has(link, KISS_OPT_POLLED)) link->poll_allowed = 1;
}

int kiss_port_send(KissLink* link, int channel, const uint8_t* ax25, int length) {
    if (!link || channel < 0 || channel >= KISS_CHANNELS) return KISS_ERR_NOPORT;
    if (length < 0 || length > KISS_FRAME_MAX || (length > 0 && !ax25)) return -1;
    bool ackmode = has(link, KISS_OPT_ACKMODE) && link->ack;
    bool checksum = has(link, KISS_OPT_CHECKSUM);
    int header = ackmode ? 3 : 1;
    int flen = header + length + (checksum ? 1 : 0);
    uint8_t* frame = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(flen)));
    if (!frame) return KISS_ERR_NOMEM;
    frame[0] = static_cast<uint8_t>(channel << 4 | (ackmode ? KISS_CMD_ACK : KISS_CMD_DATA));
    if (ackmode) {
        KissAckState* ack = link->ack;
        KissAckEntry* e = mem_new<KissAckEntry>();
        if (!e) {
            mem_free(frame);
            return KISS_ERR_NOMEM;
        }
        while (ack->queue[channel] && (list_count(ack->queue[channel]) >= KISS_ACKQ_MAX ||
                                       ack->outstanding[channel] > KISS_ACKQ_BYTES))
            ackq_take_oldest(ack, channel);
        ++ack->counter;
        // Neither id byte has its top bit set, so the id never needs stuffing.
        e->id = static_cast<uint16_t>(ack->counter & 0x7F7F);
        e->length = static_cast<uint16_t>(length + 3);
        ack->outstanding[channel] += e->length;
        list_append(&ack->queue[channel], e);
        frame[1] = static_cast<uint8_t>(e->id & 0xFF);
        frame[2] = static_cast<uint8_t>(e->id >> 8);
    }
    if (length > 0) std::memcpy(frame + header, ax25, static_cast<size_t>(length));
    if (checksum) {
        uint8_t x = frame[0]; // the id bytes are not covered
        for (int i = 0; i < length; ++i) x ^= ax25[i];
        frame[flen - 1] = x;
    }
    monitor(link, KISS_MON_SENT, frame, flen);
    int rc;
    if (has(link, KISS_OPT_SLAVE)) {
        rc = mbuf_enqueue_copy(&link->slave_q, frame, flen) ? 0 : KISS_ERR_NOMEM;
        while (list_count(link->slave_q) > KISS_SLAVEQ_MAX) mbuf_free(static_cast<Mbuf*>(list_pop(&link->slave_q)));
    } else {
        rc = send_stuffed(link, frame, flen);
    }
    mem_free(frame);
    return rc;
}

int kiss_send_raw(KissLink* link, const uint8_t* frame, int length) {
    if (!frame || length <= 0) return -1;
    monitor(link, KISS_MON_SENT, frame, length);
    return send_stuffed(link, frame, length);
}

int kiss_send_poll(KissLink* link, int channel) {
    const uint8_t poll[3] = {KISS_FEND, static_cast<uint8_t>((channel & 15) << 4 | KISS_CMD_POLL),
                             KISS_FEND};
    return send_bytes(link, poll, 3);
}

void kiss_rx_byte(KissLink* link, uint8_t byte) {
    bool polled = has(link, KISS_OPT_POLLED);
    // Bytes still arriving mean the TNC is answering: keep waiting.
    if (polled && !link->poll_allowed && link->poll_ticks > 0) link->poll_ticks = KISS_POLL_TICKS;
    int n = kiss_decode_byte(&link->dec, byte, polled);
    if (n > 0) kiss_rx_frame(link, link->dec.buf, n);
}

int kiss_rx_run(KissLink* link, const uint8_t* data, int length) {
    if (length <= 0) return 0;
    bool polled = has(link, KISS_OPT_POLLED);
    if (polled && !link->poll_allowed && link->poll_ticks > 0) link->poll_ticks = KISS_POLL_TICKS;
    int used = 0;
    int n = kiss_decode_run(&link->dec, data, length, polled, &used);
    if (n > 0) kiss_rx_frame(link, link->dec.buf, n);
    return used;
}

void kiss_rx_frame(KissLink* link, const uint8_t* frame, int length) {
    if (!frame || length < 1) return;
    monitor(link, KISS_MON_RCVD, frame, length);
    int ch = frame[0] >> 4;
    int cmd = frame[0] & 0x0F;
    if (!channel_used(link, ch)) return;
    if (has(link, KISS_OPT_SLAVE) && cmd == KISS_CMD_POLL) slave_poll(link, ch);
    if (has(link, KISS_OPT_POLLED) && ch == link->poll_chan) {
        link->poll_ticks = 0;
        link->poll_timeout_run[ch] = 0;
        link->poll_allowed = 1;
    }
    if (cmd == KISS_CMD_ACK && has(link, KISS_OPT_ACKMODE) && link->ack) {
        // The id is two bytes behind the command byte; a shorter frame has none.
        if (length < 3) {
            ++link->dec.bad_frames;
            return;
        }
        ack_received(link, ch, static_cast<uint16_t>(frame[1] | frame[2] << 8));
        return;
    }
    if (cmd != KISS_CMD_DATA) return;
    const uint8_t* payload = frame + 1;
    int plen = length - 1;
    if (has(link, KISS_OPT_CHECKSUM)) {
        uint8_t x = 0;
        for (int i = 0; i < length; ++i) x ^= frame[i];
        if (x != 0) {
            ++link->checksum_errors;
            return;
        }
        --plen;
    }
    if (plen <= 0) {
        ++link->dec.bad_frames;
        return;
    }
    if (link->deliver) link->deliver(link->owner, ch, payload, plen);
}

int kiss_port_backlog(const KissLink* link, int channel) {
    if (!link->line) return 0;
    if (has(link, KISS_OPT_ACKMODE) && link->ack) {
        if (channel < 0 || channel >= KISS_CHANNELS) return 0;
        return static_cast<int>(link->ack->outstanding[channel]);
    }
    return com_tx_pending(link->line->com - 1);
}

int kiss_ack_count(const KissLink* link, int channel) {
    if (!link->ack || channel < 0 || channel >= KISS_CHANNELS) return 0;
    return list_count(link->ack->queue[channel]);
}

void kiss_tx_poll(KissLink* link) {
    if (!has(link, KISS_OPT_POLLED) || !link->poll_allowed) return;
    // Only a serial line has a modem status to ask; any other pipe is idle
    // whenever no poll is outstanding.
    if (link->line) {
        int st = asy_modem_status(link->line);
        if ((st & (COM_ST_TX_IDLE | COM_ST_RX_WAITING)) != COM_ST_TX_IDLE) return;
    }
    kiss_poll_next(link);
}

void kiss_poll_next(KissLink* link) {
    for (int step = 1; step <= KISS_CHANNELS; ++step) {
        int ch = (link->poll_chan + step) % KISS_CHANNELS;
        if (!channel_used(link, ch)) continue;
        link->poll_chan = static_cast<uint8_t>(ch);
        kiss_send_poll(link, ch);
        link->poll_ticks = KISS_POLL_TICKS;
        link->poll_allowed = 0;
        return;
    }
}

void kiss_tick(KissLink* link) {
    if (link->poll_ticks > 0 && --link->poll_ticks == 0) kiss_poll_timeout(link);
}

void kiss_poll_timeout(KissLink* link) {
    int ch = link->poll_chan;
    if (channel_used(link, ch)) {
        ++link->poll_timeouts[ch];
        ++g_kiss_poll_timeouts;
        if (has(link, KISS_OPT_ACKMODE) && link->ack &&
            ++link->poll_timeout_run[ch] > KISS_POLL_TIMEOUTS_MAX) {
            ackq_free_channel(link->ack, ch);
            link->poll_timeout_run[ch] = 0;
        }
    }
    link->poll_allowed = 1;
}

int kiss_send_params(KissLink* link, int channel, const KissTncParams* p) {
    if (has(link, KISS_OPT_SLAVE) || has(link, KISS_OPT_NOPARMS)) return 0;
    if (!p || channel < 0 || channel >= KISS_CHANNELS) return -1;
    // A value past one byte is sent as the largest one, not wrapped round to
    // a short delay.
    auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    const uint8_t values[5] = {clamp(p->txdelay_ms / 10), clamp(p->persist), clamp(p->slottime_ms / 10),
                               clamp(p->txtail_ms / 10), clamp(p->fulldup)};
    int rc = 0;
    for (int i = 0; i < 5; ++i) {
        const uint8_t frame[2] = {static_cast<uint8_t>(channel << 4 | (KISS_CMD_TXDELAY + i)), values[i]};
        monitor(link, KISS_MON_SENT | KISS_MON_PARAM, frame, 2);
        int r = send_stuffed(link, frame, 2);
        if (r < 0 && rc == 0) rc = r;
    }
    return rc;
}

int kiss_send_init(KissLink* link, const char* text) {
    if (!link->line || !text) return 0;
    int size = static_cast<int>(std::strlen(text));
    if (size == 0) return 0;
    uint8_t* bytes = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(size)));
    if (!bytes) return KISS_ERR_NOMEM;
    int n = kiss_config_unescape(text, bytes, size);
    int rc = 0;
    for (int i = 0; i < n; ++i)
        if (asy_putc(link->line, bytes[i]) < 0) rc = -1;
    mem_free(bytes);
    return rc;
}
