// The FTP proxy session: the client is the uplink, the server connection
// the downlink.
#include "files/ftp_proxy.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/mem.h"
#include "base/output.h"
#include "base/sockaddr.h"
#include "base/timer.h"
#include "base/transport.h"
#include "files/ftp_common.h"
#include "ip/ip.h"
#include "ip/ip_route.h"
#include "ip/nat.h"
#include "net/net.h"

namespace {
constexpr uint16_t FTP_PORT = 21;
// The server has this long to answer the connection (30 s in ticks).
constexpr uint16_t CONNECT_TICKS = 540;
constexpr uint32_t NAT_LIFETIME_MS = 300000;
// The data-port entries a session keeps: one transfer runs at a time, so
// an entry this many PORTs old has long been finished with.
constexpr int DATA_PORTS_KEPT = 8;

struct FtpProxy {
    Session* session;
    bool connected;
    uint32_t client_addr;
    uint32_t server_addr;
    uint32_t outside_addr; // the node's address towards the server
    uint16_t start_tick;
    // The NAT entries made for the client's PORT and EPRT lines (a ring;
    // global_port 0 is an empty slot): they go with the session.
    FtpxDataPort data_ports[DATA_PORTS_KEPT];
    uint8_t next_data_port;
};

void drop_data_port(FtpxDataPort* d) {
    if (d->global_port) nat_drop_dynamic(d->inside, d->inside_port, d->global_port, IP_PROTO_TCP);
    *d = FtpxDataPort{};
}

void keep_data_port(FtpProxy* x, const FtpxDataPort& made) {
    FtpxDataPort* slot = &x->data_ports[x->next_data_port];
    drop_data_port(slot);
    *slot = made;
    x->next_data_port = static_cast<uint8_t>((x->next_data_port + 1) % DATA_PORTS_KEPT);
}

uint32_t addr_of(Stream* s, bool remote) {
    StreamStatus st{};
    if (stream_status(s, STATUS_GET, &st) < 0) return 0;
    uint8_t len = remote ? st.remote_len : st.local_len;
    const uint8_t* a = remote ? st.remote_addr : st.local_addr;
    if (len == 0 || (a[0] != SA_IPV4 && a[0] != SA_IPV4_ALT)) return 0;
    return sock_addr_ipv4(a);
}

// The commands that name a data address, as a server finds the word: after
// whatever is not a letter (blanks, telnet commands) at the start of the
// line, in any case.
enum DataWord { DW_NONE, DW_PORT, DW_EPRT, DW_LPRT };

DataWord data_word(const char* line, const char** arg) {
    const char* w = line;
    while (*w && !std::isalpha(static_cast<unsigned char>(*w)))
        w++;
    const char* end = w;
    while (std::isalpha(static_cast<unsigned char>(*end)))
        end++;
    *arg = end;
    if (end - w != 4) return DW_NONE;
    if (strncasecmp(w, "PORT", 4) == 0) return DW_PORT;
    if (strncasecmp(w, "EPRT", 4) == 0) return DW_EPRT;
    return strncasecmp(w, "LPRT", 4) == 0 ? DW_LPRT : DW_NONE;
}

// The proxy's own answer to a data-port line it does not pass on.
const char* refusal(DataWord word, int rc) {
    if (word == DW_LPRT) return "502 LPRT not implemented, use PORT or EPRT.";
    switch (rc) {
    case FTPX_PORT_REFUSED:
        return word == DW_PORT ? "500 Illegal PORT command." : "500 Illegal EPRT command.";
    case FTPX_PORT_FAMILY:
        return "522 Network protocol not supported, use (1)";
    case FTPX_PORT_NO_ENTRY:
        return "425 Can't open data connection.";
    default:
        return "501 Syntax error in parameters or arguments.";
    }
}

// One command line of the client on its way to the server. A line that
// names a data address reaches the server only rewritten, as a clean line
// of the proxy's own; one the proxy cannot rewrite is answered here.
void forward_line(FtpProxy* x, const char* line) {
    Session* s = x->session;
    const char* arg = nullptr;
    DataWord word = data_word(line, &arg);
    char text[SESS_LINE_SIZE];
    if (word != DW_NONE) {
        char rewritten[SESS_LINE_SIZE];
        std::snprintf(rewritten, sizeof rewritten, "%s", arg);
        FtpxDataPort made{};
        int rc = FTPX_PORT_UNREADABLE;
        if (word != DW_LPRT)
            rc = (word == DW_PORT ? ftpx_port_rewrite : ftpx_eprt_rewrite)(
                rewritten, sizeof rewritten, x->client_addr, x->outside_addr, &made);
        if (rc != FTPX_PORT_REWRITTEN) {
            // The client's line end, as the server's replies have it.
            stream_puts(refusal(word, rc), &s->uplink);
            stream_puts("\r\n", &s->uplink);
            stream_flush(&s->uplink);
            return;
        }
        keep_data_port(x, made);
        std::snprintf(text, sizeof text, "%s %.64s", word == DW_PORT ? "PORT" : "EPRT", rewritten);
        line = text;
    }
    stream_puts(line, &s->downlink);
    stream_puts("\r\n", &s->downlink);
    stream_flush(&s->downlink);
}

int ftpx_poll(Session*, void* data) {
    FtpProxy* x = static_cast<FtpProxy*>(data);
    Session* s = x->session;
    int ls = poll_link_state(stream_poll(&s->downlink));
    if (!x->connected) {
        if (ls == LS_CONNECTING) {
            if (static_cast<uint16_t>(g_ticks - x->start_tick) > CONNECT_TICKS)
                return SESS_POLL_FAIL;
        } else if (ls == LS_CONNECTED) {
            sess_log(s, "CD");
            x->connected = true;
        } else {
            sess_log(s, "CF");
            return SESS_POLL_FAIL;
        }
    } else if (ls == LS_CONNECTED || ls == LS_FAR_CLOSED) {
        sess_relay(s, 0);
        if (ls == LS_FAR_CLOSED && s->held[0] < 0 && !stream_input_pending(&s->downlink))
            return SESS_POLL_DONE;
    } else {
        return SESS_POLL_DONE;
    }
    if (sess_getline(s) >= 0) forward_line(x, s->line);
    return SESS_POLL_KEEP;
}

// A console watching the session sees the client's lines as they go on,
// a password given with PASS hidden.
const char* shown_to_console(const Session*, const char* line, char* out, size_t size) {
    if (!ftp_pass_word(line)) return line;
    ftp_log_text(line, out, size);
    return out;
}

void ftpx_close(void* data) {
    FtpProxy* x = static_cast<FtpProxy*>(data);
    if (!x) return;
    stream_hang_up(&x->session->downlink);
    for (FtpxDataPort& d : x->data_ports)
        drop_data_port(&d);
}

// A dynamic entry of the node's NAT for the client's data endpoint and the
// argument that names it to the server (the PORT form, or the EPRT form
// with the delimiter given), written over arg.
int open_data_port(char* arg, size_t size, uint32_t inside, uint16_t port, uint32_t client_addr,
                   uint32_t outside_addr, char eprt_delim, FtpxDataPort* made) {
    // Only the client's own data port gets a way in: a PORT for another
    // inside host would open that host to the server.
    if (inside != client_addr) return FTPX_PORT_REFUSED;
    NatEntry* e = nat_add_dynamic(inside, port, outside_addr, IP_PROTO_TCP, NAT_LIFETIME_MS);
    if (!e) return FTPX_PORT_NO_ENTRY;
    uint32_t g = e->global ? e->global : outside_addr;
    unsigned gp = e->global_port;
    char text[64];
    int n = eprt_delim
                ? std::snprintf(text, sizeof text, "%c1%c%u.%u.%u.%u%c%u%c", eprt_delim, eprt_delim,
                                g >> 24, (g >> 16) & 0xFF, (g >> 8) & 0xFF, g & 0xFF, eprt_delim,
                                gp, eprt_delim)
                : std::snprintf(text, sizeof text, "%u,%u,%u,%u,%u,%u", g >> 24, (g >> 16) & 0xFF,
                                (g >> 8) & 0xFF, g & 0xFF, gp >> 8u, gp & 0xFFu);
    if (n <= 0 || static_cast<size_t>(n) >= size) {
        nat_drop_dynamic(inside, port, e->global_port, IP_PROTO_TCP);
        return FTPX_PORT_NO_ENTRY;
    }
    std::memcpy(arg, text, static_cast<size_t>(n) + 1);
    if (made) *made = FtpxDataPort{inside, port, e->global_port};
    return FTPX_PORT_REWRITTEN;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

const char* skip_blanks(const char* p) {
    while (is_blank(*p))
        p++;
    return p;
}

// A decimal number of at most max taken from the front of *p.
bool take_number(const char** p, unsigned max, unsigned* value) {
    const char* q = *p;
    unsigned v = 0;
    if (*q < '0' || *q > '9') return false;
    while (*q >= '0' && *q <= '9') {
        v = v * 10 + static_cast<unsigned>(*q++ - '0');
        if (v > max) return false;
    }
    *p = q;
    *value = v;
    return true;
}
} // namespace

int ftpx_port_rewrite(char* arg, size_t size, uint32_t client_addr, uint32_t outside_addr,
                      FtpxDataPort* made) {
    unsigned v[6];
    const char* p = arg;
    for (int i = 0; i < 6; i++) {
        p = skip_blanks(p);
        if (i > 0 && *p++ != ',') return FTPX_PORT_UNREADABLE;
        p = skip_blanks(p);
        if (!take_number(&p, 255, &v[i])) return FTPX_PORT_UNREADABLE;
    }
    if (*skip_blanks(p)) return FTPX_PORT_UNREADABLE;
    uint32_t inside = v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3];
    uint16_t port = static_cast<uint16_t>(v[4] << 8 | v[5]);
    return open_data_port(arg, size, inside, port, client_addr, outside_addr, 0, made);
}

