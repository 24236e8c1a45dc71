// The JSON of a link for link events, status reports and the REST detail.
#include <cstdio>

#include "base/json.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "base/timer.h"
#include "link/ax25_link.h"
#include "link/port.h"
#include "platform/platform.h"

namespace {

constexpr const char* k_types[] = {"LinkDownEvent", "LinkUpEvent", "LinkStatus", "LinkStatus"};

const char* reason_text(uint8_t reason) {
    switch (reason) {
    case L2R_DM_RCVD: return "DM Received";
    case L2R_DISC_RCVD: return "DISC Received";
    case L2R_DISC_SENT: return "DISC Sent";
    case L2R_RETRIED_OUT: return "Retried out";
    default: {
        static char s_text[8];
        std::snprintf(s_text, sizeof s_text, "%u", reason);
        return s_text;
    }
    }
}

void add_counters(JsonNode* t, const Ax25Link* l, uint32_t now) {
    json_add_ulong(t, "upForSecs", now - l->start_time);
    json_add_ulong(t, "frmsRcvd", l->cnt.i_rcvd);
    json_add_ulong(t, "frmsSent", l->cnt.i_sent);
    json_add_ulong(t, "frmsResent", l->cnt.i_resent);
    json_add_int(t, "frmsQueued", list_count(l->txq));
    json_add_ulong(t, "frmsQdPeak", l->cnt.txq_max);
    json_add_ulong(t, "bytesRcvd", l->cnt.i_bytes_rcvd);
    json_add_ulong(t, "bytesSent", l->cnt.i_bytes_sent);
}

void add_detail(JsonNode* t, const Ax25Link* l) {
    json_add_string(t, "state", l2_state_name(l->state));
    json_add_int(t, "vers", l->version);
    json_add_int(t, "modulo", l->mask == 127 ? 128 : 8);
    json_add_int(t, "tries", l->retries);
    json_add_int(t, "t3", l->t3.state == TIMER_RUNNING ? l->t3.remaining / 18 : 0);
    json_add_int(t, "paclen", l->paclen);
    json_add_int(t, "maxframe", l->maxframe);
    json_add_ulong(t, "idle", g_uptime_seconds - l->last_activity);
    json_add_int(t, "txq", list_count(l->txq));
    json_add_int(t, "rxq", list_count(l->rxq));
    json_add_int(t, "asmq", list_count(l->asmq));
}

} // namespace

int l2_link_json(JsonNode* tree, Ax25Link* link, int kind) {
    if (!tree || !link || kind < 0 || kind > 3) return -1;
    uint32_t now = static_cast<uint32_t>(plat_time_now());
    char text[AX25_CALL_TEXT_MAX];
    json_add_string(tree, "@type", k_types[kind]);
    json_add_ulong(tree, "time", now);
    json_add_string(tree, "node", g_nodecall);
    json_add_string(tree, "direction", (link->flags & L2F_INCOMING) ? "incoming" : "outgoing");
    json_add_int(tree, "id", link->id);
    if (link->port) {
        std::snprintf(text, sizeof text, "%d", link->port->number);
        json_add_string(tree, "port", text);
    }
    json_add_string(tree, "remote", ax25_addr_to_text(link->addr.dest, text));
    json_add_string(tree, "local", ax25_addr_to_text(link->addr.source, text));
    json_add_bool(tree, "isRF", link->port && (link->port->has_radio) ? 1 : 0);
    if (kind == 0) json_add_string(tree, "reason", reason_text(link->reason));
    if (kind == 0 || kind == 3) add_counters(tree, link, now);
    if (kind == 3) {
        json_add_ulong(tree, "bpsTxMean", link->cnt.report_bytes_sent / L2_STATUS_SECS);
        json_add_ulong(tree, "bpsRxMean", link->cnt.report_bytes_rcvd / L2_STATUS_SECS);
        json_add_ulong(tree, "frmQMax", link->cnt.report_txq_max);
        json_add_ulong(tree, "l2rttMs", link->srtt_ms);
        link->cnt.report_bytes_sent = link->cnt.report_bytes_rcvd = link->cnt.report_txq_max = 0;
    }
    if (kind == 2) add_detail(tree, link);
    return 0;
}
