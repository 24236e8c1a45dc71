#include "pms/pms_mail.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/util.h"
#include "ip/ip.h"
#include "pms/pms_fwd.h"
#include "pms/pms_route.h"
#include "pms/pms_screen.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "pms/pms_wp.h"
#include "session/passwd.h"

namespace {
constexpr int ADDR_MAX = 64;
constexpr int LINE_MAX = 1000;
constexpr int PARAGRAPH_MAX = 351;

// The HTML filter's state: inside a tag or an entity, the last output was
// white space, and the tag or entity text collected so far.
struct HtmlFilter {
    bool in_tag, in_entity, white;
    char text[128];
    int pos;
} s_html;

bool ends_with_nts(const char* text) {
    size_t n = std::strlen(text);
    return n >= 4 && strcasecmp(text + n - 4, ".nts") == 0;
}

void cut_nts(char* text) {
    if (ends_with_nts(text)) text[std::strlen(text) - 4] = 0;
}

bool valid_call_base(const char* text) {
    char call[16];
    util_get_word(text, 10, call);
    util_strupr(call);
    return ax25_callsign_valid(util_call_base(call)) != 0;
}

// An address copied (limited), upper-cased unless it is an amateur-network
// one, and split at '@': the local part's first word and the host.
void split_address(const char* address, bool upper, char* local, int local_max, char* host,
                   int host_max) {
    char copy[256];
    util_strncpy(copy, address, sizeof copy - 1);
    if (upper) util_strupr(copy);
    char* at = std::strchr(copy, '@');
    if (at) *at++ = 0;
    util_get_word(copy, local_max, local);
    util_strncpy(host, at ? at : "", static_cast<size_t>(host_max));
}

// The next line of the mail, its line end removed; a longer line comes in
// pieces of LINE_MAX characters, each stored as a line of its own. Blanks
// at the end of a whole line are dropped, those at the end of a piece are
// text that goes on in the next one.
bool read_piece(char* raw, FILE* file) {
    if (!std::fgets(raw, LINE_MAX + 1, file)) return false;
    size_t n = std::strcspn(raw, "\r\n");
    bool whole = raw[n] != 0 || std::strlen(raw) < LINE_MAX;
    if (!whole) {
        // A line of exactly LINE_MAX characters: its end is still to come.
        int c = std::fgetc(file);
        if (c == '\r') c = std::fgetc(file);
        if (c == '\n' || c == EOF)
            whole = true;
        else
            std::ungetc(c, file);
    }
    raw[n] = 0;
    if (whole) util_rtrim(raw);
    return true;
}

bool add_line(PmsMessage* m, const char* text, Mbuf** tail) {
    char line[LINE_MAX + 2];
    size_t n = std::strlen(text);
    if (n > LINE_MAX) n = LINE_MAX;
    std::memcpy(line, text, n);
    line[n++] = '\n';
    return pms_body_add(&m->body, line, static_cast<int>(n), tail);
}

int html_break(char* out) {
    char tag[8];
    util_strncpy(tag, s_html.text, sizeof tag - 1);
    util_strupr(tag);
    if (std::strncmp(tag, "BR", 2) == 0 || std::strncmp(tag, "DIV", 3) == 0) {
        *out = 0;
        return -1;
    }
    return 0;
}
} // namespace

// ---- address tests ----

int pms_mail_is_bulletin_addr(const char* recipient) {
    char text[128];
    util_strncpy(text, recipient, sizeof text - 1);
    cut_nts(text);
    if (std::strlen(text) > 13 || std::strchr(text, '.')) return 0;
    char* host = std::strchr(text, '@');
    if (host) *host++ = 0;
    if (!valid_call_base(text)) return 1;
    return host && !valid_call_base(host) ? 1 : 0;
}

int pms_mail_sender_ok(const char* address) {
    if (ip_is_net44_name(address)) return 1;
    char text[ADDR_MAX + 1];
    util_strncpy(text, address, ADDR_MAX);
    char* host = std::strchr(text, '@');
    if (host) *host++ = 0;
    if (!valid_call_base(text)) return 0;
    if (!host) return 1;
    if (char* dot = std::strchr(host, '.')) *dot = 0;
    return valid_call_base(host) ? 1 : 0;
}

