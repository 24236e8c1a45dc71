#include "console/remote.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errtext.h"
#include "base/log.h"
#include "base/netutil.h"
#include "console/con_console.h"
#include "console/con_page.h"
#include "console/console.h"
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"

// Loopback: the remote console gives a sysop session to whoever drives it.
uint32_t g_con_remote_addr = 0x7F000001;
uint16_t g_con_remote_port = REMOTE_DEFAULT_PORT;

namespace {
char s_key[REMOTE_KEY_LEN + 1];

uint32_t now() {
    return static_cast<uint32_t>(plat_time_now());
}

// The key that follows the code bytes, compared whole whatever differs first.
bool key_matches(const uint8_t* given, int length) {
    if (!s_key[0] || length != REMOTE_KEY_LEN) return false;
    uint8_t diff = 0;
    for (int i = 0; i < REMOTE_KEY_LEN; i++)
        diff |= static_cast<uint8_t>(given[i] ^ static_cast<uint8_t>(s_key[i]));
    return diff == 0;
}

struct Target {
    uint32_t addr;
    int port;
};

void send_row(void* context, const char* text, int length) {
    auto* t = static_cast<Target*>(context);
    win_remote_send(t->addr, t->port, text, length);
}

void send_screen(int screen, bool full, uint32_t addr, int port) {
    Target t{addr, port};
    win_screen_render(screen, full, send_row, &t);
}
} // namespace

int con_remote_key_make() {
    s_key[0] = 0;
    uint8_t bytes[REMOTE_KEY_LEN / 2];
    if (!plat_random_bytes(bytes, sizeof bytes)) return -1;
    char key[REMOTE_KEY_LEN + 1];
    for (size_t i = 0; i < sizeof bytes; i++)
        std::snprintf(key + 2 * i, 3, "%02x", bytes[i]);
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, "%s.new", REMOTE_KEY_FILE);
    FILE* f = plat_fopen_private(tmp);
    if (!f) return -1;
    bool ok = std::fprintf(f, "%s\n", key) == REMOTE_KEY_LEN + 1;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || plat_rename_replace(tmp, REMOTE_KEY_FILE) < 0) {
        std::remove(tmp);
        return -1;
    }
    std::memcpy(s_key, key, sizeof s_key);
    return 0;
}

const char* con_remote_key() {
    return s_key;
}

void con_remote_reset() {
    g_con_remote_addr = 0x7F000001;
    g_con_remote_port = REMOTE_DEFAULT_PORT;
    const char* env = plat_env(REMOTE_CONSOLE_ENV);
    if (env && *env && con_remote_setting(env) < 0)
        log_printf(LOG_CONS, LVL_WARNING, "%s=%s ignored: %s", REMOTE_CONSOLE_ENV, env, g_error_text);
}

int con_remote_setting(const char* value) {
    char host[64];
    std::snprintf(host, sizeof host, "%s", value ? value : "");
    uint32_t port = REMOTE_DEFAULT_PORT;
    if (char* colon = std::strchr(host, ':')) {
        *colon = 0;
        char* end = nullptr;
        unsigned long p = std::strtoul(colon + 1, &end, 10);
        if (end == colon + 1 || *end || p == 0 || p > 65535) {
            util_set_error("Number out of range");
            return -1;
        }
        port = static_cast<uint32_t>(p);
    }
    if (!net_is_dotted_quad(host)) {
        util_set_error("Unrecognised or bad parameter");
        return -1;
    }
    g_con_remote_addr = ip_aton(host);
    g_con_remote_port = static_cast<uint16_t>(port);
    return 0;
}

bool win_remote_alive(int screen) {
    VirtualScreen* s = win_screen_get(screen);
    return s && s->remote_time != 0 && now() - s->remote_time <= REMOTE_TIMEOUT_S;
}

int win_remote_send(uint32_t addr, int port, const char* text, int length) {
    if (g_status_socket < 0 || !text || length <= 0) return 0;
    return hsock_sendto(g_status_socket, addr, static_cast<uint16_t>(port), text, length) < 0 ? 0 : 1;
}

void win_remote_size(VirtualScreen* s, int port) {
    if (!s) return;
    const char size[4] = {static_cast<char>(0xFF), static_cast<char>(0xFD),
                          static_cast<char>(s->columns), static_cast<char>(s->rows)};
    win_remote_send(s->remote_addr, port, size, 4);
}

void win_remote_attach(VirtualScreen* s, uint32_t addr, int port) {
    if (!s) return;
    s->remote_addr = addr;
    s->remote_time = now();
    win_remote_size(s, port);
}

