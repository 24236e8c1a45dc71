// The VARA half of the modem TNC transport: the modem's control lines, the
// radio link's connect and disconnect dialogue, and the commands a user
// attached to the modem types.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/transport.h"
#include "base/util.h"
#include "link/iface.h"
#include "tnc/modem_tnc.h"
#include "link/port.h"

namespace {

void vlog(ModemTnc* m, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void vlog(ModemTnc* m, int level, const char* format, ...) {
    char text[LOG_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf(LOG_VARA, level, "Iface %d %s", m->iface->number, text);
}

void user_printf(ModemTnc* m, const char* format, ...) __attribute__((format(printf, 2, 3)));
void user_printf(ModemTnc* m, const char* format, ...) {
    char text[128];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    modem_user_text(m, text);
}

void set_ptt(ModemTnc* m, int on) {
    if (m->iface->radio >= 0 && g_iface_services.radio_set_ptt)
        g_iface_services.radio_set_ptt(m->iface->radio, on);
}

// ---- control lines ----

void on_alive(ModemTnc* m, const char*) {
    const uint8_t nul = 0;
    modem_user_queue(m, &nul, 1);
}

void on_buffer(ModemTnc* m, const char* rest) {
    m->buffer_count = std::atoi(rest);
    if (m->link_state == ML_DISCONNECTING && m->buffer_count == 0) vara_send_cmd(m, "DISCONNECT");
}

void on_ptt_on(ModemTnc* m, const char*) {
    set_ptt(m, 1);
}
void on_ptt_off(ModemTnc* m, const char*) {
    set_ptt(m, 0);
}
void ignore(ModemTnc*, const char*) {}

// "CONNECTED c1 c2": c1 called c2.
void on_connected(ModemTnc* m, const char* rest) {
    char c1[11], c2[11];
    const char* next = util_get_word(rest, 10, c1);
    util_get_word(next, 10, c2);
    if (m->link_state == ML_CONNECTING) {
        // The link this node asked for.
        if (m->l3_mode) {
            m->link_state = ML_CONNECTED;
        } else if (m->in_use) {
            user_printf(m, "Connected to %s\r", m->peer_call);
            m->link_state = ML_CONNECTED;
            m->link_was_up = 1;
        }
        return;
    }
    // A user whose one radio link has ended is done with the modem: a new
    // caller never lands in that user's session.
    if (m->in_use && !m->terminal && m->link_ended) modem_user_detach(m);
    std::snprintf(m->peer_call, sizeof m->peer_call, "%s", c1);
    if (m->in_use) {
        user_printf(m, "Incoming connect from %s\r", m->peer_call);
        m->link_state = ML_CONNECTED;
        m->link_was_up = 1;
        return;
    }
    if (m->l3_mode) {
        m->link_state = ML_CONNECTED;
        m->locked = 1;
        return;
    }
    std::snprintf(m->own_call, sizeof m->own_call, "%s", c2);
    m->link_state = ML_CONNECTED;
    // The caller gets a node session of their own, attached like a user
    // on one radio link.
    int handle = modem_port(m) ? modem_user_attach(m, false) : -1;
    if (handle >= 0) m->link_was_up = 1;
    if (handle < 0 || transport_session_start(SV_AX25, SK_TNC, handle) < 0) {
        if (handle >= 0) modem_user_detach(m);
        vlog(m, LVL_NOTICE, "Can't create session");
    }
}

void on_disconnected(ModemTnc* m, const char*) {
    if (m->link_state == ML_CONNECTING && m->in_use)
        user_printf(m, "Failure with %s\r", m->peer_call);
    m->link_state = ML_IDLE;
    // A user who had this one link is done with it: their session ends,
    // and the next caller gets a session of their own.
    if (m->in_use && !m->terminal) m->link_ended = 1;
}

struct CtrlLine {
    const char* text;
    bool prefix; // the line begins with the text (else: equals it)
    void (*handler)(ModemTnc* m, const char* rest);
};

constexpr CtrlLine k_ctrl_lines[] = {
    {"IAMALIVE", false, on_alive},
    {"BUFFER ", true, on_buffer},
    {"BUSY ON", false, ignore},
    {"BUSY OFF", false, ignore},
    {"PTT ON", false, on_ptt_on},
    {"PTT OFF", false, on_ptt_off},
    {"OK", false, ignore},
    {"FAULT", true, ignore},
    {"REGISTERED", true, ignore},
    {"ENCRYPTION ", true, ignore},
    {"MISSING SOUNDCARD", true, ignore},
    {"PENDING", true, ignore},
    {"CANCELPENDING", true, ignore},
    {"CONNECTED ", true, on_connected},
    {"DISCONNECTED", false, on_disconnected},
};

// ---- user commands ----

void cmd_connect(ModemTnc* m, char** words, int count) {
    if (count < 2) return;
    switch (m->link_state) {
    case ML_IDLE:
        util_strncpy(m->peer_call, words[1], 9);
        vara_send_connect(m);
        break;
    case ML_CONNECTING:
        modem_user_text(m, "Connect already in progress\r");
        break;
    case ML_CONNECTED:
        user_printf(m, "Already connected (to %s)\r", m->peer_call);
        break;
    default:
        modem_user_text(m, "Disconnect in progress\r");
        break;
    }
}

void cmd_disconnect(ModemTnc* m, char**, int) {
    if (m->link_state == ML_IDLE) {
        modem_user_detach(m);
        return;
    }
    if (m->buffer_count == 0) vara_send_cmd(m, "DISCONNECT");
    m->link_state = ML_DISCONNECTING;
}

void cmd_ignore_busy(ModemTnc* m, char**, int) {
    modem_user_text(m, "Ok\r");
}

struct UserCmd {
    const char* word;
    void (*handler)(ModemTnc* m, char** words, int count);
};

constexpr UserCmd k_user_cmds[] = {
    {"C", cmd_connect},
    {"D", cmd_disconnect},
    {"IGNOREBUSY", cmd_ignore_busy},
};

constexpr ModemHooks k_vara_hooks = {vara_ctrl_line, vara_data_in,   vara_send_connect,
                                     vara_cmd,       vara_send_data, vara_abort};

} // namespace

void vara_proto_init(ModemTnc* m) {
    m->hooks = &k_vara_hooks;
}

void vara_ctrl_line(ModemTnc* m, char* line) {
    for (const CtrlLine& row : k_ctrl_lines) {
        size_t n = std::strlen(row.text);
        bool match =
            row.prefix ? strncasecmp(line, row.text, n) == 0 : strcasecmp(line, row.text) == 0;
        if (match) {
            row.handler(m, line + (row.prefix ? n : std::strlen(line)));
            return;
        }
    }
    if (m->in_use && m->link_state != ML_CONNECTED) user_printf(m, "%s\r", line);
}

void vara_send_connect(ModemTnc* m) {
    char text[40];
    std::snprintf(text, sizeof text, "CONNECT %s %s", m->own_call, m->peer_call);
    vara_send_cmd(m, text);
    m->link_state = ML_CONNECTING;
}

void vara_cmd(ModemTnc* m, char* line) {
    util_strupr(line);
    ArgWords<3> words;
    int count = util_parse_args(line, words);
    if (count < 1) return;
    if (m->ctrl.state != MC_ESTABLISHED) {
        modem_user_text(m, "No connection to VARA TNC\r");
        return;
    }
    for (const UserCmd& row : k_user_cmds)
        if (std::strcmp(words[0], row.word) == 0) {
            row.handler(m, words, count);
            return;
        }
    vara_send_cmd(m, util_join_args(words, count));
}

void vara_abort(ModemTnc* m) {
    // The reset empties the command queue too: the ABORT goes in after it,
    // so that it still reaches the modem.
    vara_reset(m);
    vara_send_cmd(m, "ABORT");
}
