// The APRS-IS gateway (IGate): a client of an APRS-IS server that sends the
// APRS traffic heard on gating ports to APRS-IS and puts selected APRS-IS
// traffic on the air as third-party packets. It runs as the process
// "IGATE", configured by IGATE.CFG, and keeps its own log.
#pragma once
#include <cstdint>

struct Port;
struct Out;

// Where a line offered to the gateway comes from.
enum IgateSource {
    IGATE_FROM_NETROM = 0,  // an APRS line that arrived over NET/ROM
    IGATE_FROM_INET = 1,    // a line from APRS-IS
    IGATE_FROM_CLIENT = 255 // a verified client of the node's APRS server
};
// What igate_to_inet is offered.
enum IgateInetSource {
    IGATE_INET_RF = 0, // heard on radio (or relayed by another node from radio)
    IGATE_INET_OWN = 1 // the node's own packets and its APRS server clients' lines
};

// Longest APRS-IS line taken in either direction; longer ones are dropped.
constexpr int IGATE_LINE_MAX = 512;
// Lines waiting for APRS-IS at most.
constexpr int IGATE_QUEUE_MAX = 200;

// 0, or -1 when it runs already, memory is short or the process cannot be
// registered.
int igate_start();
// The START catalogue entry: says on os whether it started.
int igate_start_entry(Out* os, int argc, char** argv);
bool igate_enabled();
// The reply to ?IGATE? on the port: 1 when sent, 0 when the gateway is off.
int igate_status_line(Port* port);
void igate_to_inet(const char* line, int source = IGATE_INET_OWN);
void igate_to_rf(const char* line, int source);
// The APRS-IS passcode (0..32767) of the callsign's base.
int igate_passcode(const char* call);

// The Internet-to-RF and RF-to-Internet rules: a line matches when a rule
// accepts it before any rule rejects it.
struct IgateFilter {
    IgateFilter* prev;
    IgateFilter* next;
    char source[11], dest[11], text[11]; // empty: any; '^' first: must not match
};
// 1 when the rules accept the fields, 0 when they reject them.
int igate_filter_match(const IgateFilter* rules, const char* source, const char* dest,
                       const char* text);
