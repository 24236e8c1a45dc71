// The core module's numbered texts (0..265) and the lookups that route a
// text number to the module that owns it.
#include "base/mem.h"
#include "base/settings.h"
#include "base/text.h"

namespace {

const TextEntry s_core_table[TXT_CORE_COUNT] = {
    {-1, "Ok\r"}, // 0
    {-2, "Error!\r"}, // 1
    {-1, "enabled"}, // 2
    {-1, "disabled"}, // 3
    {-1, "ON"}, // 4
    {-1, "OFF"}, // 5
    {-1, "(none)\r"}, // 6
    {-2, "Invalid command\r"}, // 7
    {-2, "(%s) Invalid command - enter %s for command list\r"}, // 8
    {-2, "Command needs SYSOP status\r"}, // 9
    {-2, "Command is console-only\r"}, // 10
    {-2, "Facility disabled\r"}, // 11
    {-2, "Syntax error\r"}, // 12
    {-2, "Unrecognised or bad argument '%s'\r"}, // 13
    {-2, "Argument length error\r"}, // 14
    {-2, "Number (%d) out of range\r"}, // 15
    {-2, "System busy - please try later\r"}, // 16
    {-2, "Permission denied\r"}, // 17
    {-2, "Invalid port\r"}, // 18
    {-2, "Bad callsign\r"}, // 19
    {-2, "Insufficient memory\r"}, // 20
    {-2, "Operation aborted\r"}, // 21
    {-3, "(End of list)\r"}, // 22
    {-4, "Welcome back\r"}, // 23
    {-4, "Goodbye\r"}, // 24
    {-4, "Resolving %s ...\r"}, // 25
    {-2, "Host \"%s\" unknown\r"}, // 26
    {-4, "Tracing route to %s [%s], max. %d hops\r\r"}, // 27
    {-2, "Request timed out.\r"}, // 28
    {-4, "Trace complete.\r"}, // 29
    {-2, "Invalid interval (min:1 max:100,000 secs)\r"}, // 30
    {-2, "Invalid data length (max %d)\r"}, // 31
    {-2, "Unrealistic bytes/sec\r"}, // 32
    {-4, "hit <RETURN> to quit...\r\rPinging %s with %d bytes of data:\r"}, // 33
    {-1, "Echo reply from %s: rtt %d msec"}, // 34
    {-1, ", %d hop(s)"}, // 35
    {-5, "Target          Interval   Sent   Rcvd     %%     Rtt     Ave\r"}, // 36
    {-2, "No reply from %s\r"}, // 37
    {-4, "Finished pinging %s\r"}, // 38
    {-4, "Trying %s...\r"}, // 39
    {-4, "Message sent\r"}, // 40
    {-5, "Sess#  Start-time Idle Type Lnk User\r"}, // 41
    {-3, "Callsign: "}, // 42
    {-3, "Password: "}, // 43
    {-3, "Password (or \"guest\"): "}, // 44
    {-2, "\rBad password!\r"}, // 45
    {-3, "Use \"%s\" to list commands and brief syntax, or \"%s\" for detailed help\r"}, // 46
    {-3, "Use \"? *\" for full list\r"}, // 47
    {-2, "Syntax for [%s] not found\r"}, // 48
    {-1, "[%s] requires no arguments\r"}, // 49
    {-2, "Syntax: %s\r"}, // 50
    {-3, "Basic commands:\r\r"}, // 51
    {-3, "Full command list:\r"}, // 52
    {-3, "\rUse \"%s <cmd>\" for specific help on <cmd>\r"}, // 53
    {-3, "\rUse \"%s <cmd>\" for syntax of <cmd>\r"}, // 54
    {-3, "Info:\r\r"}, // 55
    {-3, "Help:\r\r"}, // 56
    {-5, "Available topics:\r\r"}, // 57
    {-2, "No topics found\r"}, // 58
    {-2, "Topic \"%s\" unavailable\r"}, // 59
    {-3, "Use \"%s <topic>\" to read <topic>\r"}, // 60
    {-3, "\rUse \"%s\" to list topics\r"}, // 61
    {-5, "Host             type       Time    Q  Hw Address\r"}, // 62
    {-5, "IP Address     Timeout  Tries   SRTT   Queries  Responses  Timeouts  Fails Type\r"}, // 63
    {-1, "Host name information for %s:\r\r"}, // 64
    {-3, "IP Routes:\r\r"}, // 65
    {-2, "\"%s\" not found\r"}, // 66
    {-4, "deleted"}, // 67
    {-1, "(%d days left)\r[%s]\r"}, // 68
    {-4, "%s service - /x or disconnect to finish\r\r"}, // 69
    {-4, "ANSI colour is %s\r"}, // 70
    {-4, "Sysop has been paged. Meanwhile please continue\r"}, // 71
    {-4, "\r\n*** %s: Session %d (%s) calling ***\r\nUse 'TALK %d' to respond...\r\n"}, // 72
    {-2, "Session %d not found\r"}, // 73
    {-2, "User is busy\r"}, // 74
    {-4, "\r*** %s has come online to talk ***\r"}, // 75
    {-4, "Talking to %s (/X to quit)\r"}, // 76
    {-3, "RIP Status:\r\r"}, // 77
    {-5, "\r  IP Address     Interval     Left\r"}, // 78
    {-5, "  Refuse from:\t"}, // 79
    {-5, "  RIP Timeout:\t"}, // 80
    {-5, "  Learn mode:\t"}, // 81
    {-3, "Recent sessions:"}, // 82
    {-5, "Type  Usercall               Logoff-time  Mins    From-bytes-To"}, // 83
    {-4, "Executing script: %s\r"}, // 84
    {-3, "TCP Sockets:\r\r"}, // 85
    {-3, "UDP Sockets:\r\r"}, // 86
    {-5, "   Sock#  Local_address          Stack    Rxq\r"}, // 87
    {-5, "  Ignore routes:\t"}, // 88
    {-2, "Error (%d)\r"}, // 89
    {-1, "Packet capture is %s\r"}, // 90
    {-2, "Not connected\r"}, // 91
    {-4, "Connecting to %s\r"}, // 92
    {-2, "Connection attempt aborted\r"}, // 93
    {-4, "Connected to %s\r"}, // 94
    {-2, "Connection failure\r"}, // 95
    {-4, "Connection closed\r"}, // 96
    {-2, "Timeout awaiting connection\r"}, // 97
    {-3, "Username: "}, // 98
    {-1, "%s is %s\r"}, // 99
    {-3, "Use \"%s\" for detailed list\r"}, // 100
    {-1, " <C>onnect <B>ye <I>nfo <M>heard <N>odes <P>orts <R>outes <U>sers <V>ersion\r\r"}, // 101
    {-5, " Cls/Typ   TTL  Loc Domain name                              Address/Data\r"}, // 102
    {-2, "No route to %s\r"}, // 103
    {-3, g_node_prompt}, // 104
    {-3, "Current sessions:\r\r"}, // 105
    {-3, "Domain Servers:\r\r"}, // 106
    {-3, "Domain Cache:\r\r"}, // 107
    {-5, "  Broadcast to:\t"}, // 108
    {-5, "Sock#  Remote-address         Local-address          Sta    Txq    Rxq\r"}, // 109
    {-5, "Destination     Len  Gateway                   Port  Mode  Metric  Timer  Flg\r"}, // 110
    {-3, "Subcommands:\r"}, // 111
    {-2, "No hint available\r"}, // 112
    {-1, "Notifications are %s\r"}, // 113
    {-2, "Error! - Only one session may receive notifications\r"}, // 114
    {-1, "Local date is %s\r"}, // 115
    {-3, "Use \"DATE dd/mm/yy\" to change it\r"}, // 116
    {-4, "Date reset to %s\r"}, // 117
    {-1, "Local time is %s\r"}, // 118
    {-3, "Use \"TIME hh:mm\" to change it\r"}, // 119
    {-3, "Use \"TIME <nodecall>\" to query the time at another node\r"}, // 120
    {-4, "Local time reset to %s\r"}, // 121
    {-2, "Not a TNC port!\r"}, // 122
    {-3, "Manual:\r\r"}, // 123
    {-3, "Peers:\r\r"}, // 124
    {-5, "  Nodecall   RTT  Hop  Last-cnfrmd  Last-update  Latitude Longitude  S/ware\r"}, // 125
    {-2, "Duplicate port\r"}, // 126
    {-2, "Invalid channel\r"}, // 127
    {-2, "Channel already in use\r"}, // 128
    {-2, "No such interface!\r"}, // 129
    {-3, "Ports:\r\r"}, // 130
    {-4, "Port %d created\r"}, // 131
    {-4, "Port %d deleted\r"}, // 132
    {-4, "Port %d started\r"}, // 133
    {-2, "Port %d already started\r"}, // 134
    {-3, "Security stats:\r\r"}, // 135
    {-2, "\r*** The other end disconnected\r"}, // 136
    {-2, "\r*** The other end terminated the chat\r"}, // 137
    {-4, "\r*** Talk session terminated\r"}, // 138
    {-3, "TCP Listeners (%s Stack):\r\r"}, // 139
    {-5, "  Portnum  Service\r"}, // 140
    {-1, "SYN cache lifetime = %d seconds\r"}, // 141
    {-1, "SYN cache size = %d slots\r"}, // 142
    {-3, "SYN cache status:\r\r"}, // 143
    {-3, "Type 'M' at any time to leave a short message, or 'Q' to quit...\r"}, // 144
    {-3, "Please enter a single-line message (up to 160 chars),\ror enter a blank line to quit\r"}, // 145
    {-5, "  IP Address       Port#  Service\r"}, // 146
    {-1, "Available languages: "}, // 147
    {-1, "Current language is %s\r"}, // 148
    {0, "Sessions"}, // 149
    {0, "Status"}, // 150
    {0, "Consoles"}, // 151
    {0, "Security"}, // 152
    {0, "Session Monitor (F1=Help)"}, // 153
    {0, "Quarnel Status"}, // 154
    {0, "Security Monitor (F1=Help)"}, // 155
    {0, "No current sessions"}, // 156
    {0, "Session Monitor Help - ESC to close"}, // 157
    {0, "Session types:"}, // 158
    {0, "AGWH  AGW Host         APPL  Uplink to Appl   APRS  APRS Server"}, // 159
    {0, "AX25  AX25 L2 uplink   CHAT  Chat Server      CHGN  CHARGEN server"}, // 160
    {0, "CONS  Console          DAYT  DAYTIME Server   DEDH  WA8DED Host"}, // 161
    {0, "DSCD  Discard Server   ECHO  Echo server      FING  Finger server"}, // 162
    {0, "FTPC  FTP Client       FTPS  FTP Server       FTPX  FTP Proxy"}, // 163
    {0, "Host  APPL downlink    HTTP  HTTP Server      INFO  Information Server"}, // 164
    {0, "NFTP  NFTP Server      NTPX  Ntrm/Tlnt Proxy  NTRM  NetRom L4 uplink"}, // 165
    {0, "PMS   Pers Msg Syst    PRXY  Proxy circuit    PSTN  Dial-up modem"}, // 166
    {0, "RHP   RHP Host Applic  RHPC  RHP Control      RHPP  RHP Seqncd Packet"}, // 167
    {0, "RHPS  RHP Stream       RLOG  Remote Login     SMS   Short Msg Server"}, // 168
    {0, "Sock  Socket uplink    SOKH  Host Socket      SOKS  SOCKS Proxy"}, // 169
    {0, "Teln  Telnet           TPXY  Telnet Proxy     TTY   RS232 uplink"}, // 170
    {0, "TTYL  TTYLink          WXSV  Weather Server"}, // 171
    {0, "F1=Help  F2/W=Watch  F8/K=Kill"}, // 172
    {0, "Watch session no: "}, // 173
    {0, "Kill session no: "}, // 174
    {0, "Watching session %d - use ESC to exit"}, // 175
    {0, "Memory Blks: "}, // 176
    {0, "   Sessions: "}, // 177
    {0, "TCP Sockets: "}, // 178
    {0, "      Nodes: "}, // 179
    {0, "L4 Circuits: "}, // 180
    {0, "  L3 Queues: "}, // 181
    {0, "     Routes: "}, // 182
    {0, " AX25 Links: "}, // 183
    {0, "  Internode: "}, // 184
    {0, "  Protocols:"}, // 185
    {0, "Interfaces:"}, // 186
    {0, "Port:"}, // 187
    {0, "Status Monitor Help - ESC to close"}, // 188
    {0, "The status window provides an overview of QN32's current activity."}, // 189
    {0, " Open "}, // 190
    {0, " Downlink setup "}, // 191
    {0, " Throughlink "}, // 192
    {0, " Closing "}, // 193
    {0, " Closed "}, // 194
    {0, " Opening "}, // 195
    {0, " Close sent/rcvd "}, // 196
    {0, " OpenFail "}, // 197
    {0, " Retries "}, // 198
    {0, " Failed "}, // 199
    {0, " Netrom-only "}, // 200
    {0, " Netrom & INP3 "}, // 201
    {0, " INP3-only "}, // 202
    {0, " Obsolete "}, // 203
    {0, "PROTOCOL, INTERFACE and PORT activity: "}, // 204
    {0, " Rx "}, // 205
    {0, " Tx "}, // 206
    {0, " Rx+Tx "}, // 207
    {0, "The types of session in use are indicated at the top right."}, // 208
    {0, "The bottom-right pane is used for notifications and warnings."}, // 209
    {0, "WARNING COLOURS: "}, // 210
    {0, " Information "}, // 211
    {0, " Advisory "}, // 212
    {0, " Warning "}, // 213
    {0, " Critical "}, // 214
    {0, "Console"}, // 215
    {0, "Bell Hours: "}, // 216
    {0, "Review Mode: Use <^> <v> <PgUp> <PgDn>, or <End> to quit"}, // 217
    {0, "Console Help - ESC to close"}, // 218
    {0, "<F1>   Display this window            <Alt-C>  Clear screen"}, // 219
    {0, "<F2>   Toggle MONitoring on/off       <Alt-H>  Help"}, // 220
    {0, "<F3>   Select port(s) to monitor      <Alt-M>  Menu"}, // 221
    {0, "<F4>   Select monitored protocol(s)   <Alt-V>  View"}, // 222
    {0, "<F5>   Toggle CAPture to file         <Alt+X>  Exit program"}, // 223
    {0, "<ESC>  Cancel / disconnect            <Alt+1>  Window 1"}, // 224
    {0, "< >    Select prev/next console       <Alt+2>  Window 2"}, // 225
    {0, "^ v    Scroll back/forward 1 line"}, // 226
    {0, "<PgUp> <PgDn> Scroll back/forward one page"}, // 227
    {0, "<End>  End scrollback"}, // 228
    {0, "<Ctrl + left/right arrow>   Command history"}, // 229
    {0, "HELP: F4 - Select Monitored Protocol(s)"}, // 230
    {0, "Add together the following HEX values:"}, // 231
    {0, "0001 - Incoming frames       0100 - TCP"}, // 232
    {0, "0002 - Outgoing frames       0200 - UDP"}, // 233
    {0, "0004 - Data payload          0400 - KISS"}, // 234
    {0, "0008 - AX25 layer 2          0800 - SLIP/PPP"}, // 235
    {0, "0010 - NetRom                1000 - Ethernet"}, // 236
    {0, "0020 - ARP                   2000 - PASSALL"}, // 237
    {0, "0040 - IP                    4000 - Hex dump"}, // 238
    {0, "0080 - ICMP"}, // 239
    {0, "ESC - close"}, // 240
    {0, "Monitor Mask (hex) {F1=help}: "}, // 241
    {0, "Port number(s) or hex mask {F1=help}: "}, // 242
    {0, "HELP: F3 = Select Port(s) To Monitor"}, // 243
    {0, "Enter decimal port number(s) (0-31), or a hex"}, // 244
    {0, "mask preceded by \"#\", formed by adding the"}, // 245
    {0, "following HEX values:"}, // 246
    {0, "Examples: \"27\"    = port 27"}, // 247
    {0, "          \"1+4+9\" = ports 1, 4 and 9"}, // 248
    {0, "          \"#009E\" = ports 1, 2, 3, 4 and 7"}, // 249
    {-4, "\r*** Capture Enabled ***\r"}, // 250
    {-4, "\r*** Capture Terminated ***\r"}, // 251
    {-2, "\rCouldn't open capture file\r"}, // 252
    {-1, "Welcome to %s's wall. Go on, have a scribble!\r"}, // 253
    {-3, "\rWALL: [L]ist  [O]lder  [N]ewer  [W]rite  [D]elete  [H]elp  [Q]uit\r"}, // 254
    {-3, "Enter text, ending with <CR>\r"}, // 255
    {-3, "Delete your latest message? (Y/N)\r"}, // 256
    {-2, "You haven't written anything to delete!\r"}, // 257
    {-4, "Message deleted\r"}, // 258
    {-2, "Sorry, no help for '%s'\r"}, // 259
    {-1, "\rWelcome to %s's blog (%d articles)\r"}, // 260
    {-3, "\r[H]elp  [L]ist  [N]ewer  [O]lder  [R]ead  [Q]uit"}, // 261
    {-5, "Number  Created  At     Author   Size  Rplys  Subject\r"}, // 262
    {-2, "You must first [R]ead an article!\r"}, // 263
    {-3, "  [C]reate  [D]elete"}, // 264
    {-4, "Delete: are your sure? (Y/N)\r"}, // 265
};

TextModule s_core{s_core_table, TXT_CORE_COUNT, 0, {}};

// The modules by thousands of their numbers; the core texts are always
// there, the other layers register theirs at start-up.
TextModule* s_modules[TXT_MODULES] = {&s_core};

TextModule* module_of(int number) {
    if (number < 0 || number / 1000 >= TXT_MODULES) return nullptr;
    return s_modules[number / 1000];
}

} // namespace

