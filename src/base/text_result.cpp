// Result codes: a negative number whose absolute value is layer * 100 +
// reason, printed as the layer's name, the error number and the reason.
#include <cstdlib>

#include "base/output.h"
#include "base/text.h"

namespace {

struct Layer {
    int number;
    const char* name;
};

constexpr Layer s_layers[] = {
    {10, "Loopback "}, {11, "Async "}, {12, "Extern "}, {13, "IFTUN "}, {14, "IFUDP "},
    {15, "IFTCP "},    {16, "I2C "},   {17, "AGW "},    {20, "SLIP "},  {21, "KISS "},
    {22, "NR232 "},    {23, "PPP "},   {24, "HDLC "},   {25, "AX25 "},  {26, "ETHER "},
    {27, "ARP "},      {30, "IP "},    {31, "ICMP "},   {32, "NRL3 "},  {42, "NDP "},
    {43, "NRL4 "},
};

constexpr const char* s_reasons[] = {
    "none",
    "unspecified",
    "no memory",
    "invalid/excessive size",
    "no route",
    "bad configuration",
    "permission denied",
    "invalid socket handle",
    "operation not supported",
    "already exists",
    "not found",
    "too few/many args",
    "bad argument",
    "fatal",
    "missing configuration",
    "no socket layer",
    "no gateway",
    "TTL expired",
    "parameter poblem",
    "unroutable - route type 'r'",
    "unroutable - route type 's'",
    "unroutable - route type 'k'",
    "routing loop",
    "excessive IP recursion",
    "timeout",
    "not connected",
    "not open",
    "unknown host",
    "excessive queue length",
};

} // namespace

const char* txt_layer_name(int layer) {
    for (const Layer& l : s_layers)
        if (l.number == layer) return l.name;
    return nullptr;
}

const char* txt_reason_text(int reason) {
    if (reason < 0 || reason >= static_cast<int>(sizeof s_reasons / sizeof s_reasons[0]))
        return nullptr;
    return s_reasons[reason];
}

void txt_print_error(Out* o, int code) {
    long long c = std::llabs(static_cast<long long>(code)); // INT_MIN has no int opposite
    if (c % 100 == 0) {
        out_puts(o, "Ok\r");
        return;
    }
    out_set_colour(o, COL_ERROR);
    if (c <= 9999) {
        const char* layer = txt_layer_name(static_cast<int>(c / 100));
        if (layer) out_puts(o, layer);
    }
    out_printf(o, "Error %lld", c);
    if (c <= 9999) {
        int reason = static_cast<int>(c % 100);
        if (reason >= 1 && reason <= 28) out_printf(o, " (%s)", txt_reason_text(reason));
    }
    out_puts(o, "\r");
    out_set_colour(o, COL_NORMAL);
}
