// Ports: one AX.25 channel of an interface with its parameters and counters.
#pragma once
#include <cstdint>

struct Interface;

constexpr uint32_t PORT_STARTED = 0x1000;

struct Port {
    Port* prev;
    Port* next;
    int number;
    int iface_number;
    Interface* iface;
    int channel;
    char id[32];
    uint32_t flags;
    // load measurement (once a minute, in ticks)
    uint32_t tx_busy_ticks, rx_busy_ticks;
    uint64_t tx_busy_total, rx_busy_total;
    uint8_t tx_load, rx_load, tx_load_peak, rx_load_peak;
};

extern Port* g_ports;

int port_new(const char* value);
int port_block_line(const char* keyword, const char* value);
Port* port_find(int number);
int port_count();
void port_free_all();
// Once a minute: loads in percent from the busy ticks over `elapsed` ticks.
void port_measure_load(uint32_t elapsed);
