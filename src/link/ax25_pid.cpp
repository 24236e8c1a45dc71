// The PID receiver table: one row pointer per PID class and slot.
#include "link/ax25_pid.h"

namespace {
const Ax25PidReceiver* s_rows[AX25_SLOTS][AX25_PID_CLASSES];
const Ax25PidReceiver* s_ui_others;

bool fills(const Ax25PidReceiver* rx, int slot) {
    switch (slot) {
    case AX25_SLOT_HEARD:
        return rx->heard != nullptr;
    case AX25_SLOT_UI:
        return rx->ui != nullptr;
    case AX25_SLOT_DATA:
        return rx->data != nullptr;
    default:
        return rx->packet != nullptr;
    }
}

} // namespace

int ax25_pid_register(const Ax25PidReceiver* rx) {
    if (!rx) return -1;
    int c = ax25_pid_class(rx->pid);
    for (int slot = 0; slot < AX25_SLOTS; slot++)
        if (fills(rx, slot) && s_rows[slot][c] && s_rows[slot][c] != rx) return -1;
    if (rx->ui_others && rx->ui && s_ui_others && s_ui_others != rx) return -1;
    if (rx->ui_others && rx->ui) s_ui_others = rx;
    for (int slot = 0; slot < AX25_SLOTS; slot++)
        if (fills(rx, slot)) s_rows[slot][c] = rx;
    return 0;
}

void ax25_pid_unregister(const Ax25PidReceiver* rx) {
    if (!rx) return;
    int c = ax25_pid_class(rx->pid);
    for (auto& slot : s_rows)
        if (slot[c] == rx) slot[c] = nullptr;
    if (s_ui_others == rx) s_ui_others = nullptr;
}

void ax25_pid_unregister_all() {
    for (auto& slot : s_rows)
        for (auto& r : slot)
            r = nullptr;
    s_ui_others = nullptr;
}

const Ax25PidReceiver* ax25_pid_find(int slot, int pid_class) {
    if (slot < 0 || slot >= AX25_SLOTS || pid_class < 0 || pid_class >= AX25_PID_CLASSES)
        return nullptr;
    return s_rows[slot][pid_class];
}

const Ax25PidReceiver* ax25_pid_ui_receiver(int pid_class) {
    if (pid_class < 0 || pid_class >= AX25_PID_CLASSES) return nullptr;
    return s_rows[AX25_SLOT_UI][pid_class] ? s_rows[AX25_SLOT_UI][pid_class] : s_ui_others;
}

bool ax25_pid_packet(uint8_t pid, Port* port, const uint8_t* from, const uint8_t* data, int len,
                     int flags) {
    const Ax25PidReceiver* rx = ax25_pid_find(AX25_SLOT_PACKET, ax25_pid_class(pid));
    if (!rx) return false;
    rx->packet(port, from, data, len, flags);
    return true;
}
