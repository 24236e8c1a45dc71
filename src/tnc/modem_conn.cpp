// TCP connections of the modem drivers: opening and line splitting.
#include "tnc/modem_conn.h"

#include <cstring>

#include "net/hsock.h"
#include "platform/platform.h"

int modem_conn_open(uint32_t addr, uint16_t port, const char** what) {
    int s = hsock_tcp_socket();
    if (s < 0) {
        *what = "socket()";
        return s;
    }
    int rc = hsock_connect(s, addr, port);
    if (rc < 0) {
        *what = "connect()";
        hsock_close(s);
        return rc;
    }
    plat_watch_fd(s);
    return s;
}

bool modem_split_lines(uint8_t* buf, int* fill, int size, const int* sock,
                       void (*line)(void* ctx, char* text), void* ctx) {
    int start = 0;
    for (int k = 0; k < *fill && *sock >= 0; k++) {
        if (buf[k] != '\r') continue;
        // The line is made a text where it lies.
        char* text = reinterpret_cast<char*>(buf + start);
        int n = 0;
        for (int j = start; j < k; j++)
            if (buf[j] != '\n') text[n++] = static_cast<char>(buf[j]);
        text[n] = 0;
        start = k + 1;
        line(ctx, text);
    }
    if (*sock < 0) return true;
    *fill -= start;
    std::memmove(buf, buf + start, static_cast<size_t>(*fill));
    if (*fill < size) return true;
    *fill = 0;
    return false;
}