int ftpx_eprt_rewrite(char* arg, size_t size, uint32_t client_addr, uint32_t outside_addr,
                      FtpxDataPort* made) {
    // RFC 2428: <d>family<d>address<d>port<d>, d any printable character
    // other than a digit.
    const char* p = skip_blanks(arg);
    char d = *p++;
    if (d < 33 || d > 126 || (d >= '0' && d <= '9')) return FTPX_PORT_UNREADABLE;
    unsigned family = 0;
    if (p[0] != '1' || p[1] != d)
        return take_number(&p, 65535, &family) && *p == d ? FTPX_PORT_FAMILY : FTPX_PORT_UNREADABLE;
    p += 2;
    unsigned v[4], port;
    for (int i = 0; i < 4; i++) {
        if (i > 0 && *p++ != '.') return FTPX_PORT_UNREADABLE;
        if (!take_number(&p, 255, &v[i])) return FTPX_PORT_UNREADABLE;
    }
    if (*p++ != d || !take_number(&p, 65535, &port) || port == 0 || *p++ != d || *skip_blanks(p))
        return FTPX_PORT_UNREADABLE;
    uint32_t inside = v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3];
    return open_data_port(arg, size, inside, static_cast<uint16_t>(port), client_addr, outside_addr,
                          d, made);
}

