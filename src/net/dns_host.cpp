// Host-name lookups through the operating system's resolver, started in the
// background so that the node never waits: the first call for a name
// starts the lookup and reports it pending; later calls find it finished.
// Answers are kept for a while in a small table.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <strings.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <resolv.h>

#include "base/runtime.h"
#include "net/net.h"

namespace {
constexpr int DNS_SLOTS = 16;
constexpr int DNS_NAME_MAX = 64;
constexpr time_t DNS_KEEP_FOUND_S = 300;
constexpr time_t DNS_KEEP_FAILED_S = 30;

enum LookupState { DNS_FREE, DNS_PENDING, DNS_FOUND, DNS_FAILED };

struct Lookup {
    int state;
    char name[DNS_NAME_MAX + 1];
    gaicb request;
    addrinfo hints;
    uint32_t addr;
    time_t finished;
};
Lookup s_lookups[DNS_SLOTS];

// The resolver's name servers, read once per start-up.
constexpr int NS_MAX = 4;
uint32_t s_name_servers[NS_MAX];
int s_name_server_count = -1; // not read yet

void read_name_servers() {
    s_name_server_count = 0;
    struct __res_state rs {};
    if (res_ninit(&rs) != 0) return;
    for (int i = 0; i < rs.nscount && s_name_server_count < NS_MAX; i++)
        if (rs.nsaddr_list[i].sin_family == AF_INET)
            s_name_servers[s_name_server_count++] = ntohl(rs.nsaddr_list[i].sin_addr.s_addr);
    res_nclose(&rs);
}

// Letters, digits, hyphens and dots only: nothing else reaches the resolver.
// A name whose last label is all digits is a mistyped address (the resolver
// would read "1.2.3" as 1.2.0.3), not a host name.
bool name_ok(const char* name) {
    size_t n = strnlen(name, DNS_NAME_MAX + 1);
    if (n == 0 || n > DNS_NAME_MAX) return false;
    bool digits_only = true; // in the current label
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!isalnum(c) && c != '-' && c != '.') return false;
        if (c == '.')
            digits_only = true;
        else if (!isdigit(c))
            digits_only = false;
    }
    return !digits_only;
}

// A lookup that has finished since the last look: found or failed.
void collect(Lookup& l) {
    if (l.state != DNS_PENDING) return;
    int rc = gai_error(&l.request);
    if (rc == EAI_INPROGRESS) return;
    l.state = DNS_FAILED;
    if (rc == 0) {
        for (addrinfo* a = l.request.ar_result; a; a = a->ai_next) {
            if (a->ai_family != AF_INET || !a->ai_addr) continue;
            l.addr = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            l.state = DNS_FOUND;
            break;
        }
    }
    if (l.request.ar_result) freeaddrinfo(l.request.ar_result);
    l.request.ar_result = nullptr;
    l.finished = g_node_time;
}

bool expired(const Lookup& l) {
    time_t keep = l.state == DNS_FOUND ? DNS_KEEP_FOUND_S : DNS_KEEP_FAILED_S;
    return l.state != DNS_PENDING && g_node_time - l.finished > keep;
}

Lookup* find(const char* name) {
    for (Lookup& l : s_lookups)
        if (l.state != DNS_FREE && strcasecmp(l.name, name) == 0) return &l;
    return nullptr;
}

// A free entry, or the oldest finished one; none while all are pending.
Lookup* take_slot() {
    Lookup* oldest = nullptr;
    for (Lookup& l : s_lookups) {
        if (l.state == DNS_FREE) return &l;
        if (l.state != DNS_PENDING && (!oldest || l.finished < oldest->finished)) oldest = &l;
    }
    return oldest;
}

int32_t start(const char* name) {
    Lookup* l = take_slot();
    if (!l) return -1; // every entry is waiting for an answer
    *l = Lookup{};
    snprintf(l->name, sizeof l->name, "%s", name);
    l->hints.ai_family = AF_INET;
    l->hints.ai_socktype = SOCK_STREAM;
    l->request.ar_name = l->name;
    l->request.ar_request = &l->hints;
    gaicb* list[1] = {&l->request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        *l = Lookup{};
        return -1;
    }
    l->state = DNS_PENDING;
    return 0;
}
} // namespace

int32_t dns_host_lookup(const char* name) {
    if (!name || !name_ok(name)) return -1;
    Lookup* l = find(name);
    if (l) {
        collect(*l);
        if (expired(*l)) {
            *l = Lookup{};
            l = nullptr;
        }
    }
    if (!l) return start(name);
    if (l->state == DNS_PENDING) return 0;
    if (l->state == DNS_FAILED) return -1;
    // 255.255.255.255 would read as the failure value: no host has it.
    return l->addr == 0xFFFFFFFFu || l->addr == 0 ? -1 : static_cast<int32_t>(l->addr);
}

int dns_host_is_name_server(uint32_t addr) {
    if (s_name_server_count < 0) read_name_servers();
    for (int i = 0; i < s_name_server_count; i++)
        if (s_name_servers[i] == addr) return 1;
    return 0;
}

void dns_host_forget_all() {
    s_name_server_count = -1;
    for (Lookup& l : s_lookups) {
        collect(l);
        if (l.state == DNS_PENDING) {
            if (gai_cancel(&l.request) != EAI_CANCELED) {
                // Still running: the answer lands in this entry, which
                // stays reserved until it has been collected.
                continue;
            }
        }
        if (l.request.ar_result) freeaddrinfo(l.request.ar_result);
        l = Lookup{};
    }
}
