#include "pms/pms_texts.h"

#include "base/output.h"
#include "base/text.h"

namespace {

const TextEntry s_table[PMS_TEXT_COUNT] = {
    {COL_NORMAL, "Welcome to %s's PMS\r"}, // 6000
    {COL_NORMAL, "You have %d new message%c\r"}, // 6001
    {COL_ERROR, "Msg %u not found\r"}, // 6002
    {COL_INFO, "Msg %u deleted\r"}, // 6003
    {COL_ERROR, "Read a message first, or use 'SR <msg>'\r"}, // 6004
    {COL_PROMPT, "Enter subject (or empty line to abort):\r"}, // 6005
    {COL_PROMPT, "\rEnter message, ending ctrl-Z or /EX (/QQ to abort)\r"}, // 6006
    {COL_INFO, "\r*** Message %u saved\r"}, // 6007
    {COL_ERROR, "No messages found\r"}, // 6008
    {COL_ERROR, "Access to message %d denied\r"}, // 6009
    {COL_PROMPT, "\r[%d] (N)ext message, (R)eply, or (Q)uit reading list >\r"}, // 6010
    {COL_ERROR, "Nothing waiting to be forwarded\r"}, // 6011
    {COL_PROMPT, "Use  \"%s\" to list available commands in brief\r"}, // 6012
    {COL_PROMPT, "Use  \"%s\" for a more detailed list\r"}, // 6013
    {COL_PROMPT, "Wildcards are accepted, e.g.  \"%s\"\r"}, // 6014
    {COL_PROMPT, "\r[%d] (A)bort list, (R)ead msg(s), or (CR) to continue >\r"}, // 6015
    {COL_PROMPT, "\r[%d] (A)bort msg, (C)ancel pagination, or (CR) to continue >\r"}, // 6016
    {COL_ERROR, "Cant create %s!\r"}, // 6017
    {COL_INFO, "Msg %u released\r"}, // 6018
    {COL_NORMAL, "Welcome to %s BBS\r"}, // 6019
};

} // namespace

TextModule g_pms_texts{s_table, PMS_TEXT_COUNT, PMS_TEXT_BASE, {}};
