// Web terminal slots, their transport operations, and the terminal and
// chat pages.
#include "web/term.h"

#include <initializer_list>
#include <cstdio>
#include <cstring>

#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/util.h"
#include "net/net.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"
#include "web/web.h"

namespace {
WebTerminal* s_slots[TERM_SLOTS];
constexpr const char* NO_SESSION = "No Session - Please refresh page";

// ---- the TRM transport ----
int trm_close(int index) {
    return http_term_release(index);
}
Mbuf* trm_recv(int index) {
    WebTerminal* t = http_term_slot(index);
    if (!t || !t->input) return nullptr;
    t->input_count--;
    return static_cast<Mbuf*>(list_pop(&t->input));
}
int trm_send(Mbuf* b, int index) {
    WebTerminal* t = http_term_slot(index);
    if (!t) return -1;
    int n = b->count;
    http_term_output(t, b->data, b->count);
    mbuf_free(b);
    return n;
}
int trm_poll(int index) {
    return http_term_slot(index) ? make_poll_word(LS_CONNECTED, SP_ROOM | SP_IDLE) : 0;
}
int trm_status(int index, int code, void* data) {
    WebTerminal* t = http_term_slot(index);
    if (!t) return -1;
    if (code != STATUS_GET) return 0;
    if (data) {
        StreamStatus* st = static_cast<StreamStatus*>(data);
        *st = StreamStatus{};
        st->kind = SK_TRM;
        util_strncpy(st->remote_name, t->user, sizeof st->remote_name - 1);
        st->port = -1;
        st->packet_length = 256;
        st->flags = 3;
    }
    return LS_CONNECTED;
}
const StreamOps k_trm_ops = {nullptr, trm_close, trm_recv, trm_send, trm_poll, trm_status};

bool term_markup(Out* o, const char* html) {
    return http_term_markup(static_cast<Session*>(o->cookie), html);
}
// A session target (the session's uplink is the terminal's ring) that also
// takes markup.
const OutOps k_term_out_ops = [] {
    OutOps ops = g_out_session_ops;
    ops.markup = term_markup;
    return ops;
}();

void out_http(Out* os, const char* text) {
    http_puts(os, text);
}

// The slot of a request: the session number in "sess" must name a web
// terminal session of this browser (address and user).
WebTerminal* slot_of_session(const HttpRequest* rq, int number) {
    Session* s = sess_find(number);
    if (!s || s->uplink.kind != SK_TRM) return nullptr;
    WebTerminal* t = http_term_slot(s->uplink.handle);
    if (!t || t->session != s || t->session_number != number) return nullptr;
    if (t->client_addr != rq->client_addr || std::strcmp(t->user, rq->user) != 0) return nullptr;
    return t;
}

WebTerminal* slot_from_form(const HttpRequest* rq) {
    long n = form_var_long("sess", -1);
    if (n < 0 && rq->term_session) n = rq->term_session;
    return n > 0 ? slot_of_session(rq, static_cast<int>(n)) : nullptr;
}

// True while the slot's session is the live session on it.
bool slot_live(const WebTerminal* t) {
    Session* s = sess_find(t->session_number);
    return s && s == t->session && s->uplink.kind == SK_TRM && s->uplink.handle == t->index;
}

WebTerminal* connect(Out* os, HttpRequest* rq, int service) {
    for (WebTerminal*& t : s_slots) {
        if (!t || t->client_addr != rq->client_addr || t->service != service ||
            std::strcmp(t->user, rq->user) != 0)
            continue;
        if (slot_live(t)) return t;
        http_term_release(t->index); // its session is gone
    }
    if (service == SV_CHAT && !(g_mode & MODE_CHAT)) {
        http_puts(os, "Service Unavailable");
        return nullptr;
    }
    int index = -1;
    for (int i = 0; i < TERM_SLOTS && index < 0; i++)
        if (!s_slots[i]) index = i;
    WebTerminal* t = index >= 0 ? mem_new<WebTerminal>() : nullptr;
    if (!t) {
        http_puts(os, "No Resources");
        return nullptr;
    }
    t->index = index;
    t->client_addr = rq->client_addr;
    t->service = service;
    util_strncpy(t->user, rq->user, sizeof t->user - 1);
    s_slots[index] = t;
    Session* s = sess_create(service, SK_TRM, index);
    if (!s) {
        s_slots[index] = nullptr;
        mem_free(t);
        http_puts(os, "No Resources");
        return nullptr;
    }
    t->session = s;
    t->session_number = s->number;
    // The terminal's page shows the node's own markup (links of a listing).
    s->out = Out{&k_term_out_ops, s, s};
    s->flags |= SF_ANSI;
    if (service == SV_HTRM) {
        s->flags |= SF_RETURN_TO_NODE;
        g_stats.http_term_sessions++;
    }
    // The browser's trust, as the request established it.
    if (http_level(rq) >= LEVEL_TRUSTED) s->level = LEVEL_TRUSTED;
    char text[64];
    int n = std::snprintf(text, sizeof text, "\r*** Connected to %s\r",
                          service == SV_CHAT ? "CHAT" : "SWITCH");
    http_term_output(t, reinterpret_cast<const uint8_t*>(text), n);
    return t;
}

void chat_style(Out* os, WebTerminal* t, bool chat) {
    html_head_start(os, chat ? "Chat" : "Terminal");
    html_tag_line(os, "style");
    if (chat) {
        http_puts_line(os, "body.chat {text-align: center}");
        http_puts_line(os, "table.chat1 {width: 85%; height: 60vh; background: #000000}");
        http_puts_line(os, "table.chat2 {width: 85%}");
        http_puts_line(os, "td.chtpad {padding: 5px}");
        http_puts_line(os, "td.chtout {background: #000000; color: #ffffff; text-align: left}");
        http_puts_line(os, "td.chtbtn {width: 10%}");
        http_puts_line(os, "td.chtsnd {width: 90%}");
        http_puts_line(os, "#send {width: 95%}");
        http_puts_line(os, "#chtwho {text-align: left}");
    } else {
        http_puts_line(os, "body.terminal {text-align: center}");
        http_puts_line(os, "table.terminal {width: 85%}");
        http_puts_line(os, "td.trmout {height: 70vh; background: #000000}");
        http_puts_line(os, "#scrldiv {height: 70vh; overflow-y: scroll; text-align: left}");
        http_puts_line(os,
                       "#termOutput {color: #ffffff; font-weight: bold; font-family: monospace}");
        // A listing's links keep the colour of the text they stand in.
        http_puts_line(os, "#termOutput a {color: inherit}");
        http_puts_line(os, "td.trmbtn {width: 10%}");
        http_puts_line(os, "td.trmsnd {width: 90%}");
        http_puts_line(os, "#cmdLine {width: 95%}");
    }
    html_style_sheet(os);
    html_end_tag_line(os, "style");
    html_end_tag_line(os, "head");
    html_tag_line(os, "body class=\"terminal\" onload=\"update()\"");
    html_center(os);
    html_table_start(os, -1, -1, -1, -1, "menu");
    http_printf(os, "<tr><th class=\"banner\"> %s v%s Packet Node  {", PROGRAM_NAME,
                PROGRAM_VERSION);
    html_escape(os, g_nodecall);
    http_putc(os, ':');
    html_escape(os, g_nodealias);
    http_printf(os, "} - %s</th></tr>\r\n", chat ? "Chat" : "Terminal");
    html_table_end(os);
    char sess[16];
    std::snprintf(sess, sizeof sess, "%d", t->session->number);
    html_form_hidden_button(os, "get", "termClose", "Return to Menu", "sess", sess);
}

// The ring from its oldest byte: text converted, markup runs as they are
// (every run still known lies whole in the ring).
void fetch_terminal(Out* os, HttpRequest* rq, WebTerminal* t) {
    t->column = 0;
    t->markup_in_tag = false;
    int run = 0;
    // Position in the output ever written of the ring's oldest byte; bytes
    // before the output's start were never written and are 0.
    int64_t oldest = static_cast<int64_t>(t->written) - TERM_RING;
    for (int i = 0; i < TERM_RING; i++) {
        int64_t at = oldest + i;
        uint8_t ch = t->ring[(t->write_pos + i) % TERM_RING];
        while (run < t->run_count &&
               static_cast<int64_t>(t->runs[run].start) + t->runs[run].length <= at)
            run++;
        if (run < t->run_count && static_cast<int64_t>(t->runs[run].start) <= at)
            http_term_put_markup(os, t, ch, out_http);
        else if (ch)
            http_term_put(os, t, ch, out_http);
    }
    (void)rq;
}

// Waits for output (state 8) when nothing changed since a fetch at most 4
// seconds ago: true when the request now waits.
bool wait_for_output(HttpRequest* rq, WebTerminal* t) {
    if (t->changed || g_node_time - t->last_poll > 4) return false;
    rq->state = HS_LONG_POLL;
    rq->long_poll_start = g_node_time;
    rq->term_session = t->session->number;
    t->waiting = rq->session->number;
    return true;
}

void fetch_chat(Out* os, WebTerminal* t) {
    // The last 24 lines of the ring.
    int start = t->write_pos, lines = 0;
    for (int i = 1; i < TERM_RING; i++) {
        int at = (t->write_pos - i + TERM_RING) % TERM_RING;
        if (!t->ring[at]) break;
        if (t->ring[at] == '\r' && ++lines > 24) break;
        start = at;
    }
    http_puts(os, "{\"chat\":\"");
    t->column = 0;
    for (int at = start; at != t->write_pos; at = (at + 1) % TERM_RING)
        if (t->ring[at]) http_chat_put(os, t, t->ring[at], out_http);
    http_puts(os, "\",\n\"who\":\"");
    char users[1024] = "";
    if (g_web_hooks.chat_html_users) g_web_hooks.chat_html_users(users, sizeof users);
    http_json_puts(os, users, out_http);
    http_puts(os, "\"\n");
    char settings[512] = "";
    if (g_web_hooks.chat_json_settings &&
        g_web_hooks.chat_json_settings(t->session, settings, sizeof settings) > 0) {
        http_puts(os, ",\n");
        http_puts(os, settings);
    }
    http_puts(os, "}\r\n");
}

int answer_fetch(Out* os, HttpRequest* rq, WebTerminal* t, bool chat) {
    if (chat)
        fetch_chat(os, t);
    else
        fetch_terminal(os, rq, t);
    t->changed = 0;
    t->waiting = 0;
    t->last_poll = g_node_time;
    rq->state = HS_REQUEST;
    return -1;
}

void queue_line(WebTerminal* t, const char* text) {
    if (t->input_count >= TERM_INPUT_MAX) return;
    char line[TERM_LINE_MAX + 2];
    int n = std::snprintf(line, sizeof line, "%.*s\r", TERM_LINE_MAX, text);
    if (n <= 0) return;
    if (n > TERM_LINE_MAX + 1) n = TERM_LINE_MAX + 1;
    if (mbuf_enqueue_copy(&t->input, line, n)) t->input_count++;
}

bool chat_session(const WebTerminal* t) {
    return t && t->session && t->session->kind == KD_CHAT && t->session->app_data;
}
} // namespace

