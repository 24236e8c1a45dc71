// node_update, the one entry through which every routing source changes the
// node table, and node_best_route, the choice the router follows.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/settings.h"
#include "link/port.h"
#include "netrom/nr.h"

namespace {
bool slot_empty(const NodeRouteSlot& s) {
    return !(s.flags & SLOT_DIRECT) && !s.route;
}

int max_hops_of(const NetromRoute* r) {
    return r->maxhops & 0x1F;
}

// A node that becomes one of this node's own calls keeps no network routes.
void make_local(NetromNode* n) {
    for (NodeRouteSlot& s : n->slots)
        if (!(s.flags & SLOT_DIRECT) && s.route) route_release(s.route);
    std::memset(n->slots, 0, sizeof n->slots);
    n->used_slot = -1;
    n->flags |= NF_LOCAL;
}

struct SlotMetric {
    int total, effective;
};

SlotMetric slot_metric(const NodeRouteSlot& s) {
    if (s.trip_time && s.route && s.route->link_tt && s.time_obs >= g_cfg.obs_min) {
        int total = static_cast<uint16_t>(s.trip_time + s.route->link_tt);
        return {total, nr_quality_from_tt(total)};
    }
    return {60000, s.quality};
}
} // namespace

// An unlocked update never changes a locked slot; a locked one may (the
// sysop redefining a locked route), as may any update an unlocked slot.
int node_slot_lock_allows(uint8_t slot_flags, uint8_t update_flags) {
    return slot_flags == 0 || slot_flags <= update_flags;
}

