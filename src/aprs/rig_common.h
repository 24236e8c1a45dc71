// What the radio drivers share: the once-a-second rule of their polls, the
// liveness check, the power-on bookkeeping and a paced command queue.
#pragma once
#include "aprs/radio.h"

// True once in each second of the node clock (the first call included).
bool rig_new_second(Radio* r);
// True the first time it is asked after the radio was made.
bool rig_first_time(Radio* r);
// More than 5 s without a reply: the radio is off. With events, the MQTT
// "power off" event is published too.
void rig_liveness(Radio* r, bool events);
// A reply came: power state 1 (reported and announced when it changes).
void rig_answered(Radio* r);
// Queues a command to be written a tick after the one before it.
void rig_queue(Radio* r, const char* text);
// Runs the radio's pace timer for the ticks (what is queued waits behind).
void rig_wait(Radio* r, uint32_t ticks);
// The next step of type 3's power-on sequence, once its wait is over.
void rig_receiver_power_step(Radio* r);
// Index of the report kinds pushed to remote clients.
enum RigReport { RR_POWER = 0, RR_RSSI = 2, RR_METER = 3, RR_SQUELCH_OPEN = 5 };