void http_term_init() {
    stream_register_ops(SK_TRM, &k_trm_ops);
}

WebTerminal* http_term_slot(int index) {
    return index >= 0 && index < TERM_SLOTS ? s_slots[index] : nullptr;
}

int http_term_release(int index) {
    WebTerminal* t = http_term_slot(index);
    if (!t) return -1;
    mbuf_free_chain(&t->input);
    s_slots[index] = nullptr;
    mem_free(t);
    return 0;
}

void http_term_output(WebTerminal* t, const uint8_t* data, int length) {
    for (int i = 0; i < length; i++) {
        t->ring[t->write_pos] = data[i];
        t->write_pos = (t->write_pos + 1) % TERM_RING;
    }
    if (length > 0) t->written += static_cast<uint64_t>(length);
    // Runs whose start is overwritten are gone; what is left of one is
    // blanked (a byte never written), so that no piece of markup shows as
    // text. The byte at position p of the output is ring[p % TERM_RING].
    int gone = 0;
    while (gone < t->run_count && t->runs[gone].start + TERM_RING < t->written) {
        for (uint64_t p = t->written - TERM_RING; p < t->runs[gone].start + t->runs[gone].length;
             p++)
            t->ring[p % TERM_RING] = 0;
        gone++;
    }
    if (gone) {
        t->run_count -= gone;
        std::memmove(t->runs, t->runs + gone,
                     sizeof t->runs[0] * static_cast<size_t>(t->run_count));
    }
    t->changed = 1;
    // Wake the long poll waiting on this slot, and only that one.
    Session* w = t->waiting ? sess_find(t->waiting) : nullptr;
    if (w && w->kind == KD_HTTP && w->app_data && !(w->flags & SF_WEBSOCKET)) {
        HttpRequest* rq = static_cast<HttpRequest*>(w->app_data);
        if (rq->state == HS_LONG_POLL && t->session && rq->term_session == t->session->number)
            rq->long_poll_start = 0;
    }
}

