#include "net/hsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/log.h"
#include "base/mem.h"
#include "net/net.h"
#include "platform/platform.h"
#include "base/stats.h"

HostListener* g_host_listeners;
int g_status_socket = -1;
int g_netmon_socket = -1;

namespace {
bool s_started;

int last_error() {
    return -plat_wsa_error(errno);
}

sockaddr_in make_addr(uint32_t addr, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(port);
    return sa;
}

int set_nonblocking(int sock) {
    int fl = fcntl(sock, F_GETFL);
    if (fl < 0 || fcntl(sock, F_SETFL, fl | O_NONBLOCK) < 0) return last_error();
    return 0;
}

void close_marked(int* sock) {
    if (*sock >= 0) hsock_close(*sock);
    *sock = -1;
}

} // namespace

int hsock_init() {
    // The host stack needs no start-up on this platform; the flag keeps the
    // start/stop pairing of the callers meaningful.
    s_started = true;
    return 0;
}

void hsock_cleanup() {
    while (g_host_listeners) {
        HostListener* l = g_host_listeners;
        list_remove(&g_host_listeners, l);
        hsock_close(l->socket);
        mem_free(l);
    }
    udp_close_all();
    close_marked(&g_status_socket);
    close_marked(&g_netmon_socket);
    s_started = false;
}

int hsock_socket(int type, int protocol) {
    hsock_init();
    int s = socket(AF_INET, type, protocol);
    if (s < 0) return last_error();
    int rc = set_nonblocking(s);
    if (rc < 0) {
        close(s);
        return rc;
    }
    fcntl(s, F_SETFD, FD_CLOEXEC);
    return s;
}

int hsock_bind(int sock, uint32_t addr, uint16_t port) {
    sockaddr_in sa = make_addr(addr, port);
    if (bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) return last_error();
    return 0;
}

int hsock_listen(int sock, int backlog) {
    if (listen(sock, backlog) < 0) return last_error();
    return 0;
}

int hsock_close(int sock) {
    if (sock < 0) return -WSA_ENOTSOCK;
    plat_unwatch_fd(sock);
    if (close(sock) < 0) return last_error();
    return 0;
}

int hsock_raw_open(int protocol) {
    const char* step = "open";
    int s = socket(AF_INET, SOCK_RAW, protocol);
    int err = 0;
    if (s < 0) {
        err = errno;
    } else if (set_nonblocking(s) < 0) {
        err = errno;
        step = "fcntl";
    } else {
        sockaddr_in sa = make_addr(0, 0);
        if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
            err = errno;
            step = "bind";
        }
    }
    if (err == 0) return s;
    if (s >= 0) close(s);
    char text[160];
    std::snprintf(text, sizeof text, "Ptcl %d socket %s error %d: %s", protocol, step,
                  plat_wsa_error(err), plat_error_text(err));
    log_boot(text);
    return -1;
}

int hsock_sendto(int sock, uint32_t addr, uint16_t port, const void* data, int length) {
    if (length < 0) length = 0;
    sockaddr_in sa = make_addr(addr, port);
    ssize_t n = sendto(sock, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&sa),
                       sizeof sa);
    if (n < 0) {
        int e = errno;
        g_stats.udp_send_failures++;
        log_printf(LOG_SYST, LVL_WARNING, "sendto() err %d: '%s'", plat_wsa_error(e),
                   plat_error_text(e));
        return -plat_wsa_error(e);
    }
    g_stats.udp_sent++;
    g_stats.host_udp_out += static_cast<uint64_t>(length);
    g_stats.node_out += static_cast<uint64_t>(length) + 28;
    return 0;
}

int hsock_raw_send(int sock, uint32_t addr, const void* data, int length) {
    return hsock_sendto(sock, addr, 0, data, length);
}

int hsock_raw_icmp_answers(int sock, uint16_t ident) {
    // Classic BPF over the datagram as a raw socket sees it, from its IP
    // header on; a load beyond the end (a short message) drops it. Jumps
    // count the instructions skipped.
    constexpr uint8_t T = 0, ACCEPT_AT = 20, DROP_AT = 21;
    auto to = [](int from, int target) { return static_cast<uint8_t>(target - from - 1); };
    const sock_filter code[] = {
        // 0-1: X = the IP header's length, A = the ICMP type.
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),
        // 2-4: an echo reply with our identifier.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, T, to(2, 5)),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ident, to(4, ACCEPT_AT), to(4, DROP_AT)),
        // 5-7: or an unreachable, source quench or time exceeded,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_DEST_UNREACH, to(5, 8), T),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_SOURCE_QUENCH, to(6, 8), T),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_TIME_EXCEEDED, T, to(7, DROP_AT)),
        // 8-9: that quotes an ICMP datagram (the protocol of its header);
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8 + 9),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_ICMP, T, to(9, DROP_AT)),
        // 10-15: X = where the quoted message starts (behind the error's 8
        // bytes and the quoted header),
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0F),
        BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2),
        BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),
        BPF_STMT(BPF_ALU | BPF_ADD | BPF_K, 8),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        // 16-19: an echo request with our identifier.
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHO, T, to(17, DROP_AT)),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ident, to(19, ACCEPT_AT), to(19, DROP_AT)),
        // 20: the whole datagram; 21: none of it.
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    static_assert(sizeof code / sizeof code[0] == DROP_AT + 1);
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]),
                       const_cast<sock_filter*>(code)};
    if (setsockopt(sock, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) < 0)
        return last_error();
    return 0;
}

