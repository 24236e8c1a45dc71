// The node-map reporter: once an hour one HTTP POST of the node's
// description (place, software, ports, neighbours, heard stations) to the
// configured map server, and every half hour the bulletin board's (peers,
// queues, recent messages), from a short-lived process that resolves,
// connects, sends, reads the status line and ends.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/ax25_addr.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "link/heard.h"
#include "link/iface.h"
#include "link/port.h"
#include "net/hsock.h"
#include "net/net.h"
#include "netrom/nr.h"
#include "platform/platform.h"
#include "web/web.h"

namespace {
constexpr const char* PROC_NAME = "MAPD";
// A server that neither takes the request nor answers it in this time
// gives up its report; the next hour's run tries again.
constexpr int STEP_TIMEOUT_S = 30;
constexpr int SEND_CHUNK = 1024, RECV_CHUNK = 512;

enum MapState { MS_PREPARE, MS_SEND, MS_REPLY };

struct Mapd {
    bool running;
    int kind;
    int sock = -1;
    int state;
    int64_t step_time;
    Mbuf* queue;
    char line[128];
    int fill;
};
Mapd s_map;

int64_t now_s() {
    return static_cast<int64_t>(g_node_time);
}

void stop() {
    proc_kill(PROC_NAME);
}

const char* port_mode(const Interface* i, const char** link) {
    int p = i ? static_cast<int>(i->protocol) : static_cast<int>(PR_NONE);
    int t = i ? static_cast<int>(i->type) : static_cast<int>(IF_NONE);
    *link = "Other";
    if (p == PR_AXIP || t == IF_AXIP) return *link = "Internet", "AXIP";
    if (p == PR_AXUDP || t == IF_AXUDP) return *link = "Internet", "AXUDP";
    if (p == PR_AXTCP || t == IF_AXTCP) return *link = "Internet", "AXTCP";
    if (p == PR_NETROM) return *link = "RF", "NetRom";
    if (p == PR_KISS || p == PR_HDLC || p == PR_AX25 || p == PR_TNC) return *link = "RF", "AX25";
    return nullptr;
}

bool add_number(JsonNode* o, const char* name, const char* format, double v) {
    char text[40];
    std::snprintf(text, sizeof text, format, v);
    return json_add(o, JSON_NUMBER, name, text) != nullptr;
}

bool add_time(JsonNode* o, const char* name, uint32_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    gmtime_r(&tt, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return json_add_string(o, name, text) != nullptr;
}

bool ports_json(JsonNode* root) {
    JsonNode* ports = nullptr;
    for (Port* p = g_ports; p; p = list_next(p)) {
        Interface* i = p->iface;
        if (i && (i->type == IF_LOOPBACK || i->type == IF_EXTERNAL)) continue;
        if (!ports && !(ports = json_add_array(root, "ports"))) return false;
        JsonNode* e = json_add_item(ports);
        char id[8];
        std::snprintf(id, sizeof id, "%d", p->number);
        bool ok = e && json_add_string(e, "id", id);
        if (ok && p->id && *p->id) ok = json_add_string(e, "comment", p->id);
        if (ok && p->frequency) ok = add_number(e, "freq", "%.0f", p->frequency);
        if (ok && p->speed) ok = json_add_int(e, "baud", p->speed * 100);
        const char* link;
        const char* mode = port_mode(i, &link);
        if (ok && mode) ok = json_add_string(e, "mode", mode);
        if (ok && !std::strcmp(link, "Internet")) ok = json_add_string(e, "usage", "Backbone");
        if (!ok || !json_add_string(e, "linkType", link)) return false;
    }
    return true;
}

bool neighbours_json(JsonNode* root) {
    JsonNode* list = nullptr;
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r)) {
        if (r->link_state != 2) continue;
        if (!list && !(list = json_add_array(root, "neighbours"))) return false;
        JsonNode* e = json_add_item(list);
        char port[8], sntt[16];
        std::snprintf(port, sizeof port, "%d", r->port);
        std::snprintf(sntt, sizeof sntt, "%u.%02u", r->rtt / 100u, r->rtt % 100u);
        if (!e || !json_add_string(e, "node", ax25_addr_text(r->addr.dest)) ||
            !json_add_string(e, "port", port) || !json_add_int(e, "quality", r->quality) ||
            !json_add(e, JSON_NUMBER, "sntt", sntt))
            return false;
    }
    return true;
}

