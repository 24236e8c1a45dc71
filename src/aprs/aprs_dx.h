// The DX list: the stations farthest from the node whose APRS positions
// were heard, at most one entry per station and port, kept in DXLIST.SYS,
// optionally logged to LOG/DXLOG.TXT, shown by the DX command and the DX
// service, and quoted in the reply to a tilde DX query.
#pragma once
#include <cstddef>
#include "base/command.h"
#include <cstdint>

#include "base/ax25_addr.h"
#include "base/geo.h"

struct Port;

constexpr int APRS_DX_MAX = 20;

struct AprsDxEntry {
    uint8_t call[AX25_ADDR_LEN];
    uint8_t via[AX25_ADDR_LEN]; // first byte 0: heard direct
    int32_t port;
    uint32_t heard; // seconds since 1970
    GeoPos pos;
    int32_t distance; // km
    uint32_t count;
};

extern AprsDxEntry g_aprs_dx[APRS_DX_MAX];
extern int8_t g_aprs_dx_count;

void aprs_dx_heard(const uint8_t* call, const uint8_t* via, int port, const GeoPos* pos,
                   const uint8_t* info, int len);
void aprs_dx_save();
void aprs_dx_load();
void aprs_dx_clear();
void aprs_dx_print(Out* os, int port);
int aprs_dx_show(Out* os, int argc, char** argv);
int aprs_cmd_dx(CmdCtx& ctx, int argc, char** argv);
// "DX: CALL position km bearing time" of the farthest direct station on the
// port (any port when null); empty when there is none or the node's own
// position is unknown.
void aprs_dx_line(Port* port, char* buffer, size_t size);
