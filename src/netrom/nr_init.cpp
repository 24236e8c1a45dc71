// NET/ROM start-up, the once-a-second schedule, the obsolescence pass and
// shutdown.
#include <cstring>

#include "base/event.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/timer.h"
#include "link/ax25_link.h"
#include "link/ip_peers.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "netrom/nr_api.h"

NrHooks g_nr_hooks;
uint8_t g_l3rtt_call[AX25_ADDR_LEN], g_keepli_call[AX25_ADDR_LEN];

namespace {
Timer s_obs_timer;

void start_obs_timer(uint32_t ticks) {
    timer_stop(&s_obs_timer);
    s_obs_timer.callback = node_obsolescence_timer;
    s_obs_timer.arg = nullptr;
    s_obs_timer.duration = ticks ? ticks : 1;
    timer_start(&s_obs_timer);
}

// 64-bit: the largest interval in milliseconds passes 32 bits.
uint32_t interval_ticks() {
    return static_cast<uint32_t>((static_cast<uint64_t>(g_cfg.nodes_interval) * 60000 + 28) / 55);
}
} // namespace

uint32_t nr_now() {
    return static_cast<uint32_t>(g_node_time);
}
uint32_t nr_uptime() {
    return g_uptime_seconds;
}

int nr_init() {
    if (!(g_mode & MODE_NETROM)) return 0;
    nr_rand_seed(static_cast<uint32_t>(g_node_time) ^ 0x5A5A1234u);
    ax25_addr_from_text(g_l3rtt_call, "L3RTT");
    ax25_addr_from_text(g_keepli_call, "KEEPLI");
    evt_builder_set(EVT_ROUTE, route_event_json);
    if (nr_register_call(g_nodecall_addr, 3, NRCALL_GNET) < 0) return -2;
    if (route_pool_init(g_cfg.max_routes) < 0) return -2;
    if (g_cfg.max_nodes > 0) {
        if (node_pool_init(g_cfg.max_nodes) < 0) return -2;
        if (g_nr_hooks.proxy_register_all && g_nr_hooks.proxy_register_all() < 0) return -1;
        if (g_nr_hooks.appl_register_all && g_nr_hooks.appl_register_all() < 0) return -1;
    }
    if (g_cfg.nodes_interval > 0) {
        start_obs_timer(909);
        ncmp_init();
    }
    return l4_init();
}

void nr_timer_second() {
    uint32_t u = nr_uptime();
    l4_held_tick();
    if (u % 10 == 9) l3_inject_expire();
    if (u % 10 == 0) {
        if (g_odn_port && g_odn_open)
            l2_port_idle_disconnect(g_odn_port, static_cast<uint32_t>(g_cfg.link_idle_time));
        for (NetromRoute *r = g_nr_routes, *next; r; r = next) {
            next = list_next(r);
            if (r->quality) route_supervise_step(r);
        }
        if (u - g_inp3_last_full > static_cast<uint32_t>(g_cfg.inp_bc_interval)) {
            inp3_tick(0);
            g_inp3_last_full = u;
        } else {
            inp3_tick(-1);
        }
    }
    nr_nodes_schedule(u);
}

void node_obsolescence_timer(void*) {
    node_evict_rebuild(); // every node ages at once
    for (NetromNode *n = g_nr_nodes, *next; n; n = next) {
        next = list_next(n);
        if (n->flags & NF_LOCAL) continue;
        for (int i = 0; i < NODE_SLOTS;) {
            NodeRouteSlot& s = n->slots[i];
            if (s.flags & SLOT_DIRECT) {
                i++;
                continue;
            }
            if (!s.route) break;
            if (s.obs && !(s.flags & SLOT_LOCKED)) s.obs--;
            if (!s.obs) s.quality = 0;
            if (!s.obs && !s.time_obs) {
                NetromRoute* r = s.route;
                node_slot_remove(n, i);
                route_release(r);
                continue;
            }
            i++;
        }
        if (!node_route_count(n)) node_free(n);
    }
    // "-N" on the command line keeps the file as it is, whatever saves it.
    if (g_save_nodes) node_file_save("QNNODES");
    gnet_age();
    ncmp_daemon_start();
    if (g_cfg.nodes_interval) start_obs_timer(interval_ticks());
}

void nr_cleanup() {
    l4_cleanup();
    gnet_cleanup();
    if (g_nr_hooks.host_reset) g_nr_hooks.host_reset();
    ncmp_cleanup();
    timer_stop(&s_obs_timer);
    l3_links_free();
    node_pool_free();
    route_pool_free();
    nr_qualadjust_free();
    l3_inject_free();
    ax25_listen_free_all(&g_nr_local_calls);
    nr_nodes_ports_reset();
    inp3_cleanup();
    nrr_pending_clear();
    g_cfg.max_routes = 30;
}