int pms_mail_rcpt_local(const char* address) {
    char text[ADDR_MAX + 1];
    util_strncpy(text, address, ADDR_MAX);
    char* host = std::strchr(text, '@');
    if (!host) return 1;
    *host++ = 0;
    if (g_hostname[0] && strcasecmp(host, g_hostname) == 0) return 1;
    if (ip_is_net44_name(host)) return 0;
    if (ends_with_nts(host)) return 1;
    const char* own = pms_call_base();
    if (own[0] && strncasecmp(host, own, std::strlen(own)) == 0) return 1;
    return std::strlen(text) <= 6 && pms_node_offers_mail(host) ? 1 : 0;
}

// ---- HTML ----

void pms_mail_html_reset() {
    s_html = HtmlFilter{};
}

int pms_mail_html_entity(const char* name) {
    if (name[0] == '#' && name[1] && util_is_number(name + 1)) return std::atoi(name + 1) & 0xFF;
    static constexpr struct {
        const char* name;
        int value;
    } k_entities[] = {{"lt", '<'},  {"gt", '>'},   {"nbsp", ' '},
                      {"amp", '&'}, {"quot", '"'}, {"pound", 0xA3}};
    for (const auto& e : k_entities)
        if (strcasecmp(e.name, name) == 0) return e.value;
    return -1;
}

int pms_mail_html_char(int c, char* out) {
    if (s_html.in_tag) {
        if (c == '>' || c == '<') {
            s_html.text[s_html.pos] = 0;
            s_html.pos = 0;
            if (c == '>') s_html.in_tag = false;
            s_html.white = true;
            return html_break(out);
        }
        if (s_html.pos <= 126) s_html.text[s_html.pos++] = static_cast<char>(c);
        return 0;
    }
    if (c == '<') {
        s_html.in_tag = true;
        s_html.pos = 0;
        return 0;
    }
    if (c == '\r' || c == '\n') c = ' ';
    bool white = c == ' ' || c == '\t';
    if (white && s_html.white) return 0;
    s_html.white = white;
    if (!s_html.in_entity) {
        if (c == '&') {
            s_html.in_entity = true;
            s_html.text[0] = '&';
            s_html.pos = 1;
            return 0;
        }
        *out = static_cast<char>(c);
        return 1;
    }
    if (c == ';' || c == ' ' || s_html.pos > 9) {
        s_html.text[s_html.pos] = 0;
        s_html.in_entity = false;
        if (c == ';') {
            int value = pms_mail_html_entity(s_html.text + 1);
            if (value >= 0) {
                *out = static_cast<char>(value);
                return 1;
            }
        }
        std::memcpy(out, s_html.text, static_cast<size_t>(s_html.pos));
        return s_html.pos;
    }
    s_html.text[s_html.pos++] = static_cast<char>(c);
    return 0;
}

// ---- import ----

int pms_mail_import(const char* sender, const char* recipient, FILE* file, int session) {
    bool net = ip_is_net44_name(recipient);
    PmsMessage* m = pms_msg_new();
    if (!m) return -1;
    g_pms.log_system = LOG_PMS;
    m->type = pms_mail_is_bulletin_addr(recipient) ? PMS_TYPE_B : PMS_TYPE_P;
    char host[256];
    split_address(sender, !net, m->from, PMS_CALL_MAX, host, sizeof host - 1);
    char at[256];
    split_address(recipient, !net, m->to, PMS_CALL_MAX, at, sizeof at - 1);
    cut_nts(at);
    if (g_pms_cfg.replace_hash) {
        if (char* p = std::strstr(at, "._")) p[1] = '#';
    }
    // One word of printable characters: the header line is split at blanks.
    util_get_word(at, PMS_AT_MAX, m->at);
    if (!m->from[0]) util_strncpy(m->from, "MAILER", PMS_CALL_MAX);

    std::rewind(file);
    bool header = true, base64 = false, html = false;
    Mbuf* tail = nullptr;
    char raw[LINE_MAX + 2], decoded[LINE_MAX + 2], paragraph[PARAGRAPH_MAX + LINE_MAX + 16];
    int para = 0;
    bool ok = true;
    while (ok && read_piece(raw, file)) {
        if (header) {
            if (std::strcmp(raw, "Content-Transfer-Encoding: base64") == 0) {
                base64 = true;
                continue;
            }
            if (strncasecmp(raw, "Content-Type: text/html", 23) == 0) {
                html = true;
                pms_mail_html_reset();
                para = 0;
                continue;
            }
        }
        const char* text = raw;
        if (!header && base64) {
            int n = passwd_base64_decode(raw, decoded, sizeof decoded);
            if (n < 0) n = 0;
            decoded[n] = 0;
            util_rtrim(decoded);
            text = decoded;
        }
        if (header || !html) {
            ok = add_line(m, text, &tail);
            if (header && !raw[0]) {
                header = false;
            } else {
                m->size += static_cast<int32_t>(std::strlen(text)) + 1;
                if (!m->subject[0] && std::strncmp(raw, "Subject: ", 9) == 0)
                    util_strncpy(m->subject, raw + 9, PMS_SUBJECT_MAX);
            }
            continue;
        }
        for (const char* p = text; *p && ok; p++) {
            int r = pms_mail_html_char(static_cast<unsigned char>(*p), paragraph + para);
            if (r > 0) para += r;
            if (r < 0 || para >= PARAGRAPH_MAX) {
                paragraph[para] = 0;
                ok = add_line(m, paragraph, &tail);
                para = 0;
            }
        }
        // A line end inside HTML is a blank.
        int r = pms_mail_html_char(' ', paragraph + para);
        if (r > 0) para += r;
    }
    if (ok && html && para > 0) {
        paragraph[para] = 0;
        util_rtrim(paragraph);
        if (paragraph[0]) ok = add_line(m, paragraph, &tail);
    }
    if (!ok) {
        pms_msg_free(m);
        return -1;
    }
    for (char* p = m->subject; *p; p++)
        if (static_cast<unsigned char>(*p) < ' ') *p = ' ';
    if (!m->subject[0]) util_strncpy(m->subject, "(none)", PMS_SUBJECT_MAX);
    m->status = pms_msg_initial_status(m);
    pms_badwords_check(m);
    pms_hold_check(m, 1);
    if (pms_msg_save(m, 1, LOG_PMS, session) < 0) {
        pms_msg_free(m);
        return -1;
    }
    pms_export_rules(m);
    pms_route(m, LOG_PMS, session);
    pms_body_free(&m->body);
    if (g_pms_cfg.fwd_kick_on_rcv) pms_fwd_kick();
    return 0;
}

