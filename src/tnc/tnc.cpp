// The rows of the interface types and protocols whose drivers are this
// layer's. Their numbers are the link layer's (iface.h); the rows say what
// a type allows and needs, and which function starts it.
#include "tnc/tnc.h"

#include "link/iface.h"
#include "tnc/agw_client.h"
#include "tnc/ardop.h"
#include "tnc/dedhost.h"
#include "tnc/modem_tnc.h"
#include "tnc/tnc2.h"

namespace {
constexpr uint32_t P(int protocol) {
    return 1u << protocol;
}
} // namespace

void tnc_install() {
    iface_type_register(IF_AGW, {.name = "agw",
                                 .protocols = P(PR_AX25),
                                 .needs = IFN_RADIO,
                                 .protocol = PR_AX25,
                                 .open = agw_iface_init});
    iface_type_register(IF_ARDOP, {.name = "ardop",
                                   .protocols = P(PR_ARDOP),
                                   .needs = IFN_RADIO,
                                   .protocol = PR_ARDOP,
                                   .open = ardop_iface_init});
    iface_type_register(IF_VARA, {.name = "vara",
                                  .protocols = P(PR_VARA),
                                  .needs = IFN_RADIO,
                                  .protocol = PR_VARA,
                                  .open = vara_iface_init});
    // Host mode and the TNC2 emulator run on the link layer's lines (async,
    // tcp, udp), which allow them once they are known.
    iface_protocol_register(PR_TNC2, {.name = "tnc2", .rxbuf = 1, .attach = tnc_attach});
    iface_protocol_register(PR_DEDHOST, {.name = "dedhost", .rxbuf = 1, .attach = ded_attach});
    iface_protocol_register(PR_ARDOP, {.name = "ardop"});
    iface_protocol_register(PR_VARA, {.name = "vara"});
}