int hsock_get_ttl(int sock) {
    int ttl = 0;
    socklen_t len = sizeof ttl;
    if (getsockopt(sock, IPPROTO_IP, IP_TTL, &ttl, &len) < 0) return last_error();
    return ttl;
}

int hsock_set_ttl(int sock, int ttl) {
    if (setsockopt(sock, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) < 0) return last_error();
    return 0;
}

void hsock_set_nodelay(int sock) {
    int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int hsock_tcp_socket() {
    int s = hsock_socket(SOCK_STREAM, 0);
    if (s < 0) {
        g_stats.tcp_socket_failures++;
        return s;
    }
    hsock_set_nodelay(s);
    if (s > g_stats.highest_socket) g_stats.highest_socket = s;
    return s;
}

int hsock_connect(int sock, uint32_t addr, uint16_t port) {
    sockaddr_in sa = make_addr(addr, port);
    if (connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
    if (errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EAGAIN) return 0;
    return last_error();
}

int hsock_connect_result(int sock) {
    pollfd p{sock, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) return 0;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return last_error();
    return err ? -plat_wsa_error(err) : 1;
}

int hsock_poll_input(const int* socks, int count, bool* active) {
    if (count <= 0) return 0;
    pollfd fds[HSOCK_POLL_MAX];
    if (count > HSOCK_POLL_MAX) return -WSA_EINVAL;
    for (int k = 0; k < count; k++)
        fds[k] = pollfd{socks[k], POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(count), 0) < 0) return last_error();
    for (int k = 0; k < count; k++)
        active[k] = fds[k].revents != 0;
    return 0;
}

int hsock_send(int sock, const void* data, int length, int flags) {
    if (length < 0) return -WSA_EINVAL;
    ssize_t n = send(sock, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
    if (n < 0) return last_error();
    if (n > 0) {
        g_stats.host_tcp_out += static_cast<uint64_t>(n) + 20;
        g_stats.node_out += static_cast<uint64_t>(n) + 40;
    }
    return static_cast<int>(n);
}

int hsock_sendv(int sock, const HsockPiece* pieces, int count, int flags) {
    if (count < 0 || count > HSOCK_PIECES_MAX || (count > 0 && !pieces)) return -WSA_EINVAL;
    iovec iov[HSOCK_PIECES_MAX];
    for (int k = 0; k < count; k++) {
        if (pieces[k].length < 0) return -WSA_EINVAL;
        iov[k].iov_base = const_cast<void*>(pieces[k].data);
        iov[k].iov_len = static_cast<size_t>(pieces[k].length);
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = sendmsg(sock, &msg, flags | MSG_NOSIGNAL);
    if (n < 0) return last_error();
    if (n > 0) {
        g_stats.host_tcp_out += static_cast<uint64_t>(n) + 20;
        g_stats.node_out += static_cast<uint64_t>(n) + 40;
    }
    return static_cast<int>(n);
}

int hsock_sendfile(int sock, int fd, int64_t* offset, int length) {
    if (length < 0 || !offset || *offset < 0) return -WSA_EINVAL;
    off_t at = static_cast<off_t>(*offset);
    ssize_t n = sendfile(sock, fd, &at, static_cast<size_t>(length));
    if (n < 0) {
        int e = errno;
        if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ESPIPE) return HSOCK_NO_SENDFILE;
        if (e == EIO || e == EOVERFLOW) return HSOCK_FILE_ERROR;
        return -plat_wsa_error(e);
    }
    *offset = static_cast<int64_t>(at);
    if (n > 0) {
        g_stats.host_tcp_out += static_cast<uint64_t>(n) + 20;
        g_stats.node_out += static_cast<uint64_t>(n) + 40;
    }
    return static_cast<int>(n);
}

int hsock_hold_pipe(int ends[2]) {
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return last_error();
    // A larger pipe takes more of a fast upload per call; the system's
    // default size is kept when it allows no more.
    constexpr int WANTED = 256 * 1024;
    fcntl(ends[1], F_SETPIPE_SZ, WANTED);
    int size = fcntl(ends[1], F_GETPIPE_SZ);
    return size > 0 ? size : 4096;
}

void hsock_hold_close(const int ends[2]) {
    close(ends[0]);
    close(ends[1]);
}

int hsock_splice_in(int sock, int pipe_w, int size) {
    if (size < 0) return -WSA_EINVAL;
    ssize_t n = splice(sock, nullptr, pipe_w, nullptr, static_cast<size_t>(size),
                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) {
        int e = errno;
        if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) return HSOCK_NO_SPLICE;
        return -plat_wsa_error(e);
    }
    if (n > 0) {
        g_stats.host_tcp_in += static_cast<uint64_t>(n) + 20;
        g_stats.node_in += static_cast<uint64_t>(n) + 40;
    }
    return static_cast<int>(n);
}

bool hsock_splice_out(int pipe_r, int fd, int n) {
    bool ok = true;
    while (n > 0 && ok) {
        ssize_t k = splice(pipe_r, nullptr, fd, nullptr, static_cast<size_t>(n), SPLICE_F_MOVE);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && errno == EINVAL) {
            // A file system that takes no pipe: the bytes are copied.
            static char copy[65536];
            ssize_t r = read(pipe_r, copy, n < static_cast<int>(sizeof copy) ? n : sizeof copy);
            ok = r > 0 && write(fd, copy, static_cast<size_t>(r)) == r;
            k = ok ? r : 0;
        } else if (k <= 0) {
            ok = false;
        }
        n -= static_cast<int>(k);
    }
    // What could not be written goes, so that the pipe starts empty again.
    char junk[4096];
    while (n > 0 && read(pipe_r, junk, sizeof junk) > 0) {
    }
    return ok;
}

