#include "aprs/amsg_texts.h"

#include "base/text.h"

namespace {

const TextEntry s_table[AMSG_TEXT_COUNT] = {
    {-3, "APRS messaging (/H = help, /Q = quit)\r"}, // 4000
    {-4, "*** Using port %d\r"}, // 4001
    {-1, "(/A)nnouncements  (/B)ulletins  (/C)ancel  (/D)irects  (/H)elp  (/M)onitor\r(/Q)uit           (/T)arget     (/U)I-View (/V)ia     e(/X)it\r"}, // 4002
    {-5, "Sender    # Grp   Text\r"}, // 4003
    {-3, "Pending messages:\r"}, // 4004
    {-5, "Msg#   Target    Text\r"}, // 4005
    {-3, "Announcements:\r"}, // 4006
    {-3, "Bulletins:\r"}, // 4007
    {-2, "Message not found\r"}, // 4008
    {-4, "Message cancelled\r"}, // 4009
    {-4, "*** Message %u sent to %s\r"}, // 4010
    {-3, "Directly heard:\r%s\r"}, // 4011
    {-1, "None heard\r"}, // 4012
    {-1, "Monitor is %s\r"}, // 4013
    {-1, "Target is \"%s\"\r"}, // 4014
    {-2, "*** Error - use \"/T <call>\" to set target\r"}, // 4015
    {-1, "UI-View tx mode %s\r"}, // 4016
    {-1, "Via: %s\r"}, // 4017
    {-4, "Leaving APRS messaging mode\r"}, // 4018
};

} // namespace

TextModule g_amsg_texts{s_table, AMSG_TEXT_COUNT, AMSG_TEXT_BASE, {}};