bool http_term_markup(Session* s, const char* html) {
    if (!s || !html || s->uplink.ops != &k_trm_ops) return false;
    WebTerminal* t = http_term_slot(s->uplink.handle);
    if (!t || t->session != s || t->service != SV_HTRM) return false;
    int n = static_cast<int>(std::strlen(html));
    if (n == 0 || n > TERM_MARKUP_MAX) return false;
    // What was printed before the markup goes into the ring first.
    stream_flush(&s->uplink);
    // A table full of runs (still all in the ring): the caller prints the
    // plain text instead.
    if (t->run_count == TERM_MARKUP_RUNS) return false;
    uint64_t start = t->written;
    http_term_output(t, reinterpret_cast<const uint8_t*>(html), n);
    t->runs[t->run_count++] = {start, n};
    return true;
}

void page_terminal(Out* os, HttpRequest* rq) {
    WebTerminal* t = connect(os, rq, SV_HTRM);
    if (!t) return;
    t->changed = 1;
    chat_style(os, t, false);
    html_script_start(os);
    http_printf(os, "var sess = %d, busy = false, stopped = false;\r\n", t->session->number);
    http_puts(os, R"JS(function fetchOutput() {
  if (busy || stopped) return;
  busy = true;
  var x = new XMLHttpRequest();
  x.open('GET', 'trmOut?sess=' + sess);
  x.onload = function () {
    busy = false;
    if (x.responseText.indexOf('No Session - Please refresh page') >= 0) stopped = true;
    var o = document.getElementById('termOutput');
    o.innerHTML = x.responseText;
    var d = document.getElementById('scrldiv');
    d.scrollTop = d.scrollHeight;
    fetchOutput();
  };
  x.onerror = function () { busy = false; };
  x.send();
}
function send(f) {
  var x = new XMLHttpRequest();
  x.open('GET', 'trmIn?sess=' + sess + '&' + f.id + '=' + encodeURIComponent(f.value));
  x.send();
  if (f.id == 'cmdLine') f.value = '';
}
function update() {
  fetchOutput();
  setInterval(fetchOutput, 2000);
  var c = document.getElementById('cmdLine');
  c.addEventListener('keydown', function (e) { if (e.key === 'Enter') send(c); });
}
)JS");
    html_end_tag_line(os, "script");
    html_table_start(os, -1, -1, -1, -1, "terminal");
    http_puts(os,
              "<tr><td colspan=\"2\" class=\"trmout\"><div id=\"scrldiv\"><div id=\"termOutput\">"
              "</div></div></td></tr>\r\n");
    http_puts(os, "<tr><td class=\"trmbtn\"><button type=\"button\" id=\"escape\" value=\"1\" "
                  "onclick=\"send(this)\">Esc</button></td>\r\n");
    http_puts(
        os, "<td class=\"trmsnd\"><input type=\"text\" id=\"cmdLine\" placeholder=\"Enter command "
            "here and hit Enter, or use Send button\">");
    http_puts(os,
              "<button type=\"button\" onclick=\"send(document.getElementById('cmdLine'))\">Send"
              "</button></td></tr>\r\n");
    html_table_end(os);
    html_page_end(os);
}

