// The top-level keywords of the host networking: the ports of the node's TCP
// services and the host listeners of the radio-control servers.
#include <cstdlib>

#include "base/config_rows.h"
#include "base/log.h"
#include "base/service.h"
#include "base/settings.h"
#include "net/hsock.h"
#include "net/net.h"

namespace {

// One or two port numbers; a number that is no port stops the reading
// rather than leaving the service off unseen.
template <int SERVICE> int set_service(const char* value) {
    if (int rc = cfg_check_ports(value)) return cfg_error_text(rc);
    tcp_service_config(SERVICE, value);
    if (SERVICE == SV_HTTP) g_http_configured = value[0] != 0;
    return 0;
}

// A port that cannot be opened is reported but does not stop the reading.
int set_listener(int32_t* field, int service, const char* value) {
    *field = std::atoi(value);
    if (*field > 0 && hsock_listen_service(static_cast<uint16_t>(*field), service) < 0)
        log_printf(LOG_SYST, LVL_WARNING, "Can't listen on port %d for service %d", *field,
                   service);
    return 0;
}
int set_hamlib_port(const char* value) {
    return set_listener(&g_cfg.hamlib_port, SV_HLIB, value);
}
int set_rigsrv_port(const char* value) {
    return set_listener(&g_cfg.rigsrv_port, SV_RIGS, value);
}

} // namespace

const CfgMainRow g_net_cfg_rows[] = {
    cfg_row_handler("agwport", CFG_T_TEXT, 1, 12, set_service<SV_AGWH>),
    cfg_row_handler("aprsport", CFG_T_TEXT, 1, 12, set_service<SV_APRS>),
    cfg_row_handler("chatport", CFG_T_TEXT, 1, 12, set_service<SV_CHAT>),
    cfg_row_handler("discardport", CFG_T_TEXT, 1, 12, set_service<SV_DSCD>),
    cfg_row_handler("echoport", CFG_T_TEXT, 1, 12, set_service<SV_ECHO>),
    cfg_row_handler("fingerport", CFG_T_TEXT, 1, 12, set_service<SV_FING>),
    cfg_row_handler("ftpport", CFG_T_TEXT, 1, 12, set_service<SV_FTPS>),
    cfg_row_handler("hamlibport", CFG_T_INT, 0, 65535, set_hamlib_port),
    cfg_row_handler("httpport", CFG_T_TEXT, 1, 12, set_service<SV_HTTP>),
    cfg_row_handler("mqttport", CFG_T_TEXT, 1, 12, set_service<SV_MQTT>),
    cfg_row_handler("pop3port", CFG_T_TEXT, 1, 12, set_service<SV_POP3>),
    cfg_row_handler("rhpport", CFG_T_TEXT, 1, 12, set_service<SV_RHPC>),
    cfg_row_handler("rigsrvport", CFG_T_INT, 0, 65535, set_rigsrv_port),
    cfg_row_handler("rloginport", CFG_T_TEXT, 1, 12, set_service<SV_RLOG>),
    cfg_row_handler("smtpport", CFG_T_TEXT, 1, 12, set_service<SV_SMTP>),
    cfg_row_handler("socksport", CFG_T_TEXT, 1, 12, set_service<SV_SOKS>),
    cfg_row_handler("telnetport", CFG_T_TEXT, 1, 12, set_service<SV_TELN>),
    cfg_row_handler("telproxyport", CFG_T_TEXT, 1, 12, set_service<SV_TPXY>),
    cfg_row_handler("ttylinkport", CFG_T_TEXT, 1, 12, set_service<SV_TTYL>),
    {},
};
