// Port counters for the web pages: the "ports" JSON array and the HTML
// statistics table of one port.
#include <cstdio>
#include <initializer_list>

#include "base/json.h"
#include "base/timer.h"
#include "base/util.h"
#include "link/html_text.h"
#include "link/port.h"
#include "link/port_cmd.h"

namespace {
constexpr int ERR_NOMEM = -2;

// Busy share since start; no uptime yet reads as 0 rather than a division
// by zero.
uint32_t average_load(uint64_t busy_total) {
    uint64_t ticks = static_cast<uint64_t>(g_uptime_seconds) * 18u;
    if (ticks == 0) return 0;
    uint64_t v = busy_total * 100u / ticks;
    return static_cast<uint32_t>(v > 100 ? 100 : v);
}

struct Member {
    const char* name;
    uint32_t value;
};

template <size_t N>
bool add_numbers(JsonNode* parent, const char* name, const Member (&members)[N]) {
    JsonNode* o = name ? json_add_object(parent, name) : parent;
    if (!o) return false;
    for (const Member& m : members)
        if (!json_add_ulong(o, m.name, m.value)) return false;
    return true;
}

bool port_object(JsonNode* o, const Port* p) {
    const PortCounters& c = p->cnt;
    const Member l3[] = {
        {"heard", c.l3_heard}, {"rcvd", c.l3_rcvd}, {"sent", c.l3_sent}, {"relayed", c.l3_relayed}};
    const Member l2[] = {{"heard", c.l2_heard},
                         {"received", c.frames_rcvd},
                         {"resequenced", c.resequenced},
                         {"reassembled", c.reassembled},
                         {"infoRcvd", c.info_rcvd},
                         {"infoSent", c.info_sent},
                         {"infoResent", c.info_resent},
                         {"fragmented", c.fragmented},
                         {"rcvdOutOfSeq", c.rcvd_outseq},
                         {"corrupt", c.corrupt},
                         {"sentFRMR", c.frmr_sent},
                         {"rcvdFRMR", c.frmr_rcvd},
                         {"rcvdREJ", c.rej_rcvd},
                         {"digipeated", c.digipeated},
                         {"sent", c.l2_sent}};
    const Member rx[] = {{"lastMinute", p->rx_load},
                         {"peakEver", p->rx_load_peak},
                         {"average", average_load(p->rx_busy_total)}};
    const Member tx[] = {{"lastMinute", p->tx_load},
                         {"peakEver", p->tx_load_peak},
                         {"average", average_load(p->tx_busy_total)}};
    return json_add_int(o, "number", p->number) && add_numbers(o, "l3Frames", l3) &&
           add_numbers(o, "l2Frames", l2) && json_add_ulong(o, "t1Timeouts", c.t1_timeouts) &&
           json_add_counter(o, "bytesRcvd", c.bytes_rcvd) &&
           json_add_counter(o, "bytesSent", c.bytes_sent) &&
           add_numbers(o, "rxActivePercent", rx) && add_numbers(o, "txActivePercent", tx) &&
           json_add_ulong(o, "pollTimeouts", c.poll_timeouts);
}

void row(HtmlText* h, const char* caption, const char* a, const char* b, const char* c,
         const char* d) {
    html_printf(h, "<tr><td>%s</td>", caption);
    for (const char* v : {a, b, c, d})
        html_printf(h, "<td>%s</td>", v);
    html_printf(h, "</tr>\n");
}

// Six-column counts; each call has its own buffer so one row can hold four.
struct Counts {
    char text[4][24];
    const char* at(int i, uint32_t n) {
        std::snprintf(text[i], sizeof text[i], "%s", util_fmt_count(n));
        return text[i];
    }
    const char* at(int i, const ByteCounter& n) {
        std::snprintf(text[i], sizeof text[i], "%s", util_fmt_counter(&n));
        return text[i];
    }
};
} // namespace

int port_stats_json(JsonNode* parent) {
    JsonNode* ports = json_add_array(parent, "ports");
    if (!ports) return ERR_NOMEM;
    for (const Port* p = g_ports; p; p = list_next(p)) {
        JsonNode* o = json_add_item(ports);
        if (!o || !port_object(o, p)) {
            list_remove(&parent->children, ports);
            json_free(ports);
            return ERR_NOMEM;
        }
    }
    return 0;
}

int port_stats_html(int n, char* out, int size) {
    const Port* p = port_find(n);
    if (!p || size <= 0) return -1;
    const PortCounters& c = p->cnt;
    HtmlText h{out, size, 0, false};
    Counts k;
    html_printf(&h, "<table class=\"stats\">\n");
    row(&h, "L3 Frames Heard/Rcvd/Sent/Relayed:", k.at(0, c.l3_heard), k.at(1, c.l3_rcvd),
        k.at(2, c.l3_sent), k.at(3, c.l3_relayed));
    row(&h, "L2 Frames Heard/Rcvd/Reseq/Reasm", k.at(0, c.l2_heard), k.at(1, c.frames_rcvd),
        k.at(2, c.resequenced), k.at(3, c.reassembled));
    row(&h, "L2 Info Frames Rcvd/Sent/Resent/Frag", k.at(0, c.info_rcvd), k.at(1, c.info_sent),
        k.at(2, c.info_resent), k.at(3, c.fragmented));
    row(&h, "L2 Rx outseq/corrupt FRMR sent/rcvd:", k.at(0, c.rcvd_outseq), k.at(1, c.corrupt),
        k.at(2, c.frmr_sent), k.at(3, c.frmr_rcvd));
    row(&h, "L2 Frames_Sent / REJ_Rcvd / T1_timeouts:", k.at(0, c.l2_sent), k.at(1, c.rej_rcvd),
        k.at(2, c.t1_timeouts), "&nbsp;");
    row(&h, "L2 Bytes Rcvd/Sent/FramesDigid/PollTimeout", k.at(0, c.bytes_rcvd),
        k.at(1, c.bytes_sent), k.at(2, c.digipeated), k.at(3, c.poll_timeouts));
    row(&h, "Rx Active/Peak/Average%:", k.at(0, p->rx_load), k.at(1, p->rx_load_peak),
        k.at(2, average_load(p->rx_busy_total)), "&nbsp;");
    row(&h, "Tx Active/Peak/Average%:", k.at(0, p->tx_load), k.at(1, p->tx_load_peak),
        k.at(2, average_load(p->tx_busy_total)), "&nbsp;");
    html_printf(&h, "</table>\n<p>");
    const Port* prev = p->prev;
    const Port* next = list_next(p);
    if (prev) html_printf(&h, "<a href=\"portstats?port=%d\">&lt; Previous Port</a>", prev->number);
    if (prev && next) html_printf(&h, "&nbsp;&nbsp;");
    if (next) html_printf(&h, "<a href=\"portstats?port=%d\">Next Port &gt;</a>", next->number);
    html_printf(&h, "</p>\n");
    return h.overflow ? -1 : h.len;
}
