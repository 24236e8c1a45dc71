#include "link/listener.h"

#include <initializer_list>

#include "base/mem.h"
#include "link/port.h"

namespace {
// How closely a registered call takes an address: the very address
// registered for itself (3), the very address registered for every SSID
// (2), another SSID of a call registered for every SSID (1), or not at all.
int closeness(const ListenerCall* c, const uint8_t* addr) {
    int level = ax25_addr_compare(addr, c->call);
    bool any = (c->flags & LISTEN_ANY_SSID) != 0;
    if (level == AX25_ADDR_SAME) return any ? 2 : 3;
    return level == AX25_ADDR_SAME_CALL && any ? 1 : 0;
}

// The registration of this very address taken for itself or for every
// SSID, as asked.
ListenerCall* same_registration(ListenerCall* registry, const uint8_t* addr, bool any) {
    for (ListenerCall* c = registry; c; c = list_next(c))
        if (closeness(c, addr) == (any ? 2 : 3)) return c;
    return nullptr;
}

// The registration a listener of this address and flags joins: the one of
// its very address made the same way (for itself, or for every SSID); else
// one of the node's own calls that takes the address, which keeps what it
// takes with its flags (the node answers and digipeats for it). A host
// program's listener of one SSID never joins another's of every SSID.
ListenerCall* joined(ListenerCall* registry, const uint8_t* addr, int flags) {
    if (ListenerCall* c = same_registration(registry, addr, (flags & LISTEN_ANY_SSID) != 0))
        return c;
    return ax25_listen_own_find(registry, addr);
}
} // namespace

// A registration of one SSID comes before one of every SSID of the call,
// whichever was made first: a program that registers one SSID of a call
// another registered for all of them takes that SSID.
ListenerCall* ax25_listen_find(ListenerCall* registry, const uint8_t* addr) {
    ListenerCall* best = nullptr;
    int best_level = 0;
    for (ListenerCall* c = registry; c; c = list_next(c)) {
        int level = closeness(c, addr);
        if (level <= best_level) continue;
        if (level == 3) return c;
        best = c;
        best_level = level;
    }
    return best;
}

ListenerCall* ax25_listen_exact_find(ListenerCall* registry, const uint8_t* addr) {
    return same_registration(registry, addr, false);
}

ListenerCall* ax25_listen_own_find(ListenerCall* registry, const uint8_t* addr) {
    ListenerCall* c = ax25_listen_find(registry, addr);
    return c && (c->flags & LISTEN_OWN_CALL) ? c : nullptr;
}

ListenerEntry* ax25_listen_entry_find(ListenerEntry* entries, int kind, int number) {
    for (ListenerEntry* e = entries; e; e = list_next(e))
        if (e->kind == kind && e->number == number) return e;
    return nullptr;
}

ListenerEntry* ax25_listen_session_entry(const ListenerCall* callentry) {
    if (!callentry) return nullptr;
    for (ListenerEntry* e = callentry->listeners; e; e = list_next(e))
        if (!e->callback) return e;
    return nullptr;
}

int ax25_listen_add(ListenerCall** registry, const uint8_t* addr, int kind, int number,
                    ListenerCallback callback, uintptr_t value, int flags) {
    ListenerEntry* l = mem_new<ListenerEntry>();
    if (!l) return -2;
    l->kind = static_cast<uint8_t>(kind);
    l->number = static_cast<uint16_t>(number);
    l->callback = callback;
    l->value = value;

    ListenerCall* c = joined(*registry, addr, flags);
    if (!c) {
        c = mem_new<ListenerCall>();
        if (!c) {
            mem_free(l);
            return -2;
        }
        ax25_addr_copy(addr, c->call);
        c->flags = static_cast<uint8_t>(flags);
        list_append(registry, c);
    } else if (ax25_listen_entry_find(c->listeners, l->kind, l->number)) {
        mem_free(l);
        return -9;
    }
    list_append(&c->listeners, l);
    return 0;
}

void ax25_listen_remove(ListenerCall** registry, const uint8_t* addr, int kind, int number) {
    // Where ax25_listen_add put it: the address's own registration, its
    // registration for every SSID, or a call of the node's that took it.
    ListenerCall* c = nullptr;
    ListenerEntry* l = nullptr;
    for (ListenerCall* candidate :
         {same_registration(*registry, addr, false), same_registration(*registry, addr, true),
          ax25_listen_own_find(*registry, addr)}) {
        c = candidate;
        l = c ? ax25_listen_entry_find(c->listeners, kind, number) : nullptr;
        if (l) break;
    }
    if (!l) return;
    list_remove(&c->listeners, l);
    mem_free(l);
    if (c->listeners) return;
    list_remove(registry, c);
    mem_free(c);
}

void ax25_listen_free_all(ListenerCall** registry) {
    for (ListenerCall* c = *registry; c; c = list_next(c)) list_free_all(&c->listeners);
    list_free_all(registry);
}

ListenerCall* ax25_own_call_find(const uint8_t* addr, const Port* port) {
    return port ? ax25_listen_own_find(port->registry, addr) : nullptr;
}

int ax25_listen_call(Port* port, const uint8_t* addr, int number, int flags) {
    return ax25_listen_add(&port->registry, addr, LISTEN_CONNECT, number, nullptr, 0, flags);
}

int ax25_listen(int port_number, const uint8_t* addr, int kind, int number, ListenerCallback callback,
                uintptr_t value, int flags) {
    if (port_number) {
        Port* p = port_find(port_number);
        return p ? ax25_listen_add(&p->registry, addr, kind, number, callback, value, flags) : -1;
    }
    for (Port* p = g_ports; p; p = list_next(p))
        ax25_listen_add(&p->registry, addr, kind, number, callback, value, flags);
    return 0;
}

void ax25_unlisten(int port_number, const uint8_t* addr, int kind, int number) {
    for (Port* p = g_ports; p; p = list_next(p))
        if (port_number == 0 || p->number == port_number) ax25_listen_remove(&p->registry, addr, kind, number);
}
