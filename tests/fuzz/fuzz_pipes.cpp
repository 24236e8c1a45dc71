// The framings of plain TCP and UDP pipes and of AXTCP links: a TCP
// stream's bytes, in the pieces reads hand over, cut into records behind a
// 2-byte length (a TCP pipe's frames up to 1598 bytes, AXTCP's records with
// their length in the low 10 bits); and datagrams of a UDP pipe handed to
// the protocol the interface runs (KISS, SLIP, NET/ROM serial framing, bare
// AX.25), on an interface record without a socket.
//
// What the length framing promises beside the sanitizers: every record
// handed on lies inside the collected bytes and within its maximum, the
// records and their headers are exactly the bytes taken off, and a broken
// length stops the stream at once.
//
// Input: [what, modulo 3: 0 TCP pipe, 1 AXTCP, 2 UDP pipe; for 2 also
//        bits 2..3 the protocol] records [length] bytes... (UDP: 10-bit
//        length)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/framing.h"
#include "link/iface.h"
#include "link/iface_net.h"
#include "session/session.h"
#include "support.h"

namespace {
struct Collected {
    uint8_t buf[1700];
    int len;
    std::string taken; // records as they were handed on, headers included
    int max;
};

bool take(void* ctx, const uint8_t* data, int length) {
    auto* s = static_cast<Collected*>(ctx);
    if (length < 0 || length > s->max || data < s->buf + 2 || data + length > s->buf + s->len)
        std::abort();
    s->taken.append(reinterpret_cast<const char*>(data) - 2, static_cast<size_t>(length) + 2);
    return true;
}

void length_framed(fuzz::Input& in, int mask, int max) {
    Collected s{};
    s.max = max;
    std::string fed;
    while (!in.empty()) {
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        size_t room = sizeof s.buf - static_cast<size_t>(s.len);
        if (len > room) len = room;
        std::memcpy(s.buf + s.len, bytes, len);
        s.len += static_cast<int>(len);
        fed.append(reinterpret_cast<const char*>(bytes), len);
        int rc = len_records_take(s.buf, &s.len, mask, max, take, &s);
        if (s.taken.size() + static_cast<size_t>(s.len) != fed.size() ||
            fed.compare(0, s.taken.size(), s.taken) != 0 || s.len < 0)
            std::abort();
        if (rc < 0) {
            // Broken: the next header names more than the maximum.
            if (s.len < 2 || ((s.buf[0] << 8 | s.buf[1]) & mask) <= max) std::abort();
            return;
        }
    }
}

int drop(Interface*, const uint8_t*, int) {
    return 0;
}

void udp_pipe(fuzz::Input& in, int protocol) {
    Interface* i = iface_new(9);
    if (!i) std::abort();
    i->type = IF_UDP;
    i->protocol = static_cast<uint8_t>(protocol);
    i->mtu = 256;
    i->ioaddr = 0x7F000002u;
    i->intnum = 7000;
    if (iface_protocol_init(i) < 0) std::abort();
    i->ops.send = drop;
    i->up = 1;
    while (!in.empty()) {
        size_t len;
        const uint8_t* bytes = in.take(in.u16() & 0x3FF, &len);
        udpif_input(0x7F000002u, 1234, bytes, static_cast<int>(len), 7000, nullptr);
        if (i->rxbuf && i->rxlen > i->rxbuf_size) std::abort();
    }
    sess_shutdown();
    iface_free(i);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, FUZZ_NODE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::InScratchDir here;
    uint8_t head = in.u8();
    switch (head % 3) {
    case 0:
        length_framed(in, 0xFFFF, TCPIF_FRAME_MAX);
        break;
    case 1:
        length_framed(in, 0x3FF, AXTCP_RECORD_MAX);
        break;
    default: {
        // Terminal lines start an operator's session: fuzz_tty has them.
        static constexpr int k_protocols[4] = {PR_KISS, PR_SLIP, PR_NETROM, PR_AX25};
        if (sess_pool_init() != 0) std::abort();
        udp_pipe(in, k_protocols[(head >> 2) & 3]);
        break;
    }
    }
    return 0;
}
