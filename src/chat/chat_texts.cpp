#include "chat/chat_texts.h"

#include "base/output.h"
#include "base/text.h"

namespace {

// The status menu lines mark their key letter by colour codes (ESC and a
// foreground colour) that the console page writes as colours.
#define STATUS_KEY "\x1b\x0e"
#define STATUS_REST "\x1b\x0b"

// clang-format off
const TextEntry s_table[CHAT_TEXT_COUNT] = {
    {COL_INFO, "Trying chat\r"}, // 3000
    {COL_NORMAL, "Hello %s\r"}, // 3001
    {COL_NORMAL, "Welcome to the chat server at %s.  There are %d users\r"}, // 3002
    {COL_PROMPT, "Type /HELP if you need help\r\r"}, // 3003
    {COL_PROMPT, "Please login using \"/U callsign name\"\r"}, // 3004
    {COL_PROMPT, "Please register using \"/N yourname\"\r"}, // 3005
    {COL_PROMPT, "Please /Join a channel\r"}, // 3006
    {COL_ERROR, "You are not logged to a channel\r"}, // 3007
    {COL_ERROR, "Invalid channel\r"}, // 3008
    {COL_INFO, "You are now logged to channel %d\r"}, // 3009
    {COL_NORMAL, "Listening channel(s):"}, // 3010
    {COL_NORMAL, "\rTalking channel: %d\r"}, // 3011
    {COL_PROMPT, "Use \"/C n\" to change to channel n, e.g. /C 3\r"}, // 3012
    {COL_HEADING, "Channel Topic         Users"}, // 3013
    {COL_HEADING, "Channel User     @Server    Idle Name         Details\r"}, // 3014
    {COL_NORMAL, "Channel %d topic is: %s\r"}, // 3015
    {COL_NORMAL, "Personal text: %s\r"}, // 3016
    {COL_NORMAL, "Headerln is %s\r"}, // 3017
    {COL_NORMAL, "Stamp is %s\r"}, // 3018
    {COL_NORMAL, "Verbose is %s\r"}, // 3019
    {COL_HEADING, "Callsign   Type Connected    Last-Heard     Sent Unsent   Rcvd   Lost Sta\r"}, // 3020
    {COL_ERROR, "Link already exists\r"}, // 3021
    {COL_ERROR, "No such link\r"}, // 3022
    {COL_INFO, "has joined the channel"}, // 3023
    {COL_INFO, "has left the channel %s"}, // 3024
    {COL_INFO, "changed name to: %s"}, // 3025
    {COL_INFO, "set personal text to: %s"}, // 3026
    {COL_INFO, "cleared personal text"}, // 3027
    {COL_INFO, "set channel topic to: %s"}, // 3028
    {COL_INFO, "cleared channel topic"}, // 3029
    {COL_NORMAL, "Active topics are:\r"}, // 3030
    {COL_INFO, "Switched to Topic %s\r"}, // 3031
    {COL_ERROR, "You were already in Topic %s\r"}, // 3032
    {COL_HEADING, "Users in Topic:\r"}, // 3033
    {COL_ERROR, "*** Already logged in at another server!\r"}, // 3034
    {COL_NORMAL, "%d station(s) connected:\r"}, // 3035
    {COL_NORMAL, "Keepalive is %s\r"}, // 3036
    {COL_PROMPT, "Please enter your QTH using \"/Q yourqth\"\r"}, // 3037
    {COL_NORMAL, "Alert is %s\r"}, // 3038
    {COL_NORMAL, "You have %d private message(s), use /RM to read mail\r"}, // 3039
    {COL_PROMPT, "Use /KM to kill messages\r"}, // 3040
    {COL_INFO, "%d message(s) killed\r"}, // 3041
    {COL_ERROR, "No messages\r"}, // 3042
    {COL_NORMAL, "Echo is %s\r"}, // 3043
    {COL_NORMAL, "Welcome to the RoundTable channel\r"}, // 3044
    {COL_PROMPT, "Defined Chatlinks:\r"}, // 3045
    {COL_NORMAL, "Default channel: %d\r"}, // 3046
    {COL_NORMAL, "Interval = %d secs\r"}, // 3047
    {COL_PROMPT, "Roundtable Nodes:"}, // 3048
    {COL_INFO, "*** Left"}, // 3049
    {COL_INFO, "*** Joined Chat, Topic %s"}, // 3050
    {COL_INFO, "*** Joined Topic: %s"}, // 3051
    {COL_INFO, "*** Left Topic: %s"}, // 3052
    {0, "Chat Links:"}, // 3053
    {0, "Chat Monitor"}, // 3054
    {0, "Sysop Chat"}, // 3055
    {0, "F1=Help  F2=Options  F3=Status"}, // 3056
    {0, "(none)"}, // 3057
    {0, "My Status: "}, // 3058
    {0, "Online: "}, // 3059
    {0, " (%s ago)"}, // 3060
    {0, "Sysop Chat Help - ESC to close"}, // 3061
    {0, "Colours for \"Online\" display:"}, // 3062
    {0, "Stations active within last 60 secs"}, // 3063
    {0, "Stations active between 1 and 2 mins ago"}, // 3064
    {0, "Stations active between 2 and 5 mins ago"}, // 3065
    {0, "Stations active between 5 and 15 mins ago"}, // 3066
    {0, "Stations active between 15 mins and 1 hour ago"}, // 3067
    {0, "Use F2 to access the settings menu:"}, // 3068
    {0, "(B)ell:      Sounds audible warning when text is received."}, // 3069
    {0, "(C)olour:    Chooses color for your echoed text."}, // 3070
    {0, "(H)eaderln:  If ON, displays header on seperate line."}, // 3071
    {0, "(N)ame:      Set your name."}, // 3072
    {0, "(S)hownames: Show sysops' names on headers."}, // 3073
    {0, "(T)imestamp: Display local and remote times."}, // 3074
    {0, "Sysop Chat Settings (ESC - close)"}, // 3075
    {0, "C)olour for my text"}, // 3076
    {0, "N)ame:"}, // 3077
    {0, "Set My Status (ESC - close)"}, // 3078
    {0, "Please choose a status from the following:"}, // 3079
    {0, STATUS_KEY "A" STATUS_REST ")vailable"}, // 3080
    {0, STATUS_KEY "B" STATUS_REST ")usy"}, // 3081
    {0, STATUS_REST "Be (" STATUS_KEY "R" STATUS_REST ")ight Back"}, // 3082
    {0, STATUS_REST "Awa(" STATUS_KEY "Y" STATUS_REST ")"}, // 3083
    {0, STATUS_REST "On the (" STATUS_KEY "P" STATUS_REST ")hone"}, // 3084
    {0, STATUS_REST "Out to (" STATUS_KEY "L" STATUS_REST ")unch"}, // 3085
    {0, "Offline"}, // 3086
    {0, "Available"}, // 3087
    {0, "Busy"}, // 3088
    {0, "Be Right Back"}, // 3089
    {0, "Away"}, // 3090
    {0, "Out to Lunch"}, // 3091
    {0, "On the Phone"}, // 3092
    {0, "Do Not Disturb"}, // 3093
    {0, "Sleeping"}, // 3094
    {0, "In and out"}, // 3095
    {0, "Offline"}, // 3096
    {0, "Avail"}, // 3097
    {0, "Busy"}, // 3098
    {0, "BRB"}, // 3099
    {0, "Away"}, // 3100
    {0, "Lunch"}, // 3101
    {0, "Phone"}, // 3102
    {0, "D.N.D"}, // 3103
    {0, "Asleep"}, // 3104
    {0, "In&Out"}, // 3105
};
// clang-format on

#undef STATUS_KEY
#undef STATUS_REST

} // namespace

TextModule g_chat_texts{s_table, CHAT_TEXT_COUNT, CHAT_TEXT_BASE, {}};
