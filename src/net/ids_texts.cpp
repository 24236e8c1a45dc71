#include "net/ids_texts.h"

#include "base/output.h"
#include "base/text.h"

namespace {

const TextEntry s_table[IDS_TEXT_COUNT] = {
    {COL_NORMAL, "No IDS notifications"}, // 7000
    {COL_NORMAL, "intrusion attempts only"}, // 7001
    {COL_NORMAL, "Intrusion and recon attempts only"}, // 7002
    {COL_NORMAL, "All suspicious activity"}, // 7003
    {COL_NORMAL, "All suspicious and unusual activity"}, // 7004
    {COL_NORMAL, "IDS Verbosity"}, // 7005
    {COL_NORMAL, "Verbosity levels:\r"}, // 7006
    {COL_NORMAL, "Logging"}, // 7007
    {COL_NORMAL, "IDS Logging"}, // 7008
    {COL_NORMAL, "IDS Monitor Help - ESC to close"}, // 7009
    {COL_NORMAL, ""}, // 7010: not known yet
    {COL_NORMAL, "1 - IMPORTANT!:  Intrusion / Escalation attempts"}, // 7011
    {COL_NORMAL, "2 - WARNING:     Recon attempts (port scans etc)"}, // 7012
    {COL_NORMAL, "3 - ADVISORY:    Possible suspicious events"}, // 7013
    {COL_NORMAL, "4 - INFORMATIVE: Unusual events"}, // 7014
    {COL_NORMAL, "Rejected Logins:"}, // 7015
    {COL_NORMAL, "Invalid call/passwd or banned src IP"}, // 7016
    {COL_NORMAL, "Malicious Logins:"}, // 7017
    {COL_NORMAL, "Access attempts using attack credentials"}, // 7018
    {COL_NORMAL, "Cmd Overflow:"}, // 7019
    {COL_NORMAL, "User attempts to overflow command buffer"}, // 7020
    {COL_NORMAL, "Bogus SYNs:"}, // 7021
    {COL_NORMAL, "Rcvd TCP SYN with fake src IP or no MSS"}, // 7022
    {COL_NORMAL, "TCP/UDP Ignored:"}, // 7023
    {COL_NORMAL, "Rcvd segments for \"closed\" ports"}, // 7024
    {COL_NORMAL, "TCP/UDP Blocked:"}, // 7025
    {COL_NORMAL, "Rcvd segments from banned source IP"}, // 7026
    {COL_NORMAL, "TCP Scans:"}, // 7027
    {COL_NORMAL, "Attempts to find open TCP ports to attack"}, // 7028
    {COL_NORMAL, "IP Frag Attacks:"}, // 7029
    {COL_NORMAL, "Attempts to crash IP fragment reassembly"}, // 7030
    {COL_NORMAL, "Use \"IDS S\" cmd for more detailed stats"}, // 7031
    {COL_NORMAL, "Use IDS V and L to change verbosity / logging"}, // 7032
    {COL_NORMAL, "IP Addr Heard:"}, // 7033
    {COL_NORMAL, "IP Addr Banned:"}, // 7034
    {COL_NORMAL, "UDP Segs Ignored:"}, // 7035
    {COL_NORMAL, "UDP Segs Blocked:"}, // 7036
    {COL_NORMAL, "TCP Conn Blocked:"}, // 7037
    {COL_NORMAL, "IDS Events:"}, // 7038
    {COL_NORMAL, "IP Banned Total:"}, // 7039
    {COL_NORMAL, "Smurf Attacks:"}, // 7040
    {COL_NORMAL, "Fraggle Attacks:"}, // 7041
    {COL_NORMAL, "Honeypot Hits:"}, // 7042
    {COL_NORMAL, "TCP Segs Ignored:"}, // 7043
    {COL_NORMAL, "TCP Segs Blocked:"}, // 7044
    {COL_NORMAL, "ICMP Frm Blocked:"}, // 7045
    {COL_NORMAL, "IP Dgram Blocked:"}, // 7046
    {COL_NORMAL, "FTP DIR Hacks:"}, // 7047
    {COL_NORMAL, "HTTP No-Request:"}, // 7048
    {COL_NORMAL, "HTTP Bad Request:"}, // 7049
    {COL_NORMAL, "HTTP Blocked:"}, // 7050
};

} // namespace

TextModule g_ids_texts{s_table, IDS_TEXT_COUNT, IDS_TEXT_BASE, {}};
