#include "aprs/amsg_texts.h"

#include "base/output.h"
#include "base/text.h"

namespace {

const TextEntry s_table[AMSG_TEXT_COUNT] = {
    {COL_PROMPT, "APRS messaging (/H = help, /Q = quit)\r"}, // 4000
    {COL_INFO, "*** Using port %d\r"}, // 4001
    {COL_NORMAL, "(/A)nnouncements  (/B)ulletins  (/C)ancel  (/D)irects  (/H)elp  (/M)onitor\r(/Q)uit           (/T)arget     (/U)I-View (/V)ia     e(/X)it\r"}, // 4002
    {COL_HEADING, "Sender    # Grp   Text\r"}, // 4003
    {COL_PROMPT, "Pending messages:\r"}, // 4004
    {COL_HEADING, "Msg#   Target    Text\r"}, // 4005
    {COL_PROMPT, "Announcements:\r"}, // 4006
    {COL_PROMPT, "Bulletins:\r"}, // 4007
    {COL_ERROR, "Message not found\r"}, // 4008
    {COL_INFO, "Message cancelled\r"}, // 4009
    {COL_INFO, "*** Message %u sent to %s\r"}, // 4010
    {COL_PROMPT, "Directly heard:\r%s\r"}, // 4011
    {COL_NORMAL, "None heard\r"}, // 4012
    {COL_NORMAL, "Monitor is %s\r"}, // 4013
    {COL_NORMAL, "Target is \"%s\"\r"}, // 4014
    {COL_ERROR, "*** Error - use \"/T <call>\" to set target\r"}, // 4015
    {COL_NORMAL, "UI-View tx mode %s\r"}, // 4016
    {COL_NORMAL, "Via: %s\r"}, // 4017
    {COL_INFO, "Leaving APRS messaging mode\r"}, // 4018
};

} // namespace

TextModule g_amsg_texts{s_table, AMSG_TEXT_COUNT, AMSG_TEXT_BASE, {}};
