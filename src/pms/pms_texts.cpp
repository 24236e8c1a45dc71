#include "pms/pms_texts.h"

#include "base/text.h"

namespace {

const TextEntry s_table[PMS_TEXT_COUNT] = {
    {-1, "Welcome to %s's PMS\r"}, // 6000
    {-1, "You have %d new message%c\r"}, // 6001
    {-2, "Msg %u not found\r"}, // 6002
    {-4, "Msg %u deleted\r"}, // 6003
    {-2, "Read a message first, or use 'SR <msg>'\r"}, // 6004
    {-3, "Enter subject (or empty line to abort):\r"}, // 6005
    {-3, "\rEnter message, ending ctrl-Z or /EX (/QQ to abort)\r"}, // 6006
    {-4, "\r*** Message %u saved\r"}, // 6007
    {-2, "No messages found\r"}, // 6008
    {-2, "Access to message %d denied\r"}, // 6009
    {-3, "\r[%d] (N)ext message, (R)eply, or (Q)uit reading list >\r"}, // 6010
    {-2, "Nothing waiting to be forwarded\r"}, // 6011
    {-3, "Use  \"%s\" to list available commands in brief\r"}, // 6012
    {-3, "Use  \"%s\" for a more detailed list\r"}, // 6013
    {-3, "Wildcards are accepted, e.g.  \"%s\"\r"}, // 6014
    {-3, "\r[%d] (A)bort list, (R)ead msg(s), or (CR) to continue >\r"}, // 6015
    {-3, "\r[%d] (A)bort msg, (C)ancel pagination, or (CR) to continue >\r"}, // 6016
    {-2, "Cant create %s!\r"}, // 6017
    {-4, "Msg %u released\r"}, // 6018
    {-1, "Welcome to %s BBS\r"}, // 6019
};

} // namespace

TextModule g_pms_texts{s_table, PMS_TEXT_COUNT, PMS_TEXT_BASE, {}};
