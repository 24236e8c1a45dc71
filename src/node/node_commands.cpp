// The node command table: every command a user, the sysop, the console or a
// command file can give at the node prompt, in the order that settles
// abbreviations ("c" is CONNECT, "p" PORTS, "t" TELNET, "b" BYE). Rows whose
// module is not part of this build carry no handler and answer "Error!".
#include <cstring>

#include "aprs/amsg.h"
#include "aprs/aprs_dx.h"
#include "aprs/aprs_server.h"
#include "aprs/radio.h"
#include "aprs/wx.h"
#include "base/log.h"
#include "chat/chat.h"
#include "node/main.h"
#include "base/process.h"
#include "console/console.h"
#include "console/monitor.h"
#include "files/dos.h"
#include "files/ftp_client.h"
#include "files/nftp.h"
#include "base/text.h"
#include "ip/acl_rules.h"
#include "ip/arp.h"
#include "ip/dns.h"
#include "ip/ip_cmd.h"
#include "ip/tcp.h"
#include "ip/dhcp.h"
#include "ip/dun.h"
#include "ip/nat.h"
#include "ip/ping.h"
#include "ip/ppp.h"
#include "ip/rip.h"
#include "ip/udp.h"
#include "link/ax25_link.h"
#include "link/heard.h"
#include "link/iface.h"
#include "link/ip_peers.h"
#include "link/port_cmd.h"
#include "mqtt/mqtt.h"
#include "netrom/netrom.h"
#include "netrom/nr_cmd.h"
#include "netrom/nr_l4.h"
#include "pms/pms_session.h"
#include "pms/smtp_cmd.h"
#include "session/command.h"
#include "session/help.h"
#include "session/info.h"
#include "session/sess_list.h"
#include "session/talk.h"
#include "session/login.h"
#include "session/telnet.h"
#include "mtp/mtp.h"
#include "node/node_commands.h"
#include "web/stats.h"

namespace {
constexpr uint32_t SYSOP = 28, USER = 30, ALL = 31, SYSOP_F = 60, USER_F = 62, ALL_F = 63;
} // namespace

