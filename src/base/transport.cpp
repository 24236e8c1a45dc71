#include "base/transport.h"

namespace {
TransportSessionStart s_start;
TransportWake s_wake;
} // namespace

TransportSessionStart transport_session_start_set(TransportSessionStart start) {
    TransportSessionStart previous = s_start;
    s_start = start;
    return previous;
}

int transport_session_start(int service, int kind, int handle) {
    return s_start ? s_start(service, kind, handle) : -1;
}

TransportWake transport_wake_set(TransportWake wake) {
    TransportWake previous = s_wake;
    s_wake = wake;
    return previous;
}

void transport_wake(int kind, int handle) {
    if (s_wake) s_wake(kind, handle);
}