void win_remote_keepalive(VirtualScreen* s, uint32_t addr, int port) {
    if (!s) return;
    bool unknown = s->remote_time == 0;
    s->remote_addr = addr;
    if (unknown) win_remote_size(s, port);
    s->remote_time = now();
}

void con_viewer_datagram(const uint8_t* data, int length, uint32_t addr, uint16_t port) {
    // A key is exactly two bytes, an attach or keep-alive may carry the key
    // behind them; anything else is not from a console client.
    if (!data || (length != 2 && length != 2 + REMOTE_KEY_LEN)) return;
    int code = data[0] << 8 | data[1];
    bool keyed = length > 2;
    if (keyed &&
        ((code != REMOTE_ATTACH && code != REMOTE_KEEPALIVE) || !key_matches(data + 2, length - 2)))
        return;
    int index = static_cast<int>(port) - REMOTE_BASE_PORT;
    if (index < 0 || index >= con_page_count()) return;
    ConsoleScreen* page = con_companion(index);
    VirtualScreen* s = page ? win_screen_get(page->screen) : nullptr;
    if (!s) return;
    bool alive = win_remote_alive(page->screen);
    if (!alive && s->remote_time != 0) {
        // The old client has gone silent: its console session ends first.
        con_remote_gone(page->screen);
        s->remote_time = 0;
    }
    // Attaches, keep-alives and keys count only from the attached client: a
    // live client's page (and the console session behind it) cannot be
    // taken over by another sender until the client has gone silent.
    if (alive && s->remote_addr != addr) return;
    // A new client proves itself with the key; the live one is known by its
    // address (its port no other program can bind while it holds it).
    if (!alive && !keyed) return;
    if (code == REMOTE_ATTACH) {
        win_remote_attach(s, addr, port);
        con_status_bar_page(page);
        if (page->refresh) page->refresh(page);
        send_screen(page->screen, true, addr, port);
        return;
    }
    if (code == REMOTE_KEEPALIVE) {
        win_remote_keepalive(s, addr, port);
        return;
    }
    if (code == 10) code = 13;
    if (code == 127) code = 8;
    s->remote_time = now();
    if (page->key) page->key(page, code);
}

void con_viewer_poll() {
    // The wait watches the socket: one it did not find ready has nothing.
    if (g_status_socket < 0 || !plat_fd_ready(g_status_socket)) return;
    uint8_t buf[2 + REMOTE_KEY_LEN + 1]; // one byte more: a longer datagram is no client's
    HostPeer peer{};
    int n = hsock_recvfrom(g_status_socket, buf, sizeof buf, &peer);
    if (n < 0) return;
    // A remote console is the operator's own console: without a terminal
    // there is no operator's console to share, and only a process of the
    // node's own user (or root) on this machine may drive one. On Linux
    // the owner of the sender's loopback socket is in /proc/net/udp; a
    // sender on another machine cannot be told from a forged one. The node's
    // own sockets pass that test too, whoever they send for: the key decides.
    if (!g_console_interactive || !ip_is_loopback(peer.addr) ||
        !plat_udp_sender_is_own(peer.addr, peer.port))
        return;
    con_viewer_datagram(buf, n, peer.addr, peer.port);
}

void con_remote_flush(int index, bool full) {
    ConsoleScreen* page = con_companion(index);
    VirtualScreen* s = page ? win_screen_get(page->screen) : nullptr;
    if (!s) return;
    if (!win_remote_alive(page->screen)) {
        if (s->remote_time != 0) {
            con_remote_gone(page->screen);
            s->remote_time = 0;
        }
        return;
    }
    send_screen(page->screen, full, s->remote_addr, REMOTE_BASE_PORT + index);
}

bool con_remote_any() {
    for (int i = 0; i < CON_PAGE_MAX; i++) {
        ConsoleScreen* page = con_companion(i);
        VirtualScreen* s = page ? win_screen_get(page->screen) : nullptr;
        if (s && s->remote_time != 0) return true;
    }
    return false;
}

void con_remote_gone(int screen) {
    for (int i = 0; i < CONSOLE_MAX; i++) {
        Console* c = con_get(i | CON_COMPANION);
        if (!c || c->page.screen != screen) continue;
        log_printf(LOG_CONS, LVL_NOTICE, "Remote console %d client gone", c->number);
        mon_console_set_on(&c->mon, false);
        con_stream_close(c->number);
        con_capture(&c->mon, 0);
        con_draw_status(c);
    }
}
