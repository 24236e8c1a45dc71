// AX.25 module start-up and the services the core calls around it.
#pragma once

int ax25_init();   // also starts NET/ROM and APRS
void ax25_deinit();
int axip_init();
void axip_peers_free();
void axip_second(); // per-second keep-alive count-down of the IP-link ports
void mh_load();     // heard list MHEARD.SYS
void mh_save();

// AX.25 module texts 2000..2127 (numbered-text module 2): the language's
// replacement when one is set, else the built-in text.
const char* ax25_msg_text(int number, int language);
int ax25_msg_class(int number);
// Installs a replacement for text number; takes ownership of text.
int ax25_msg_set(int number, int language, char* text);
void ax25_msg_free();
