#include "net/ids_texts.h"

#include "base/text.h"

namespace {

const TextEntry s_table[IDS_TEXT_COUNT] = {
    {-1, "No IDS notifications"}, // 7000
    {-1, "intrusion attempts only"}, // 7001
    {-1, "Intrusion and recon attempts only"}, // 7002
    {-1, "All suspicious activity"}, // 7003
    {-1, "All suspicious and unusual activity"}, // 7004
    {-1, "IDS Verbosity"}, // 7005
    {-1, "Verbosity levels:\r"}, // 7006
    {-1, "Logging"}, // 7007
    {-1, "IDS Logging"}, // 7008
    {-1, "IDS Monitor Help - ESC to close"}, // 7009
    {-1, ""}, // 7010: not known yet
    {-1, "1 - IMPORTANT!:  Intrusion / Escalation attempts"}, // 7011
    {-1, "2 - WARNING:     Recon attempts (port scans etc)"}, // 7012
    {-1, "3 - ADVISORY:    Possible suspicious events"}, // 7013
    {-1, "4 - INFORMATIVE: Unusual events"}, // 7014
    {-1, "Rejected Logins:"}, // 7015
    {-1, "Invalid call/passwd or banned src IP"}, // 7016
    {-1, "Malicious Logins:"}, // 7017
    {-1, "Access attempts using attack credentials"}, // 7018
    {-1, "Cmd Overflow:"}, // 7019
    {-1, "User attempts to overflow command buffer"}, // 7020
    {-1, "Bogus SYNs:"}, // 7021
    {-1, "Rcvd TCP SYN with fake src IP or no MSS"}, // 7022
    {-1, "TCP/UDP Ignored:"}, // 7023
    {-1, "Rcvd segments for \"closed\" ports"}, // 7024
    {-1, "TCP/UDP Blocked:"}, // 7025
    {-1, "Rcvd segments from banned source IP"}, // 7026
    {-1, "TCP Scans:"}, // 7027
    {-1, "Attempts to find open TCP ports to attack"}, // 7028
    {-1, "IP Frag Attacks:"}, // 7029
    {-1, "Attempts to crash IP fragment reassembly"}, // 7030
    {-1, "Use \"IDS S\" cmd for more detailed stats"}, // 7031
    {-1, "Use IDS V and L to change verbosity / logging"}, // 7032
    {-1, "IP Addr Heard:"}, // 7033
    {-1, "IP Addr Banned:"}, // 7034
    {-1, "UDP Segs Ignored:"}, // 7035
    {-1, "UDP Segs Blocked:"}, // 7036
    {-1, "TCP Conn Blocked:"}, // 7037
    {-1, "IDS Events:"}, // 7038
    {-1, "IP Banned Total:"}, // 7039
    {-1, "Smurf Attacks:"}, // 7040
    {-1, "Fraggle Attacks:"}, // 7041
    {-1, "Honeypot Hits:"}, // 7042
    {-1, "TCP Segs Ignored:"}, // 7043
    {-1, "TCP Segs Blocked:"}, // 7044
    {-1, "ICMP Frm Blocked:"}, // 7045
    {-1, "IP Dgram Blocked:"}, // 7046
    {-1, "FTP DIR Hacks:"}, // 7047
    {-1, "HTTP No-Request:"}, // 7048
    {-1, "HTTP Bad Request:"}, // 7049
    {-1, "HTTP Blocked:"}, // 7050
};

} // namespace

TextModule g_ids_texts{s_table, IDS_TEXT_COUNT, IDS_TEXT_BASE, {}};
