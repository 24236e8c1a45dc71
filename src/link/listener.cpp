#include "link/listener.h"

#include "base/mem.h"
#include "link/port.h"

ListenerCall* ax25_listen_find(ListenerCall* registry, const uint8_t* addr) {
    for (ListenerCall* c = registry; c; c = list_next(c)) {
        int level = ax25_addr_compare(addr, c->call);
        if (level == AX25_ADDR_SAME ||
            (level == AX25_ADDR_SAME_CALL && (c->flags & LISTEN_ANY_SSID)))
            return c;
    }
    return nullptr;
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

    ListenerCall* c = ax25_listen_find(*registry, addr);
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
    ListenerCall* c = ax25_listen_find(*registry, addr);
    if (!c) return;
    ListenerEntry* l = ax25_listen_entry_find(c->listeners, kind, number);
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
