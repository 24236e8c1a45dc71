// The mailbox command table and the JSON command lines come with the
// mailbox commands; until then every command word is unknown.
#include "base/output.h"
#include "base/text.h"
#include "pms/pms_session.h"

namespace {
constexpr int TXT_INVALID = 8;
} // namespace

// stand-in: the mailbox command table until the mailbox commands are built
int pms_cmd_dispatch(PmsSession*, int argc, char** argv) {
    txt_printf(TXT_INVALID, argc > 0 ? argv[0] : "", "?");
    return 0;
}

// stand-in: the mailbox JSON command lines until the mailbox commands are built
int pms_jcmd_line(PmsSession*, char*) {
    sess_puts("{\"error\": \"Unknown cmd\"}\r");
    sess_flush();
    return 0;
}