const char* txt_text_get(int index, int language) {
    return txt_module_get(&s_core, index, language);
}

int txt_text_class(int index) { return txt_module_class(&s_core, index); }

int txt_text_set(int language, int index, char* text) {
    return txt_module_set(&s_core, language, index, text);
}

bool txt_core_replaced(int language) {
    return language >= 0 && language < TXT_LANGUAGES && s_core.overrides[language];
}

void txt_free_languages() {
    for (TextModule* m : s_modules)
        if (m) txt_module_free(m);
}

int txt_register_module(TextModule* m) {
    if (!m || m->base < 0 || m->base % 1000 != 0 || m->base / 1000 >= TXT_MODULES) return -1;
    s_modules[m->base / 1000] = m;
    return 0;
}

const char* txt_get(int number, int language) {
    TextModule* m = module_of(number);
    if (!m) return TXT_NO_TEXT;
    const char* t = txt_module_get(m, number, language);
    return t ? t : TXT_NO_TEXT;
}

int txt_class(int number) {
    TextModule* m = module_of(number);
    return m ? txt_module_class(m, number) : -1;
}

int txt_module_set_number(int language, int number, char* text) {
    TextModule* m = module_of(number);
    if (!m) {
        mem_free(text);
        return 0;
    }
    return txt_module_set(m, language, number % 1000, text);
}

const char* txt_on_off(int flag, int language) { return txt_get(flag ? 4 : 5, language); }
