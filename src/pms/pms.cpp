#include "pms/pms.h"

#include <strings.h>

#include "base/ax25_addr.h"
#include "link/ax25_header.h"
#include "pms/pms_route.h"
#include "pms/pms_settings.h"
#include "pms/smtp_server.h"

// stand-in: SMTP start-up (MAIL/SMTP.CFG and the outgoing queue) until the
// SMTP delivery client is built; it succeeds, so that the node starts
int smtp_init() {
    return 0;
}
// The mode the sysop set lasts until the node stops.
void smtp_cleanup() {
    g_smtp_mode = SMTP_MODE_ROUTE;
}
// stand-in: SMTP queue runs until the SMTP delivery client is built
void smtp_tick() {}
// stand-in: mail out to the Internet until the SMTP delivery client is built;
// it takes nothing, so the router keeps such messages awaiting forwarding
int smtp_gateway_send(const char*, const char*, const char*, const char*, const Mbuf*) {
    return 0;
}

const char* pms_unproto_call() {
    return g_pms_cfg.fbb_features ? pms_call_base() : "";
}

int pms_unproto_receive(Port* port, const Ax25Header* hdr, const uint8_t* data, int len) {
    const char* unproto = pms_unproto_call();
    if (!unproto[0] || strcasecmp(ax25_addr_text(hdr->dest), unproto) != 0) return 0;
    pms_fbb_resync(port, hdr->source, data, len);
    return 1;
}
