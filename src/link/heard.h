// Heard lists: per port the stations heard most recently (a fixed number of
// slots, newest first), node-wide one record per (port, callsign, via) ever
// heard; MHEARD.SYS keeps the port lists across restarts. Also the user
// commands MHEARD, MHCLEAR, SEND and AXTEST and the JSON and HTML forms.
#pragma once
#include <cstdint>
#include "base/command.h"
#include <ctime>

#include "base/geo.h"
#include "base/ax25_addr.h"

struct Out;
struct Port;
struct Ax25Header;
struct JsonNode;

// Entry flags.
constexpr uint32_t MH_VIA_DIGI = 0x01, MH_IS_DIGI = 0x02, MH_POSITION = 0x04, MH_NETROM = 0x10,
                   MH_IP = 0x20, MH_ARP = 0x40;
// Port MHFLAGS bits.
constexpr uint8_t MHF_DIRECT = 0x01, MHF_DIGIS = 0x02, MHF_VIA = 0x04, MHF_PER_VIA = 0x08,
                  MHF_SAVE = 0x10;
constexpr int MH_PORT_MAX = 50;    // slots of one port at most
constexpr int MH_DEFAULT_SIZE = 15; // "Y" for a size
constexpr int MH_ALL_MAX = 4096;   // node-wide records at most
constexpr int MH_MERGED_MAX = 100; // items of the merged list shown

struct MhPortEntry {
    uint8_t call[AX25_ADDR_LEN];
    uint8_t via[AX25_ADDR_LEN]; // first byte 0: heard direct
    uint32_t first_heard, last_heard;
    uint32_t flags;
    GeoPos pos;
    int32_t frames; // 0: empty slot
};

struct MhEntry {
    uint32_t port;
    uint8_t call[AX25_ADDR_LEN];
    uint8_t via[AX25_ADDR_LEN];
    uint32_t first_heard, last_heard, frames;
    uint32_t counters[3]; // read by the SNMP heard table; kept 0 here
    uint32_t flags;
    int32_t lat, lon;
    int hash_next; // index + 1 of the next record in its bucket
    int older, newer; // index + 1 of the neighbours in the order last heard, 0 at the ends
};

struct MhItem {
    int port;
    const MhPortEntry* entry;
};

// ---- update ----
// Called for every frame with an APRS position that updates a heard list:
// the station, the digipeater it was heard through (null: direct), the
// port number, the position and the information field. The DX list joins
// here; null when nothing listens.
extern void (*g_mh_position_hook)(const uint8_t* station, const uint8_t* via, int port,
                                  const GeoPos* pos, const uint8_t* info, int len);
// Every frame a port accepts (type: the frame type code); the port's own
// list is kept only where MHEARD is on.
void mh_frame_heard(Port* port, const Ax25Header* hdr, int type, const uint8_t* info, int len);
void mh_update(Port* port, const uint8_t* call, uint32_t flags, const uint8_t* via,
               const GeoPos* pos);
// The port's slots (allocated to its heard-list size on first use), newest
// first; *count is the number of slots. Null when the port keeps no list.
MhPortEntry* mh_port_slots(Port* port, int* count);
// Sets the port's heard-list size (0..50): newest slots kept, flag 0x20 set
// for a non-zero size and cleared for 0.
int mh_port_resize(Port* port, int size);
void mh_port_free(Port* port);
void mh_port_clear(Port* port);

// ---- node-wide list ----
int mh_all_count();
const MhEntry* mh_entry_at(int n);
const MhEntry* mh_find(int port, const uint8_t* call, const uint8_t* via);
// Appends a record with the values of a loaded slot.
void mh_all_add(int port, const MhPortEntry& e);
void mh_all_free();

// ---- views ----
int mh_collect(MhItem* items, int max);
void mh_entry_print(Out* os, const MhPortEntry* e, int with_distance);
void mh_entry_print_numbered(Out* os, const MhItem* item);
void mh_port_print(Out* os, Port* port);
int mh_ports_text(Out* os, int argc, char** argv);
int mh_cmd(CmdCtx& ctx, int argc, char** argv);
int mh_cmd_clear(CmdCtx& ctx, int argc, char** argv);
int ax25_cmd_send(CmdCtx& ctx, int argc, char** argv);
int ax25_cmd_axtest(CmdCtx& ctx, int argc, char** argv);

// ---- MHEARD.SYS ----
void mh_save();
void mh_load();

// ---- JSON and HTML (0 or a negative code, the partial tree freed) ----
int mh_entry_json(JsonNode* object, const MhPortEntry* e, int port);
int mh_json_all(JsonNode* array);
int mh_json_port(JsonNode* array, Port* port);
int mh_json_ports(JsonNode* array, int port);
int mh_json(JsonNode** out, const char* which);
int mh_ports_json(JsonNode** out);
int mh_stats_callback(JsonNode* array, int argc, char** argv);
// GET /api/v1/ax25[/mheard[/which] | /links]; port is the query variable
// "port" of the links request (0: all ports).
int ax25_api_get(JsonNode** out, int nseg, char** segments, int port = 0);
int l2_links_api(JsonNode** out, int port);
// POST /api/v1/ax25/mon/packets: the body describes a frame to send; a
// caller whose session may not transmit is refused.
int ax25_api_post(Out* caller, int nseg, char** segments, const char* body);
// Appends the HTML table of port n's heard list to out; -1 when the port
// does not exist, has no heard list or the text did not fit.
int mh_html_port(int port, char* out, int size);

// Distance (km) and bearing (degrees) from the node to pos; -1 when the
// node's position is unknown.
int mh_distance_bearing(const GeoPos* pos, long* km, int* deg);

