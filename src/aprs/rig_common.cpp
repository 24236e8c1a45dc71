// Shared driver bookkeeping (see rig_common.h).
#include "aprs/rig_common.h"

#include <cstring>

namespace {

// One queued command a tick; with the queue empty, a step of the power-on
// sequence that was waiting.
void pace_expired(void* arg) {
    Radio* r = static_cast<Radio*>(arg);
    if (r->queue_len > 0) {
        const char* end = static_cast<const char*>(
            std::memchr(r->queue, '\n', static_cast<size_t>(r->queue_len)));
        int n = end ? static_cast<int>(end - r->queue) + 1 : r->queue_len;
        radio_serial_write(r, r->queue, n);
        std::memmove(r->queue, r->queue + n, static_cast<size_t>(r->queue_len - n));
        r->queue_len -= n;
        if (r->queue_len > 0 || r->power_step) rig_wait(r, 1);
        return;
    }
    if (r->power_step) rig_receiver_power_step(r);
}

} // namespace

bool rig_new_second(Radio* r) {
    uint32_t now = radio_now();
    if (now == r->last_poll) return false;
    r->last_poll = now;
    return true;
}

bool rig_first_time(Radio* r) {
    if (r->first_poll_done) return false;
    r->first_poll_done = 1;
    return true;
}

void rig_liveness(Radio* r, bool events) {
    if (radio_now() - r->last_reply > 5 && r->power != RP_UNPOWERED) {
        r->power = RP_UNPOWERED;
        r->squelch_open = 0;
        rigs_report(r, RR_POWER);
        if (events) radio_event(r, "power", "off");
    }
    if (r->power != RP_STANDBY) r->squelch_open = 0;
}

void rig_answered(Radio* r) {
    r->last_reply = radio_now();
    if (r->power == RP_STANDBY) return;
    r->power = RP_STANDBY;
    rigs_report(r, RR_POWER);
    radio_event(r, "power", "on");
}

void rig_wait(Radio* r, uint32_t ticks) {
    r->pace.callback = pace_expired;
    r->pace.arg = r;
    r->pace.duration = ticks;
    timer_stop(&r->pace);
    timer_start(&r->pace);
}

void rig_queue(Radio* r, const char* text) {
    int n = static_cast<int>(std::strlen(text));
    if (r->queue_len + n > static_cast<int>(sizeof r->queue)) return;
    std::memcpy(r->queue + r->queue_len, text, static_cast<size_t>(n));
    r->queue_len += n;
    if (r->pace.state != TIMER_RUNNING) rig_wait(r, 1);
}
