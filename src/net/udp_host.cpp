// The host side of the UDP endpoints: the sockets bound to any address or to
// loopback, read by the host-socket poll when the main loop's wait finds
// them ready.
#include "base/stats.h"
#include "base/util.h"
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"

uint32_t g_udp_banned_drops;

UdpEndpoint* udp_table();

void udp_host_poll() {
    UdpEndpoint* eps = udp_table();
    // Room for a batch of the largest datagrams; a page is only touched
    // once a datagram that long arrives.
    static uint8_t bufs[UDP_HOST_BATCH][65536];
    HostDatagram batch[UDP_HOST_BATCH];
    for (int i = 0; i < UDP_ENDPOINT_MAX; i++) {
        UdpEndpoint& e = eps[i];
        // Only endpoints the wait found ready have datagrams waiting.
        if (!e.used || e.own || e.socket < 0 || !plat_fd_ready(e.socket)) continue;
        // A bounded number per endpoint and pass, so one busy sender cannot
        // hold the tick and the sessions take what arrived before more comes
        // in (eight full AX.25 frames are what a link keeps for its user
        // before it answers RNR); the rest wake the next wait at once.
        for (int k = 0; k < UDP_HOST_BATCH; k++)
            batch[k] = HostDatagram{bufs[k], static_cast<int>(sizeof bufs[k]), 0, {}};
        int sock = e.socket;
        int got = hsock_recv_batch(sock, batch, UDP_HOST_BATCH);
        // A callback may close the endpoint (and another may open in its
        // place): what else came with the batch goes with the socket.
        for (int n = 0; e.used && e.socket == sock && n < got; n++) {
            const uint8_t* buf = batch[n].buffer;
            int len = batch[n].length;
            const HostPeer& peer = batch[n].peer;
            if (len == 0) {
                g_stats.hudp_empty++;
                continue;
            }
            g_stats.hudp_rcvd++;
            util_counter_add(&g_stats.hudp_bytes_rcvd, static_cast<uint32_t>(len));
            g_proto_activity[PROTO_UDP] |= 0x01;
            if (ip_ban_hit(peer.addr)) {
                g_udp_banned_drops++;
                g_stats.hudp_banned++;
                continue;
            }
            if (e.callback)
                e.callback(peer.addr, peer.port, buf, len, e.port, e.user);
            else
                g_stats.hudp_unwanted++;
        }
    }
}