// ---- POP3 ----

namespace {
// A stored line to the client from its character `from` on, at most
// `room` characters of it: its line end dropped, a CR inside it made a
// blank (the stream would send it as a line end of its own, and a line
// after it beginning with '.' would end the mail early), a leading '.'
// doubled, and the character at `mark` (when not -1) made a '_'. Gives
// the characters of the line taken; *ended once its end has gone too. A
// line of any length goes whole, a part at a time.
int32_t render_part(Out* os, const char* text, int32_t from, int32_t room, int32_t mark,
                    bool* ended) {
    // Gathered and written a run at a time: a short line is one write.
    char run[1024];
    int n = 0;
    if (from == 0 && text[0] == '.') run[n++] = '.';
    const char* p = text + from;
    for (; *p && *p != '\n' && p - (text + from) < room; p++) {
        if (n == sizeof run - 1) {
            out_put_run(os, run, n);
            n = 0;
        }
        run[n++] = *p == '\r' ? ' ' : p - text == mark ? '_' : *p;
    }
    *ended = !*p || *p == '\n';
    if (*ended) run[n++] = '\r';
    out_put_run(os, run, n);
    return static_cast<int32_t>(p - (text + from));
}

bool header_like(const char* text) {
    if (text[0] == ' ' || text[0] == '\t') return true;
    const char* p = text;
    while (*p && *p != ':' && *p != ' ' && *p != '\t' && *p != '\n')
        p++;
    return *p == ':' && p != text;
}

void lower_after_first(char* text) {
    if (text[0]) util_strlwr(text + 1);
}

// A From: header's first ".#" (a hierarchical address) is shown "._": the
// place of its '#', or -1.
int32_t hash_mark(const char* text) {
    const char* hash = pms_header_index(text) == PMS_HDR_FROM ? std::strstr(text, ".#") : nullptr;
    return hash ? static_cast<int32_t>(hash - text + 1) : -1;
}

// Keeps a header line the mail adds to the message's own (after them).
void add_header(PmsMailRender* r, const char* line) {
    size_t used = std::strlen(r->added);
    std::snprintf(r->added + used, sizeof r->added - used, "%s\n", line);
}
} // namespace

