// The dynamic-DNS client: keeps a host name at an update service pointing
// at the node's address. It learns the address from a PPP link that comes
// up on a port marked for it, or in check mode by asking a check server
// every ten minutes; each exchange is one short HTTP/1.0 connection run by
// the process "DYNDNS". Nothing happens without DYNDNS.CFG.
#include "ip/ddns.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/sockaddr.h"
#include "base/timer.h"
#include "base/transport.h"
#include "ip/tcp.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
constexpr const char* k_config = "DYNDNS.CFG";
constexpr const char* k_state = "dyndns.bin";
constexpr const char* k_log = "log/dyndns.log";
constexpr const char* k_proc = "DYNDNS";
constexpr int k_word_max = 80;
constexpr uint32_t k_reregister_s = 2419200; // 28 days
constexpr uint32_t k_check_gap_s = 600;
constexpr uint32_t k_backoff_s = 1800;
constexpr uint16_t k_time_limit = 1080; // ticks to connect, and then to be answered
constexpr int k_line_max = 512;

struct State {
    bool enabled, running;
    DdnsConfig cfg;
    uint32_t registered;    // the address last registered
    uint32_t registered_at; // Unix seconds
    uint32_t waiting;       // the address to register, 0 none
    uint32_t last_check;    // node time
    uint32_t last_911;      // node time of the last "911"
};
State s;

enum Step { STEP_CONNECT = 1, STEP_CONNECTING = 2, STEP_REPLY = 3 };

struct Run {
    int step;
    bool check;
    int handle;
    const StreamOps* ops; // the row of the handle's stack
    uint16_t tick; // when connecting, then sending, started
    uint32_t addr; // to register
    char line[k_line_max + 1];
    int fill;
    bool past_header;
};
Run* s_run;

