// What "? <word>" adds in the mailbox for words the table does not hold by
// that exact name: the sending commands the prompt offers (S, SB, SP, SR),
// which the input router runs before the table is consulted, and the row an
// abbreviation such as R or L runs.
#include <cstring>
#include <strings.h>

#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "pms/pms_cmds.h"

namespace {

struct SendCommandHelp {
    const char* name;
    const char* syntax;
};

constexpr SendCommandHelp k_send_commands[] = {
    {"S", "S [call] [@ bbs]  (as SP)"},
    {"SB", "SB <category> [@ area]  (send a bulletin)"},
    {"SP", "SP [call] [@ bbs]  (send a personal message; no call: to the sysop)"},
    {"SR", "SR [msgnum]  (reply to a message, or to the one just read)"},
};

} // namespace

bool pms_query_send_syntax(Out* os, const char* word) {
    for (const SendCommandHelp& c : k_send_commands) {
        if (strcasecmp(c.name, word) == 0) {
            txt_printf(os, TXT_SYNTAX, c.syntax);
            return true;
        }
    }
    return false;
}

void pms_query_abbreviation(Out* os, const char* word, int level) {
    size_t n = std::strlen(word);
    for (const PmsCommandEntry* row = g_pms_commands; row->name; row++) {
        if (strncasecmp(row->name, word, n) != 0) continue;
        // The row the word runs; a user is not shown a sysop's row.
        if (row->min_level <= level && row->syntax)
            out_printf(os, "(%s runs %s) Syntax: %s\r", word, row->name, row->syntax);
        return;
    }
}