void page_trm_in(Out*, HttpRequest* rq) {
    WebTerminal* t = slot_from_form(rq);
    if (!t) return;
    if (form_var_find("escape")) {
        t->session->flags |= SF_RETURN_TO_NODE;
        if (t->session->kind == KD_CCT || t->session->kind == KD_DLO)
            sess_downlink_ended(t->session);
    }
    if (const char* line = form_var_value("cmdLine")) {
        queue_line(t, line);
        char echo[TERM_LINE_MAX + 2];
        int n = std::snprintf(echo, sizeof echo, "%.*s\r", TERM_LINE_MAX, line);
        if (n > 0) http_term_output(t, reinterpret_cast<const uint8_t*>(echo), n);
    }
}

void page_trm_out(Out* os, HttpRequest* rq) {
    WebTerminal* t = slot_from_form(rq);
    if (!t) {
        rq->state = HS_REQUEST;
        http_puts(os, NO_SESSION);
        return;
    }
    if (wait_for_output(rq, t)) return;
    answer_fetch(os, rq, t, false);
}

void page_term_close(Out* os, HttpRequest* rq) {
    WebTerminal* t = slot_from_form(rq);
    if (t && t->session) sess_close(t->session);
    page_info(os, rq);
}

void page_chat(Out* os, HttpRequest* rq) {
    WebTerminal* t = connect(os, rq, SV_CHAT);
    if (!t) return;
    t->changed = 1;
    chat_style(os, t, true);
    html_script_start(os);
    http_printf(os, "var sess = %d, busy = false, stopped = false;\r\n", t->session->number);
    http_puts(os, R"JS(function fetchChat() {
  if (busy || stopped) return;
  busy = true;
  var x = new XMLHttpRequest();
  x.open('GET', 'chtio?sess=' + sess);
  x.onload = function () {
    busy = false;
    if (x.responseText.indexOf('No Session - Please refresh page') >= 0) {
      stopped = true;
      document.getElementById('chatOutput').innerHTML = '';
      return;
    }
    try {
      var d = JSON.parse(x.responseText);
      document.getElementById('chatOutput').innerHTML = d.chat;
      document.getElementById('chatWho').innerHTML = d.who;
    } catch (e) {}
    var s = document.getElementById('scrl1');
    s.scrollTop = s.scrollHeight;
    fetchChat();
  };
  x.onerror = function () { busy = false; };
  x.send();
}
function send(f) {
  var v = f.type == 'checkbox' ? (f.checked ? '1' : '0') : f.value;
  var x = new XMLHttpRequest();
  x.open('GET', 'chtio?sess=' + sess + '&' + f.id + '=' + encodeURIComponent(v));
  x.send();
  if (f.id == 'send') f.value = '';
}
function update() {
  fetchChat();
  setInterval(fetchChat, 2000);
  var c = document.getElementById('send');
  c.addEventListener('keydown', function (e) { if (e.key === 'Enter') send(c); });
}
)JS");
    html_end_tag_line(os, "script");
    html_table_start(os, -1, -1, -1, -1, "chat1");
    http_puts(os,
              "<tr><td class=\"chtout\"><div id=\"scrl1\"><div id=\"chatOutput\"></div></div></td>"
              "<td><div id=\"scrl2\"><div id=\"chatWho\"></div></div></td></tr>\r\n");
    html_table_end(os);
    html_table_start(os, -1, -1, -1, -1, "chat2");
    http_puts(os,
              "<tr><td class=\"chtsnd\"><input type=\"text\" id=\"send\" placeholder=\"Write your "
              "message here and press Enter to send it\"></td><td class=\"chtbtn\"><button "
              "type=\"button\" onclick=\"send(document.getElementById('send'))\">Send</button>"
              "</td></tr>\r\n<tr><td colspan=\"2\">");
    html_checkbox_onchange(os, "alerts", "Join/Leave Alerts", "send");
    html_checkbox_onchange(os, "echo", "Echo Input", "send");
    html_checkbox_onchange(os, "hdrlin", "Header Line", "send");
    html_checkbox_onchange(os, "stamp", "Timestamp", "send");
    html_checkbox_onchange(os, "verbose", "Verbose", "send");
    html_labelled_input_onchange(os, "Name:", "name", 12, 12, "send");
    html_labelled_input_onchange(os, "Channel:", "channel", 4, 5, "send");
    html_labelled_input_onchange(os, "Topic:", "topic", 12, 12, "send");
    http_puts(os, "</td></tr>\r\n");
    html_table_end(os);
    html_page_end(os);
}

