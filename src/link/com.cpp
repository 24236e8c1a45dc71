#include "link/com.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/errtext.h"
#include "base/list.h"
#include "base/mem.h"

ComPort* g_com[COM_SLOTS];

namespace {

char s_map[COM_SLOTS][128]; // "COMn" devices set by com_set_map; empty = default

constexpr int k_std_speeds[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

ComPort* com_get(int slot) {
    if (slot < 0 || slot >= COM_SLOTS) return nullptr;
    return g_com[slot];
}

// Counts an operating-system error code; the list keeps the first
// COM_ERROR_CODES_MAX distinct codes, later ones are only in the totals.
void count_error(ComErrorCode** list, int code) {
    int n = 0;
    for (ComErrorCode* e = *list; e; e = list_next(e), ++n) {
        if (e->code == code) {
            ++e->count;
            return;
        }
    }
    if (n >= COM_ERROR_CODES_MAX) return;
    ComErrorCode* e = mem_new<ComErrorCode>();
    if (!e) return;
    e->code = code;
    e->count = 1;
    list_append(list, e);
}

// Sends what the driver takes now; only the bytes it took leave the buffer,
// the rest go out on a later pass.
void write_service(ComPort* c) {
    if (c->txlen <= 0) return;
    int n = serial_write(&c->line, c->txbuf, c->txlen);
    if (n < 0) {
        ++c->counters[COM_FAILED_WRITES];
        count_error(&c->write_errors, c->line.last_errno);
        return;
    }
    c->last_write = n;
    if (n == 0) return;
    if (n > c->txlen) n = c->txlen;
    std::memmove(c->txbuf, c->txbuf + n, static_cast<size_t>(c->txlen - n));
    c->txlen -= n;
}

// Reads and clears the line errors and takes the queue sizes.
void check_errors(ComPort* c) {
    int bits = serial_line_errors(&c->line);
    static constexpr int k_bits[] = {SERIAL_ERR_RXOVER, SERIAL_ERR_OVERRUN, SERIAL_ERR_PARITY,
                                     SERIAL_ERR_FRAME, SERIAL_ERR_BREAK};
    for (int i = 0; i < 5; ++i)
        if (bits & k_bits[i]) ++c->counters[i];
    int in = 0, out = 0;
    if (serial_queues(&c->line, &in, &out) == 0) {
        c->in_queue = in;
        c->out_queue = out;
    }
}

// Reads a decimal number the way a COM name carries it: digits only, values
// beyond the table saturate so they are refused as too large.
int parse_com_number(const char* p) {
    long n = 0;
    bool neg = (*p == '-');
    if (*p == '-' || *p == '+') ++p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > 100000) n = 100000;
    }
    return neg ? -static_cast<int>(n) : static_cast<int>(n);
}

} // namespace

int com_set_map(int n, const char* path) {
    if (n < 1 || n > COM_SLOTS) return -1;
    if (path && std::strlen(path) >= sizeof s_map[0]) return -1;
    std::snprintf(s_map[n - 1], sizeof s_map[0], "%s", path ? path : "");
    return 0;
}

int com_open(const char* name) {
    if (!name || !*name) {
        util_set_error("No COM device specified");
        return -1;
    }
    char path[sizeof(ComPort::path)];
    if (std::strchr(name, '/')) {
        if (std::strlen(name) >= sizeof path) {
            util_set_error("Couldn't open COM resource");
            return -1;
        }
        std::snprintf(path, sizeof path, "%s", name);
    } else {
        const char* p = strncasecmp(name, "COM", 3) == 0 ? name + 3 : name;
        int n = parse_com_number(p);
        if (n < 1) return 0;
        if (n > COM_SLOTS) {
            util_set_errorf("Illegal com number (%d)\n", n);
            return -1;
        }
        if (s_map[n - 1][0]) std::snprintf(path, sizeof path, "%s", s_map[n - 1]);
        else std::snprintf(path, sizeof path, "/dev/ttyS%d", n - 1);
    }
    int slot = 0;
    while (slot < COM_SLOTS && g_com[slot]) ++slot;
    if (slot == COM_SLOTS) {
        util_set_error("No free COM slot");
        return -1;
    }
    ComPort* c = mem_new<ComPort>();
    if (!c) {
        util_set_error("Not enough memory");
        return -2;
    }
    switch (serial_open(&c->line, path)) {
    case SERIAL_OK: break;
    case SERIAL_SAVE_FAILED: util_set_error("Error saving previous COM state"); break;
    case SERIAL_RAW_FAILED: util_set_error("Couldn't set COM timeouts"); break;
    default: util_set_error("Couldn't open COM resource"); break;
    }
    if (c->line.fd < 0) {
        mem_free(c);
        return -1;
    }
    std::snprintf(c->path, sizeof c->path, "%s", path);
    g_com[slot] = c;
    return slot + 1;
}

void com_close(int slot) {
    ComPort* c = com_get(slot);
    if (!c) return;
    serial_close(&c->line);
    list_free_all(&c->read_errors);
    list_free_all(&c->write_errors);
    mem_free(c);
    g_com[slot] = nullptr;
}

void com_close_all() {
    for (int i = 0; i < COM_SLOTS; ++i) com_close(i);
}