namespace {
NetromNode* update(const NodeUpdate* u) {
    const bool local = u->port == 0;
    NetromRoute* route = nullptr;
    if (!local) {
        route = route_find_call(u->neighbour, u->port);
        if (!route) return nullptr;
    }
    const int obsinit = g_cfg.obs_init, horizon = inp3_horizon();
    int hops = u->hop_byte & 0x1F;
    uint8_t hop_flags = u->hop_byte & 0xE0;
    int tt = u->trip_time;
    bool reject = !local && ((u->kind != 1 && u->quality == 0) ||
                             (u->kind == 1 && !inp3_time_takes(route, tt, hops, horizon)));
    if (u->alias[0] && !reject) g_node_counts.counted_updates++;
    int total = 60000, effective = 0;
    if (!local && tt && route->link_tt) {
        total = static_cast<uint16_t>(tt + route->link_tt);
        effective = nr_quality_from_tt(total);
    }
    if (effective == 0) effective = u->quality;
    if (!local && ax25_addr_compare(u->dest, u->neighbour) == AX25_ADDR_SAME) {
        hops = 1;
        tt = 1;
        if (route->flags & RTF_NONRF) hop_flags |= HOP_NONRF;
    }

    NetromNode* n = node_find_call(u->dest);
    if (n && u->alias[0] && strcasecmp(u->alias, n->alias) != 0 &&
        strcasecmp(u->alias, "#TMP") != 0 && strcasecmp(u->alias, "#TEMP") != 0)
        node_set_alias(n, u->alias);
    if (!n) {
        if (reject) return nullptr;
        // Eviction may release the last reference of this very route: it is
        // held while a record is found, so it is not deleted under the update.
        if (route) route->nodes_via++;
        n = node_alloc(effective, u->alias[0] == 0);
        if (route) route->nodes_via--;
        if (!n) return nullptr;
        ax25_addr_key(u->dest, n->call);
        if (strcasecmp(u->alias, "#TMP") != 0 && strcasecmp(u->alias, "#TEMP") != 0)
            std::memcpy(n->alias, u->alias, sizeof n->alias);
        n->alias[6] = 0;
        n->used_slot = -1;
        node_insert(n);
    }

    if (local) {
        if (!(n->flags & NF_LOCAL)) make_local(n);
        NodeRouteSlot& s = n->slots[0];
        s.obs = s.time_obs = static_cast<uint8_t>(obsinit);
        s.trip_time = 1;
        s.hop_byte = 0;
        if (node_slot_lock_allows(s.flags, u->flags)) {
            s.quality = u->quality;
            s.flags = u->flags & SLOT_LOCKED;
        }
        return n;
    }
    if (n->flags & NF_LOCAL) {
        if (!(n->flags & NF_PROXY)) return n;
        n->flags &= ~(NF_LOCAL | NF_PROXY);
        node_slot_remove(n, 0);
        if (g_nr_hooks.proxy_delete) g_nr_hooks.proxy_delete(n->call);
    }
    Port* port = port_find(route->port);
    int minqual = port ? port->minqual : 0;

    NodeRouteSlot copy{};
    bool was_used = false, from_slot = false;
    int found = -1;
    for (int i = 0; i < NODE_SLOTS; i++)
        if (!(n->slots[i].flags & SLOT_DIRECT) && n->slots[i].route == route) {
            found = i;
            break;
        }
    if (found >= 0) {
        NodeRouteSlot& s = n->slots[found];
        if (tt && tt < horizon && hops && hops <= max_hops_of(route))
            s.time_obs = static_cast<uint8_t>(obsinit);
        if (hops) s.hop_byte = static_cast<uint8_t>(hops | hop_flags);
        bool to_e = false;
        if (u->kind == 1) {
            if (tt == s.trip_time) return n;
        } else if (u->quality == 0) {
            // A zero quality always takes the lock test and zeroes the slot;
            // it must never refresh the obsolescence count of a dead slot.
            to_e = true;
        } else if (!u->alias[0]) {
            s.obs = static_cast<uint8_t>(obsinit);
            if (s.quality == 0) s.quality = u->quality;
            return n;
        } else if (u->quality == s.quality) {
            if (u->quality >= minqual) s.obs = static_cast<uint8_t>(obsinit);
            return n;
        } else {
            to_e = true;
        }
        if (to_e) {
            if (!node_slot_lock_allows(s.flags, u->flags)) return n;
            if (u->quality == 0) {
                s.quality = 0;
                return n;
            }
        }
        was_used = n->used_slot == found;
        copy = s;
        node_slot_remove(n, found);
        if (route->nodes_via > 0) route->nodes_via--;
        from_slot = true;
    } else {
        if (reject) return n;
        copy.route = route;
    }

    // The values the update brings.
    if (u->kind == 0) {
        if (u->quality >= minqual || !u->alias[0]) copy.obs = static_cast<uint8_t>(obsinit);
        copy.quality = u->quality;
    }
    if (tt) {
        copy.trip_time = static_cast<uint16_t>(tt);
        if (tt < horizon && hops && hops <= max_hops_of(route))
            copy.time_obs = static_cast<uint8_t>(obsinit);
    }
    if (hops) copy.hop_byte = static_cast<uint8_t>(hops | hop_flags);
    // A trip-time report changes the trip time only: a slot keeps the lock
    // the sysop gave it.
    copy.flags = u->kind == 1 && from_slot ? copy.flags & SLOT_LOCKED : u->flags & SLOT_LOCKED;

    for (int i = 0; i < NODE_SLOTS; i++) {
        NodeRouteSlot& s = n->slots[i];
        if (s.flags & SLOT_DIRECT) continue;
        bool place = slot_empty(s);
        if (!place) {
            SlotMetric m = slot_metric(s);
            int shops = s.hop_byte & 0x1F;
            if (total <= 59999 && m.total <= 59999 && std::abs(total - m.total) <= 100 &&
                hops <= max_hops_of(route) && shops != 0 && shops != hops)
                place = hops < shops;
            else
                place = effective >= m.effective;
            if (place) {
                if (!(n->slots[2].flags & SLOT_DIRECT) && n->slots[2].route) {
                    NetromRoute* out = n->slots[2].route;
                    n->slots[2].route = nullptr;
                    route_release(out);
                }
                node_slot_open(n, i);
            }
        }
        if (place) {
            n->slots[i] = copy;
            route->nodes_via++;
            if (was_used) n->used_slot = static_cast<int8_t>(i);
            return n;
        }
    }
    if (from_slot && route->nodes_via == 0 && !(route->flags & RTF_LOCKED)) route_delete(route);
    return n;
}
} // namespace

NetromNode* node_update(const NodeUpdate* u) {
    NetromNode* n = update(u);
    node_evict_touch(n); // its routes, alias or kind may have changed
    return n;
}

int node_update_neighbour(Port* port, const uint8_t* neighbour, const char* alias) {
    if (!port || !neighbour) return 0;
    int q = route_quality_for(neighbour, port->number);
    if (q < 0) q = port->quality;
    NodeUpdate u{};
    u.kind = 0;
    ax25_addr_key(neighbour, u.dest);
    ax25_addr_key(neighbour, u.neighbour);
    std::strncpy(u.alias, alias ? alias : "", 6);
    u.port = static_cast<uint8_t>(port->number);
    u.quality = static_cast<uint8_t>(nr_qualadjust_apply(neighbour, q));
    u.hop_byte = 1;
    u.trip_time = 1;
    node_update(&u);
    return q;
}

