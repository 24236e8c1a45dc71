#include "base/input_poll.h"

namespace {
InputPoll s_polls[INPUT_POLLS_MAX];
int s_count;
} // namespace

int input_poll_register(InputPoll poll) {
    if (!poll) return -1;
    for (int i = 0; i < s_count; i++)
        if (s_polls[i] == poll) return 0;
    if (s_count >= INPUT_POLLS_MAX) return -1;
    s_polls[s_count++] = poll;
    return 0;
}

void input_poll_unregister(InputPoll poll) {
    for (int i = 0; i < s_count; i++) {
        if (s_polls[i] != poll) continue;
        for (int k = i + 1; k < s_count; k++)
            s_polls[k - 1] = s_polls[k];
        s_count--;
        return;
    }
}

void input_poll_all() {
    for (int i = 0; i < s_count; i++)
        s_polls[i]();
}
