#include "files/ftp_texts.h"

#include "base/text.h"

namespace {

const TextEntry s_table[FTP_TEXT_COUNT] = {
    {-4, "FTP client started\r"}, // 5000
    {-2, "?Ambiguous command!\r"}, // 5001
    {-4, "Waiting for server ready\r"}, // 5002
    {-4, "Awaiting reply from server\r"}, // 5003
    {-4, "Data transfer operation in progress\r"}, // 5004
    {-3, "Account: "}, // 5005
    {-1, "Remote system type is "}, // 5006
    {-1, "unknown"}, // 5007
    {-2, "Server doesn't support %s\r"}, // 5008
    {-1, "Local file is up to date\r"}, // 5009
    {-1, "File last modified: %s\r"}, // 5010
    {-2, "Invalid offset\r"}, // 5011
    {-3, "Restart OK. Execute GET to start transfer\r"}, // 5012
    {-4, "Transfer successful\r"}, // 5013
    {-2, "Transfer failed\r"}, // 5014
    {-1, "%d bytes in %d secs (%u bytes/sec)\r"}, // 5015
    {-2, "\rData channel timeout!\r"}, // 5016
    {-2, "File write error\r"}, // 5017
    {-2, "The following files were not %s:\r"}, // 5018
    {-1, "uploaded"}, // 5019
    {-1, "downloaded"}, // 5020
    {-1, "%d files %s\r"}, // 5021
    {-4, "Aborting transfer\r"}, // 5022
    {-2, "No transfer to abort!\r"}, // 5023
    {-4, "Requesting file...\r"}, // 5024
    {-1, "Commands may be abbreviated. Command list: \r\r"}, // 5025
    {-1, "Local directory: %s\r"}, // 5026
    {-2, "Already connected or connecting\r"}, // 5027
    {-2, "Warning: Restart in ASCII mode may be unpredictable\r"}, // 5028
    {-2, "Script already in progress!\r"}, // 5029
    {-2, "Can't open script: %s\r"}, // 5030
    {-4, "%lu files (%lu bytes) %s\r"}, // 5031
    {-2, "Rename failed\r"}, // 5032
    {-1, "Bell is "}, // 5033
    {-1, "MGET case mapping is "}, // 5034
    {-1, "Hash printing is "}, // 5035
    {-1, " (%u %s per hash mark)"}, // 5036
    {-1, "bytes"}, // 5037
    {-1, "percent"}, // 5038
    {-1, "Keepalives are "}, // 5039
    {-1, " (interval %u secs)"}, // 5040
    {-1, "Passive mode is "}, // 5041
    {-1, "Use of PORT cmds is "}, // 5042
    {-1, "Timestamp preservation is "}, // 5043
    {-1, "Transfer progress bar is "}, // 5044
    {-1, "Interactive prompting is "}, // 5045
    {-1, "Receive Unique is "}, // 5046
    {-1, "Store Unique is "}, // 5047
    {-1, "Default timeout: %d secs"}, // 5048
    {-1, ", (this connection: %d secs)"}, // 5049
    {-1, "Transfer type: %s\r"}, // 5050
    {-1, "Verbosity level: %d (%s)\r"}, // 5051
    {-2, "Timeout awaiting response from server\r"}, // 5052
    {-2, "No resources\r"}, // 5053
    {-2, "Can't make unique local file for %s\r"}, // 5054
    {-2, "Can't open local file %s\r"}, // 5055
    {-4, "Receiving to file %s\r"}, // 5056
    {-4, "Sending file\r"}, // 5057
    {-1, "Using %s mode to transfer files\r"}, // 5058
    {-1, "ASCII"}, // 5059
    {-1, "BINARY"}, // 5060
};

} // namespace

TextModule g_ftp_texts{s_table, FTP_TEXT_COUNT, FTP_TEXT_BASE, {}};
