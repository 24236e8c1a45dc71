#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
struct ErrMap {
    int wsa;
    int err;
};
// Windows Sockets numbers and the standard error numbers of the same meaning.
constexpr ErrMap k_map[] = {
    {10004, EINTR},        {10009, EBADF},       {10013, EACCES},          {10014, EFAULT},
    {10022, EINVAL},       {10024, EMFILE},      {10035, EWOULDBLOCK},     {10036, EINPROGRESS},
    {10037, EALREADY},     {10038, ENOTSOCK},    {10039, EDESTADDRREQ},    {10040, EMSGSIZE},
    {10041, EPROTOTYPE},   {10042, ENOPROTOOPT}, {10043, EPROTONOSUPPORT}, {10045, EOPNOTSUPP},
    {10047, EAFNOSUPPORT}, {10048, EADDRINUSE},  {10049, EADDRNOTAVAIL},   {10050, ENETDOWN},
    {10051, ENETUNREACH},  {10052, ENETRESET},   {10053, ECONNABORTED},    {10054, ECONNRESET},
    {10055, ENOBUFS},      {10056, EISCONN},     {10057, ENOTCONN},        {10060, ETIMEDOUT},
    {10061, ECONNREFUSED}, {10062, ELOOP},       {10063, ENAMETOOLONG},    {10065, EHOSTUNREACH},
    {10066, ENOTEMPTY},
};
} // namespace

int plat_wsa_error(int err) {
    if (err == EAGAIN) err = EWOULDBLOCK; // the same value on Linux, kept for clarity
    for (const ErrMap& m : k_map)
        if (m.err == err) return m.wsa;
    return err; // no socket meaning: the standard number itself
}

int plat_errno_of_wsa(int wsa) {
    if (wsa < 0) wsa = -wsa;
    for (const ErrMap& m : k_map)
        if (m.wsa == wsa) return m.err;
    return wsa;
}

const char* plat_error_text(int err) {
    if (err < 0) err = -err;
    // strerror's static buffer is only reused by other strerror calls; the
    // node runs on one thread.
    return std::strerror(err);
}

bool plat_udp_sender_is_own(uint32_t addr, uint16_t port) {
    // A datagram names its sender's address and port, not who sent it: on
    // one machine any user may write from any port. The kernel's table of
    // UDP sockets (this network namespace's) says which user's socket is
    // bound there; a socket bound to every address counts as well. Two
    // sockets may share a port: every one must pass.
    FILE* f = std::fopen("/proc/net/udp", "r");
    if (!f) return false;
    const unsigned own = static_cast<unsigned>(geteuid());
    const uint32_t wire = htonl(addr); // the table prints the address as stored
    char line[512];
    int found = 0;
    bool all_own = true;
    if (!std::fgets(line, sizeof line, f)) line[0] = 0; // the column heads
    while (std::fgets(line, sizeof line, f)) {
        unsigned local = 0, local_port = 0, uid = 0;
        if (std::sscanf(line, " %*u: %8X:%4X %*8X:%*4X %*2X %*8X:%*8X %*2X:%*8X %*8X %u", &local,
                        &local_port, &uid) != 3)
            continue;
        if (local_port != port || (local != wire && local != 0)) continue;
        found++;
        if (uid != own && uid != 0) all_own = false;
    }
    std::fclose(f);
    return found > 0 && all_own;
}
