#include "base/transport.h"

namespace {
TransportSessionStart s_start;
}

TransportSessionStart transport_session_start_set(TransportSessionStart start) {
    TransportSessionStart previous = s_start;
    s_start = start;
    return previous;
}

int transport_session_start(int service, int kind, int handle) {
    return s_start ? s_start(service, kind, handle) : -1;
}