bool heard_json(JsonNode* root) {
    JsonNode* list = nullptr;
    for (Port* p = g_ports; p; p = list_next(p)) {
        if (!(p->mhflags & 0x20)) continue;
        int count = 0;
        const MhPortEntry* slots = mh_port_slots(p, &count);
        for (int k = 0; slots && k < count && slots[k].frames; k++) {
            const MhPortEntry& h = slots[k];
            if (!list && !(list = json_add_array(root, "mheard"))) return false;
            JsonNode* e = json_add_item(list);
            char port[8];
            std::snprintf(port, sizeof port, "%d", p->number);
            bool ok = e && json_add_string(e, "callsign", ax25_addr_text(h.call));
            if (ok && h.via[0]) {
                JsonNode* digis = json_add_array(e, "digis");
                ok = digis && json_add_string(digis, nullptr, ax25_addr_text(h.via));
            }
            ok = ok && json_add_string(e, "port", port) &&
                 add_time(e, "firstHeard", h.first_heard) &&
                 add_time(e, "lastHeard", h.last_heard) && json_add_int(e, "packets", h.frames);
            if (ok && (h.flags & MH_POSITION)) {
                JsonNode* c = json_add_object(e, "coords");
                ok = c && add_number(c, "lat", "%f", h.pos.lat / 6000.0) &&
                     add_number(c, "lon", "%f", h.pos.lon / 6000.0);
            }
            if (ok && (h.flags & MH_IS_DIGI)) ok = json_add_bool(e, "isDigipeater", 1);
            if (ok && (h.flags & MH_NETROM)) ok = json_add_bool(e, "hasNetrom", 1);
            if (ok && (h.flags & MH_IP)) ok = json_add_bool(e, "hasIP", 1);
            if (!ok) return false;
        }
    }
    return true;
}

bool aliases_json(JsonNode* root) {
    bool pms = (g_mode & MODE_PMS) && g_pmsalias[0];
    bool chat = (g_mode & MODE_CHAT) && g_chatalias[0];
    if (!pms && !chat) return true;
    JsonNode* a = json_add_object(root, "aliases");
    if (!a) return false;
    if (pms) {
        JsonNode* e = json_add_object(a, g_pmsalias);
        if (!e || !json_add_string(e, "service", g_cfg.pms_type == 4 ? "BBS" : "PMS") ||
            !json_add_string(e, "callsign", g_pmscall))
            return false;
    }
    if (chat) {
        JsonNode* e = json_add_object(a, g_chatalias);
        if (!e || !json_add_string(e, "service", "QNCHAT") ||
            !json_add_string(e, "callsign", g_chatcall))
            return false;
    }
    return true;
}

void close_hook(void*) {
    mbuf_free_chain(&s_map.queue);
    if (s_map.sock >= 0) hsock_close(s_map.sock);
    s_map.sock = -1;
    s_map.running = false;
}

