// The AXROUTES command: the neighbour records, all or by port or station,
// with their link parameters and counters or their byte totals and rates.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "link/axroute.h"
#include "link/port.h"
#include "base/text_numbers.h"
#include "link/ax25.h"

namespace {

struct AxrFilter {
    int port;                      // 0 = every port
    bool by_call;
    uint8_t call[AX25_ADDR_LEN];
    bool bytes;                    // the byte view
};

bool parse_call(uint8_t* call, const char* text) {
    return ax25_addr_from_text(call, text) > 0 && ax25_addr_valid(call) == 0;
}

// 0, or the number of the text that refuses the arguments.
int parse_args(AxrFilter* f, int argc, char** argv) {
    if (argc > 1) {
        const char* a = argv[1];
        if (util_is_number(a)) {
            f->port = std::atoi(a);
            if (!port_find(f->port)) return TXT_BAD_PORT;
        } else if ((a[0] == 'X' || a[0] == 'x') && !a[1]) {
            f->bytes = true;
        } else if (parse_call(f->call, a)) {
            f->by_call = true;
        } else {
            return TXT_BAD_CALL;
        }
    }
    if (argc > 2 && std::strlen(argv[2]) >= 2 && parse_call(f->call, argv[2]))
        f->by_call = true;
    return 0;
}

void row(Out* os, const AxRoute* r, bool bytes) {
    char call[AX25_CALL_TEXT_MAX];
    out_printf(os, "%c%-2d %-9s%c ", (r->flags & AXR_LINKED) ? '>' : ' ', r->port,
               ax25_addr_to_text(r->call, call), (r->flags & AXR_NETROM) ? '!' : ' ');
    if (bytes) {
        out_printf(os, "%6ld %6ld %5lu %5lu %5lu\r", static_cast<long>(r->total_sent),
                   static_cast<long>(r->total_rcvd), static_cast<unsigned long>(r->rate_peak),
                   static_cast<unsigned long>(r->rate_best),
                   static_cast<unsigned long>(r->rate_mean));
        return;
    }
    out_printf(os, "%d %3d %2d %3d %6ld %6ld %3d%% %6ld %6ld %3d%% %s\r", r->maxframe, r->paclen,
               static_cast<int>(r->frack / 1000), static_cast<int>(r->srtt / 1000),
               static_cast<long>(r->sent), static_cast<long>(r->resent), axr_retry_percent(r) / 100,
               static_cast<long>(r->rcvd), static_cast<long>(r->lost), axr_lost_percent(r),
               r->last_heard ? util_fmt_ddmm_hhmm(static_cast<time_t>(r->last_heard)) : "");
}

} // namespace

int axr_cmd(Out* os, int argc, char** argv) {
    txt_printf(os, TXT_AXROUTES_TITLE);
    AxrFilter f{};
    if (int refusal = parse_args(&f, argc, argv)) {
        txt_printf(os, refusal);
        return 0;
    }
    bool headed = false;
    for (const AxRoute* r = g_axroutes; r; r = list_next(r)) {
        if (f.port && r->port != f.port) continue;
        if (f.by_call && ax25_addr_compare(r->call, f.call) != AX25_ADDR_SAME) continue;
        if (!headed) txt_printf(os, f.bytes ? TXT_AXROUTES_BYTES_HEAD : TXT_AXROUTES_HEAD);
        headed = true;
        row(os, r, f.bytes);
    }
    txt_printf(os, TXT_END_OF_LIST);
    return 0;
}
