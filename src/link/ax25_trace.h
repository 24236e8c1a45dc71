// How an AX.25 frame is described to people and programs: the names of its
// parts, its monitor text (written through the monitor's output calls with
// the current monitor view), its JSON form for MQTT, and the L2Trace report
// sent to the NetMon collector.
#pragma once
#include <cstdint>

struct Ax25Header;
struct JsonNode;
struct Out;
struct Port;

// "C" command, "R" response, "V1" for the old form (both or neither C bit).
const char* ax25_cr_name(int crpf);
// "" when the P/F bit is clear, else "F" for a response and "P" otherwise.
const char* ax25_pf_name(int crpf);
// By pid & 0x3F: "SEG", "IP", "ARP", "FLEXNET", "NET/ROM", "DATA", else "?".
const char* ax25_pid_name(int pid);

// Monitor text pieces; mask is the modulo mask (7 or 127).
void ax25_ctrl_text(Out* os, uint16_t control, int crpf, int mask);
void ax25_frmr_text(Out* os, int mask, int crpf, const uint8_t* info, int len);
// 1 when the filter passes addr (empty filter, the same AX.25 callsign and
// SSID, or a frame whose address field did not decode: hlen < 0), else 0.
int ax25_mon_filter(const uint8_t* addr, int hlen, const uint8_t* filter);
// The monitor text of one encoded frame (kind 3 of the monitor).
void ax25_monitor_text(Out* os, const uint8_t* frame, int len);

// JSON forms; info is what follows the control field (PID first for I and
// UI frames). ax25_frame_json returns the frame type code, or -1 when a
// member could not be added.
int ax25_frame_json(JsonNode* tree, const Port* port, const Ax25Header* hdr, const uint8_t* info,
                    int len);
int ax25_frmr_json(JsonNode* tree, int mask, const uint8_t* info, int len);
void ax25_mqtt_monitor(const char* direction, const Port* port, const Ax25Header* hdr,
                       const uint8_t* info, int len);

// Members of the protocols carried in AX.25 frames for the JSON forms,
// installed by their layers; a protocol without one adds nothing.
struct TraceProtocolMembers {
    int (*netrom)(JsonNode* tree, const uint8_t* data, int length, int ui);
    int (*ip)(JsonNode* tree, const uint8_t* data, int length);
    int (*arp)(JsonNode* tree, const uint8_t* data, int length);
};
extern TraceProtocolMembers g_trace_members;

// L2Trace reports (l2_trace.cpp).
int l2_trace_enabled();
int l2_trace_send_json(JsonNode* tree, const char* topic);
// One datagram of text to the collector (after l2_trace_enabled): 0 or -1.
int l2_trace_send_text(const char* text, int length);
int l2_trace_json(JsonNode* tree, const Port* port, const Ax25Header* hdr, const uint8_t* info,
                  int len, int sent);
// The same report as text, written straight into buffer (nothing is
// allocated): its length, or -1 when it does not fit.
int l2_trace_text(char* buffer, int size, const Port* port, const Ax25Header* hdr,
                  const uint8_t* info, int len, int sent);
void l2_trace_frame(Port* port, const Ax25Header* hdr, const uint8_t* info, int len, int sent);
extern uint16_t g_l2_trace_serial;
// Every frame the AX.25 layer receives or sends (direction "rcvd" or
// "sent"): the "axmon" MQTT feed and the L2Trace reports, where either is on.
void ax25_trace_frame(Port* port, const Ax25Header* hdr, const uint8_t* info, int len,
                      const char* direction);
