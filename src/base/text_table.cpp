// The core module's numbered texts (0..265) and the lookups that route a
// text number to the module that owns it.
#include "base/output.h"
#include "base/mem.h"
#include "base/settings.h"
#include "base/text.h"

namespace {

const TextEntry s_core_table[TXT_CORE_COUNT] = {
    {COL_NORMAL, "Ok\r"}, // 0
    {COL_ERROR, "Error!\r"}, // 1
    {COL_NORMAL, "enabled"}, // 2
    {COL_NORMAL, "disabled"}, // 3
    {COL_NORMAL, "ON"}, // 4
    {COL_NORMAL, "OFF"}, // 5
    {COL_NORMAL, "(none)\r"}, // 6
    {COL_ERROR, "Invalid command\r"}, // 7
    {COL_ERROR, "(%s) Invalid command - enter %s for command list\r"}, // 8
    {COL_ERROR, "Command needs SYSOP status\r"}, // 9
    {COL_ERROR, "Command is console-only\r"}, // 10
    {COL_ERROR, "Facility disabled\r"}, // 11
    {COL_ERROR, "Syntax error\r"}, // 12
    {COL_ERROR, "Unrecognised or bad argument '%s'\r"}, // 13
    {COL_ERROR, "Argument length error\r"}, // 14
    {COL_ERROR, "Number (%d) out of range\r"}, // 15
    {COL_ERROR, "System busy - please try later\r"}, // 16
    {COL_ERROR, "Permission denied\r"}, // 17
    {COL_ERROR, "Invalid port\r"}, // 18
    {COL_ERROR, "Bad callsign\r"}, // 19
    {COL_ERROR, "Insufficient memory\r"}, // 20
    {COL_ERROR, "Operation aborted\r"}, // 21
    {COL_PROMPT, "(End of list)\r"}, // 22
    {COL_INFO, "Welcome back\r"}, // 23
    {COL_INFO, "Goodbye\r"}, // 24
    {COL_INFO, "Resolving %s ...\r"}, // 25
    {COL_ERROR, "Host \"%s\" unknown\r"}, // 26
    {COL_INFO, "Tracing route to %s [%s], max. %d hops\r\r"}, // 27
    {COL_ERROR, "Request timed out.\r"}, // 28
    {COL_INFO, "Trace complete.\r"}, // 29
    {COL_ERROR, "Invalid interval (min:1 max:100,000 secs)\r"}, // 30
    {COL_ERROR, "Invalid data length (max %d)\r"}, // 31
    {COL_ERROR, "Unrealistic bytes/sec\r"}, // 32
    {COL_INFO, "hit <RETURN> to quit...\r\rPinging %s with %d bytes of data:\r"}, // 33
    {COL_NORMAL, "Echo reply from %s: rtt %d msec"}, // 34
    {COL_NORMAL, ", %d hop(s)"}, // 35
    {COL_HEADING, "Target          Interval   Sent   Rcvd     %%     Rtt     Ave\r"}, // 36
    {COL_ERROR, "No reply from %s\r"}, // 37
    {COL_INFO, "Finished pinging %s\r"}, // 38
    {COL_INFO, "Trying %s...\r"}, // 39
    {COL_INFO, "Message sent\r"}, // 40
    {COL_HEADING, "Sess#  Start-time Idle Type Lnk User\r"}, // 41
    {COL_PROMPT, "Callsign: "}, // 42
    {COL_PROMPT, "Password: "}, // 43
    {COL_PROMPT, "Password (or \"guest\"): "}, // 44
    {COL_ERROR, "\rBad password!\r"}, // 45
    {COL_PROMPT, "Use \"%s\" to list commands and brief syntax, or \"%s\" for detailed help\r"}, // 46
    {COL_PROMPT, "Use \"? *\" for full list\r"}, // 47
    {COL_ERROR, "Syntax for [%s] not found\r"}, // 48
    {COL_NORMAL, "[%s] requires no arguments\r"}, // 49
    {COL_ERROR, "Syntax: %s\r"}, // 50
    {COL_PROMPT, "Basic commands:\r\r"}, // 51
    {COL_PROMPT, "Full command list:\r"}, // 52
    {COL_PROMPT, "\rUse \"%s <cmd>\" for specific help on <cmd>\r"}, // 53
    {COL_PROMPT, "\rUse \"%s <cmd>\" for syntax of <cmd>\r"}, // 54
    {COL_PROMPT, "Info:\r\r"}, // 55
    {COL_PROMPT, "Help:\r\r"}, // 56
    {COL_HEADING, "Available topics:\r\r"}, // 57
    {COL_ERROR, "No topics found\r"}, // 58
    {COL_ERROR, "Topic \"%s\" unavailable\r"}, // 59
    {COL_PROMPT, "Use \"%s <topic>\" to read <topic>\r"}, // 60
    {COL_PROMPT, "\rUse \"%s\" to list topics\r"}, // 61
    {COL_HEADING, "Host             type       Time    Q  Hw Address\r"}, // 62
    {COL_HEADING, "IP Address     Timeout  Tries   SRTT   Queries  Responses  Timeouts  Fails Type\r"}, // 63
    {COL_NORMAL, "Host name information for %s:\r\r"}, // 64
    {COL_PROMPT, "IP Routes:\r\r"}, // 65
    {COL_ERROR, "\"%s\" not found\r"}, // 66
    {COL_INFO, "deleted"}, // 67
    {COL_NORMAL, "(%d days left)\r[%s]\r"}, // 68
    {COL_INFO, "%s service - /x or disconnect to finish\r\r"}, // 69
    {COL_INFO, "ANSI colour is %s\r"}, // 70
    {COL_INFO, "Sysop has been paged. Meanwhile please continue\r"}, // 71
    {COL_INFO, "\r\n*** %s: Session %d (%s) calling ***\r\nUse 'TALK %d' to respond...\r\n"}, // 72
    {COL_ERROR, "Session %d not found\r"}, // 73
    {COL_ERROR, "User is busy\r"}, // 74
    {COL_INFO, "\r*** %s has come online to talk ***\r"}, // 75
    {COL_INFO, "Talking to %s (/X to quit)\r"}, // 76
    {COL_PROMPT, "RIP Status:\r\r"}, // 77
    {COL_HEADING, "\r  IP Address     Interval     Left\r"}, // 78
    {COL_HEADING, "  Refuse from:\t"}, // 79
    {COL_HEADING, "  RIP Timeout:\t"}, // 80
    {COL_HEADING, "  Learn mode:\t"}, // 81
    {COL_PROMPT, "Recent sessions:"}, // 82
    {COL_HEADING, "Type  Usercall               Logoff-time  Mins    From-bytes-To"}, // 83
    {COL_INFO, "Executing script: %s\r"}, // 84
    {COL_PROMPT, "TCP Sockets:\r\r"}, // 85
    {COL_PROMPT, "UDP Sockets:\r\r"}, // 86
    {COL_HEADING, "   Sock#  Local_address          Stack    Rxq\r"}, // 87
    {COL_HEADING, "  Ignore routes:\t"}, // 88
    {COL_ERROR, "Error (%d)\r"}, // 89
    {COL_NORMAL, "Packet capture is %s\r"}, // 90
    {COL_ERROR, "Not connected\r"}, // 91
    {COL_INFO, "Connecting to %s\r"}, // 92
    {COL_ERROR, "Connection attempt aborted\r"}, // 93
    {COL_INFO, "Connected to %s\r"}, // 94
    {COL_ERROR, "Connection failure\r"}, // 95
    {COL_INFO, "Connection closed\r"}, // 96
    {COL_ERROR, "Timeout awaiting connection\r"}, // 97
    {COL_PROMPT, "Username: "}, // 98
    {COL_NORMAL, "%s is %s\r"}, // 99
    {COL_PROMPT, "Use \"%s\" for detailed list\r"}, // 100
    {COL_NORMAL, " <C>onnect <B>ye <I>nfo <M>heard <N>odes <P>orts <R>outes <U>sers <V>ersion\r\r"}, // 101
    {COL_HEADING, " Cls/Typ   TTL  Loc Domain name                              Address/Data\r"}, // 102
    {COL_ERROR, "No route to %s\r"}, // 103
    {COL_PROMPT, g_node_prompt}, // 104
    {COL_PROMPT, "Current sessions:\r\r"}, // 105
    {COL_PROMPT, "Domain Servers:\r\r"}, // 106
    {COL_PROMPT, "Domain Cache:\r\r"}, // 107
    {COL_HEADING, "  Broadcast to:\t"}, // 108
    {COL_HEADING, "Sock#  Remote-address         Local-address          Sta    Txq    Rxq\r"}, // 109
    {COL_HEADING, "Destination     Len  Gateway                   Port  Mode  Metric  Timer  Flg\r"}, // 110
    {COL_PROMPT, "Subcommands:\r"}, // 111
    {COL_ERROR, "No hint available\r"}, // 112
    {COL_NORMAL, "Notifications are %s\r"}, // 113
    {COL_ERROR, "Error! - Only one session may receive notifications\r"}, // 114
    {COL_NORMAL, "Local date is %s\r"}, // 115
    {COL_PROMPT, "Use \"DATE dd/mm/yy\" to change it\r"}, // 116
    {COL_INFO, "Date reset to %s\r"}, // 117
    {COL_NORMAL, "Local time is %s\r"}, // 118
    {COL_PROMPT, "Use \"TIME hh:mm\" to change it\r"}, // 119
    {COL_PROMPT, "Use \"TIME <nodecall>\" to query the time at another node\r"}, // 120
    {COL_INFO, "Local time reset to %s\r"}, // 121
    {COL_ERROR, "Not a TNC port!\r"}, // 122
    {COL_PROMPT, "Manual:\r\r"}, // 123
    {COL_PROMPT, "Peers:\r\r"}, // 124
    {COL_HEADING, "  Nodecall   RTT  Hop  Last-cnfrmd  Last-update  Latitude Longitude  S/ware\r"}, // 125
    {COL_ERROR, "Duplicate port\r"}, // 126
    {COL_ERROR, "Invalid channel\r"}, // 127
    {COL_ERROR, "Channel already in use\r"}, // 128
    {COL_ERROR, "No such interface!\r"}, // 129
    {COL_PROMPT, "Ports:\r\r"}, // 130
    {COL_INFO, "Port %d created\r"}, // 131
    {COL_INFO, "Port %d deleted\r"}, // 132
    {COL_INFO, "Port %d started\r"}, // 133
    {COL_ERROR, "Port %d already started\r"}, // 134
    {COL_PROMPT, "Security stats:\r\r"}, // 135
    {COL_ERROR, "\r*** The other end disconnected\r"}, // 136
    {COL_ERROR, "\r*** The other end terminated the chat\r"}, // 137
    {COL_INFO, "\r*** Talk session terminated\r"}, // 138
    {COL_PROMPT, "TCP Listeners (%s Stack):\r\r"}, // 139
    {COL_HEADING, "  Portnum  Service\r"}, // 140
    {COL_NORMAL, "SYN cache lifetime = %d seconds\r"}, // 141
    {COL_NORMAL, "SYN cache size = %d slots\r"}, // 142
    {COL_PROMPT, "SYN cache status:\r\r"}, // 143
    {COL_PROMPT, "Type 'M' at any time to leave a short message, or 'Q' to quit...\r"}, // 144
    {COL_PROMPT, "Please enter a single-line message (up to 160 chars),\ror enter a blank line to quit\r"}, // 145
    {COL_HEADING, "  IP Address       Port#  Service\r"}, // 146
    {COL_NORMAL, "Available languages: "}, // 147
    {COL_NORMAL, "Current language is %s\r"}, // 148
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
    {COL_INFO, "\r*** Capture Enabled ***\r"}, // 250
    {COL_INFO, "\r*** Capture Terminated ***\r"}, // 251
    {COL_ERROR, "\rCouldn't open capture file\r"}, // 252
    {COL_NORMAL, "Welcome to %s's wall. Go on, have a scribble!\r"}, // 253
    {COL_PROMPT, "\rWALL: [L]ist  [O]lder  [N]ewer  [W]rite  [D]elete  [H]elp  [Q]uit\r"}, // 254
    {COL_PROMPT, "Enter text, ending with <CR>\r"}, // 255
    {COL_PROMPT, "Delete your latest message? (Y/N)\r"}, // 256
    {COL_ERROR, "You haven't written anything to delete!\r"}, // 257
    {COL_INFO, "Message deleted\r"}, // 258
    {COL_ERROR, "Sorry, no help for '%s'\r"}, // 259
    {COL_NORMAL, "\rWelcome to %s's blog (%d articles)\r"}, // 260
    {COL_PROMPT, "\r[H]elp  [L]ist  [N]ewer  [O]lder  [R]ead  [Q]uit"}, // 261
    {COL_HEADING, "Number  Created  At     Author   Size  Rplys  Subject\r"}, // 262
    {COL_ERROR, "You must first [R]ead an article!\r"}, // 263
    {COL_PROMPT, "  [C]reate  [D]elete"}, // 264
    {COL_INFO, "Delete: are your sure? (Y/N)\r"}, // 265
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
