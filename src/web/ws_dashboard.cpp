// The dashboard endpoint: its WebSocket clients are the live subscribers of
// node events.
#include "base/authz.h"
#include "base/event.h"
#include "base/log.h"
#include "session/session.h"
#include "web/http.h"
#include "web/web.h"
#include "web/web_api.h"
#include "web/ws.h"

namespace {
constexpr int SUBSCRIBERS_MAX = 64;
Session* s_subscribers[SUBSCRIBERS_MAX];
int s_count;

int evt_subscribe(WsConnection* c) {
    for (int i = 0; i < s_count; i++)
        if (s_subscribers[i] == c->session) return -9;
    if (s_count == SUBSCRIBERS_MAX) return -2;
    s_subscribers[s_count++] = c->session;
    g_evt_live_sender = evt_send_subscribers;
    log_printf(LOG_SESS, LVL_DEBUG, "%d WS session started", c->session->number);
    return 0;
}

int evt_unsubscribe(WsConnection* c) {
    for (int i = 0; i < s_count; i++)
        if (s_subscribers[i] == c->session) {
            for (int k = i + 1; k < s_count; k++)
                s_subscribers[k - 1] = s_subscribers[k];
            s_count--;
            if (s_count == 0) g_evt_live_sender = nullptr;
            log_printf(LOG_SESS, LVL_DEBUG, "%d WS session ended", c->session->number);
            return 0;
        }
    return -10;
}

int evt_no_handler(WsConnection*, JsonNode*) {
    return 0;
}
} // namespace

const WsOps g_dashboard_ws = {evt_subscribe, evt_unsubscribe, evt_no_handler};

// A client that has logged in as the sysop (or comes from a trusted
// address) reads an event whole, any other the open text.
void evt_send_subscribers(const EventText& text) {
    for (int i = 0; i < s_count; i++) {
        Session* s = s_subscribers[i];
        if (authz_may_see_addresses(s->level))
            ws_send_text(s, text.sysop, text.sysop_length);
        else
            ws_send_text(s, text.open, text.open_length);
    }
}
