#include "platform/serial.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(sizeof(struct termios) <= sizeof(SerialLine::saved));

namespace {

struct termios* saved_of(SerialLine* line) { return reinterpret_cast<struct termios*>(line->saved); }

// Closes a descriptor on every early return of serial_open.
struct FdGuard {
    int fd;
    explicit FdGuard(int f) : fd(f) {}
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
};

// Modem-control ioctls on a line without such lines (pseudo-terminals, some
// USB adapters) fail with one of these; that is not a fault of the line.
bool no_modem_lines(int err) { return err == ENOTTY || err == EINVAL; }

// The modem seam's folder; read from the environment once.
char s_seam[256];
bool s_seam_read;

const char* seam() {
    if (!s_seam_read) {
        s_seam_read = true;
        const char* env = std::getenv("QN_MODEM_SEAM");
        if (env && std::strlen(env) < sizeof s_seam - 8)
            std::snprintf(s_seam, sizeof s_seam, "%s", env);
    }
    return s_seam[0] ? s_seam : nullptr;
}

void seam_path(char* out, size_t size, const char* name) {
    std::snprintf(out, size, "%s/%s", seam(), name);
}

int fail(SerialLine* line) {
    line->last_errno = errno;
    return -1;
}

struct SpeedCode {
    int baud;
    speed_t code;
};

constexpr SpeedCode k_speeds[] = {
    {50, B50},       {75, B75},       {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},     {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

} // namespace

void serial_init(SerialLine* line) {
    *line = SerialLine{};
    line->fd = -1;
}

int serial_open(SerialLine* line, const char* path) {
    serial_init(line);
    FdGuard fd(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0) return fail(line), SERIAL_OPEN_FAILED;
    // Exclusive: a second opener (this node or another program) is refused
    // instead of both reading half of the bytes.
    if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) return fail(line), SERIAL_OPEN_FAILED;
    if (::tcgetattr(fd.fd, saved_of(line)) != 0) return fail(line), SERIAL_SAVE_FAILED;
    struct termios raw = *saved_of(line);
    ::cfmakeraw(&raw);
    raw.c_cflag |= CREAD | CLOCAL;
    raw.c_cc[VMIN] = 0; // a read returns at once with what is waiting
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd.fd, TCSANOW, &raw) != 0) return fail(line), SERIAL_RAW_FAILED;
    line->saved_ok = 1;
    line->fd = fd.release();
    plat_watch_fd(line->fd); // bytes from the TNC end the idle wait at once
    return SERIAL_OK;
}

void serial_close(SerialLine* line) {
    if (line->fd < 0) return;
    plat_unwatch_fd(line->fd);
    ::tcflush(line->fd, TCIOFLUSH);
    if (line->saved_ok) ::tcsetattr(line->fd, TCSANOW, saved_of(line));
    ::close(line->fd);
    line->fd = -1;
    line->saved_ok = 0;
}

namespace {

speed_t speed_code(int baud) {
    for (const SpeedCode& s : k_speeds)
        if (s.baud == baud) return s.code;
    return B0;
}

} // namespace

bool serial_speed_ok(int baud) { return speed_code(baud) != B0; }

int serial_configure(SerialLine* line, int baud, int data_bits, char parity, int stop_bits) {
    speed_t speed = speed_code(baud);
    if (speed == B0) return -2;
    struct termios t;
    if (::tcgetattr(line->fd, &t) != 0) return fail(line);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[(data_bits < 5 ? 5 : data_bits > 8 ? 8 : data_bits) - 5];
    switch (parity) {
    case 'E': t.c_cflag |= PARENB; break;
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (stop_bits == 2) t.c_cflag |= CSTOPB;
    if (::tcsetattr(line->fd, TCSANOW, &t) != 0) return fail(line), -2;
    int bits = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(line->fd, TIOCMBIS, &bits) != 0 && !no_modem_lines(errno)) return fail(line), -2;
    return 0;
}

int serial_set_speed(SerialLine* line, int baud) {
    speed_t speed = speed_code(baud);
    if (speed == B0) return -1;
    struct termios t;
    if (::tcgetattr(line->fd, &t) != 0) return fail(line);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(line->fd, TCSANOW, &t) != 0) return fail(line);
    return 0;
}