uint32_t now_s() {
    return static_cast<uint32_t>(g_node_time);
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void save_state() {
    uint8_t b[8];
    put_le32(b, s.registered_at);
    put_le32(b + 4, s.registered);
    char tmp[32];
    std::snprintf(tmp, sizeof tmp, "%s.tmp", k_state);
    FILE* f = std::fopen(tmp, "wb");
    if (!f) return;
    bool ok = std::fwrite(b, 1, sizeof b, f) == sizeof b;
    ok = std::fclose(f) == 0 && ok;
    if (ok) std::rename(tmp, k_state);
}

void end_run() {
    proc_kill(k_proc); // its stop function frees the run
}

void proc_stop(void*) {
    if (s_run) {
        if (s_run->handle >= 0) s_run->ops->close(s_run->handle);
        mem_free(s_run);
        s_run = nullptr;
    }
    s.running = false;
    ddns_log("Update process terminated");
}

int send_text(const Run* r, const char* text) {
    Mbuf* b =
        mbuf_from_data(reinterpret_cast<const uint8_t*>(text), static_cast<int>(std::strlen(text)));
    if (!b) return -1;
    int rc = r->ops->send(b, r->handle);
    if (rc < 0) mbuf_free(b);
    return rc;
}

bool registered_recently(uint32_t addr) {
    return addr == s.registered && s.registered_at && now_s() - s.registered_at < k_reregister_s;
}

void send_request(Run* r) {
    char req[1024];
    if (r->check) {
        std::snprintf(req, sizeof req, "GET / HTTP/1.0\r\n\r\n");
        send_text(r, req);
        ddns_log("IP Query sent");
        s.last_check = now_s();
    } else {
        ddns_build_update(&s.cfg, r->addr, req, sizeof req);
        send_text(r, req);
        ddns_log("Update sent");
        s.waiting = 0;
    }
    r->tick = g_ticks;
    r->step = STEP_REPLY;
}

// One line of the reply body: true when the run is over.
bool take_line(Run* r, const char* line) {
    if (!r->past_header) {
        if (!*line) r->past_header = true;
        return false;
    }
    ddns_log(line);
    if (r->check) {
        const char* p = std::strstr(line, "IP Address: ");
        if (!p) return false; // the next line may have it
        while (*p && !std::isdigit(static_cast<unsigned char>(*p)))
            p++;
        char dotted[16];
        int n = 0;
        while (n < 15 && (std::isdigit(static_cast<unsigned char>(p[n])) || p[n] == '.')) {
            dotted[n] = p[n];
            n++;
        }
        dotted[n] = 0;
        if (!net_is_dotted_quad(dotted)) return true;
        uint32_t addr = ip_aton(dotted);
        char text[40];
        std::snprintf(text, sizeof text, "{Got IP address: %s}", dotted);
        ddns_log(text);
        if (registered_recently(addr)) return true;
        // Another address: register it in this same run.
        r->ops->close(r->handle);
        r->handle = -1;
        s.waiting = addr;
        r->addr = addr;
        r->check = false;
        r->step = STEP_CONNECT;
        r->fill = 0;
        r->past_header = false;
        return false;
    }
    if (std::strstr(line, "good") || std::strstr(line, "nochg")) {
        s.registered = r->addr;
        s.registered_at = now_s();
        save_state();
        ddns_log("Update sucessful");
    } else if (std::strstr(line, "911")) {
        s.last_911 = now_s();
    } else {
        ddns_log("Client disabled");
        s.enabled = false;
    }
    return true;
}

// Feeds what arrived; true when the run is over (or moved on to an update).
bool read_reply(Run* r, bool closed) {
    while (Mbuf* b = r->ops->recv(r->handle)) {
        for (int i = 0; i < b->count; i++) {
            char c = static_cast<char>(b->data[i]);
            if (c == '\r') continue;
            if (c != '\n' && r->fill < k_line_max) {
                r->line[r->fill++] = c;
                continue;
            }
            if (c != '\n') continue; // the rest of an overlong line is dropped
            r->line[r->fill] = 0;
            r->fill = 0;
            if (take_line(r, r->line)) {
                mbuf_free(b);
                return true;
            }
            if (r->step != STEP_REPLY) {
                mbuf_free(b);
                return false;
            }
        }
        mbuf_free(b);
    }
    if (closed) {
        r->line[r->fill] = 0;
        r->fill = 0;
        if (r->line[0] || r->past_header) take_line(r, r->line);
        return r->step == STEP_REPLY;
    }
    return false;
}

void proc_tick(void*) {
    Run* r = s_run;
    if (!r) return;
    switch (r->step) {
    case STEP_CONNECT: {
        const char* host = r->check ? s.cfg.check_host : s.cfg.update_host;
        int32_t a = dns_resolve(host);
        if (a == 0) return;
        if (a == -1) {
            ddns_log("Couldn't resolve hostname");
            end_run();
            return;
        }
        SockAddr sa{};
        sock_addr_set_ipv4(&sa, static_cast<uint32_t>(a), 80);
        r->handle = tcp_open_either(&sa, nullptr, &r->ops);
        if (r->handle < 0) {
            ddns_log("Can't initiate connection");
            end_run();
            return;
        }
        r->tick = g_ticks;
        r->step = STEP_CONNECTING;
        return;
    }
    case STEP_CONNECTING: {
        int ls = poll_link_state(r->ops->poll(r->handle));
        if (ls == LS_CONNECTING) {
            if (timer_ticks_since(r->tick) > k_time_limit) {
                ddns_log("Link setup timeout");
                end_run();
            }
            return;
        }
        if (ls != LS_CONNECTED) {
            ddns_log("Connection failure");
            end_run();
            return;
        }
        send_request(r);
        return;
    }
    case STEP_REPLY: {
        int ls = poll_link_state(r->ops->poll(r->handle));
        bool closed = ls != LS_CONNECTED;
        if (closed && ls != LS_FAR_CLOSED && ls != LS_CLOSING && ls != LS_NONE) {
            ddns_log("Link failure whilst awaiting response");
            end_run();
            return;
        }
        if (read_reply(r, closed)) {
            end_run();
            return;
        }
        if (r->step == STEP_REPLY && timer_ticks_since(r->tick) > k_time_limit) {
            // A server that never answers must not hold up every later update.
            ddns_log("Reply timeout");
            end_run();
        }
        return;
    }
    default:
        end_run();
    }
}

// A run needs passes of its own while it resolves and connects (the
// socket's writability is not watched). Waiting for the reply it sleeps:
// the server's answer or close wakes the loop (a host socket is watched,
// the node's own stack runs on its device and timers), and the reply's
// time limit is looked at on the uptime second's pass at the latest.
bool run_busy(void*) {
    return s_run && s_run->step != STEP_REPLY;
}

bool start(bool check, uint32_t addr) {
    Run* r = mem_new<Run>();
    if (!r) {
        ddns_log("No memory to start process");
        return false;
    }
    if (proc_register_sleeper(k_proc, proc_tick, nullptr, proc_stop, run_busy) < 0) {
        mem_free(r);
        ddns_log("Process failed to start");
        return false;
    }
    r->step = STEP_CONNECT;
    r->check = check;
    r->handle = -1;
    r->addr = addr;
    s_run = r;
    s.running = true;
    ddns_log("process started");
    return true;
}

// The first word of a line, at most k_word_max characters.
void first_word(const char* line, char* out) {
    while (*line == ' ' || *line == '\t')
        line++;
    int n = 0;
    while (line[n] && !std::isspace(static_cast<unsigned char>(line[n])) && n < k_word_max) {
        out[n] = line[n];
        n++;
    }
    out[n] = 0;
}
} // namespace