// Resolves, connects and queues the request.
void prepare() {
    const char* server = g_cfg.map_serv_addr;
    int32_t addr = dns_resolve(server);
    if (addr == 0 && now_s() - s_map.step_time <= STEP_TIMEOUT_S) return;
    if (addr == 0 || addr == -1) {
        log_printf(LOG_MAPD, LVL_WARNING, "Failed to resolve '%s'", server);
        return stop();
    }
    s_map.sock = hsock_tcp_socket();
    if (s_map.sock < 0) {
        log_printf(LOG_MAPD, LVL_WARNING, "Can't open socket");
        return stop();
    }
    log_printf(LOG_MAPD, LVL_INFO, "Connecting to %s:%u", server,
               static_cast<unsigned>(g_cfg.map_serv_port));
    int rc = hsock_connect(s_map.sock, static_cast<uint32_t>(addr),
                           static_cast<uint16_t>(g_cfg.map_serv_port));
    if (rc < 0) {
        log_printf(LOG_MAPD, LVL_NOTICE, "connect() err %d (%s)", -rc, hsock_strerror(rc));
        return stop();
    }
    JsonNode* o = json_new_object();
    if (!o) {
        log_printf(LOG_MAPD, LVL_ERROR, "Failed to create JSON object");
        return stop();
    }
    const char* what = s_map.kind ? "bbs" : "node";
    if ((s_map.kind ? mapd_bbs_json(o) : mapd_node_json(o)) < 0) {
        log_printf(LOG_MAPD, LVL_WARNING, "Failed to build %s info", what);
        json_free(o);
        return stop();
    }
    int size = json_length(o, 1) + 100;
    Mbuf* body = mbuf_alloc(size);
    if (!body) {
        log_printf(LOG_MAPD, LVL_ERROR, "Can't allocate %d bytes", size);
        json_free(o);
        return stop();
    }
    body->count = json_print(o, reinterpret_cast<char*>(body->data));
    json_free(o);
    Mbuf* head = mbuf_alloc(1000);
    if (!head) {
        mbuf_free(body);
        log_printf(LOG_MAPD, LVL_ERROR, "No memory for request header");
        return stop();
    }
    head->count =
        std::snprintf(reinterpret_cast<char*>(head->data), 1000,
                      "POST /api/%s/%s HTTP/1.1\r\nHost: %s\r\nUser-Agent: QnWin/%s\r\n"
                      "Accept: */*\r\nContent-Type: application/json\r\n"
                      "Content-Length: %d\r\nConnection: close\r\n\r\n",
                      s_map.kind ? "bbsdata" : "nodedata", s_map.kind ? g_pmscall : g_nodecall,
                      server, PROGRAM_VERSION, body->count);
    if (head->count < 0 || head->count >= 1000) head->count = 0;
    list_append(&s_map.queue, head);
    list_append(&s_map.queue, body);
    log_printf(LOG_MAPD, LVL_INFO, "Sending %s update, %d bytes", what, head->count + body->count);
    s_map.step_time = now_s();
    s_map.state = MS_SEND;
}

void send_queued() {
    while (s_map.queue) {
        Mbuf* b = s_map.queue;
        if (b->count == 0) {
            mbuf_free(static_cast<Mbuf*>(list_pop(&s_map.queue)));
            continue;
        }
        int chunk = b->count < SEND_CHUNK ? b->count : SEND_CHUNK;
        int n = hsock_send(s_map.sock, b->data, chunk, 0);
        if (n == -WSA_EWOULDBLOCK || n == -WSA_ENOBUFS || n == -WSA_ENOTCONN) {
            if (now_s() - s_map.step_time > STEP_TIMEOUT_S) {
                log_printf(LOG_MAPD, LVL_NOTICE, "send: timout!");
                stop();
            }
            return;
        }
        if (n < 0) {
            log_printf(LOG_MAPD, LVL_WARNING, "send: error %s", hsock_strerror(n));
            return stop();
        }
        mbuf_pull(&s_map.queue, n);
        s_map.step_time = now_s();
        return;
    }
    log_printf(LOG_MAPD, LVL_DEBUG, "Awaiting response");
    s_map.step_time = now_s();
    s_map.state = MS_REPLY;
    // The answer or the close ends the loop's wait from now on. Not before:
    // an early answer nobody reads yet would end every wait at once.
    plat_watch_fd(s_map.sock);
}

void reply() {
    char buf[RECV_CHUNK];
    int n = hsock_recv(s_map.sock, buf, sizeof buf, 0);
    if (n == -WSA_EWOULDBLOCK) {
        // A server that keeps the connection open after (or instead of)
        // its answer must not hold the reporter, and every later report,
        // for ever.
        if (now_s() - s_map.step_time > STEP_TIMEOUT_S) {
            log_printf(LOG_MAPD, LVL_NOTICE, "No reply in %d s", STEP_TIMEOUT_S);
            stop();
        }
        return;
    }
    if (n <= 0) {
        log_printf(LOG_MAPD, LVL_DEBUG, "Transaction finished");
        return stop();
    }
    for (int i = 0; i < n; i++) {
        char c = buf[i];
        if (c == '\r') continue;
        if (c != '\n') {
            if (s_map.fill >= static_cast<int>(sizeof s_map.line) - 1) s_map.fill = 0;
            s_map.line[s_map.fill++] = c;
            continue;
        }
        s_map.line[s_map.fill] = 0;
        s_map.fill = 0;
        if (std::strncmp(s_map.line, "HTTP/1.1 ", 9) != 0) continue;
        log_printf(LOG_MAPD, LVL_DEBUG, "Rcvd: %s", s_map.line);
        log_printf(LOG_MAPD, LVL_INFO, "%s update %ssuccessful", s_map.kind ? "BBS" : "Node",
                   std::strstr(s_map.line + 9, "200") ? "" : "un");
    }
}

