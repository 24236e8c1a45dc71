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
void line_text(Out* os, const char* label, const char* value) {
    out_printf(os, "%-24s%s\r", label, value);
}
void line_int(Out* os, const char* label, long value) {
    out_printf(os, "%-24s%ld\r", label, value);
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

void link_row(Out* os, const Ax25Link* l) {
    char remote[AX25_CALL_TEXT_MAX], local[AX25_CALL_TEXT_MAX];
    out_printf(os, " %-10s %-10s %3d  %3d  %1d  %3d  %3d  %3d  %3d %5u  %3d  %3d  %-d\r",
               ax25_addr_to_text(l->addr.dest, remote), ax25_addr_to_text(l->addr.source, local),
               l->port ? l->port->number : 0, l->state, l->version, l->retries, t3_secs_left(l),
               l->paclen, l->maxframe, static_cast<unsigned>(idle_secs(l) & 0xFFFF),
               list_count(l->txq), queued_for_user(l), l->id);
}

void info_parameters(Out* os, const Ax25Link* l) {
    char text[AX25_CALL_TEXT_MAX];
    line_text(os, "Remote Callsign:", ax25_addr_to_text(l->addr.dest, text));
    line_text(os, "Local Callsign:", ax25_addr_to_text(l->addr.source, text));
    line_int(os, "Port Number:", l->port ? l->port->number : 0);
    line_text(os, "Direction:", (l->flags & L2F_INCOMING) ? "incoming" : "outgoing");
    line_text(os, "Start Time:", util_fmt_date_time(static_cast<time_t>(l->start_time)));
    line_text(os, "Link State:", l2_state_name(l->state));
    line_int(os, "AX25 Version:", l->version);
    line_int(os, "Modulo:", l->mask == 127 ? 128 : 8);
    line_int(os, "RX Sequence V(r):", l->vr);
    line_int(os, "TX Sequence V(s):", l->vs);
    line_int(os, "Retry Counter:", l->retries);
    line_int(os, "Retry Limit:", l->n2);
    line_int(os, "TX Paclen:", l->paclen);
    line_int(os, "Max Receive Unit:", l->port && l->port->iface ? l->port->iface->mtu : 0);
    line_int(os, "Maxframe:", l->maxframe);
    line_int(os, "T1 (Frack) ms:", static_cast<long>(l->t1.duration) * 55);
    line_int(os, "T2 (RespTime) ms:", static_cast<long>(l->t2.duration) * 55);
    line_int(os, "T3 (LinkCheck) ms:", static_cast<long>(l->t3.duration) * 55);
    line_int(os, "Seconds Idle:", idle_secs(l));
    line_int(os, "T3 Secs Left:", t3_secs_left(l));
    if (int n = list_count(l->txq)) line_int(os, "TX Frames Queued:", n);
    if (int n = list_count(l->rxq)) line_int(os, "RX Frames Queued:", n);
    if (int n = list_count(l->asmq)) line_int(os, "Reasm Frames Queued:", n);
}

void info_counters(Out* os, const Ax25Link* l) {
    const Ax25LinkCounters& c = l->cnt;
    line_int(os, "Frames Rcvd:", c.frames_rcvd);
    line_int(os, "Frames Sent:", c.frames_sent);
    line_int(os, "Bytes Rcvd:", c.bytes_rcvd);
    line_int(os, "Bytes Sent:", c.bytes_sent);
    line_int(os, "Frames Reassembled:", c.reassembled);
    line_int(os, "Frames Fragmented:", c.segmented);
    line_int(os, "Fragments Sent:", c.segments_sent);
    line_int(os, "Frames Rcvd OutSeq:", c.i_outseq);
    line_int(os, "Frames Resequenced:", c.resequenced);
    line_int(os, "INFO Frames Rcvd:", c.i_rcvd);
    line_int(os, "INFO Frames Sent:", c.i_sent);
    line_int(os, "INFO Frames Resent:", c.i_resent);
    if (c.i_sent) {
        uint64_t rate = static_cast<uint64_t>(c.i_resent) * 10000 / c.i_sent;
        line_text(os, "TX Retry Rate %:",
                  util_fmt_hundredths(static_cast<unsigned>(rate > 65535 ? 65535 : rate)));
    }
    line_int(os, "INFO Bytes Rvcd:", c.i_bytes_rcvd);
    line_int(os, "INFO Bytes Sent:", c.i_bytes_sent);
    line_int(os, "Bad Protocol:", c.bad_pid);
    line_int(os, "RX Frames Discarded:", c.rx_discarded);
    line_int(os, "TX Frames Discarded:", c.tx_failed);
    line_int(os, "REJ Frames Rcvd:", c.rej_rcvd);
    line_int(os, "REJ Frames Sent:", c.rej_sent);
    line_int(os, "RNR Frames Rcvd:", c.rnr_rcvd);
    line_int(os, "RNR Frames Sent:", c.rnr_sent);
    line_int(os, "FRMRs Received:", c.frmr_rcvd);
    line_int(os, "FRMRs Sent:", c.frmr_sent);
    line_int(os, "T1 Timeouts:", c.t1_expiries);
}

} // namespace

void l2_cmd_link_info(Out* os, int id) {
    const Ax25Link* l = l2_link_by_id(id);
    if (!l) {
        txt_printf(os, TXT_NOT_FOUND, util_itoa(id));
        return;
    }
    out_printf_colour(os, COL_PROMPT, "Info for AX25 Link %d:\r", id);
    info_parameters(os, l);
    info_counters(os, l);
    out_puts(os, "\r\r");
    txt_printf(os, TXT_END_OF_LIST);
}

int l2_cmd_links(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) {
        l2_cmd_link_info(ctx.out, std::atoi(argv[1]));
        return 0;
    }
    txt_printf(ctx.out, TXT_LINKS_TITLE);
    txt_printf(ctx.out, TXT_LINKS_HEAD);
    for (const Ax25Link* l = g_links; l; l = list_next(const_cast<Ax25Link*>(l)))
        link_row(ctx.out, l);
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}
