#include "link/ax25.h"

#include "aprs/aprs.h"
#include "netrom/netrom.h"

int ax25_init() {
    int rc = nr_init();
    if (rc < 0) return rc;
    return aprs_init();
}
void ax25_deinit() {
    nr_cleanup();
    aprs_reset();
}
int axip_init() { return 0; }
void axip_peers_free() {}
void axip_second() {}
void mh_load() {}
void mh_save() {}

// ---- AX.25 module texts ----
#include "core/text.h"

namespace {
constexpr int AX25_TEXT_BASE = 2000;
constexpr int AX25_TEXT_COUNT = 128;
const TextEntry s_ax25_texts[AX25_TEXT_COUNT] = {
    {0, nullptr},                                   // 2000
    {0, nullptr},                                   // 2001
    {-2, "Downlinking not allowed on port %d\r"},  // 2002
    {-3, "Heard list for port %d:\r\r"},           // 2003
    {-5, "Callsign  Date  Time  Frames  Via       Type     Position        Dist Dir\r"}, // 2004
    {-2, "MH not enabled on port %d\r"},           // 2005
};
TextModule s_ax25_module{s_ax25_texts, AX25_TEXT_COUNT, AX25_TEXT_BASE, {}};
} // namespace

const char* ax25_msg_text(int number, int language) {
    return txt_module_get(&s_ax25_module, number, language);
}
int ax25_msg_class(int number) { return txt_module_class(&s_ax25_module, number); }
int ax25_msg_set(int number, int language, char* text) {
    return txt_module_set(&s_ax25_module, language, number - AX25_TEXT_BASE, text);
}
void ax25_msg_free() { txt_module_free(&s_ax25_module); }
