// DX list (see aprs_dx.h).
#include "aprs/aprs_dx.h"
#include "base/command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "link/port.h"
#include "netrom/nr.h"
#include "platform/platform.h"
#include "session/session.h"

AprsDxEntry g_aprs_dx[APRS_DX_MAX];
int8_t g_aprs_dx_count;

namespace {

constexpr const char* DX_FILE = "DXLIST.SYS";
constexpr const char* DX_TMP = "DXLIST.TMP";
constexpr const char* DX_SYNTAX = "DX [port]";
constexpr int NETROM_DX_SERVICE = 27;
constexpr char DEGREE = static_cast<char>(0xF8);

void remove_at(int i) {
    std::memmove(&g_aprs_dx[i], &g_aprs_dx[i + 1],
                 static_cast<size_t>(APRS_DX_MAX - 1 - i) * sizeof(AprsDxEntry));
    g_aprs_dx[APRS_DX_MAX - 1] = AprsDxEntry{};
    g_aprs_dx_count--;
}

void log_entry(const AprsDxEntry& e, int bearing, const uint8_t* info, int len) {
    char text[600];
    int n = 0;
    char call[AX25_CALL_TEXT_MAX], pos[20];
    util_appendf(text, sizeof text, &n, "%s ", ax25_addr_to_text(e.call, call));
    if (e.via[0]) util_appendf(text, sizeof text, &n, "via %s ", ax25_addr_to_text(e.via, call));
    util_appendf(text, sizeof text, &n, "%s %ldKm %d%c", aprs_pos_format(&e.pos, pos),
                 static_cast<long>(e.distance), bearing, DEGREE);
    if (n >= static_cast<int>(sizeof text)) n = sizeof text - 1;
    text[n] = 0;
    log_to_file("LOG/DXLOG.TXT", text); // which ends the entry with its line end
    if (!(g_cfg.dx_flags & 0x04) || !info || len <= 0) return;
    // The station's information goes on a line of its own, indented under
    // the entry. It is a line of the log like any other, so what the
    // station sent cannot start further lines or reach a reader's terminal.
    n = 0;
    util_appendf(text, sizeof text, &n, "%.*s", len, reinterpret_cast<const char*>(info));
    if (n >= static_cast<int>(sizeof text)) n = sizeof text - 1;
    text[n] = 0;
    util_rtrim(text);
    log_append_line("LOG/DXLOG.TXT", " ", text); // " " + the separator: two spaces
}

} // namespace

void aprs_dx_heard(const uint8_t* call, const uint8_t* via, int port, const GeoPos* pos,
                   const uint8_t* info, int len) {
    if (!g_node_pos_known || !call || !pos) return;
    if (via && !(g_cfg.dx_flags & 0x01)) return;
    AprsDxEntry e{};
    for (int i = 0; i < g_aprs_dx_count; i++)
        if (g_aprs_dx[i].port == port &&
            ax25_addr_compare(g_aprs_dx[i].call, call) == AX25_ADDR_SAME) {
            e = g_aprs_dx[i];
            remove_at(i);
            break;
        }
    e.count++;
    e.heard = static_cast<uint32_t>(node_time_now());
    std::memset(e.via, 0, sizeof e.via);
    if (via) std::memcpy(e.via, via, AX25_ADDR_LEN);
    std::memcpy(e.call, call, AX25_ADDR_LEN);
    e.pos = *pos;
    e.port = port;
    // The bearing only goes into the log.
    bool logged = g_cfg.dx_flags & 0x02;
    int bearing = 0;
    e.distance = static_cast<int32_t>(
        aprs_pos_distance_bearing(&g_node_pos, pos, logged ? &bearing : nullptr));
    int at = 0;
    while (at < g_aprs_dx_count && g_aprs_dx[at].distance > e.distance)
        at++;
    if (at < APRS_DX_MAX) {
        std::memmove(&g_aprs_dx[at + 1], &g_aprs_dx[at],
                     static_cast<size_t>(APRS_DX_MAX - 1 - at) * sizeof(AprsDxEntry));
        g_aprs_dx[at] = e;
        if (g_aprs_dx_count < APRS_DX_MAX) g_aprs_dx_count++;
    }
    if (logged && e.distance >= (g_cfg.dx_flags & ~7)) log_entry(e, bearing, info, len);
}

void aprs_dx_save() {
    FILE* f = std::fopen(DX_TMP, "w");
    if (!f) return;
    bool ok = true;
    for (int i = 0; i < g_aprs_dx_count; i++) {
        const AprsDxEntry& e = g_aprs_dx[i];
        char call[AX25_CALL_TEXT_MAX], via[AX25_CALL_TEXT_MAX];
        ax25_addr_to_text(e.call, call);
        if (e.via[0])
            ax25_addr_to_text(e.via, via);
        else
            std::snprintf(via, sizeof via, "-");
        if (std::fprintf(f, "%d %s %ld %lu %lx %ld %ld %s\n", e.port, call,
                         static_cast<long>(e.distance), static_cast<unsigned long>(e.count),
                         static_cast<unsigned long>(e.heard), static_cast<long>(e.pos.lat),
                         static_cast<long>(e.pos.lon), via) < 0)
            ok = false;
    }
    if (std::fclose(f) != 0) ok = false;
    if (ok)
        std::rename(DX_TMP, DX_FILE);
    else
        std::remove(DX_TMP);
}

