// The tun interface type: a TUN device of the host, named by COM, whose
// datagrams are the interface's frames (protocol ip). The device is
// attached when it exists (a device the sysop made, perhaps in another
// network namespace) or made for the node, and read without blocking: each
// read is one datagram, handed to the protocol's receive operation.
#include <cstdio>

#include "base/errtext.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/stats.h"
#include "link/iface.h"
#include "link/iface_net.h"
#include "platform/platform.h"
#include "platform/tun_dev.h"

namespace {
// Datagrams read per tick: a flood waits in the device's queue instead of
// holding up the rest of the node (the kernel drops what overflows it).
constexpr int k_reads_per_poll = 64;
// Room for the largest IPv4 datagram.
constexpr int k_buffer = 65536;

struct TunDriver {
    int fd;
    uint32_t cut; // datagrams longer than the buffer
    uint32_t write_failures;
    uint8_t buf[k_buffer];
};

TunDriver* driver(const Interface* i) {
    return i && i->type == IF_TUN ? static_cast<TunDriver*>(i->drv) : nullptr;
}

int tun_send(Interface* i, const uint8_t* data, int length) {
    TunDriver* d = driver(i);
    if (!d || length <= 0) return -1;
    if (tun_dev_write(d->fd, data, length) < 0) {
        d->write_failures++;
        return -1;
    }
    util_counter_add(&i->txbytes, static_cast<uint32_t>(length));
    g_stats.node_out += static_cast<uint64_t>(length);
    i->activity |= 2;
    return 0;
}

void tun_poll(Interface* i) {
    TunDriver* d = driver(i);
    if (!d || !plat_fd_ready(d->fd)) return;
    for (int n = 0; n < k_reads_per_poll; n++) {
        bool cut = false;
        int length = tun_dev_read(d->fd, d->buf, k_buffer, &cut);
        if (length == 0) return;
        if (length < 0) {
            i->counters[IFC_BAD_FRAMES]++;
            return;
        }
        if (cut) {
            d->cut++;
            i->counters[IFC_OVERRUNS]++;
            continue;
        }
        util_counter_add(&i->rxbytes, static_cast<uint32_t>(length));
        g_stats.node_in += static_cast<uint64_t>(length);
        i->activity |= 1;
        if (i->ops.rx_frame) i->ops.rx_frame(i, d->buf, length);
    }
}

void tun_close(Interface* i) {
    TunDriver* d = driver(i);
    if (!d) return;
    plat_unwatch_fd(d->fd);
    tun_dev_close(d->fd);
    mem_free(d);
    i->drv = nullptr;
}

void tun_status(Out* os, Interface* i) {
    TunDriver* d = driver(i);
    out_printf(os, "\tDevice=%s, Oversize=%u, Refused=%u\r", i->device ? i->device : "",
               d ? d->cut : 0u, d ? d->write_failures : 0u);
}

constexpr IfaceOps k_tun_ops = {
    .send = tun_send, .rx_poll = tun_poll, .driver_close = tun_close, .status = tun_status};
} // namespace

int tun_iface_init(Interface* i) {
    if (!i->device) return util_fail("Missing COM");
    auto* d = mem_new<TunDriver>();
    if (!d) return util_fail("Not enough memory");
    char err[TUN_DEV_ERRLEN];
    d->fd = tun_dev_open(i->device, err);
    if (d->fd < 0) {
        mem_free(d);
        char text[ERROR_TEXT_SIZE];
        std::snprintf(text, sizeof text, "Interface %d: TUN device %s", i->number, err);
        log_printf(LOG_SYST, LVL_ERROR, "%s", text);
        return util_fail(text);
    }
    i->drv = d;
    plat_watch_fd(d->fd);
    iface_install_ops(i, k_tun_ops);
    return 0;
}
