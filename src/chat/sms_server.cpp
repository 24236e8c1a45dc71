// The SMS line protocol's authentication and the server other nodes reach
// over a NET/ROM circuit: a challenge in the banner, the keyed-hash answer,
// then message and receipt lines stored in the calling node's thread.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/util.h"
#include "chat/chat_internal.h"
#include "chat/sms.h"
#include "session/session.h"

namespace {
constexpr uint32_t HASH_SEED = 730581;
constexpr int RESPONSE_LEN = 30;
constexpr int PAD_BACK = 12;
constexpr int ERRORS_MAX = 2;

struct SmsServerSession {
    int32_t errors;
    uint32_t challenge;
    int32_t authorised;
    Session* session;
    char caller[10];      // the calling node's callsign, as its circuit names it
    char caller_base[10]; // and its base
};

void slog(const SmsServerSession* s, const char* format, const char* a = "", const char* b = "",
          const char* c = "", const char* d = "") {
    char text[400];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    for (char* p = text; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20) *p = '.';
    log_printf(LOG_SMSS, LVL_DEBUG, "%d %s", s->session ? s->session->number : 0, text);
}

void reply(SmsServerSession* s, const char* text) {
    sess_printf_to(s->session, "%s\r", text);
    stream_flush(&s->session->uplink);
}

void error_reply(SmsServerSession* s, const char* text) {
    reply(s, text);
    s->errors++;
    char count[12];
    std::snprintf(count, sizeof count, "%d", s->errors);
    slog(s, "Sent: '%s'. error count=%s", text, count);
}

// The destination must be this node and the sender the caller itself: a
// node writes only its own thread here.
bool addresses_ok(SmsServerSession* s, char* dest, char* sender) {
    if (char* at = std::strchr(dest, '@')) *at = 0;
    if (char* at = std::strchr(sender, '@')) *at = 0;
    if (strcasecmp(dest, g_nodecall) != 0) {
        error_reply(s, "-Invalid recipient");
        return false;
    }
    char base[10];
    util_strncpy(base, util_call_base(sender), sizeof base - 1);
    if (std::strlen(sender) > SMS_NODE_MAX || !ax25_callsign_valid(base) ||
        strcasecmp(base, s->caller_base) != 0) {
        error_reply(s, "-Invalid sender");
        return false;
    }
    return true;
}

void message(SmsServerSession* s, char* dest, char* sender, const char* stamp_text,
             const char* text) {
    slog(s, "Rcvd SMS to %s from %s, cstamp %s, '%s'", dest, sender, stamp_text, text);
    if (!addresses_ok(s, dest, sender)) return;
    SmsRecord r{};
    r.stamp = static_cast<uint32_t>(std::strtoul(stamp_text, nullptr, 10));
    r.flags = SMS_RECEIVED;
    util_strncpy(r.text, text, SMS_TEXT_MAX);
    char path[48];
    if (!sms_thread_path(sender, path, sizeof path)) {
        error_reply(s, "-Invalid sender");
        return;
    }
    if (sms_stamp_exists(sender, r.stamp, true)) {
        reply(s, "+OK");
        return;
    }
    if (sms_record_append(&r, path) < 0) {
        reply(s, "~Error (1)");
        slog(s, "Sent: '%s'", "~Error (1)");
        return;
    }
    reply(s, "+OK");
    g_sms.unread++;
    slog(s, "Sent: '%s'", "+OK");
}

void receipt(SmsServerSession* s, char* dest, char* sender, const char* stamp_text,
             const char* read_text) {
    slog(s, "Rcvd RCPT to %s from %s, cstamp %s, rstamp %s", dest, sender, stamp_text, read_text);
    if (!addresses_ok(s, dest, sender)) return;
    sms_set_read_time(sender, static_cast<uint32_t>(std::strtoul(stamp_text, nullptr, 10)),
                      static_cast<uint32_t>(std::strtoul(read_text, nullptr, 10)));
    reply(s, "+OK");
    slog(s, "Sent: '%s'", "+OK");
}

int input(Session*, void* data) {
    SmsServerSession* s = static_cast<SmsServerSession*>(data);
    if (!s || !s->session) return SESS_POLL_FAIL;
    if (sess_getline(s->session) < 0) return SESS_POLL_KEEP;
    char line[300];
    util_strncpy(line, s->session->line, sizeof line - 1);
    slog(s, "Rcvd: %s", line);
    util_rtrim(line);
    ArgWords<5> w;
    int argc = util_parse_args(line, w);
    if (argc == 1 && std::toupper(static_cast<unsigned char>(w[0][0])) == 'Q') {
        reply(s, "+Goodbye");
        return SESS_POLL_DONE;
    }
    if (!s->authorised) {
        if (argc >= 2 && std::toupper(static_cast<unsigned char>(w[0][0])) == 'A' &&
            sms_auth_check(s->caller, s->challenge, w[1])) {
            s->authorised = 1;
            slog(s, "Authorised");
            return SESS_POLL_KEEP;
        }
        if (argc >= 2 && std::toupper(static_cast<unsigned char>(w[0][0])) == 'A')
            slog(s, "Auth failure");
        return SESS_POLL_FAIL;
    }
    if (argc == 5) {
        util_strupr(w[1]);
        util_strupr(w[2]);
        if (w[0][0] == 'R')
            receipt(s, w[1], w[2], w[3], w[4]);
        else if (w[0][0] == 'S')
            message(s, w[1], w[2], w[3], w[4]);
        else
            error_reply(s, "-Invalid command");
    } else {
        error_reply(s, "-Invalid syntax");
    }
    return s->errors > ERRORS_MAX ? SESS_POLL_FAIL : SESS_POLL_KEEP;
}
} // namespace