int serial_set_flow(SerialLine* line, bool rtscts, bool xonxoff) {
    struct termios t;
    if (::tcgetattr(line->fd, &t) != 0) return fail(line);
    if (rtscts) t.c_cflag |= CRTSCTS;
    else t.c_cflag &= ~CRTSCTS;
    if (xonxoff) t.c_iflag |= IXON | IXOFF;
    else t.c_iflag &= ~(IXON | IXOFF);
    if (::tcsetattr(line->fd, TCSANOW, &t) != 0) return fail(line);
    if (!rtscts) {
        int bits = TIOCM_RTS;
        if (::ioctl(line->fd, TIOCMBIS, &bits) != 0 && !no_modem_lines(errno)) return fail(line);
    }
    return 0;
}

int serial_set_dtr(SerialLine* line, bool on) {
    int bits = TIOCM_DTR;
    if (::ioctl(line->fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return 0;
    if (!no_modem_lines(errno)) return fail(line);
    if (seam()) {
        char path[300];
        seam_path(path, sizeof path, "dtr");
        int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t n = ::write(fd, on ? "1\n" : "0\n", 2);
            (void)n; // a seam for tests: nothing to do when it cannot be written
            ::close(fd);
        }
    }
    return 0;
}

int serial_read(SerialLine* line, uint8_t* buf, int size) {
    if (size <= 0) return 0;
    ssize_t n = ::read(line->fd, buf, static_cast<size_t>(size));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return fail(line);
}

int serial_write(SerialLine* line, const uint8_t* data, int length) {
    if (length <= 0) return 0;
    ssize_t n = ::write(line->fd, data, static_cast<size_t>(length));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return fail(line);
}

int serial_modem_lines(SerialLine* line) {
    int bits = 0;
    if (::ioctl(line->fd, TIOCMGET, &bits) != 0) {
        if (!no_modem_lines(errno)) return fail(line);
        if (!seam()) return SERIAL_CTS | SERIAL_DSR | SERIAL_CD;
        char path[300];
        seam_path(path, sizeof path, "dcd");
        return SERIAL_CTS | SERIAL_DSR | (::access(path, F_OK) == 0 ? SERIAL_CD : 0);
    }
    int out = 0;
    if (bits & TIOCM_CTS) out |= SERIAL_CTS;
    if (bits & TIOCM_DSR) out |= SERIAL_DSR;
    if (bits & TIOCM_RNG) out |= SERIAL_RING;
    if (bits & TIOCM_CAR) out |= SERIAL_CD;
    return out;
}

int serial_queues(SerialLine* line, int* in_queue, int* out_queue) {
    int in = 0, out = 0;
    if (::ioctl(line->fd, TIOCINQ, &in) != 0) return fail(line);
    if (::ioctl(line->fd, TIOCOUTQ, &out) != 0) return fail(line);
    *in_queue = in;
    *out_queue = out;
    return 0;
}

int serial_line_errors(SerialLine* line) {
    struct serial_icounter_struct ic {};
    if (::ioctl(line->fd, TIOCGICOUNT, &ic) != 0) return 0;
    auto now = [](int v) { return static_cast<uint32_t>(v); };
    int bits = 0;
    if (line->icount_ok) {
        if (now(ic.buf_overrun) != line->icount_buf_overrun) bits |= SERIAL_ERR_RXOVER;
        if (now(ic.overrun) != line->icount_overrun) bits |= SERIAL_ERR_OVERRUN;
        if (now(ic.parity) != line->icount_parity) bits |= SERIAL_ERR_PARITY;
        if (now(ic.frame) != line->icount_frame) bits |= SERIAL_ERR_FRAME;
        if (now(ic.brk) != line->icount_brk) bits |= SERIAL_ERR_BREAK;
    }
    line->icount_buf_overrun = now(ic.buf_overrun);
    line->icount_overrun = now(ic.overrun);
    line->icount_parity = now(ic.parity);
    line->icount_frame = now(ic.frame);
    line->icount_brk = now(ic.brk);
    line->icount_ok = 1;
    return bits;
}

void serial_modem_seam(const char* folder) {
    s_seam_read = true;
    std::snprintf(s_seam, sizeof s_seam, "%s",
                  folder && std::strlen(folder) < sizeof s_seam - 8 ? folder : "");
}
