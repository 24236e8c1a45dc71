#include "pms/pms.h"

#include <strings.h>

#include "base/ax25_addr.h"
#include "link/ax25_header.h"

int pms_init() { return 0; }
void pms_reset() {}
void pms_tick() {}
int smtp_init() { return 0; }
void smtp_cleanup() {}
void smtp_tick() {}

int pms_count_unread(const char*) { return 0; }
int pms_fbb_resync(Port*, const uint8_t*, const uint8_t*, int) { return 1; }
const char* pms_unproto_call() { return ""; }

int pms_unproto_receive(Port* port, const Ax25Header* hdr, const uint8_t* data, int len) {
    const char* unproto = pms_unproto_call();
    if (!unproto[0] || strcasecmp(ax25_addr_text(hdr->dest), unproto) != 0) return 0;
    pms_fbb_resync(port, hdr->source, data, len);
    return 1;
}
