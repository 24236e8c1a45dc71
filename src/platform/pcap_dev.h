// A live packet-capture handle on a network adapter (libpcap): opened
// promiscuous, non-blocking and in immediate mode, so that reading never
// waits and frames are seen as they arrive; only frames coming in from the
// wire are captured, not those the host sends.
#pragma once
#include <cstdint>

struct PcapDev;

constexpr int PCAP_DEV_SNAPLEN = 65536;
constexpr int PCAP_DEV_ERRLEN = 256;

// Opens `device` for live capture and sending. Null on failure, with the
// library's reason in err (PCAP_DEV_ERRLEN bytes).
PcapDev* pcap_dev_open(const char* device, char* err);
// The next captured frame, without waiting: its captured length (> 0) with
// *data pointing into the library's buffer (valid until the next read) and
// *wire_length the length it had on the wire; 0 when none is waiting; -1 on
// a capture error (text in pcap_dev_error).
int pcap_dev_next(PcapDev* dev, const uint8_t** data, int* wire_length);
// One frame out: 0 or -1.
int pcap_dev_send(PcapDev* dev, const uint8_t* frame, int length);
const char* pcap_dev_error(PcapDev* dev);
void pcap_dev_close(PcapDev* dev);
