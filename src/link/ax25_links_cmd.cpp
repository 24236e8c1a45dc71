// The LINKS command: one line per AX.25 link, or every value of one link.
#include <cstdio>
#include "base/command.h"
#include <cstdlib>

#include "base/mbuf.h"
#include "base/output.h"
#include "base/text.h"
#include "base/timer.h"
#include "base/util.h"
#include "link/ax25_link.h"
#include "link/iface.h"
#include "link/port.h"
#include "base/text_numbers.h"
#include "link/ax25.h"

namespace {

// One "label value" line of a statistics listing.
void line_text(const char* label, const char* value) {
    out_printf(out_cur(), "%-24s%s\r", label, value);
}
void line_int(const char* label, long value) {
    out_printf(out_cur(), "%-24s%ld\r", label, value);
}

uint32_t idle_secs(const Ax25Link* l) {
    return g_uptime_seconds - l->last_activity;
}

int t3_secs_left(const Ax25Link* l) {
    return l->t3.state == TIMER_RUNNING ? static_cast<int>(l->t3.remaining / 18) : 0;
}

int queued_for_user(const Ax25Link* l) {
    return list_count(l->rxq) + list_count(l->asmq);
}

void link_row(const Ax25Link* l) {
    char remote[AX25_CALL_TEXT_MAX], local[AX25_CALL_TEXT_MAX];
    out_printf(out_cur(), " %-10s %-10s %3d  %3d  %1d  %3d  %3d  %3d  %3d %5u  %3d  %3d  %-d\r",
               ax25_addr_to_text(l->addr.dest, remote), ax25_addr_to_text(l->addr.source, local),
               l->port ? l->port->number : 0, l->state, l->version, l->retries, t3_secs_left(l),
               l->paclen, l->maxframe, static_cast<unsigned>(idle_secs(l) & 0xFFFF),
               list_count(l->txq), queued_for_user(l), l->id);
}

void info_parameters(const Ax25Link* l) {
    char text[AX25_CALL_TEXT_MAX];
    line_text("Remote Callsign:", ax25_addr_to_text(l->addr.dest, text));
    line_text("Local Callsign:", ax25_addr_to_text(l->addr.source, text));
    line_int("Port Number:", l->port ? l->port->number : 0);
    line_text("Direction:", (l->flags & L2F_INCOMING) ? "incoming" : "outgoing");
    line_text("Start Time:", util_fmt_date_time(static_cast<time_t>(l->start_time)));
    line_text("Link State:", l2_state_name(l->state));
    line_int("AX25 Version:", l->version);
    line_int("Modulo:", l->mask == 127 ? 128 : 8);
    line_int("RX Sequence V(r):", l->vr);
    line_int("TX Sequence V(s):", l->vs);
    line_int("Retry Counter:", l->retries);
    line_int("Retry Limit:", l->n2);
    line_int("TX Paclen:", l->paclen);
    line_int("Max Receive Unit:", l->port && l->port->iface ? l->port->iface->mtu : 0);
    line_int("Maxframe:", l->maxframe);
    line_int("T1 (Frack) ms:", static_cast<long>(l->t1.duration) * 55);
    line_int("T2 (RespTime) ms:", static_cast<long>(l->t2.duration) * 55);
    line_int("T3 (LinkCheck) ms:", static_cast<long>(l->t3.duration) * 55);
    line_int("Seconds Idle:", idle_secs(l));
    line_int("T3 Secs Left:", t3_secs_left(l));
    if (int n = list_count(l->txq)) line_int("TX Frames Queued:", n);
    if (int n = list_count(l->rxq)) line_int("RX Frames Queued:", n);
    if (int n = list_count(l->asmq)) line_int("Reasm Frames Queued:", n);
}

void info_counters(const Ax25Link* l) {
    const Ax25LinkCounters& c = l->cnt;
    line_int("Frames Rcvd:", c.frames_rcvd);
    line_int("Frames Sent:", c.frames_sent);
    line_int("Bytes Rcvd:", c.bytes_rcvd);
    line_int("Bytes Sent:", c.bytes_sent);
    line_int("Frames Reassembled:", c.reassembled);
    line_int("Frames Fragmented:", c.segmented);
    line_int("Fragments Sent:", c.segments_sent);
    line_int("Frames Rcvd OutSeq:", c.i_outseq);
    line_int("Frames Resequenced:", c.resequenced);
    line_int("INFO Frames Rcvd:", c.i_rcvd);
    line_int("INFO Frames Sent:", c.i_sent);
    line_int("INFO Frames Resent:", c.i_resent);
    if (c.i_sent) {
        uint64_t rate = static_cast<uint64_t>(c.i_resent) * 10000 / c.i_sent;
        line_text("TX Retry Rate %:",
                  util_fmt_hundredths(static_cast<unsigned>(rate > 65535 ? 65535 : rate)));
    }
    line_int("INFO Bytes Rvcd:", c.i_bytes_rcvd);
    line_int("INFO Bytes Sent:", c.i_bytes_sent);
    line_int("Bad Protocol:", c.bad_pid);
    line_int("RX Frames Discarded:", c.rx_discarded);
    line_int("TX Frames Discarded:", c.tx_failed);
    line_int("REJ Frames Rcvd:", c.rej_rcvd);
    line_int("REJ Frames Sent:", c.rej_sent);
    line_int("RNR Frames Rcvd:", c.rnr_rcvd);
    line_int("RNR Frames Sent:", c.rnr_sent);
    line_int("FRMRs Received:", c.frmr_rcvd);
    line_int("FRMRs Sent:", c.frmr_sent);
    line_int("T1 Timeouts:", c.t1_expiries);
}

} // namespace

void l2_cmd_link_info(int id) {
    const Ax25Link* l = l2_link_by_id(id);
    if (!l) {
        txt_printf(out_cur(), TXT_NOT_FOUND, util_itoa(id));
        return;
    }
    out_printf_colour(out_cur(), COL_PROMPT, "Info for AX25 Link %d:\r", id);
    info_parameters(l);
    info_counters(l);
    out_puts(out_cur(), "\r\r");
    txt_printf(out_cur(), TXT_END_OF_LIST);
}

int l2_cmd_links(CmdCtx&, int argc, char** argv) {
    if (argc > 1) {
        l2_cmd_link_info(std::atoi(argv[1]));
        return 0;
    }
    txt_printf(out_cur(), TXT_LINKS_TITLE);
    txt_printf(out_cur(), TXT_LINKS_HEAD);
    for (const Ax25Link* l = g_links; l; l = list_next(const_cast<Ax25Link*>(l)))
        link_row(l);
    txt_printf(out_cur(), TXT_END_OF_LIST);
    return 0;
}
