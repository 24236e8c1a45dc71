// The input polls that open every pass of the main loop: each reader of the
// outside world (the interfaces, the host sockets, radios...) registers its
// poll at start-up (node/node_wire.cpp) and the main loop calls them in the
// order they were registered, before the timers run.
#pragma once

using InputPoll = void (*)();

constexpr int INPUT_POLLS_MAX = 16;

// 0, or -1 when the table is full (a poll registered twice stays once).
int input_poll_register(InputPoll poll);
void input_poll_unregister(InputPoll poll);
void input_poll_all();
