// The L4LINKS command: the table of active circuits, or one circuit in
// detail.
#include <cstdio>
#include "base/command.h"
#include <cstdlib>

#include "base/mbuf.h"
#include "base/output.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "netrom/netrom.h"
#include "netrom/nr_l4.h"

namespace {

// Remaining time of a timer in whole seconds (ticks of 55 ms).
long timer_secs(const Timer* t) {
    return t->state == TIMER_RUNNING && t->remaining > 0 ? static_cast<long>(t->remaining / 18) : 0;
}

void circuit_row(Out* os, const L4Circuit* c) {
    char local[AX25_CALL_TEXT_MAX], user[AX25_CALL_TEXT_MAX], node[AX25_CALL_TEXT_MAX];
    out_printf(os, "%-9s %04X  ", ax25_addr_to_text(c->local.user, local), c->our_cct);
    out_printf(os, "%-9s ", ax25_addr_to_text(c->remote.user, user));
    out_printf(os, "%-9s %04x %d %4ld %4ld %4d %2d %3ld %3ld %3ld %3ld %s\r",
               ax25_addr_to_text(c->remote.node, node), c->their_cct, c->state, l4_txq_bytes(c),
               static_cast<long>(c->rxq_bytes), c->srtt_valid ? static_cast<int>(c->srtt) : 0,
               c->conn_retries, static_cast<long>(c->t1.duration) * 55 / 1000, timer_secs(&c->t1),
               timer_secs(&c->choke_timer), timer_secs(&c->ack_timer), c->remote_busy ? "B" : "");
}
} // namespace

long l4_txq_bytes(const L4Circuit* c) {
    long n = 0;
    for (const Mbuf* m = c->txq; m; m = m->next)
        n += m->count;
    return n;
}

void l4_circuit_details(const L4Circuit* c, L4DetailRow row, void* ctx) {
    char text[AX25_CALL_TEXT_MAX + 8];
    auto number = [&](const char* label, long value) {
        std::snprintf(text, sizeof text, "%ld", value);
        row(ctx, label, text);
    };
    std::snprintf(text, sizeof text, "%04X", c->our_cct);
    row(ctx, "Our Circuit:", text);
    std::snprintf(text, sizeof text, "%04x", c->their_cct);
    row(ctx, "Their Circuit:", text);
    row(ctx, "Direction:", c->incoming ? "incoming" : "outgoing");
    row(ctx, "Local User:", ax25_addr_to_text(c->local.user, text));
    row(ctx, "Local Node:", ax25_addr_to_text(c->local.node, text));
    row(ctx, "Remote User:", ax25_addr_to_text(c->remote.user, text));
    row(ctx, "Remote Node:", ax25_addr_to_text(c->remote.node, text));
    number("Service Number:", c->service);
    row(ctx, "Created:", util_fmt_date_time(c->created));
    number("Window:", c->window);
    number("State:", c->state);
    number("Send Sequence:", c->tx_next);
    number("Recv Sequence:", c->rx_next);
    number("Smoothed RTT (ms):", c->srtt_valid ? c->srtt : -1);
    number("TX Queue (bytes)", l4_txq_bytes(c));
    number("Rx Queue (bytes)", c->rxq_bytes);
    number("Idle (secs):", static_cast<long>(nr_now() - c->last_activity));
    number("Packets In:", c->frames_rcvd);
    number("Packets Out:", c->frames_sent);
}

void l4_circuit_text(Out* os, long number) {
    const L4Circuit* c =
        number >= 0 && number <= 0xFFFF ? l4_circuit_find(static_cast<uint16_t>(number)) : nullptr;
    if (!c) {
        out_set_colour(os, COL_ERROR);
        out_printf(os, "Circuit %lx not found\r", static_cast<unsigned long>(number));
        out_set_colour(os, COL_NORMAL);
        return;
    }
    out_puts(os, "NetRom L4 Circuit Details:\r");
    l4_circuit_details(
        c,
        [](void* target, const char* label, const char* text) {
            stats_line_text(static_cast<Out*>(target), label, text);
        },
        os);
    out_puts(os, "\r\r");
    txt_printf(os, TXT_END_OF_LIST);
}

int l4links_command(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) {
        l4_circuit_text(ctx.out, std::strtol(argv[1], nullptr, 16));
        return 0;
    }
    out_puts_colour(ctx.out, COL_HEADING, "L4 Links:\r\r");
    out_puts_colour(ctx.out, COL_HEADING,
                    "Local     Cct   Remote    @HostNode Cct  S  Txq  Rxq  Rtt Tr "
                    "T/o Con Cho Ack\r");
    for (const L4Circuit* c = g_l4_circuits; c; c = list_next(const_cast<L4Circuit*>(c)))
        circuit_row(ctx.out, c);
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}
