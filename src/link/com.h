// Serial ports: a table of 32 open lines (`ComPort` slots) with a transmit
// and a receive buffer each, polled from the main tick, and the async line
// driver that interfaces of hardware type "async" run on top of a slot.
//
// Callers hold the slot index plus one; every com_* operation takes the slot
// index and does nothing for an index below 0, from 32, or an empty slot.
#pragma once
#include <cstdint>

#include "platform/serial.h"

constexpr int COM_SLOTS = 32;
constexpr int COM_BUF_SIZE = 2000;
constexpr int COM_ERROR_CODES_MAX = 16; // distinct error codes kept per list

// com_control kinds and the bits of the modem status word.
enum ComControl { COM_CTL_STATUS = 0, COM_CTL_DTR = 1, COM_CTL_FLOW = 2, COM_CTL_SPEED = 9 };
constexpr int COM_ST_CTS = 0x10;
constexpr int COM_ST_DSR = 0x20;
constexpr int COM_ST_RING = 0x40;
constexpr int COM_ST_CD = 0x80;
constexpr int COM_ST_RX_WAITING = 0x0100; // bytes are waiting to be read
constexpr int COM_ST_TX_IDLE = 0x4000;    // nothing is waiting to be sent

// Line-error counters, in this order.
enum ComCounter {
    COM_RX_OVERFLOWS, COM_OVERRUNS, COM_PARITY_ERRORS, COM_FRAMING_ERRORS, COM_BREAKS,
    COM_FAILED_READS, COM_FAILED_WRITES, COM_COUNTERS
};

struct ComErrorCode {
    ComErrorCode* prev;
    ComErrorCode* next;
    int32_t code;   // errno of the failed call
    uint32_t count;
};

struct ComPort {
    SerialLine line;               // descriptor and the settings found at open
    char path[128];                // device as opened
    int32_t last_read;             // bytes delivered by the last read
    int32_t last_write;            // bytes the driver took at the last write
    uint8_t rxbuf[COM_BUF_SIZE];
    int32_t rxpos;                 // next byte to hand out
    int32_t rxleft;                // bytes left from rxpos
    uint8_t txbuf[COM_BUF_SIZE];
    int32_t txlen;
    int32_t in_queue, out_queue;   // driver queues at the last error check
    uint32_t counters[COM_COUNTERS];
    ComErrorCode* read_errors;     // at most COM_ERROR_CODES_MAX entries each
    ComErrorCode* write_errors;
};

extern ComPort* g_com[COM_SLOTS];

// Device for "COMn" names (n 1..32); by default /dev/ttyS<n-1>. A null or
// empty path restores the default.
int com_set_map(int n, const char* path);

// Name: a device path (anything holding '/') opens as given; otherwise an
// optional "COM" (any case) and a number n: n < 1 opens nothing and returns
// 0, n > 32 is refused. Returns slot + 1, 0, or negative with the error text.
int com_open(const char* name);
void com_close(int slot);
void com_close_all();
int com_configure(int slot, int speed, int data_bits, char parity, int stop_bits);
int com_control(int slot, int kind, int value);
int com_set_flow(int slot, int flow); // bit 0 RTS/CTS, bit 1 XON/XOFF
int com_getc(int slot);                 // next byte 0..255, or -1
int com_putc(uint8_t byte, int slot);   // 0, or -1 when the buffer is full
int com_write(int slot, const uint8_t* data, int length); // bytes accepted
// All or nothing: the whole block is queued (0) or, when it does not fit in
// the free part of the transmit buffer, nothing is (-1).
int com_write_frame(int slot, const uint8_t* data, int length);
int com_puts(const char* text, int slot);
void com_poll_tx(int slot);
int com_tx_pending(int slot);
// Bytes read from the device and not yet handed out by com_getc. No wait
// reports them: the descriptor has nothing more to read.
int com_rx_buffered(int slot);
int com_line_stats(int slot, uint32_t* out); // COM_COUNTERS values
int com_speed_index(int speed);
int com_fd(int slot); // descriptor for the main loop's wait, or -1

// ---- async line driver ----
// The serial side of an interface of hardware type "async". The interface
// record copies these fields (or embeds the record) and installs the
// functions as its operations; received bytes go to `rx_byte`.
struct AsyncLine {
    char device[128];
    int com;                 // slot + 1 while open, else 0
    int speed;
    uint8_t flow;            // bit 0 RTS/CTS, bit 1 XON/XOFF
    uint8_t up;
    uint8_t activity;        // bit 0 received, bit 1 sent
    uint8_t paused;          // the dialler owns the line: the receive poll reads nothing
    uint32_t rxbytes, txbytes;
    uint32_t refused;        // bytes the transmit buffer had no room for
    void* owner;
    void (*rx_byte)(void* owner, uint8_t byte);
};

extern uint32_t g_serial_rx_bytes, g_serial_tx_bytes;

constexpr int ASY_RX_PER_POLL = 256;

int asy_init(AsyncLine* line);
void asy_close(AsyncLine* line);
int asy_putc(AsyncLine* line, uint8_t byte);
// A block (a frame) goes out whole or not at all: 0, or -1 with the refused
// bytes counted when the transmit buffer cannot take all of it.
int asy_send(AsyncLine* line, const uint8_t* data, int length);
// Takes at most ASY_RX_PER_POLL bytes a pass, so one busy line cannot hold
// the others up; what it leaves waits in the line's buffer
// (asy_rx_waiting).
void asy_rx_poll(AsyncLine* line);
// Bytes read from the device that the line has still to take: the main
// loop must pass again at once, since no descriptor will wake it for them.
// 0 while the line is paused (a dialler reads it).
int asy_rx_waiting(const AsyncLine* line);
void asy_tx_poll(AsyncLine* line);
int asy_status(const AsyncLine* line, char* out, int size); // text length
int asy_modem_status(const AsyncLine* line);                // com_control kind 0

// Terminal transport hook: interfaces of protocol ascii, modem and tnc set
// `rx_byte` to the session layer's line collector (tty_rx_byte) and use
// asy_putc for the echo and COM_ST_CD for the carrier. The collector and the
// TTY stream operations live with the sessions.
