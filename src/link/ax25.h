// AX.25 module start-up and the services the core calls around it.
#pragma once

int ax25_init();   // also starts NET/ROM and APRS
void ax25_deinit();
int axip_init();
void axip_peers_free();
void axip_second(); // per-second keep-alive count-down of the IP-link ports
void mh_load();     // heard list MHEARD.SYS
void mh_save();
