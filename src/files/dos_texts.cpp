#include "files/dos_texts.h"

#include "base/text.h"

namespace {

const TextEntry s_table[DOS_TEXT_COUNT] = {
    {-3, "DOS mode: (type EXIT to finish)\r"}, // 1000
    {-2, "No such drive\r"}, // 1001
    {-2, "No such directory\r"}, // 1002
    {-2, "File not found\r"}, // 1003
    {-2, "File already exists\r"}, // 1004
    {-2, "Invalid target drive\r"}, // 1005
    {-2, "Insufficient space"}, // 1006
    {-2, "\rFile can't be copied to itself!\r"}, // 1007
    {-2, "Can't move a directory\r"}, // 1008
    {-2, "Concatenation not allowed\r"}, // 1009
    {-3, "Directory of %s\r\r"}, // 1010
    {-2, "Not found\r"}, // 1011
    {-1, "\r%3d file(s)   %9lu bytes\r%3d dir(s)    %9lu Kb free\r"}, // 1012
    {-1, "\rDrive %c: %u b/sec, %u s/clus, %lu Kb disk size, %lu Kb free\r"}, // 1013
    {-4, "%d file(s) renamed\r"}, // 1014
    {-4, "%d file(s) moved\r"}, // 1015
    {-4, "%d file(s) copied\r"}, // 1016
    {-4, "%d file(s) deleted\r"}, // 1017
    {-4, "DOS session terminated\r"}, // 1018
    {-3, "Send the file. use ^Z or /EX to save, ^A to abort\r"}, // 1019
    {-3, "\r-- Press <ENTER> for next page or q to quit --\r"}, // 1020
};

} // namespace

TextModule g_dos_texts{s_table, DOS_TEXT_COUNT, DOS_TEXT_BASE, {}};