// Without a port there is nothing to learn: port 0 would enter the origin
// as one of this node's own calls.
NetromNode* node_learn_origin(int port, const uint8_t* origin, const uint8_t* neighbour) {
    if (port <= 0 || !origin || !neighbour) return nullptr;
    NodeUpdate u{};
    ax25_addr_key(origin, u.dest);
    ax25_addr_key(neighbour, u.neighbour);
    u.port = static_cast<uint8_t>(port);
    u.quality = 1;
    NetromNode* n = node_update(&u);
    if (n) n->frames_in++;
    return n;
}

int node_slot_quality(const NodeRouteSlot* s) {
    if (s->flags & SLOT_DIRECT) return -1;
    return s->obs < g_cfg.obs_min ? 0 : s->quality;
}

int node_slot_time_quality(const NodeRouteSlot* s) {
    if (s->flags & SLOT_DIRECT) return -1;
    if (s->time_obs < g_cfg.obs_min || !s->trip_time || !s->route || !s->route->link_tt) return 0;
    return nr_quality_from_tt(s->trip_time + s->route->link_tt);
}

namespace {
bool route_failed(const NetromRoute* r) {
    return r->link_state == RTS_FAILED && !(r->flags & RTF_LOCKED);
}

int best_slot(const NetromNode* n, bool skip_failed) {
    const int obsmin = g_cfg.obs_min;
    int qbest = -1, tbest = -1, mbest = -1, meff = -1, ttot = 0, valid = 0, timed = 0;
    for (int i = 0; i < NODE_SLOTS; i++) {
        const NodeRouteSlot& s = n->slots[i];
        if (s.flags & SLOT_DIRECT) return i;
        if (!s.route || (skip_failed && route_failed(s.route))) continue;
        if (g_cfg.preference == 3 && (s.hop_byte & HOP_NONRF)) continue;
        if (s.obs < obsmin && s.time_obs < obsmin) continue;
        valid++;
        int hops = s.hop_byte & 0x1F;
        int q = -1;
        if (s.obs >= obsmin) {
            q = s.quality;
            if (qbest < 0 || q > n->slots[qbest].quality) {
                qbest = i;
            } else if (q == n->slots[qbest].quality) {
                const NodeRouteSlot& b = n->slots[qbest];
                int bhops = b.hop_byte & 0x1F;
                if (ax25_addr_compare(s.route->addr.dest, n->call) == AX25_ADDR_SAME ||
                    s.obs > b.obs || (hops && bhops && hops < bhops))
                    qbest = i;
            }
        }
        int tq = 0;
        int total =
            s.route->link_tt ? static_cast<uint16_t>(s.trip_time + s.route->link_tt) : 60000;
        if (s.time_obs >= obsmin && s.trip_time && s.route->link_tt && total <= 59999) {
            timed++;
            if (tbest < 0) {
                tbest = i;
                ttot = total;
            } else {
                int thops = n->slots[tbest].hop_byte & 0x1F;
                bool replace = (std::abs(total - ttot) <= 100 && hops && thops && hops != thops)
                                   ? hops < thops
                                   : total < ttot;
                if (replace) {
                    tbest = i;
                    ttot = total;
                }
            }
            tq = nr_quality_from_tt(total);
        }
        int eff = q > tq ? q : tq;
        if (eff > meff) {
            meff = eff;
            mbest = i;
        }
    }
    if (!timed) return qbest;
    if (timed == valid) return tbest;
    return mbest;
}
} // namespace

// A neighbour whose link has failed is dead until it is heard again: frames
// aimed at it would wait out its link's retries while another neighbour
// could carry them. Only when no other slot is usable is it tried.
int node_best_route(const NetromNode* n) {
    if (n->flags & NF_LOCAL) return 0;
    int slot = best_slot(n, true);
    return slot >= 0 ? slot : best_slot(n, false);
}

int node_has_open_route(const NetromNode* n) {
    if (n->flags & NF_LOCAL) return 1;
    for (const NodeRouteSlot& s : n->slots) {
        if (s.flags & SLOT_DIRECT) return 1;
        const NetromRoute* r = s.route;
        if (!r || !r->quality || r->link_state != RTS_OPEN) continue;
        if (s.obs < g_cfg.obs_min && s.time_obs < g_cfg.obs_min) continue;
        if (s.quality) return 1;
        if (s.trip_time && r->link_tt && static_cast<uint16_t>(s.trip_time + r->link_tt) <= 59999)
            return 1;
    }
    return 0;
}
