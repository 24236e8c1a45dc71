#include "chat/chat_texts.h"

#include "base/text.h"

namespace {

const TextEntry s_table[CHAT_TEXT_COUNT] = {
    {-4, "Trying chat\r"}, // 3000
    {-1, "Hello %s\r"}, // 3001
    {-1, "Welcome to the chat server at %s.  There are %d users\r"}, // 3002
    {-3, "Type /HELP if you need help\r\r"}, // 3003
    {-3, "Please login using \"/U callsign name\"\r"}, // 3004
    {-3, "Please register using \"/N yourname\"\r"}, // 3005
    {-3, "Please /Join a channel\r"}, // 3006
    {-2, "You are not logged to a channel\r"}, // 3007
    {-2, "Invalid channel\r"}, // 3008
    {-4, "You are now logged to channel %d\r"}, // 3009
    {-1, "Listening channel(s):"}, // 3010
    {-1, "\rTalking channel: %d\r"}, // 3011
    {-3, "Use \"/C n\" to change to channel n, e.g. /C 3\r"}, // 3012
    {-5, "Channel Topic         Users"}, // 3013
    {-5, "Channel User     @Server    Idle Name         Details\r"}, // 3014
    {-1, "Channel %d topic is: %s\r"}, // 3015
    {-1, "Personal text: %s\r"}, // 3016
    {-1, "Headerln is %s\r"}, // 3017
    {-1, "Stamp is %s\r"}, // 3018
    {-1, "Verbose is %s\r"}, // 3019
    {-5, "Callsign   Type Connected    Last-Heard     Sent Unsent   Rcvd   Lost Sta\r"}, // 3020
    {-2, "Link already exists\r"}, // 3021
    {-2, "No such link\r"}, // 3022
    {-4, "has joined the channel"}, // 3023
    {-4, "has left the channel %s"}, // 3024
    {-4, "changed name to: %s"}, // 3025
    {-4, "set personal text to: %s"}, // 3026
    {-4, "cleared personal text"}, // 3027
    {-4, "set channel topic to: %s"}, // 3028
    {-4, "cleared channel topic"}, // 3029
    {-1, "Active topics are:\r"}, // 3030
    {-4, "Switched to Topic %s\r"}, // 3031
    {-2, "You were already in Topic %s\r"}, // 3032
    {-5, "Users in Topic:\r"}, // 3033
    {-2, "*** Already logged in at another server!\r"}, // 3034
    {-1, "%d station(s) connected:\r"}, // 3035
    {-1, "Keepalive is %s\r"}, // 3036
    {-3, "Please enter your QTH using \"/Q yourqth\"\r"}, // 3037
    {-1, "Alert is %s\r"}, // 3038
    {-1, "You have %d private message(s), use /RM to read mail\r"}, // 3039
    {-3, "Use /KM to kill messages\r"}, // 3040
    {-4, "%d message(s) killed\r"}, // 3041
    {-2, "No messages\r"}, // 3042
    {-1, "Echo is %s\r"}, // 3043
    {-1, "Welcome to the RoundTable channel\r"}, // 3044
    {-3, "Defined Chatlinks:\r"}, // 3045
    {-1, "Default channel: %d\r"}, // 3046
    {-1, "Interval = %d secs\r"}, // 3047
    {-3, "Roundtable Nodes:"}, // 3048
    {-4, "*** Left"}, // 3049
    {-4, "*** Joined Chat, Topic %s"}, // 3050
    {-4, "*** Joined Topic: %s"}, // 3051
    {-4, "*** Left Topic: %s"}, // 3052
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
    {0, ""}, // 3080: status menu line, not known yet
    {0, ""}, // 3081: status menu line, not known yet
    {0, ""}, // 3082: status menu line, not known yet
    {0, ""}, // 3083: status menu line, not known yet
    {0, ""}, // 3084: status menu line, not known yet
    {0, ""}, // 3085: status menu line, not known yet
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

} // namespace

TextModule g_chat_texts{s_table, CHAT_TEXT_COUNT, CHAT_TEXT_BASE, {}};
