#include "pms/pms.h"

#include <strings.h>

#include "base/ax25_addr.h"
#include "link/ax25_header.h"
#include "pms/pms_route.h"
#include "pms/pms_settings.h"

// stand-in: SMTP server start-up until the e-mail gateway is built; it
// succeeds, so that the node starts
int smtp_init() {
    return 0;
}
// stand-in: SMTP server clean-up until the e-mail gateway is built
void smtp_cleanup() {}
// stand-in: SMTP housekeeping until the e-mail gateway is built
void smtp_tick() {}
// stand-in: the e-mail gateway's queue until the e-mail gateway is built;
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
