// The protocols above AX.25, by PID: the PID values in one place, and the
// table through which the layers above receive what arrives for their PID.
//
// A layer fills a receiver row from its own install function (called from
// node/node_wire.cpp at start-up) and the link layer finds the row by the
// PID's class, never by the layer's name. Frames are matched on the class
// (the low six bits, so 0xCC and 0x0C are both IP) as the node always has.
// Any slot may be empty: a frame no receiver takes is counted and dropped.
//
//   ax25_input() -> heard (before the digipeater) -> ui (after it)
//   l2_input() -> ... -> l2_iframe_dispatch() -> data
//   Ethernet, SLIP, a modem's layer-3 link -> packet
#pragma once
#include <cstdint>

struct Ax25Header;
struct Ax25Link;
struct Port;

// ---- PID values ----
constexpr uint8_t PID_SEGMENT = 0x08; // one segment of a longer frame
constexpr uint8_t PID_IP = 0xCC;
constexpr uint8_t PID_ARP = 0xCD;
constexpr uint8_t PID_FLEXNET = 0xCE;
constexpr uint8_t PID_NETROM = 0xCF;
constexpr uint8_t PID_NO_L3 = 0xF0; // text, no layer 3

constexpr int AX25_PID_CLASSES = 64;
constexpr int ax25_pid_class(int pid) {
    return pid & (AX25_PID_CLASSES - 1);
}
constexpr int PIDC_SEGMENT = ax25_pid_class(PID_SEGMENT), PIDC_IP = ax25_pid_class(PID_IP),
              PIDC_ARP = ax25_pid_class(PID_ARP), PIDC_FLEXNET = ax25_pid_class(PID_FLEXNET),
              PIDC_NETROM = ax25_pid_class(PID_NETROM), PIDC_NO_L3 = ax25_pid_class(PID_NO_L3);
constexpr int PIDC_NONE = -1; // a frame without an information field

// ---- what a receiver is told and answers ----
// Flags of a received frame or packet.
constexpr int AX25_RX_QST = 0x01;     // a UI frame addressed to QST
constexpr int AX25_RX_TO_NODE = 0x02; // addressed to the node itself (a call it
                                      // registered on the port, a unicast to it)

// What a UI receiver did with a frame.
enum Ax25UiResult {
    AX25_UI_OTHER = 0,   // not its frame: it goes on as if no receiver were
                         // registered (broadcast relay, then the link layer)
    AX25_UI_SEEN = 1,    // read; the frame still goes on to the link layer
    AX25_UI_TAKEN = 2,   // consumed: nothing more happens to the frame
    AX25_UI_DISCARD = 3, // refused: counted as discarded (port and node-wide)
};

// What a data receiver did with the information field of an I frame.
enum Ax25DataResult {
    AX25_DATA_DONE = 0,       // delivered: counted as received I data
    AX25_DATA_QUEUE = 1,      // for the link's stream: queued on the link, counted
    AX25_DATA_DISCARD = 2,    // refused: counted as discarded on the link
    AX25_DATA_DISCONNECT = 3, // refused, and nobody will read the link: counted
                              // as discarded and the link is disconnected
};

// A UI frame: data is the information field after the PID byte.
using Ax25UiReceiver = int (*)(Port* port, const Ax25Header* hdr, const uint8_t* data, int len,
                               int flags);
// The information field of an I frame after the PID byte (reassembled when
// it came in segments).
using Ax25DataReceiver = int (*)(Ax25Link* link, const uint8_t* data, int len);
// A packet of the protocol that reached a port without AX.25 around it
// (Ethernet, SLIP, a modem's layer-3 link): from is the sending station's
// address when the carrier names one, else null.
using Ax25PacketReceiver = void (*)(Port* port, const uint8_t* from, const uint8_t* data, int len,
                                    int flags);

// One protocol's receivers. Several rows may name one PID as long as no
// two fill the same slot (text: APRS hears, the mailbox takes broadcasts,
// sessions read links). A null slot is not claimed.
struct Ax25PidReceiver {
    uint8_t pid;
    const char* name;
    // UI frames as heard, before the digipeater and the port's validcalls
    // filter: any result but AX25_UI_OTHER ends the frame there.
    Ax25UiReceiver heard;
    // UI frames from valid sources, after the digipeater and the datagram
    // listeners of the destination call.
    Ax25UiReceiver ui;
    Ax25DataReceiver data;
    Ax25PacketReceiver packet;
    // ui also takes UI frames of every PID whose ui slot no row holds (the
    // mailbox hears resync requests whatever their PID). One row at most.
    bool ui_others = false;
};

// The row must stay valid while registered. 0, or -1 when a slot it fills
// belongs to another row (nothing is registered then).
int ax25_pid_register(const Ax25PidReceiver* rx);
// Removes the row from every slot it holds.
void ax25_pid_unregister(const Ax25PidReceiver* rx);
void ax25_pid_unregister_all();

// The row holding a slot of a PID class (PIDC_NONE: none), or null.
enum Ax25PidSlot { AX25_SLOT_HEARD, AX25_SLOT_UI, AX25_SLOT_DATA, AX25_SLOT_PACKET, AX25_SLOTS };
const Ax25PidReceiver* ax25_pid_find(int slot, int pid_class);
// The row a UI frame of the class goes to: the class's own, else the row
// taking the others (none for a frame without an information field).
const Ax25PidReceiver* ax25_pid_ui_receiver(int pid_class);
// A packet for the protocol of pid: false when nobody takes such packets.
bool ax25_pid_packet(uint8_t pid, Port* port, const uint8_t* from, const uint8_t* data, int len,
                     int flags);