void page_chtio(Out* os, HttpRequest* rq) {
    WebTerminal* t = slot_from_form(rq);
    if (!chat_session(t)) {
        rq->state = HS_REQUEST;
        http_puts(os, NO_SESSION);
        return;
    }
    if (g_web_hooks.chat_touch) g_web_hooks.chat_touch(t->session);
    if (const char* v = form_var_value("send")) {
        queue_line(t, v);
        return;
    }
    for (const char* option : {"alerts", "echo", "hdrlin", "stamp", "verbose"})
        if (form_var_find(option)) {
            if (g_web_hooks.chat_set_option)
                g_web_hooks.chat_set_option(t->session, option,
                                            static_cast<int>(form_var_long(option, 0)));
            return;
        }
    for (const char* option : {"name", "channel", "topic"})
        if (const char* v = form_var_value(option)) {
            if (g_web_hooks.chat_set_text) g_web_hooks.chat_set_text(t->session, option, v);
            return;
        }
    if (wait_for_output(rq, t)) return;
    answer_fetch(os, rq, t, true);
}

int http_long_poll_end(Out* os, HttpRequest* rq) {
    bool chat = rq->path && rq->path[1] == 'c';
    rq->state = HS_REQUEST;
    WebTerminal* t = rq->term_session ? slot_of_session(rq, rq->term_session) : nullptr;
    if (!t || (chat && !chat_session(t))) {
        http_puts(os, NO_SESSION);
        return SESS_POLL_DONE;
    }
    return answer_fetch(os, rq, t, chat);
}
