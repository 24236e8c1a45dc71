// APPL applications: registration with the named-application registry, the
// ports' callsign registries and NET/ROM, and the lookups by name, number
// and callsign.
#include "session/appl.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/config.h"
#include "base/errtext.h"
#include "base/service.h"
#include "base/transport.h"
#include "link/listener.h"
#include "link/port.h"
#include "netrom/nr.h"
#include "session/sock_tables.h"

namespace {

int fail_registry(int rc) {
    return util_fail(rc == -2 ? "Not enough memory" : "Duplicate callsign");
}

// The APPL's callsign and alias on one port's registry.
int listen_on(Port* p, const Appl* a) {
    int service = SV_APPL_BASE + a->number;
    if (a->flags & APPL_HAS_CALL) {
        int rc = ax25_listen_call(p, a->call, service, 0);
        if (rc < 0) return fail_registry(rc);
    }
    if (a->flags & APPL_HAS_ALIAS) {
        int rc = ax25_listen_call(p, a->alias, service, LISTEN_ANY_SSID);
        if (rc < 0) return fail_registry(rc);
    }
    return 0;
}
} // namespace

const Appl* appl_find_name(const char* text) {
    if (!text || !*text) return nullptr;
    for (const Appl* a = g_appls; a; a = list_next(const_cast<Appl*>(a)))
        if ((a->flags & APPL_HAS_NAME) && a->name[0] && strcasecmp(a->name, text) == 0) return a;
    return nullptr;
}

int appl_flags(int number) {
    const Appl* a = appl_find(number);
    return a ? a->flags : 0;
}

int appl_call_text(int number, char* buffer) {
    buffer[0] = 0;
    const Appl* a = appl_find(number);
    if (!a || !(a->flags & APPL_HAS_CALL)) return 0;
    ax25_addr_to_text(a->call, buffer);
    return 1;
}

int appl_find_by(const char* text) {
    uint8_t addr[AX25_ADDR_LEN];
    if (!text || ax25_addr_from_text(addr, text) != 1) return -1;
    for (const Appl* a = g_appls; a; a = list_next(const_cast<Appl*>(a))) {
        if ((a->flags & APPL_HAS_CALL) && ax25_addr_compare(a->call, addr) == AX25_ADDR_SAME)
            return a->number;
        if ((a->flags & APPL_HAS_ALIAS) && ax25_addr_compare(a->alias, addr) != AX25_ADDR_DIFFERENT)
            return a->number;
    }
    return -1;
}

int appl_register(const Appl* a) {
    if (a->flags & APPL_HAS_NAME) sock_app_add(a->name, SK_HST, a->number, a->flags);
    for (Port* p = g_ports; p; p = list_next(p))
        if ((p->applmask & (1u << a->number)) && listen_on(p, a) < 0) return -1;
    bool both = (a->flags & (APPL_HAS_CALL | APPL_HAS_ALIAS)) == (APPL_HAS_CALL | APPL_HAS_ALIAS);
    if (both && a->quality != 0) {
        // Advertised in NODES broadcasts like the node's own entry.
        char alias[AX25_CALL_TEXT_MAX];
        ax25_addr_to_text(a->alias, alias);
        if (char* dash = std::strchr(alias, '-')) *dash = 0;
        node_add_local(a->call, alias, a->quality);
        nr_register_call(a->call, SV_APPL_BASE + a->number, 0);
    }
    return 0;
}

int appl_register_all() {
    for (const Appl* a = g_appls; a; a = list_next(const_cast<Appl*>(a)))
        if (appl_register(a) < 0) return -1;
    return 0;
}

void host_reset() {
    appl_free_all();
    sock_app_free_all();
}
