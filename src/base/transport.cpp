#include "base/transport.h"

namespace {
TransportSessionStart s_start;
TransportWake s_wake;
TransportTcpOpen s_tcp_open;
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

TransportTcpOpen transport_tcp_open_set(TransportTcpOpen open) {
    TransportTcpOpen previous = s_tcp_open;
    s_tcp_open = open;
    return previous;
}

int transport_tcp_open(const void* far, const StreamOps** ops) {
    *ops = nullptr;
    return s_tcp_open ? s_tcp_open(far, ops) : -1;
}