int hsock_recv(int sock, void* buffer, int size, int flags) {
    if (size < 0) return -WSA_EINVAL;
    ssize_t n = recv(sock, buffer, static_cast<size_t>(size), flags);
    if (n < 0) return last_error();
    if (n > 0) {
        g_stats.host_tcp_in += static_cast<uint64_t>(n) + 20;
        g_stats.node_in += static_cast<uint64_t>(n) + 40;
    }
    return static_cast<int>(n);
}

int hsock_recvfrom(int sock, void* buffer, int size, HostPeer* peer) {
    if (size < 0) return -WSA_EINVAL;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n = recvfrom(sock, buffer, static_cast<size_t>(size), 0,
                         reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) return last_error();
    if (peer) {
        peer->addr = ntohl(sa.sin_addr.s_addr);
        peer->port = ntohs(sa.sin_port);
    }
    g_stats.node_in += static_cast<uint64_t>(n) + 28;
    return static_cast<int>(n);
}

int hsock_recv_batch(int sock, HostDatagram* batch, int count) {
    constexpr int MAX = 16;
    if (!batch || count <= 0) return -WSA_EINVAL;
    if (count > MAX) count = MAX;
    mmsghdr msgs[MAX];
    iovec iov[MAX];
    sockaddr_in from[MAX];
    for (int i = 0; i < count; i++) {
        iov[i] = iovec{batch[i].buffer, static_cast<size_t>(batch[i].size > 0 ? batch[i].size : 0)};
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int n = recvmmsg(sock, msgs, static_cast<unsigned>(count), 0, nullptr);
    if (n < 0) return last_error();
    for (int i = 0; i < n; i++) {
        batch[i].length = static_cast<int>(msgs[i].msg_len);
        batch[i].peer = HostPeer{ntohl(from[i].sin_addr.s_addr), ntohs(from[i].sin_port)};
        g_stats.node_in += static_cast<uint64_t>(msgs[i].msg_len) + 28;
    }
    return n;
}

bool hsock_address(int sock, bool remote, uint32_t* addr, uint16_t* port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int rc = remote ? getpeername(sock, reinterpret_cast<sockaddr*>(&sa), &len)
                    : getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len);
    if (rc < 0) return false;
    *addr = ntohl(sa.sin_addr.s_addr);
    *port = ntohs(sa.sin_port);
    return true;
}

uint16_t hsock_local_port(int sock) {
    uint32_t addr = 0;
    uint16_t port = 0;
    return hsock_address(sock, false, &addr, &port) ? port : 0;
}

int hsock_udp_open(uint32_t addr, uint16_t port) {
    int s = hsock_socket(SOCK_DGRAM, 0);
    if (s < 0) return s;
    int rc = hsock_bind(s, addr, port);
    if (rc < 0) {
        hsock_close(s);
        return rc;
    }
    return s;
}

bool hsock_is_host_addr(uint32_t addr) {
    return plat_is_host_addr(addr);
}