void ddns_log(const char* text) {
    plat_mkdir("log");
    log_to_file(k_log, text);
}

int ddns_build_update(const DdnsConfig* c, uint32_t addr, char* out, int size) {
    char auth_plain[2 * k_word_max + 2];
    std::snprintf(auth_plain, sizeof auth_plain, "%s:%s", c->user, c->password);
    char auth[util_base64_size(sizeof auth_plain)];
    util_base64_encode(reinterpret_cast<const uint8_t*>(auth_plain),
                       static_cast<int>(std::strlen(auth_plain)), auth, sizeof auth);
    char dotted[16];
    ip_ntoa(dotted, addr);
    int n = std::snprintf(out, static_cast<size_t>(size), "GET /nic/update?hostname=%s", c->hosts);
    if (!c->check_mode)
        n += std::snprintf(out + n, static_cast<size_t>(size - n), "&myip=%s", dotted);
    if (c->system[0])
        n += std::snprintf(out + n, static_cast<size_t>(size - n), "&system=%s", c->system);
    if (c->wildcard != 0)
        n += std::snprintf(out + n, static_cast<size_t>(size - n), "&wildcard=ON");
    n += std::snprintf(out + n, static_cast<size_t>(size - n),
                       " HTTP/1.0\r\nHost: %s\r\nAuthorization: Basic %s\r\n"
                       "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows 98)\r\n\r\n",
                       c->update_host, auth);
    return n < size ? n : -1;
}

void ddns_read_config() {
    s = State{};
    FILE* f = std::fopen(k_config, "r");
    if (!f) return;
    log_printf(LOG_SYST, LVL_DEBUG, "Reading %s", k_config);
    char line[512];
    int index = 0;
    char* fields[] = {s.cfg.update_host, s.cfg.check_host, s.cfg.user, s.cfg.password};
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        if (n == sizeof line - 1 && line[n - 1] != '\n') {
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        if (line[0] == ';' || line[0] == '#') continue;
        char word[k_word_max + 1];
        first_word(line, word);
        switch (index++) {
        case 0:
        case 1:
        case 2:
        case 3:
            std::snprintf(fields[index - 1], k_word_max + 1, "%s", word);
            break;
        case 4:
            std::snprintf(s.cfg.system, sizeof s.cfg.system, "%s", word);
            break;
        case 5:
            s.cfg.check_mode = strcasecmp(word, "yes") == 0;
            break;
        case 6:
            s.cfg.wildcard = !strcasecmp(word, "on") ? 1 : !strcasecmp(word, "off") ? 0 : -1;
            break;
        case 7:
            std::snprintf(s.cfg.hosts, sizeof s.cfg.hosts, "%s", word);
            break;
        default:
            break;
        }
    }
    std::fclose(f);
    s.enabled = true;
    s.last_911 = 0;
    if (FILE* b = std::fopen(k_state, "rb")) {
        uint8_t d[8];
        if (std::fread(d, 1, sizeof d, b) == sizeof d) {
            s.registered_at = get_le32(d);
            s.registered = get_le32(d + 4);
        }
        std::fclose(b);
    }
}

void ddns_poll() {
    if (!s.enabled) return;
    if (s.last_911 && now_s() - s.last_911 < k_backoff_s) return;
    if (s.cfg.check_mode && (!s.last_check || now_s() - s.last_check > k_check_gap_s))
        ddns_ip_check();
    else if (s.waiting)
        ddns_update(s.waiting);
}

void ddns_update(uint32_t addr) {
    if (!s.enabled || s.running || registered_recently(addr)) return;
    s.waiting = addr;
    if (!start(false, addr)) return;
    char text[40];
    std::snprintf(text, sizeof text, "Updating DNS with %s", net_ntoa(addr));
    ddns_log(text);
}

void ddns_ip_check() {
    if (!s.enabled || s.running) return;
    ddns_log("Starting IP check");
    start(true, 0);
}

bool ddns_enabled() {
    return s.enabled;
}

bool ddns_running() {
    return s.running;
}

void ddns_stop() {
    proc_kill(k_proc);
    s = State{};
}

const DdnsConfig* ddns_config() {
    return &s.cfg;
}
