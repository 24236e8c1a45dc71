#include "link/ax25.h"

#include "aprs/aprs.h"
#include "netrom/netrom.h"

int ax25_init() {
    int rc = nr_init();
    if (rc < 0) return rc;
    return aprs_init();
}
void ax25_deinit() {
    nr_cleanup();
    aprs_reset();
}
int axip_init() { return 0; }
void axip_peers_free() {}
void axip_second() {}
void mh_load() {}
void mh_save() {}
