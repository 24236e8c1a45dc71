#include "pms/pms.h"

#include <strings.h>

#include "base/ax25_addr.h"
#include "link/ax25_header.h"

// stand-in: no mailbox until the mailbox is built; it succeeds, so that the
// node starts
int pms_init() {
    return 0;
}
// stand-in: nothing to reset until the mailbox is built
void pms_reset() {}
// stand-in: nothing to do each tick until the mailbox is built
void pms_tick() {}
// stand-in: no SMTP server until the mailbox is built; it succeeds, so that
// the node starts
int smtp_init() {
    return 0;
}
// stand-in: nothing to clean up until the mailbox is built
void smtp_cleanup() {}
// stand-in: nothing to do each tick until the mailbox is built
void smtp_tick() {}

// stand-in: no messages, so none unread, until the mailbox is built
int pms_count_unread(const char*) {
    return 0;
}
// stand-in: resync requests are taken and dropped until the mailbox is built
int pms_fbb_resync(Port*, const uint8_t*, const uint8_t*, int) {
    return 1;
}
// stand-in: no unproto-broadcast call until the mailbox is built
const char* pms_unproto_call() {
    return "";
}

int pms_unproto_receive(Port* port, const Ax25Header* hdr, const uint8_t* data, int len) {
    const char* unproto = pms_unproto_call();
    if (!unproto[0] || strcasecmp(ax25_addr_text(hdr->dest), unproto) != 0) return 0;
    pms_fbb_resync(port, hdr->source, data, len);
    return 1;
}
