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

void txt_print_error(int code) {
    long long c = std::llabs(static_cast<long long>(code)); // INT_MIN has no int opposite
    if (c % 100 == 0) {
        sess_puts("Ok\r");
        return;
    }
    sess_set_colour(COL_ERROR);
    if (c <= 9999) {
        const char* layer = txt_layer_name(static_cast<int>(c / 100));
        if (layer) sess_puts(layer);
    }
    sess_printf("Error %lld", c);
    if (c <= 9999) {
        int reason = static_cast<int>(c % 100);
        if (reason >= 1 && reason <= 28) sess_printf(" (%s)", txt_reason_text(reason));
    }
    sess_puts("\r");
    sess_set_colour(COL_NORMAL);
}