int ftpx_service(Session* s) {
    FtpProxy* x = mem_new<FtpProxy>();
    if (!x) return -2;
    x->session = s;
    x->client_addr = addr_of(&s->uplink, true);
    x->server_addr = addr_of(&s->uplink, false);
    // The proxy reaches only what the node routes: a server its IP stack
    // has no route for (the host's own network, its loopback and whatever
    // the host itself can reach) is not the node's to connect to, or the
    // node would be an FTP relay for its clients to all of them.
    if (!ip_route_lookup(x->server_addr) || ip_is_loopback(x->server_addr)) {
        sess_log(s, "CF");
        mem_free(x);
        return -1;
    }
    x->outside_addr = ip_source_for(x->server_addr);
    SockAddr far{};
    sock_addr_set_ipv4(&far, x->server_addr, FTP_PORT);
    int kind = SK_TCP;
    int h = stream_tcp_open(sess_out(s), &far, nullptr, &kind);
    if (h < 0) {
        mem_free(x);
        return -1;
    }
    char name[64];
    sock_addr_text(&far, name);
    // Raw both ways: the server's replies reach the client as they are.
    stream_open(&s->downlink, kind, h, name, 0);
    x->start_tick = g_ticks;
    s->app_data = x;
    s->poll_hook = ftpx_poll;
    s->close_hook = ftpx_close;
    s->input_shown = shown_to_console;
    return 0;
}
