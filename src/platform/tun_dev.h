// A TUN device: a virtual network interface of the host whose far side is
// the node. Each read returns one whole IPv4 (or IPv6) datagram the host
// routed into the device, each write hands one to the host, without any
// link header (no packet information either).
#pragma once

constexpr int TUN_DEV_ERRLEN = 160;

// Attaches to the device named `name`, or creates it when there is none
// (a created device disappears when the node lets it go). The descriptor is
// non-blocking; -1 on failure with the reason in err (TUN_DEV_ERRLEN bytes).
int tun_dev_open(const char* name, char* err);
// One datagram into buffer: its length, 0 when none is waiting, -1 on an
// error of the device (gone, or the host took it down). A datagram longer
// than size is cut; *cut is then set.
int tun_dev_read(int fd, void* buffer, int size, bool* cut);
// One datagram out: 0, or -1 when the device refuses it (full queue, down).
int tun_dev_write(int fd, const void* data, int length);
void tun_dev_close(int fd);
