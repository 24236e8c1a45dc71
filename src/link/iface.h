// Interfaces: one configured attachment (serial line, network link, ...),
// numbered 1..255, with the driver's operations. The drivers themselves are
// built with the radio ports; this holds the records the core needs.
#pragma once
#include <cstdint>

struct Interface;

struct IfaceOps {
    int (*send)(Interface*, const uint8_t* data, int length);
    void (*tx_poll)(Interface*);
    void (*rx_poll)(Interface*);
    void (*aux_poll)(Interface*);
};

struct Interface {
    Interface* prev;
    Interface* next;
    int number;        // 1..255
    int hwtype;        // hardware type keyword index
    int protocol;      // protocol keyword index
    char id[32];       // ID text
    IfaceOps ops;
    uint32_t flags;
};

extern Interface* g_ifaces;

// Configuration block: iface_new opens INTERFACE n (value = rest of the line);
// iface_block_line gets each line inside it: <0 error (reason in the shared
// error text), 0 continue, >0 ENDINTERFACE.
int iface_new(const char* value);
int iface_block_line(const char* keyword, const char* value);
Interface* iface_find(int number);
int iface_count();
void iface_rx_poll_all();  // every interface's receive poll then auxiliary poll
void iface_tx_poll_all();  // every interface's transmit poll
void iface_free_all();
void kiss_init_all();      // each interface's KISS initialisation strings