int pms_mail_render_start(Out* os, PmsMailRender* r, unsigned number, long limit) {
    pms_mail_render_stop(r);
    *r = PmsMailRender{};
    PmsMessage* m = pms_msg_find(number);
    if (!m || !pms_text_hold(&r->text, m)) return -1;
    out_puts(os, "+OK Message follows\r");
    bool present[PMS_HDR_COUNT] = {};
    uint32_t date = 0;
    char origin[48] = "";
    const Mbuf* b = r->text.body;
    long line_number = 0;
    for (; b; b = list_next(b), line_number++) {
        const char* text = reinterpret_cast<const char*>(b->data);
        if (text[0] == '\n' || text[0] == 0 || !header_like(text)) break;
        if (std::strncmp(text, "R:", 2) == 0) {
            if (const char* at = std::strchr(text, '@')) {
                if (uint32_t t = pms_rline_time(text)) date = t;
                at++;
                if (*at == ':') at++;
                util_get_word(at, 45, origin);
            }
        }
        int index = pms_header_index(text);
        if (index >= 0) present[index] = true;
    }
    char line[320];
    if (!present[PMS_HDR_TO]) {
        std::snprintf(line, sizeof line, "To: <%s@%s>", m->to, g_hostname);
        lower_after_first(line);
        add_header(r, line);
    }
    if (!present[PMS_HDR_FROM]) {
        std::snprintf(line, sizeof line, "From: <%s@%s>", m->from, origin[0] ? origin : g_hostname);
        lower_after_first(line);
        if (g_pms_cfg.replace_hash) {
            for (char* p = std::strstr(line, ".#"); p; p = std::strstr(p, ".#"))
                p[1] = '_';
        }
        add_header(r, line);
    }
    if (!present[PMS_HDR_SUBJECT]) {
        std::snprintf(line, sizeof line, "Subject: %s", m->subject);
        add_header(r, line);
    }
    if (!present[PMS_HDR_DATE] && date) {
        time_t t = date;
        std::snprintf(line, sizeof line, "Date: %s", util_fmt_rfc822_date(&t));
        add_header(r, line);
    }
    r->limit = limit;
    r->header_lines = line_number;
    // The empty line between header and text is the message's own, or one
    // made when its text follows the headers straight away.
    r->text_from = line_number + (b && reinterpret_cast<const char*>(b->data)[0] == '\n' ? 1 : 0);
    r->open = true;
    r->at = r->text.body;
    return 0;
}

namespace {
// The header lines the mail adds and the empty line that ends the header,
// once the message's own have gone; then the text begins.
int32_t render_header_end(Out* os, PmsMailRender* r, const Mbuf** b) {
    int32_t written = 1;
    for (const char* line = r->added; *line;) {
        bool ended = false;
        int32_t n = render_part(os, line, 0, INT32_MAX, -1, &ended);
        written += n + 1;
        line += line[n] ? n + 1 : n;
    }
    out_puts(os, "\r");
    r->header_done = true;
    for (; *b && r->line < r->text_from; r->line++)
        *b = list_next(*b);
    r->line = r->text_from;
    return written;
}
} // namespace

int pms_mail_render_step(Out* os, PmsMailRender* r, int bytes) {
    if (!r->open) return 0;
    const Mbuf* b = r->at;
    for (int32_t written = 0; written < bytes;) {
        bool header = r->line < r->header_lines;
        if (!header && !r->header_done) {
            written += render_header_end(os, r, &b);
            continue;
        }
        if (!b || (!header && r->sent >= r->limit)) break;
        const char* text = reinterpret_cast<const char*>(b->data);
        if (header && r->offset == 0) r->mark = hash_mark(text);
        bool ended = false;
        int32_t n =
            render_part(os, text, r->offset, bytes - written, header ? r->mark : -1, &ended);
        written += n + 1;
        r->offset += n;
        if (!ended) continue;
        b = list_next(b);
        r->offset = 0;
        r->line++;
        if (!header) r->sent++;
    }
    r->at = b;
    if (!r->header_done || (b && r->sent < r->limit)) return 1;
    out_puts(os, ".\r");
    pms_mail_render_stop(r);
    return 0;
}

void pms_mail_render_stop(PmsMailRender* r) {
    r->open = false;
    pms_text_release(&r->text);
}

int pms_pop3_next(int after, const char* user, long* size, char* mid) {
    for (PmsMessage* m = g_pms.messages; m; m = list_next(m)) {
        if (static_cast<int>(m->number) <= after) continue;
        if (m->status != PMS_ST_NEW || strcasecmp(m->to, user) != 0) continue;
        if (!m->mid[0]) {
            pms_mid_generate(m);
            pms_mid_add(m->type, m->mid);
            pms_msg_write_header(m);
        }
        *size = m->size;
        util_strncpy(mid, m->mid, PMS_MID_MAX);
        return m->number;
    }
    return -1;
}

void pms_pop3_taken(unsigned number) {
    PmsMessage* m = pms_msg_find(number);
    if (!m) return;
    if (g_pms_cfg.allow_kill_by_pop3)
        pms_msg_kill(m);
    else
        pms_msg_mark_read(m);
}
