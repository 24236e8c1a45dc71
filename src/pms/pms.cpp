#include "pms/pms.h"

#include <strings.h>

#include "base/ax25_addr.h"
#include "link/ax25_header.h"
#include "pms/pms_route.h"
#include "pms/pms_settings.h"

const char* pms_unproto_call() {
    return g_pms_cfg.fbb_features ? pms_call_base() : "";
}

int pms_unproto_receive(Port* port, const Ax25Header* hdr, const uint8_t* data, int len) {
    const char* unproto = pms_unproto_call();
    if (!unproto[0] || strcasecmp(ax25_addr_text(hdr->dest), unproto) != 0) return 0;
    pms_fbb_resync(port, hdr->source, data, len);
    return 1;
}
