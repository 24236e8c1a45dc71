#include "files/ftp_texts.h"

#include "base/output.h"
#include "base/text.h"

namespace {

const TextEntry s_table[FTP_TEXT_COUNT] = {
    {COL_INFO, "FTP client started\r"}, // 5000
    {COL_ERROR, "?Ambiguous command!\r"}, // 5001
    {COL_INFO, "Waiting for server ready\r"}, // 5002
    {COL_INFO, "Awaiting reply from server\r"}, // 5003
    {COL_INFO, "Data transfer operation in progress\r"}, // 5004
    {COL_PROMPT, "Account: "}, // 5005
    {COL_NORMAL, "Remote system type is "}, // 5006
    {COL_NORMAL, "unknown"}, // 5007
    {COL_ERROR, "Server doesn't support %s\r"}, // 5008
    {COL_NORMAL, "Local file is up to date\r"}, // 5009
    {COL_NORMAL, "File last modified: %s\r"}, // 5010
    {COL_ERROR, "Invalid offset\r"}, // 5011
    {COL_PROMPT, "Restart OK. Execute GET to start transfer\r"}, // 5012
    {COL_INFO, "Transfer successful\r"}, // 5013
    {COL_ERROR, "Transfer failed\r"}, // 5014
    {COL_NORMAL, "%d bytes in %d secs (%u bytes/sec)\r"}, // 5015
    {COL_ERROR, "\rData channel timeout!\r"}, // 5016
    {COL_ERROR, "File write error\r"}, // 5017
    {COL_ERROR, "The following files were not %s:\r"}, // 5018
    {COL_NORMAL, "uploaded"}, // 5019
    {COL_NORMAL, "downloaded"}, // 5020
    {COL_NORMAL, "%d files %s\r"}, // 5021
    {COL_INFO, "Aborting transfer\r"}, // 5022
    {COL_ERROR, "No transfer to abort!\r"}, // 5023
    {COL_INFO, "Requesting file...\r"}, // 5024
    {COL_NORMAL, "Commands may be abbreviated. Command list: \r\r"}, // 5025
    {COL_NORMAL, "Local directory: %s\r"}, // 5026
    {COL_ERROR, "Already connected or connecting\r"}, // 5027
    {COL_ERROR, "Warning: Restart in ASCII mode may be unpredictable\r"}, // 5028
    {COL_ERROR, "Script already in progress!\r"}, // 5029
    {COL_ERROR, "Can't open script: %s\r"}, // 5030
    {COL_INFO, "%lu files (%lu bytes) %s\r"}, // 5031
    {COL_ERROR, "Rename failed\r"}, // 5032
    {COL_NORMAL, "Bell is "}, // 5033
    {COL_NORMAL, "MGET case mapping is "}, // 5034
    {COL_NORMAL, "Hash printing is "}, // 5035
    {COL_NORMAL, " (%u %s per hash mark)"}, // 5036
    {COL_NORMAL, "bytes"}, // 5037
    {COL_NORMAL, "percent"}, // 5038
    {COL_NORMAL, "Keepalives are "}, // 5039
    {COL_NORMAL, " (interval %u secs)"}, // 5040
    {COL_NORMAL, "Passive mode is "}, // 5041
    {COL_NORMAL, "Use of PORT cmds is "}, // 5042
    {COL_NORMAL, "Timestamp preservation is "}, // 5043
    {COL_NORMAL, "Transfer progress bar is "}, // 5044
    {COL_NORMAL, "Interactive prompting is "}, // 5045
    {COL_NORMAL, "Receive Unique is "}, // 5046
    {COL_NORMAL, "Store Unique is "}, // 5047
    {COL_NORMAL, "Default timeout: %d secs"}, // 5048
    {COL_NORMAL, ", (this connection: %d secs)"}, // 5049
    {COL_NORMAL, "Transfer type: %s\r"}, // 5050
    {COL_NORMAL, "Verbosity level: %d (%s)\r"}, // 5051
    {COL_ERROR, "Timeout awaiting response from server\r"}, // 5052
    {COL_ERROR, "No resources\r"}, // 5053
    {COL_ERROR, "Can't make unique local file for %s\r"}, // 5054
    {COL_ERROR, "Can't open local file %s\r"}, // 5055
    {COL_INFO, "Receiving to file %s\r"}, // 5056
    {COL_INFO, "Sending file\r"}, // 5057
    {COL_NORMAL, "Using %s mode to transfer files\r"}, // 5058
    {COL_NORMAL, "ASCII"}, // 5059
    {COL_NORMAL, "BINARY"}, // 5060
};

} // namespace

TextModule g_ftp_texts{s_table, FTP_TEXT_COUNT, FTP_TEXT_BASE, {}};
