// Test doubles in the place of the node's receivers of a PID. A swap takes
// away every row that holds a slot a double fills (or every row of a PID,
// for a test of what happens with nobody registered) and puts them back
// when it goes out of scope.
#pragma once
#include <vector>

#include "link/ax25_pid.h"

class PidSwap {
  public:
    PidSwap() = default;
    PidSwap(const PidSwap&) = delete;
    PidSwap& operator=(const PidSwap&) = delete;
    ~PidSwap() {
        for (const Ax25PidReceiver* d : doubles_)
            ax25_pid_unregister(d);
        for (const Ax25PidReceiver* r : displaced_)
            ax25_pid_register(r);
    }

    // 0, or -1 when the double could not be registered.
    int put(const Ax25PidReceiver* fake) {
        const void* slots[AX25_SLOTS] = {
            reinterpret_cast<const void*>(fake->heard), reinterpret_cast<const void*>(fake->ui),
            reinterpret_cast<const void*>(fake->data), reinterpret_cast<const void*>(fake->packet)};
        for (int slot = 0; slot < AX25_SLOTS; slot++)
            if (slots[slot]) displace(ax25_pid_find(slot, ax25_pid_class(fake->pid)));
        if (ax25_pid_register(fake) < 0) return -1;
        doubles_.push_back(fake);
        return 0;
    }

    // Nobody receives the PID until the swap ends.
    void clear(int pid) {
        for (int slot = 0; slot < AX25_SLOTS; slot++)
            displace(ax25_pid_find(slot, ax25_pid_class(pid)));
    }

  private:
    void displace(const Ax25PidReceiver* row) {
        if (!row) return;
        ax25_pid_unregister(row);
        for (const Ax25PidReceiver* r : displaced_)
            if (r == row) return;
        displaced_.push_back(row);
    }

    std::vector<const Ax25PidReceiver*> doubles_;
    std::vector<const Ax25PidReceiver*> displaced_;
};
