// APRS text from outside: the input as a received UI frame's information
// field (on a port that gates to APRS-IS and digipeats), as an APRS line
// from APRS-IS or a server client (local messages, queries, weather, the
// gateway's third-party packets), as a line for the decoding monitor, and
// as a position or weather text for the position and weather readers.
// Checked: the decoded text is terminated within its buffer, a position
// that parses and lies on the earth survives its node text, and the weather
// text of what was read reads back to the same values.
//
// Input: [mode: bit 0 destination from the input's first six bytes]
//        bytes...
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aprs/amsg.h"
#include "aprs/aprs.h"
#include "aprs/aprs_decode.h"
#include "aprs/aprs_line.h"
#include "aprs/igate.h"
#include "aprs/wx.h"
#include "base/geo.h"
#include "base/settings.h"
#include "link/ax25_header.h"
#include "link/port.h"
#include "support.h"

namespace {
const char* const k_config =
    FUZZ_NODE "LOCATOR JO01AA\nINTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID one\nINTERFACENUM 1\nDIGIFLAG 255\nAPRSPATH WIDE1-1\nENDPORT\n";

void check_position(const GeoPos& p) {
    if (p.lat < -GEO_LAT_MAX || p.lat > GEO_LAT_MAX || p.lon < -GEO_LON_MAX || p.lon > GEO_LON_MAX)
        return;
    char text[20];
    aprs_pos_format(&p, text);
    if (std::strlen(text) != 18) std::abort();
    char lat[9], lon[10];
    std::memcpy(lat, text, 8);
    lat[8] = 0;
    std::memcpy(lon, text + 9, 10);
    GeoPos back{};
    if (aprs_parse_coord(lat, &back.lat) < 0 || aprs_parse_coord(lon, &back.lon) < 0) std::abort();
    if (back.lat != p.lat || back.lon != p.lon) std::abort();
}

void check_weather(const std::string& text) {
    WxStation r;
    wx_report_init(&r);
    wx_aprs_fields(text.c_str(), &r);
    char out[512];
    wx_aprs_text(text.c_str(), out, sizeof out);
    if (std::strlen(out) >= sizeof out) std::abort();
    // Values the encoder can write come back through the decoder.
    if (r.wind_dir < 0 || r.wind_dir > 999 || r.humidity < 1 || r.humidity > 100 ||
        r.pressure < 1 || r.pressure > 99999 || r.temperature < -500 || r.temperature > 600)
        return;
    WxStation back;
    wx_report_init(&back);
    wx_aprs_posit_fields(wx_aprs_format(&r), &back);
    if (back.humidity != r.humidity || back.pressure != r.pressure || back.wind_dir != r.wind_dir)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    aprs_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2048) return 0;
    fuzz::InScratchDir here;
    uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string line(text.c_str()); // what a text line holds: up to a NUL
    Port* port = port_find(1);
    // As a frame's information field, from a station through a digipeater.
    std::string dest = (mode & 1) && text.size() >= 6 ? text.substr(0, 6) : "S32U6T";
    Ax25Header h{};
    ax25_addr_from_text(h.source, "Q1ABC");
    ax25_addr_from_text(h.dest, (mode & 1) ? dest.c_str() : "APRS");
    ax25_addr_from_text(h.digis[0], "Q1DIG");
    h.digis[0][6] |= 0x80;
    h.count = 1;
    aprs_rx_frame(port, &h, data + 1, static_cast<int>(size - 1));
    // As lines from APRS-IS and from a verified client.
    std::string is = "Q1NET>APRS,TCPIP*,qAC,T2:" + line;
    igate_to_rf(is.c_str(), IGATE_FROM_INET);
    igate_to_rf(line.c_str(), IGATE_FROM_CLIENT);
    igate_to_rf(line.c_str(), IGATE_FROM_NETROM);
    aprs_rx_text(nullptr, line.c_str());
    // As a line for the decoding monitor.
    char out[APRS_DECODE_MAX];
    aprs_decode_reset();
    aprs_decode_text(line.c_str(), out, sizeof out);
    if (std::memchr(out, 0, sizeof out) == nullptr) std::abort();
    // As a position in any of its forms.
    GeoPos p{};
    if (aprs_get_position(dest.c_str(), data + 1, static_cast<int>(size - 1), &p) == 0)
        check_position(p);
    if (aprs_parse_position(line.c_str(), &p) == 0) check_position(p);
    check_weather(line);
    amsg_reset();
    amsg_pool_init();
    aprs_dupe_clear();
    return 0;
}
