#include "pms/pms.h"

#include <strings.h>

#include "base/ax25_addr.h"
#include "base/not_built.h"
#include "link/ax25_header.h"

// stand-in: mailbox start-up until the mailbox is built; it succeeds, so
// that the node starts
int pms_init() {
    return 0;
}
// stand-in: mailbox reset until the mailbox is built
void pms_reset() {}
// stand-in: mailbox housekeeping until the mailbox is built
void pms_tick() {}
// stand-in: SMTP server start-up until the mailbox is built; it succeeds,
// so that the node starts
int smtp_init() {
    return 0;
}
// stand-in: SMTP server clean-up until the mailbox is built
void smtp_cleanup() {}
// stand-in: SMTP housekeeping until the mailbox is built
void smtp_tick() {}

// stand-in: unread message count (none) until the mailbox is built
int pms_count_unread(const char*) {
    return 0;
}
// stand-in: personal messages (refused) until the mailbox is built
int pms_post_personal(const char*, const char*, const char*, const char*, int) {
    return not_built();
}
// stand-in: FBB resync (taken and dropped) until the mailbox is built
int pms_fbb_resync(Port*, const uint8_t*, const uint8_t*, int) {
    return 1;
}
// stand-in: unproto-broadcast call (none) until the mailbox is built
const char* pms_unproto_call() {
    return "";
}

int pms_unproto_receive(Port* port, const Ax25Header* hdr, const uint8_t* data, int len) {
    const char* unproto = pms_unproto_call();
    if (!unproto[0] || strcasecmp(ax25_addr_text(hdr->dest), unproto) != 0) return 0;
    pms_fbb_resync(port, hdr->source, data, len);
    return 1;
}
