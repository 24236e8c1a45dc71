#include "files/dos_texts.h"

#include "base/output.h"
#include "base/text.h"

namespace {

const TextEntry s_table[DOS_TEXT_COUNT] = {
    {COL_PROMPT, "DOS mode: (type EXIT to finish)\r"}, // 1000
    {COL_ERROR, "No such drive\r"}, // 1001
    {COL_ERROR, "No such directory\r"}, // 1002
    {COL_ERROR, "File not found\r"}, // 1003
    {COL_ERROR, "File already exists\r"}, // 1004
    {COL_ERROR, "Invalid target drive\r"}, // 1005
    {COL_ERROR, "Insufficient space"}, // 1006
    {COL_ERROR, "\rFile can't be copied to itself!\r"}, // 1007
    {COL_ERROR, "Can't move a directory\r"}, // 1008
    {COL_ERROR, "Concatenation not allowed\r"}, // 1009
    {COL_PROMPT, "Directory of %s\r\r"}, // 1010
    {COL_ERROR, "Not found\r"}, // 1011
    {COL_NORMAL, "\r%3d file(s)   %9lu bytes\r%3d dir(s)    %9lu Kb free\r"}, // 1012
    {COL_NORMAL, "\rDrive %c: %u b/sec, %u s/clus, %lu Kb disk size, %lu Kb free\r"}, // 1013
    {COL_INFO, "%d file(s) renamed\r"}, // 1014
    {COL_INFO, "%d file(s) moved\r"}, // 1015
    {COL_INFO, "%d file(s) copied\r"}, // 1016
    {COL_INFO, "%d file(s) deleted\r"}, // 1017
    {COL_INFO, "DOS session terminated\r"}, // 1018
    {COL_PROMPT, "Send the file. use ^Z or /EX to save, ^A to abort\r"}, // 1019
    {COL_PROMPT, "\r-- Press <ENTER> for next page or q to quit --\r"}, // 1020
};

} // namespace

TextModule g_dos_texts{s_table, DOS_TEXT_COUNT, DOS_TEXT_BASE, {}};