void sms_auth_response(const char* user, const char* node, uint32_t challenge, char out[31]) {
    char text[64];
    int n =
        std::snprintf(text, sizeof text, "%x%s%s", challenge, user ? user : "", node ? node : "");
    if (n < 0) n = 0;
    if (n > RESPONSE_LEN) n = RESPONSE_LEN;
    for (int i = 0; i < n; i++)
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    // Padding repeats the character twelve places back; a text shorter than
    // that (which real challenges and callsigns never give) repeats its own
    // characters from the start.
    int own = n > 0 ? n : 1;
    if (n == 0) text[n++] = '0';
    while (n < RESPONSE_LEN) {
        text[n] = n >= PAD_BACK ? text[n - PAD_BACK] : text[n % own];
        n++;
    }
    uint32_t h = HASH_SEED;
    for (int i = 0; i < RESPONSE_LEN; i++)
        h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
    for (int i = 0; i < RESPONSE_LEN; i++) {
        h = (h >> 2) *
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
        out[i] = static_cast<char>(h % 93 + 33);
    }
    out[RESPONSE_LEN] = 0;
}

bool sms_auth_check(const char* user, uint32_t challenge, const char* token) {
    if (!token || token[0] != '0' || std::strlen(token) <= 5) return false;
    char expected[31];
    sms_auth_response(user, g_nodecall, challenge, expected);
    return std::strcmp(token + 5, expected) == 0;
}

int sms_service_server(Session* s) {
    if (!s) return -1;
    SmsServerSession* d = mem_new<SmsServerSession>();
    if (!d) return -2;
    d->session = s;
    d->challenge = chat_now();
    sess_user_call_of(s, d->caller);
    util_strupr(d->caller);
    util_strncpy(d->caller_base, util_call_base(d->caller), sizeof d->caller_base - 1);
    s->app_data = d;
    s->poll_hook = input;
    s->close_hook = nullptr;
    sess_printf_to(s, "%s SMS ready [%lu]\r", g_nodecall, static_cast<unsigned long>(d->challenge));
    stream_flush(&s->uplink);
    char number[12];
    std::snprintf(number, sizeof number, "%d", s->number);
    log_printf(LOG_SMSS, LVL_DEBUG, "%s New connection", number);
    return 0;
}
