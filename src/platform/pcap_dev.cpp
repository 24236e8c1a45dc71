// libpcap behind a small handle: the only place the capture library is used.
#include "platform/pcap_dev.h"

#include <pcap/pcap.h>

#include <cstdio>
#include <new>

#include "platform/platform.h"

struct PcapDev {
    pcap_t* handle;
    int fd; // selectable descriptor watched by the idle wait, -1 none
};

namespace {

void set_error(char* err, const char* text) {
    std::snprintf(err, PCAP_DEV_ERRLEN, "%s", text && text[0] ? text : "unknown capture error");
}

// Settings that must precede activation; the first failure is reported.
int configure(pcap_t* h) {
    if (pcap_set_snaplen(h, PCAP_DEV_SNAPLEN) != 0) return -1;
    if (pcap_set_promisc(h, 1) != 0) return -1;
    if (pcap_set_timeout(h, 10) != 0) return -1;
    if (pcap_set_immediate_mode(h, 1) != 0) return -1;
    return 0;
}

} // namespace

PcapDev* pcap_dev_open(const char* device, char* err) {
    char ebuf[PCAP_ERRBUF_SIZE] = "";
    if (!device || !device[0]) {
        set_error(err, "no adapter name");
        return nullptr;
    }
    pcap_t* h = pcap_create(device, ebuf);
    if (!h) {
        set_error(err, ebuf);
        return nullptr;
    }
    if (configure(h) < 0 || pcap_activate(h) < 0) {
        // pcap_geterr holds the activation's reason (no such device, no
        // permission ...).
        set_error(err, pcap_geterr(h));
        pcap_close(h);
        return nullptr;
    }
    if (pcap_setnonblock(h, 1, ebuf) < 0 || pcap_setdirection(h, PCAP_D_IN) < 0 ||
        pcap_datalink(h) != DLT_EN10MB) {
        set_error(err, pcap_datalink(h) != DLT_EN10MB ? "not an Ethernet adapter" : pcap_geterr(h));
        pcap_close(h);
        return nullptr;
    }
    auto* dev = new (std::nothrow) PcapDev{h, pcap_get_selectable_fd(h)};
    if (!dev) {
        set_error(err, "Not enough memory");
        pcap_close(h);
        return nullptr;
    }
    if (dev->fd >= 0) plat_watch_fd(dev->fd);
    return dev;
}

int pcap_dev_next(PcapDev* dev, const uint8_t** data, int* wire_length) {
    if (!dev) return -1;
    pcap_pkthdr* hdr = nullptr;
    const u_char* bytes = nullptr;
    int rc = pcap_next_ex(dev->handle, &hdr, &bytes);
    if (rc == 0) return 0;
    if (rc < 0 || !hdr || !bytes) return -1;
    *data = bytes;
    *wire_length = static_cast<int>(hdr->len);
    // An empty capture is no frame; report "none" rather than a length 0.
    return hdr->caplen > 0 ? static_cast<int>(hdr->caplen) : 0;
}

int pcap_dev_send(PcapDev* dev, const uint8_t* frame, int length) {
    if (!dev || !frame || length <= 0) return -1;
    return pcap_sendpacket(dev->handle, frame, length) == 0 ? 0 : -1;
}

const char* pcap_dev_error(PcapDev* dev) {
    return dev ? pcap_geterr(dev->handle) : "no capture";
}

void pcap_dev_close(PcapDev* dev) {
    if (!dev) return;
    if (dev->fd >= 0) plat_unwatch_fd(dev->fd);
    pcap_close(dev->handle);
    delete dev;
}
