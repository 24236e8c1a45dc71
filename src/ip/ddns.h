// The dynamic-DNS update client (DYNDNS.CFG, dyndns.bin, log/dyndns.log).
#pragma once
#include <cstdint>

struct DdnsConfig {
    char update_host[81];
    char check_host[81];
    char user[81];
    char password[81];
    char system[81]; // empty: not sent
    bool check_mode;
    int wildcard; // 1 "on", 0 "off", -1 any other word (sent as on)
    char hosts[81];
};

// Reads DYNDNS.CFG and dyndns.bin (IP start-up); without the file the client stays off.
void ddns_read_config();
void ddns_poll(); // once a minute
// Registers an address (PPP calls it when a link on a dyndns port comes up).
void ddns_update(uint32_t addr);
void ddns_ip_check();
void ddns_log(const char* text);
void ddns_stop(); // ends a run and forgets the configuration
bool ddns_enabled();
bool ddns_running();
const DdnsConfig* ddns_config();
// The update request for an address: its length, -1 when it does not fit.
int ddns_build_update(const DdnsConfig* c, uint32_t addr, char* out, int size);