// Resolving, connecting and sending (the socket's room is not watched)
// need passes of their own; waiting for the answer does not: it wakes the
// loop, and the answer's time-out is in whole seconds.
bool busy(void*) {
    return s_map.state != MS_REPLY;
}

void tick(void*) {
    switch (s_map.state) {
    case MS_PREPARE:
        prepare();
        break;
    case MS_SEND:
        send_queued();
        break;
    default:
        reply();
        break;
    }
}
} // namespace

int mapd_node_json(JsonNode* o) {
    bool ok = json_add_string(o, "nodeAlias", g_nodealias);
    JsonNode* loc = ok ? json_add_object(o, "location") : nullptr;
    JsonNode* coords = loc && json_add_string(loc, "locator", g_locator)
                           ? json_add_object(loc, "coords")
                           : nullptr;
    ok = coords &&
         add_number(coords, "lat", "%f", g_node_pos_known ? g_node_pos.lat / 6000.0 : 0.0) &&
         add_number(coords, "lon", "%f", g_node_pos_known ? g_node_pos.lon / 6000.0 : 0.0);
    if (ok && g_cfg.altitude) ok = json_add_int(loc, "asl", g_cfg.altitude);
    JsonNode* sw = ok ? json_add_object(o, "software") : nullptr;
    ok = sw && json_add_string(sw, "name", "QnWin") &&
         json_add_string(sw, "version", PROGRAM_VERSION);
    if (ok && g_cfg.contact[0]) ok = json_add_string(o, "contact", g_cfg.contact);
    if (ok && g_cfg.map_comment[0]) ok = json_add_string(o, "sysopComment", g_cfg.map_comment);
    ok = ok && json_add_string(o, "source", "ReportedByNode") && aliases_json(o) && ports_json(o) &&
         neighbours_json(o) && heard_json(o);
    return ok ? 0 : -1;
}

int mapd_bbs_json(JsonNode* o) {
    // The mailbox fills its own sections; without them there is no report.
    if (!g_web_hooks.pms_map_sections) return -1;
    time_t t = static_cast<time_t>(g_node_time);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char now[80];
    std::snprintf(now, sizeof now, "%d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    bool ok = json_add_string(o, "callsign", g_pmscall) &&
              json_add_string(o, "hroute", g_pmshaddr) && json_add_string(o, "time", now) &&
              json_add_string(o, "software", "QnWin") &&
              json_add_string(o, "version", PROGRAM_VERSION) &&
              add_number(o, "latitude", "%f", g_node_pos_known ? g_node_pos.lat / 6000.0 : 0.0) &&
              add_number(o, "longitude", "%f", g_node_pos_known ? g_node_pos.lon / 6000.0 : 0.0) &&
              json_add_string(o, "locator", g_locator);
    if (ok && g_cfg.qth[0]) ok = json_add_string(o, "location", g_cfg.qth);
    return ok && g_web_hooks.pms_map_sections(o, static_cast<uint32_t>(t) - 2592000u, 100) == 0
               ? 0
               : -1;
}

int mapd_start(int kind) {
    if (s_map.running) return 0;
    if (kind != 0 && g_cfg.pms_type != 4) return 0;
    if (!g_cfg.map_serv_addr[0] || g_cfg.map_serv_port == 0 || !(g_mode & MODE_NETROM)) return 0;
    if (proc_register_sleeper(PROC_NAME, tick, nullptr, close_hook, busy) < 0) {
        log_printf(LOG_MAPD, LVL_WARNING, "Can't start daemon");
        return -1;
    }
    log_printf(LOG_MAPD, LVL_INFO, "Resolving '%s'", g_cfg.map_serv_addr);
    s_map.kind = kind;
    s_map.state = MS_PREPARE;
    s_map.step_time = now_s();
    s_map.fill = 0;
    s_map.sock = -1;
    s_map.running = true;
    return 0;
}

void mapd_stop() {
    stop();
}