void aprs_dx_load() {
    FILE* f = std::fopen(DX_FILE, "r");
    if (!f) return;
    aprs_dx_clear();
    char line[257];
    while (g_aprs_dx_count < APRS_DX_MAX && std::fgets(line, sizeof line, f)) {
        int port;
        char call[16], via[16];
        long km, lat, lon;
        unsigned long count, heard;
        if (std::sscanf(line, "%d %15s %ld %lu %lx %ld %ld %15s", &port, call, &km, &count, &heard,
                        &lat, &lon, via) != 8)
            continue;
        if (port <= 0 || count == 0 || heard == 0 || !port_find(port)) continue;
        AprsDxEntry& e = g_aprs_dx[g_aprs_dx_count];
        e = AprsDxEntry{};
        if (ax25_addr_from_text(e.call, call) != 1) continue;
        if (std::strcmp(via, "-") != 0 && ax25_addr_from_text(e.via, via) != 1) continue;
        e.port = port;
        e.distance = static_cast<int32_t>(km);
        e.count = static_cast<uint32_t>(count);
        e.heard = static_cast<uint32_t>(heard);
        e.pos.lat = static_cast<int32_t>(lat);
        e.pos.lon = static_cast<int32_t>(lon);
        g_aprs_dx_count++;
    }
    std::fclose(f);
}

void aprs_dx_clear() {
    for (AprsDxEntry& e : g_aprs_dx)
        e = AprsDxEntry{};
    g_aprs_dx_count = 0;
}

void aprs_dx_print(Out* os, int port) {
    txt_printf(os, 2024);
    txt_printf(os, 2025);
    for (int i = 0; i < g_aprs_dx_count; i++) {
        const AprsDxEntry& e = g_aprs_dx[i];
        if (port && e.port != port) continue;
        int bearing = 0;
        long km = aprs_pos_distance_bearing(&g_node_pos, &e.pos, &bearing);
        char call[AX25_CALL_TEXT_MAX];
        out_printf(os, "%-4d %-9s %4ldKm %3d%c %s ", e.port, ax25_addr_to_text(e.call, call), km,
                   bearing, DEGREE, util_fmt_ddmm_hhmm(e.heard));
        out_print_count(os, e.count);
        out_puts(os, aprs_pos_decimal_text(&e.pos));
        if (e.via[0]) out_printf(os, "  %-s", ax25_addr_to_text(e.via, call));
        out_puts(os, "\r");
    }
    txt_printf(os, TXT_END_OF_LIST);
}

int aprs_dx_show(Out* os, int argc, char** argv) {
    if (argc < 2) {
        aprs_dx_print(os, 0);
        return 0;
    }
    if (!util_is_number(argv[1])) {
        txt_printf(os, TXT_SYNTAX, DX_SYNTAX);
        return 0;
    }
    int port = std::atoi(argv[1]);
    if (port != 0 && !port_find(port)) {
        txt_printf(os, TXT_BAD_PORT);
        return 0;
    }
    aprs_dx_print(os, port);
    return 0;
}

int aprs_cmd_dx(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (argc >= 2 && !util_is_number(argv[1]) && s && node_find_name(argv[1]) &&
        sess_connect_node(s, argv[1], NETROM_DX_SERVICE) == 0) {
        s->kind = KD_DLO;
        s->flags |= SF_RETURN_TO_NODE;
        char line[64];
        std::snprintf(line, sizeof line, "DX %s\r", argc >= 3 ? argv[2] : "");
        stream_puts(line, &s->downlink);
        return 0;
    }
    return aprs_dx_show(ctx.out, argc, argv);
}

void aprs_dx_line(Port* port, char* buffer, size_t size) {
    if (size) buffer[0] = 0;
    if (!g_node_pos_known) return;
    for (int i = 0; i < g_aprs_dx_count; i++) {
        const AprsDxEntry& e = g_aprs_dx[i];
        if ((port && e.port != port->number) || e.via[0]) continue;
        int bearing = 0;
        long km = aprs_pos_distance_bearing(&g_node_pos, &e.pos, &bearing);
        char call[AX25_CALL_TEXT_MAX];
        std::snprintf(buffer, size, "DX: %-9s %s %4ldKm %3d%c %s", ax25_addr_to_text(e.call, call),
                      aprs_pos_text(&e.pos), km, bearing, DEGREE, util_fmt_ddmm_hhmm(e.heard));
        return;
    }
}
