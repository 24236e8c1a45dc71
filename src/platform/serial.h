// Serial lines through termios: a device opened non-blocking under an
// exclusive lock, raw line settings, modem lines and queue sizes. The COM
// port table (link/com.h) is the only caller; everything here works on one
// SerialLine record and reports failures by return value with the errno kept
// in the record, so the caller chooses the text the operator sees.
#pragma once
#include <cstdint>

struct SerialLine {
    int fd;                  // -1 when closed
    uint8_t saved_ok;        // `saved` holds the settings found at open
    // The settings found at open (a struct termios), restored at close. Kept
    // opaque so that the terminal driver's macros stay out of this header.
    alignas(8) unsigned char saved[64];
    int last_errno;          // errno of the last failed call
    // Line-error totals of the last check (TIOCGICOUNT), to turn the
    // driver's running totals into "happened since last time" bits.
    uint32_t icount_frame, icount_overrun, icount_parity, icount_brk, icount_buf_overrun;
    uint8_t icount_ok;
};

// Results of serial_open.
enum SerialOpenResult {
    SERIAL_OK = 0,
    SERIAL_OPEN_FAILED = -1,     // open() refused the path, or another holder has the lock
    SERIAL_SAVE_FAILED = -2,     // not a terminal: the current settings cannot be read
    SERIAL_RAW_FAILED = -3,      // the raw, return-at-once settings were refused
};

// Modem-line bits as the node's status words carry them.
constexpr int SERIAL_CTS = 0x10;
constexpr int SERIAL_DSR = 0x20;
constexpr int SERIAL_RING = 0x40;
constexpr int SERIAL_CD = 0x80;

// Line-error bits returned by serial_line_errors.
constexpr int SERIAL_ERR_RXOVER = 1;   // receive buffer overflow
constexpr int SERIAL_ERR_OVERRUN = 2;  // hardware overrun
constexpr int SERIAL_ERR_PARITY = 4;
constexpr int SERIAL_ERR_FRAME = 8;
constexpr int SERIAL_ERR_BREAK = 16;

void serial_init(SerialLine* line); // a closed record (fd -1)
// Opens `path` read/write, non-blocking, not as controlling terminal, takes
// an exclusive non-waiting flock, saves the settings and makes the line raw
// with reads that return at once. On failure nothing stays open.
int serial_open(SerialLine* line, const char* path);
// Restores the saved settings and closes (drops the lock). Safe when closed.
void serial_close(SerialLine* line);

// True when the terminal driver has a setting for this bit rate.
bool serial_speed_ok(int baud);
// Bit rate, data bits 5..8, parity letter N/E/O/M/S (upper case), stop bits
// 1 or 2; the caller has checked the values. DTR and RTS are raised.
// -1 when the current settings cannot be read, -2 when the new ones are refused.
int serial_configure(SerialLine* line, int baud, int data_bits, char parity, int stop_bits);
int serial_set_speed(SerialLine* line, int baud); // -1 for a rate without a setting
// Hardware (RTS/CTS) and software (XON/XOFF, both directions) flow control;
// without hardware flow RTS is held on.
int serial_set_flow(SerialLine* line, bool rtscts, bool xonxoff);
int serial_set_dtr(SerialLine* line, bool on);

// Bytes read (0 when none are waiting), or -1 on a failure.
int serial_read(SerialLine* line, uint8_t* buf, int size);
// Bytes the driver took (0 when it has no room now), or -1 on a failure.
int serial_write(SerialLine* line, const uint8_t* data, int length);

// Modem lines as SERIAL_* bits, or -1 when they cannot be read. A line with
// no modem-control lines (a pseudo-terminal) reports CTS, DSR and CD, its
// carrier as the seam below says when one is set.
int serial_modem_lines(SerialLine* line);

// A line without modem-control lines has no carrier or DTR of its own, yet a
// dial-up line lives by them. A seam folder stands in for the modem: carrier
// is up while "<folder>/dcd" exists, and each DTR change on such a line is
// appended to "<folder>/dtr" as a line "0" or "1". The folder is named by the
// environment variable QN_MODEM_SEAM (read at the first use) or set here; an
// empty or null folder ends the seam.
void serial_modem_seam(const char* folder);
// Bytes waiting in the driver's input and output queues; 0 or -1.
int serial_queues(SerialLine* line, int* in_queue, int* out_queue);
// SERIAL_ERR_* bits for the errors the driver counted since the last call;
// a line that keeps no such counts reports none.
int serial_line_errors(SerialLine* line);
