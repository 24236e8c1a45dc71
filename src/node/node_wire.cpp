// Wiring at start-up: the upper layers register their texts, sinks, hooks
// and receivers with the lower ones, before anything else runs.
#include "node/node_wire.h"

#include <initializer_list>

#include "aprs/amsg_texts.h"
#include "aprs/aprs.h"
#include "base/text.h"
#include "base/util.h"
#include "chat/chat_texts.h"
#include "files/dos_texts.h"
#include "files/ftp_texts.h"
#include "link/ax25.h"
#include "net/hsock.h"
#include "net/ids_texts.h"
#include "pms/pms_texts.h"
#include "session/session.h"

namespace {
// The numbered-text modules of the layers above base, registered before the
// language files are read.
void register_texts() {
    for (TextModule* m : {&g_dos_texts, &g_ax25_texts, &g_chat_texts, &g_amsg_texts, &g_ftp_texts,
                          &g_pms_texts, &g_ids_texts})
        txt_register_module(m);
}
} // namespace

void node_wire() {
    register_texts();
    sess_output_install();
    g_tone_output = audio_tone;
    g_hsock_session_start = sess_start_accepted;
}