int com_configure(int slot, int speed, int data_bits, char parity, int stop_bits) {
    // The line takes only the rates the terminal driver has constants for.
    if (speed < 50 || speed > 256000 || !serial_speed_ok(speed)) {
        util_set_error("Invalid speed");
        return -1;
    }
    // Four-bit characters have no terminal-driver setting.
    if (data_bits < 5 || data_bits > 8) {
        util_set_error("Invalid no. of data bits");
        return -1;
    }
    char p = static_cast<char>(parity >= 'a' && parity <= 'z' ? parity - 32 : parity);
    if (!std::strchr("EMNOS", p) || p == 0) {
        util_set_error("Invalid parity");
        return -1;
    }
    if (stop_bits != 1 && stop_bits != 2) {
        util_set_error("Invalid no. of stop bits");
        return -1;
    }
    ComPort* c = com_get(slot);
    if (!c) {
        util_set_error("COM not initialised");
        return -1;
    }
    int rc = serial_configure(&c->line, speed, data_bits, p, stop_bits);
    if (rc == -1) util_set_error("GetCommState() failed");
    else if (rc < 0) util_set_error("SetCommState() failed");
    return rc < 0 ? -1 : 0;
}

int com_set_flow(int slot, int flow) {
    ComPort* c = com_get(slot);
    if (!c) return -1;
    return serial_set_flow(&c->line, flow & 1, flow & 2);
}

int com_control(int slot, int kind, int value) {
    if (slot < 0) return kind == COM_CTL_STATUS ? COM_ST_TX_IDLE : 0;
    ComPort* c = com_get(slot);
    if (!c) return 0;
    switch (kind) {
    case COM_CTL_STATUS: {
        int lines = serial_modem_lines(&c->line);
        if (lines < 0) return 0;
        check_errors(c);
        // Idle only when neither our buffer nor the driver's queue hold bytes.
        if (c->txlen == 0 && c->out_queue == 0) lines |= COM_ST_TX_IDLE;
        if (c->in_queue > 0 || c->rxleft > 0) lines |= COM_ST_RX_WAITING;
        return lines;
    }
    case COM_CTL_DTR: return serial_set_dtr(&c->line, value != 0);
    case COM_CTL_FLOW: return com_set_flow(slot, value & 3);
    case COM_CTL_SPEED: return serial_set_speed(&c->line, value);
    default: return 0;
    }
}

int com_getc(int slot) {
    ComPort* c = com_get(slot);
    if (!c) return -1;
    if (c->rxleft > 0) {
        --c->rxleft;
        return c->rxbuf[c->rxpos++];
    }
    int n = serial_read(&c->line, c->rxbuf, COM_BUF_SIZE);
    if (n < 0) {
        ++c->counters[COM_FAILED_READS];
        count_error(&c->read_errors, c->line.last_errno);
        return -1;
    }
    if (n == 0) return -1;
    c->last_read = n;
    c->rxpos = 1;
    c->rxleft = n - 1;
    return c->rxbuf[0];
}

int com_putc(uint8_t byte, int slot) {
    ComPort* c = com_get(slot);
    if (!c) return -1;
    int rc = 0;
    if (c->txlen >= COM_BUF_SIZE) rc = -1;
    else c->txbuf[c->txlen++] = byte;
    write_service(c);
    return rc;
}

int com_write(int slot, const uint8_t* data, int length) {
    ComPort* c = com_get(slot);
    if (!c) return 0;
    int n = 0;
    if (data && length > 0) {
        n = COM_BUF_SIZE - c->txlen;
        if (n > length) n = length;
        std::memcpy(c->txbuf + c->txlen, data, static_cast<size_t>(n));
        c->txlen += n;
    }
    write_service(c);
    return n;
}

int com_write_frame(int slot, const uint8_t* data, int length) {
    ComPort* c = com_get(slot);
    if (!c || !data || length < 0) return -1;
    write_service(c); // make room first
    if (length > COM_BUF_SIZE - c->txlen) return -1;
    std::memcpy(c->txbuf + c->txlen, data, static_cast<size_t>(length));
    c->txlen += length;
    write_service(c);
    return 0;
}

int com_puts(const char* text, int slot) {
    int rc = 0;
    for (; text && *text; ++text)
        if (com_putc(static_cast<uint8_t>(*text), slot) < 0) rc = -1;
    return rc;
}

void com_poll_tx(int slot) {
    ComPort* c = com_get(slot);
    if (!c) return;
    check_errors(c);
    write_service(c);
}

int com_tx_pending(int slot) {
    ComPort* c = com_get(slot);
    return c ? c->txlen + c->out_queue : 0;
}

int com_rx_buffered(int slot) {
    const ComPort* c = com_get(slot);
    return c ? c->rxleft : 0;
}

int com_line_stats(int slot, uint32_t* out) {
    if (slot < 0) {
        std::memset(out, 0, sizeof(uint32_t) * COM_COUNTERS);
        return 0;
    }
    ComPort* c = com_get(slot);
    if (!c) return -1;
    std::memcpy(out, c->counters, sizeof c->counters);
    return 0;
}

int com_speed_index(int speed) {
    for (int i = 0; i < static_cast<int>(sizeof k_std_speeds / sizeof k_std_speeds[0]); ++i)
        if (k_std_speeds[i] == speed) return i;
    return -1;
}

int com_fd(int slot) {
    ComPort* c = com_get(slot);
    return c ? c->line.fd : -1;
}