// One row per line as the rows are read, not as a formatter would wrap them.
// clang-format off
const CommandEntry g_node_command_table[CMD_NODE_ROWS + 1] = {
    {"^<", 2, SYSOP, cmd_script, "< <script>", "Execute QN commands from script"},
    {"^***", 1, USER, cmd_linked, "*** Linked as <callsign>", "Announce the linked callsign"},
    {"^@", 1, ALL, cmd_sysop, "@ [password]", "Obtain SYSOP status"},
    {"?", 1, ALL, cmd_query, "? [* | ** | <cmd>]", "List commands or show syntax of one"},
    {"acl", 1, SYSOP_F, acl_cmd, "AC[l] < D[eny] | L[og] | P[ermit] | R[emove] | V[iew] >", "IP Access Control cmds"},
    {"arp", 1, ALL_F, arp_cmd, "ARP [ A[dd] | C[md]  | D[rop] | F[lush] | LE[arn] | L[ist] | M[axq] | P[ublish] | T[imeout] | W[ait] ]", "Show/edit ARP table"},
    {"amsg", 2, ALL, amsg_cmd, "AM[sg] <port>", "Start APRS Messaging client"},
    {"ansi", 1, ALL, cmd_ansi, "AN[si] [ON | OFF]", "Switch ANSI colour on or off"},
    {"applmask", 2, SYSOP_F, port_param_cmd, "APP[lmask] <port> [0-255]", "Show/set applications allowed on port"},
    {"aprs", 1, ALL, aprs_cmd_aprs, "APR[s]", "Watch APRS traffic"},
    {"axroutes", 1, USER, nullptr, "A[xroutes] [port] [call]", "Show AX25 link routes"},
    {"axtest", 3, USER, ax25_cmd_axtest, "AXT[est] <portnum> <callsign> [ text ]", "AX25v2.2 Loopback Test"},
    {"bye", 1, ALL, cmd_bye, "B[ye]", "Disconnect from node"},
    {"BLOG", 1, ALL, blog_cmd_blog, "BL[og] [nodecall | nodealias]", "Access Local or remote Blog(s)"},
    {"bcast", 2, SYSOP_F, nr_bcast_command, "BC[ast] <port>", "Force a nodes broadcast on specified port"},
    {"bcpoll", 2, SYSOP, nr_bcpoll_command, "BC[poll] <port>", "Poll neighbour nodes for their routing info"},
    {"bell", 1, SYSOP_F, cmd_bell, "BEL[l] [hours]", "Show/set console bell hours"},
    {"blevel", 1, SYSOP_F, nr_blevel_command, "BL[evel] [0-255]", "Netrom Budlist de-rate level"},
    {"connect", 2, USER, cmd_connect, "C [port] <call> [V(ia) digi[,digi...]] [svc] [S[tay]]",
     "Connect to another AX25/Netrom system"},
    {"capture", 1, SYSOP_F, cmd_capture, "CA[pture] [ON | OFF]", "Capture current session to disk"},
    {"cflags", 2, SYSOP_F, port_param_cmd, "CF[lags] <port> [0-31]", "Show/set port connect flags"},
    {"chat", 1, USER, chat_cmd_chat, "CH[at] [nodecall | nodealias]", "Enter the chat server"},
    {"cmd", 3, SYSOP, cmd_alias, "CMD <add | drop> <cmd> [args]", "Add or drop a command alias"},
    {"cq", 1, USER, cmd_cq, "CQ [via digi,digi,,,] [text]", "Call CQ on the listen port"},
    {"ctext", 2, SYSOP_F, port_param_cmd, "CT[ext] <port> [cmd [text]]", "Show/set port connect text"},
    {"ctflags", 2, SYSOP_F, port_param_cmd, "CTF[lags] <port> [0-15]", "Show/set port connect text flags"},
    {"^ctrl", 1, ALL_F, cmd_ctrl, "CTR[l] [0-255]", "Control output lines"},
    {"cx", 2, USER, cmd_connect, "CX [port] <call> [V(ia) digi[,digi...]]",
     "Connect and stay connected"},
    {"date", 1, ALL, cmd_date, "D[ate] [dd:mm:yy]", "Show the local date"},
    {"digiflag", 2, SYSOP_F, port_param_cmd, "DI[giflag] <port> [0-1023]", "Show/set port digipeating flags"},
    {"digiport", 2, SYSOP_F, port_param_cmd, "DIGIP[ort] <port> [destport]", "Show/set port digipeat target"},
    {"dhcp", 2, SYSOP_F, dhcp_cmd, "DH[cp] <port>", "Show DHCP-obtained data"},
    {"discard", 1, SYSOP, cmd_echo, "DIS[card] [nodecall | nodealias]", "Discard service"},
    {"dos", 1, SYSOP, dos_cmd_dos, "DO[s]", "Enter DOS command mode"},
    {"dun", 2, SYSOP_F, dun_cmd, "DU[n] < A[dd] | D[rop] | L[ist] | LO[g] >", "Dial-up networking commands"},
    {"dial", 3, SYSOP_F, dial_cmd, "DIA[l] <port> <script>", "Dial a PSTN connection"},
    {"dns", 1, SYSOP_F, dns_cmd, "DN[s] <A[dd] | C[ache] | D[rop] | L[ist]>", "Domain Name System commands"},
    {"dx", 1, ALL, aprs_cmd_dx, "DX [port]", "Show distant APRS station"},
    {"echo", 1, ALL, cmd_echo, "EC[ho] [nodecall | nodealias]", "Echo service"},
    {"exclude", 2, SYSOP_F, port_param_cmd, "EXC[ude] <port> [call[,call...]", "Show/set excluded callsigns"},
    {"exit", 2, SYSOP_F, cmd_exit, "EXI[t] <0-255>\r  0 does nothing, 2 restarts as RESTART does, any other number\r  stops the node in order (its exit status is 0 whatever the number)", "Terminate Quarnel"},
    {"fec", 2, SYSOP_F, port_param_cmd, "FE[c] <port> [0-255]", "Show/set port error correction"},
    {"finger", 2, USER, cmd_finger, "F[inger] <user | user@host | @host>", "Finger a user or host"},
    {"frack", 2, SYSOP_F, port_param_cmd, "FR[ack] <port> [msec]", "Show/set port FRACK"},
    {"ftp", 1, SYSOP, ftp_cmd_ftp, "FT[p] [hostname | ipaddr]", "Start FTP client"},
    {"fulldup", 2, SYSOP_F, port_param_cmd, "FU[lldup]<port> [0 | 1]", "Show/set port full duplex"},
    {"getfile", 3, SYSOP, nftp_cmd_getfile, "GE[tfile] <nodecall> <filename>", "Download a file using NFTP"},
    {"gnet", 2, SYSOP_F, gnet_command, "G[net] [ A[ddress] | R[oute] | T[tl] ]", "Display/set GNET (Global Network) params"},
    {"gping", 2, ALL, ping_cmd, "GP[ing] <addr> [len [sec]]", "Send GNET ECHO request"},
    {"gtracert", 2, ALL, trace_cmd, "GT[racert] <addr> [hops [wait(ms)]]", "Trace route to a GNET node"},
    {"help", 1, ALL, cmd_help_topics, "H[elp] [cmd | topic]",
     "Show help for commands and other topics"},
    {"host", 2, ALL, dns_cmd_host, "HO[st] <hostname> | <ip address>", "Hostname to IP address lookup"},
    {"info", 1, ALL, cmd_info, "I[nfo] [nodecall | nodealias | topic]",
     "Display node Information and other topics"},
    {"idtext", 2, SYSOP_F, port_param_cmd, "ID[text] <port | 0> [text]", "Show/set port ID text"},
    {"idpath", 2, SYSOP_F, port_param_cmd, "IDP[ath] <port> [path]", "Show/set port ID path"},
    {"ids", 2, SYSOP_F, ids_cmd, "IDS <L[og] | S[tats] | V[erbosity]>", "Intrusion Detection System commands"},
    {"iface", 1, SYSOP_F, cmd_iface, "IF[ace] [num]", "Show interface status"},
    {"ip", 1, SYSOP_F, ip_cmd, "IP <B[an] | C[onfig] | H[eard] | Q[uiet] | R[oute] | ROUTES | T[tl] | U[nban]>", "Display/change IP-related parameters"},
    {"ipaddress", 2, SYSOP_F, port_param_cmd, "IPA[ddress] <port | 0> [ipaddr]", "Show/set port IP address"},
    {"iproutes", 1, ALL, iproutes_cmd, "IPR[outes]", "Display IP routing table"},
    {"iplink", 2, SYSOP_F, port_param_cmd, "IPL[ink] <port> [ipaddr | hostname]", "Show/set port IP link"},
    {"j", 1, ALL, cmd_jlist, "J[list]", "Show recent sessions"},
    {"kill", 2, SYSOP, cmd_kill, "K[ill] [all | <session> [session] ...]", "Kill sessions"},
    {"keepalive", 2, SYSOP_F, port_param_cmd, "KE[eepalive] <port> [secs]", "Show/set port keepalive"},
    {"links", 1, ALL, l2_cmd_links, "L[inks] [port]", "Show AX25 links"},
    {"lang", 1, ALL, txt_cmd_lang, "LA[ng] [language]", "Show/set your language"},
    {"l4links", 1, ALL, l4links_command, "L4[links] [id]", "Show active Netrom level 4 connections"},
    {"listen", 2, ALL, cmd_listen, "LIS[ten] <port>", "Listen for connects on a radio port"},
    {"loadnodes", 1, SYSOP_F, nr_loadnodes_command, "LOA[dnodes] [file]", "Load the nodes table"},
    {"log", 1, SYSOP_F, cmd_log, "LOG [ON | OFF | 0-65535]", "Display/set activity logging controls"},
    {"mheard", 2, ALL, mh_cmd, "M[heard] <portnum>", "Show recently heard AX25 L2 callsigns"},
    {"mhclear", 2, SYSOP_F, mh_cmd_clear, "MHC[lear] <portnum>", "Clear a port's MHeard list"},
    {"mhflags", 2, SYSOP_F, port_param_cmd, "MHF[lags] <port> [0-7]", "Show/set heard list flags"},
    {"man", 1, ALL, cmd_man, "MA[n] [section] [topic]", "Display Quarnel sysops' manual pages"},
    {"maxframe", 2, SYSOP_F, port_param_cmd, "MAX[frame] <port> [1-7]", "Show/set port MAXFRAME"},
    {"maxhops", 2, SYSOP_F, port_param_cmd, "MAXH[ops] <portnum> [0-30]", "Show/set port MAXHOPS"},
    {"maxtxhops", 2, SYSOP_F, port_param_cmd, "MAXT[xhops] <portnum> [0-30]", "Show/set port MAXTXHOPS"},
    {"mdir", 1, SYSOP_F, cmd_mdir, "MD[ir] [1 | 2]", "Display/set directions for selectve monitoring"},
    {"mfrom", 1, SYSOP_F, cmd_mfrom, "MF[rom] <call | ipaddr[:port]>", "Display/set selective monitoring by source address"},
    {"mhsize", 2, SYSOP_F, port_param_cmd, "MHS[ize] <portnum> [0-50]", "Show/set heard list size"},
    {"minqual", 2, SYSOP_F, port_param_cmd, "MI[nqual] <port> [0-255]", "Show/set port MINQUAL"},
    {"mintxqual", 2, SYSOP_F, port_param_cmd, "MIN[txqual] <port> [0-255]", "Show/set port MINTXQUAL"},
    {"mmask", 1, SYSOP_F, cmd_mmask, "MM[ask] [0-FFFF | <layer> [ON | OFF] | LIST]\r  The number is the layers' bits added up, in hex: RX 1, TX 2, DATA 4, AX25 8,\r  NETROM 10, ARP 20, IP 40, ICMP 80, TCP 100, UDP 200, KISS 400, SLIP 800,\r  ETHER 1000, PASSALL 2000, HEX 4000", "Display/set protocol layers to monitor (trace)"},
    {"mon", 1, SYSOP_F, cmd_mon, "MO[n] [ON | OFF | IDS [on | off]]", "Enable/disable traffic monitoring (protocol tracing)"},
    {"motd", 1, SYSOP, cmd_motd, "MOT[d] < @ | days> [text]", "Show/set the message of the day"},
    {"mport", 1, SYSOP_F, cmd_mport, "MP[port] [ALL | NONE | #<mask> | port[+port]]", "Select which port(s) to monitor/trace"},
    {"mqtt", 2, SYSOP_F, mqtt_cmd, "MQ[tt] <hostname | ipaddr [port]> | <node> | <cmd>", "MQTT Test client / commands"},
    {"^mtp", 1, ALL, mtp_cmd, "MTP", "Message Transfer Protocol (Machine to Machine only!)"},
    {"mto", 1, SYSOP_F, cmd_mto, "MT[o] <call | ipaddr>", "Display/set selective monitoring by dest address"},
    {"nodes", 1, ALL, nr_nodes_command,
     "N[odes] [ <nodecall> | * | > | < | + | & | $$ |\r  A[dd] | B[y] | | C (all) | D[rop] | F (rames) | H (ops} | "
     "HE [lp] |\r  I (paddr) | J (bpq) | L (ocator) | M (etric) | N (etrom) | O (bsolete) |\r  P (osition) | Q (th) "
     "| R (tt) | S (tats) | T (imes) | (U pdated) | V[ia] |\r  W (aiting) | X | Z (one)]",
     "Display/edit Netrom node table"},
    {"nat", 1, SYSOP_F, nat_cmd, "NA[t] <A[dd] | D[rop] | L[ist]>", "Network Address Translation commands"},
    {"netmask", 2, SYSOP_F, port_param_cmd, "NE[tmask] <port> [netmask]", "Show/set port IP netmask"},
    {"nftp", 2, USER, nftp_cmd, "NF[tp] <nodecall>", "Initiate Netrom File Transfer Protocol session"},
    {"nodesint", 2, SYSOP_F, port_param_cmd, "NODESI[nterval] <port | 0> [mins]", "Show/set port NODES interval"},
    {"notify", 1, SYSOP_F, cmd_notify, "NOTify [ON | OFF", "Receive node notifications"},
    {"nping", 2, ALL, ping_cmd, "NP[ing] <nodecall> [len [sec]]", "Send Netrom echo request(s)"},
    {"nrr", 2, USER, nr_nrr_command, "NRR <nodecall>", "Netrom Record Route (to a node)"},
    {"ntracert", 2, ALL, trace_cmd, "NT[racert] <nodecall | alias> [hops [wait(ms)]]", "Trace route to a netrom node"},
    {"ntty", 2, SYSOP, cmd_talk, "NTT[y] <nodecall | nodealias>", "Talk to a user on another node"},
    {"odn", 1, SYSOP_F, axip_cmd_odn, "ODN\r  Lists the AXIP/AXUDP peers with their timers", "Show the AXIP/AXUDP peers and their timers"},
    {"ports", 1, ALL_F, port_cmd, "P[orts]", "Show radio ports"},
    {"paclen", 2, SYSOP_F, port_param_cmd, "PA[clen] <port | 0> [value]", "Show/set port PACLEN"},
    {"pcap", 1, SYSOP_F, cmd_pcap, "PC[ap] [ON | OFF]", "Show/set packet capture"},
    {"persist", 2, SYSOP_F, port_param_cmd, "PE[rsist] <port> [0-255]", "Show/set port PERSIST"},
    {"ping", 2, ALL_F, ping_cmd, "PI[ng] <ipaddr | hostname> [bytes [secs]]", "Send ICMP ECHO request(s)"},
    {"pipe", 2, SYSOP_F, port_param_cmd, "PIPE <port> [value]", "Show/set port pipe"},
    {"pipeflag", 2, SYSOP_F, port_param_cmd, "PIPEF[lag] <port> [value]", "Show/set port pipe flags"},
    {"PMS", 1, ALL, pms_cmd_pms, "PM[s] [nodecall | nodealias]", "Access Personal Message System(s)"},
    {"ppp", 2, SYSOP_F, ppp_cmd, "PPP <port> ...", "Point to Point Protocol configuration commands"},
    {"putfile", 3, SYSOP, nftp_cmd_putfile, "PU[tfile] <nodecall> <filename>", "Upload a file using NFTP"},
    {"peers", 1, SYSOP_F, ncmp_peers_command, "PEE[rs]", "Show the closest NCMP-capable neighbour nodes"},
    {"quit", 1, ALL, cmd_bye, "Q[uit]", "Disconnect from node"},
    {"quality", 2, SYSOP_F, port_param_cmd, "QUA[lity] <port> [0-255]", "Show/set port QUALITY"},
    {"routes", 1, ALL_F, nr_routes_command,
     "R[outes] [ A[dd] | D[rop]  | L[oad] |  R[etr] |  S[tatus] | Q[ual] | T[ime] | X[tra] ] | [<callsign> <portnum>]",
     "Display/edit Netrom routing"},
    {"radio", 2, SYSOP, radio_cmd, "RA[dio] <cmd | number> [subcommand [args..]]", "Add/delete/list/control radio(s)"},
    {"resptime", 2, SYSOP_F, port_param_cmd, "RE[sptime] <port> [millisecs]", "Show/set port RESPTIME"},
    {"restart", 1, SYSOP_F, cmd_restart, "RES[tart]", "Re-start Quarnel"},
    {"retries", 2, SYSOP_F, port_param_cmd, "RET[ries] <port> [0-255]", "Show/set port RETRIES"},
    {"reboot", 1, SYSOP_F, cmd_reboot, "REB[oot]\r  Saves what the node keeps, then runs ./qnwin of the working directory\r  in place of the running program", "Replace the running program with ./qnwin"},
    {"rip", 1, SYSOP_F, rip_cmd, "RI[p] < A[dd] | D[rop] | AC[cept] | R[efuse] | I[gnore] | L[earn] | S[tatus] | T[imeout] >", "Routing Information Protocol commands"},
    {"stats", 1, ALL_F, stats_cmd,
     "S[tats] [L1 | L2 | L3 | L4 | IP | UDP | TCP | * |\n AX25 | AXIP | AXUDP | AXTCP | LAPB | "
     "ICMP | IDS | MQTT | NCMP | NODES |\n PORT | SMTP | ERR]",
     "Display Quarnel operating statistics"},
    {"send", 4, USER_F, ax25_cmd_send, "SE[nd] <port> <call> <text>", "Send AX25 L2 'unproto' text"},
    {"shell", 2, SYSOP_F, cmd_shell, "SH[ell] <cmd> [args...]", "Run an operating system command"},
    {"slottime", 2, SYSOP_F, port_param_cmd, "SL[ottime] <port> [millisecs]", "Show/set port SLOTTIME"},
    {"savenodes", 1, SYSOP_F, nr_savenodes_command, "SA[venodes] [file]", "Save the nodes table"},
    {"smtp", 2, SYSOP_F, smtp_cmd, g_smtp_cmd_syntax, "Simple Mail Transfer Protocol Commands"},
    {"^start", 2, SYSOP_F, cmd_start, "ST[art] <process>", "Start an Quarnel 'daemon process'"},
    {"^stop", 1, SYSOP_F, cmd_stop, "STO[p] [process]", "Stop an Quarnel 'daemon process'"},
    {"sms", 1, SYSOP, sms_cmd, "SMS [[call@node] [text]]", "Short Messaging System for QN sysops"},
    {"telnet", 2, USER, cmd_telnet, "T[elnet] <host> [port]", "Telnet to a host"},
    {"talk", 2, SYSOP, cmd_talk, "TA[lk] <sessnum | nodecall>", "Talk to another session"},
    {"tcp", 2, SYSOP_F, tcp_cmd, "TC[p] <cache | listeners | reset | status>", "TCP status/configuration commands"},
    {"time", 1, ALL, cmd_time, "TI[me] [nodecall | hh:mm]", "Show the local time"},
    {"^tnc", 2, USER, cmd_tnc, "TN[c] <port>", "Connect to a TNC on a port"},
    {"tracert", 2, ALL, trace_cmd, "TR[acert] <host> [hops [wait(ms)]]", "Trace route to an IP host"},
    {"tsync", 2, SYSOP_F, tsync_cmd, "TSYNC <ipaddr>", "Synchronise PC time to Internet time server"},
    {"ttylink", 2, USER, cmd_telnet, "TT[ylink] <host> [port]", "Ttylink chat with a host"},
    {"txdelay", 2, SYSOP_F, port_param_cmd, "TXD[elay] <port> [millisecs]", "Show/set port TXDELAY"},
    {"txok", 2, SYSOP_F, port_param_cmd, "TXO[k] <port> [0 | 1]", "Show/set port transmit enable"},
    {"txport", 2, SYSOP_F, port_param_cmd, "TXP[ort] <port> [portnum | 0]", "Show/set port transmit port"},
    {"txtail", 2, SYSOP_F, port_param_cmd, "TXT[ail] <port> [millisecs]", "Show/set port TXTAIL"},
    {"users", 1, ALL_F, cmd_users, "U[sers]", "Show current sessions here"},
    {"udp", 2, SYSOP_F, udp_cmd, "UD[p] <S[ockets] | ST[ats]>", "Show UDP sockets"},
    {"udplocal", 2, SYSOP_F, port_param_cmd, "UDPL[ocal] <port> [0-65535]", "Show/set port local UDP port"},
    {"udpremote", 2, SYSOP_F, port_param_cmd, "UDPR[emote] <port> [0-65535]",
     "Show/set port remote UDP port"},
    {"unproto", 2, SYSOP_F, port_param_cmd, "UN[proto] <port> [addr]", "Show/set port unproto path"},
    {"version", 1, ALL, cmd_version, "V[ersion]", "Show software version"},
    {"WALL", 1, ALL, wall_cmd_wall, "W[all] [nodecall | nodealias]", "Access Local/remote Message Wall(s)"},
    {"wait", 2, SYSOP_F, cmd_wait, "WAI[t] <secs<60 | ms>60>", "Pause a command script"},
    {"watch", 1, ALL, cmd_watch, "WAT[ch] [portnum | off]", "Watch traffic on ports"},
    {"wx", 1, ALL_F, wx_cmd, "WX [call]", "Display weather information, if available"},
    {"yell", 1, ALL, cmd_yell, "Y[ell]", "Page the sysop"},
    {"^xlink", 2, ALL, cmd_xlink, "X[link] <SLIP | PPP>", "Turn a dial-in line into an IP link"},
    {"^core", 1, SYSOP_F, cmd_core, "CORE\r  Does nothing: kept so that old command files still run", "Does nothing (kept for old command files)"},
    {"!l3l", 1, SYSOP_F, l3_cmd_links, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on
