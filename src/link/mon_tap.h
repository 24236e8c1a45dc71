// The protocol monitor's tap. Every driver and protocol layer hands each
// frame it receives or sends to mon_frame (kind | 0x80 marks a sent frame: 3
// an AX.25 frame received, 0x83 sent); the monitor, a higher layer, installs
// itself as g_mon_monitor. Decoders of every layer read the view the monitor
// sets for the viewer being served and write behind its pending header.
#pragma once
#include <cstdint>

struct Out;
struct Port;

constexpr int MON_AX25_RCVD = 3;
constexpr int MON_AX25_SENT = 0x83;
constexpr int MON_SENT = 0x80;

// Frame kinds (without the sent bit).
enum MonKind {
    MON_KIND_NONE = 0,
    MON_KIND_SLIP = 1,
    MON_KIND_KISS = 2,
    MON_KIND_AX25 = 3,
    MON_KIND_NETROM = 4,
    MON_KIND_NETROM2 = 5,
    MON_KIND_IP = 6,
    MON_KIND_ETHER = 7,
    MON_KIND_PPP = 8,
    MON_KIND_ICMP = 9,
    MON_KIND_DED = 10
};

// Layer mask bits (MMASK), in the order of their names.
constexpr uint16_t MON_L_RX = 0x0001, MON_L_TX = 0x0002, MON_L_DATA = 0x0004, MON_L_AX25 = 0x0008,
                   MON_L_NETROM = 0x0010, MON_L_ARP = 0x0020, MON_L_IP = 0x0040,
                   MON_L_ICMP = 0x0080, MON_L_TCP = 0x0100, MON_L_UDP = 0x0200, MON_L_KISS = 0x0400,
                   MON_L_SLIP = 0x0800, MON_L_ETHER = 0x1000, MON_L_PASSALL = 0x2000,
                   MON_L_HEX = 0x4000;
// What a new session monitors once it turns the monitor on: both directions
// and every layer's decoding, without the raw framings and hex.
constexpr uint16_t MON_L_DEFAULT = MON_L_RX | MON_L_TX | MON_L_DATA | MON_L_AX25 | MON_L_NETROM |
                                   MON_L_ARP | MON_L_IP | MON_L_ICMP | MON_L_TCP | MON_L_UDP;
static_assert(MON_L_DEFAULT == 1023);
// Option bits of a view.
constexpr uint32_t MON_OPT_IDS = 0x01, MON_OPT_UI_ONLY = 0x02, MON_OPT_SU = 0x04,
                   MON_OPT_NODES = 0x08, MON_OPT_COLOUR = 0x10, MON_OPT_NOFILTER = 0x20;
// Address filters: a SockAddr prefix (family 0 none, 2 IPv4 and port, 3 AX.25).
constexpr int MON_FILTER_LEN = 20;

// The view the decoders read: set by the monitor before each decoder call.
struct MonView {
    uint16_t layers;
    uint32_t options;
    const uint8_t* to; // MON_FILTER_LEN bytes
    const uint8_t* from;
    int32_t direction; // 1 uni-directional, else bi-directional
};
extern MonView g_mon_view;

// The monitor, installed at start-up; without it frames are not shown.
using MonFrameHook = void (*)(Port* port, int kind, const uint8_t* data, int length);
extern MonFrameHook g_mon_monitor;
// Test tap: when set, called with every frame mon_frame sees, before the
// monitor.
extern MonFrameHook g_mon_frame_hook;
void mon_frame(Port* port, int kind, const uint8_t* data, int length);

// The one-line header of the frame being decoded for one viewer: the monitor
// sets it (mon_header_set) before it runs a decoder; the decoder writes it
// (mon_header) before its first line, so frames it shows nothing of get no
// header.
void mon_header_set(const char* text);
void mon_header(Out* os);
// Decoder runs: the header not yet written, and afterwards whether it was.
void mon_header_begin();
bool mon_header_end();
// The header was written during the current decoder run.
bool mon_header_written();

// Decoders of the protocols carried in AX.25 frames, installed by their
// layers; a kind without one shows nothing. Each writes to the viewer's
// target os.
struct MonProtocolDecoders {
    void (*netrom)(Out* os, uint32_t layers, const uint8_t* data, int length);
    void (*ip)(Out* os, uint32_t layers, const uint8_t* data, int length, int whole);
    void (*arp)(Out* os, uint32_t layers, const uint8_t* data, int length);
    // A bare ICMP message (the host socket's sends), check 1 to verify.
    void (*icmp)(Out* os, uint32_t layers, const uint8_t* data, int length, int check);
    // A WA8DED host-mode line's bytes (kind 10, not AX.25); sent 1 for what
    // the node sent to the program.
    void (*host_mode)(Out* os, Port* port, int sent, const uint8_t* data, int length);
};
extern MonProtocolDecoders g_mon_decoders;
