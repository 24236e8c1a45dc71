// Result codes of the link layer's drivers, framings and AX.25: the negative
// of layer * 100 + reason, which txt_print_error shows as the layer's name,
// the number and the reason's text (layers and reasons in text_result.cpp).
// A code keeps its number once a caller or a log line may have shown it.
#pragma once

// Loopback (10): a block that could not be queued (2: no memory).
constexpr int LOOP_ERR_QUEUE = -1002;

// Ethernet capture driver (12) and Ethernet framing (26).
constexpr int ETH_ERR_TOO_LONG = -1203;
constexpr int ETH_ERR_NO_DRIVER = -1205;
constexpr int ETH_ERR_NO_SEND = -2605;

// TCP interface (15).
constexpr int TCPIF_ERR_SEND = -1501;      // too long, no room, or the socket write failed
constexpr int TCPIF_ERR_NO_DRIVER = -1505; // interface not started as tcp
constexpr int TCPIF_ERR_NOT_CONNECTED = -1520;

// AGWPE client (17).
constexpr int AGW_ERR_SEND = -1701;      // the socket took nothing, or its output is full
constexpr int AGW_ERR_NOMEM = -1702;
constexpr int AGW_ERR_TOO_LONG = -1703;  // frame longer than the protocol's 3000 bytes
constexpr int AGW_ERR_NO_DRIVER = -1705; // interface not started as agw
constexpr int AGW_ERR_NOT_CONNECTED = -1720;

// SLIP (20). A KISS interface without a send operation reports the SLIP
// code too: the byte framings share it.
constexpr int SLIP_ERR_SEND = -2001; // negative length, no interface or no send operation
constexpr int SLIP_ERR_NOMEM = -2002;

// KISS (21).
constexpr int KISS_ERR_NOMEM = -2102;
constexpr int KISS_ERR_NOPORT = -2105;

// NET/ROM serial framing (22).
constexpr int NR232_ERR_NO_SEND = -2201;
constexpr int NR232_ERR_NOMEM = -2202;

// HDLC framing (24).
constexpr int HDLC_ERR_SEND = -2401; // negative length or no send operation
constexpr int HDLC_ERR_NOMEM = -2402;

// AX.25 (25).
constexpr int AX25_ERR_BADADDR = -2501;  // bad digipeater count or no data
constexpr int AX25_ERR_NOMEM = -2502;
constexpr int AX25_ERR_LENGTH = -2503;   // information field missing, negative or too long
constexpr int AX25_ERR_NOPORT = -2505;
constexpr int AX25_ERR_NOSEND = -2596;   // port without send operation
constexpr int AX25_ERR_NOIFSEND = -2597; // interface without send operation
constexpr int AX25_ERR_TXOK = -2598;     // port not allowed to transmit
constexpr int AX25_ERR_DIGIS = -2599;    // digipeater count outside 0..8

// IP links: AXIP, AXUDP and AXTCP (95).
constexpr int AXIP_ERR_ODN = -9501, AXIP_ERR_NOADDR = -9504, AXIP_ERR_SHORT = -9505,
              AXIP_ERR_RESOLVE = -9510, AXIP_ERR_LOOP = -9513;
// An AXTCP record longer than the far end takes (or no driver record).
constexpr int AXTCP_ERR_RECORD = -9505;
