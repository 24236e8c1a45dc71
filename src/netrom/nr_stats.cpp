// Node-table statistics: one walk of the table counts what NODES S shows.
#include "base/output.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "netrom/nr.h"
#include "netrom/nr_cmd.h"
#include "netrom/nr_stats.h"

int node_max_obs(const NetromNode* n) {
    int best = -1;
    for (const NodeRouteSlot& s : n->slots) {
        if (s.flags & SLOT_DIRECT) return g_cfg.obs_init;
        if (!s.route) continue;
        if (s.obs > best) best = s.obs;
        if (s.time_obs > best) best = s.time_obs;
    }
    return best;
}

int node_min_hops(const NetromNode* n) {
    if (n->flags & NF_LOCAL) return 0;
    int best = 255;
    for (const NodeRouteSlot& s : n->slots) {
        if (s.flags & SLOT_DIRECT) return 1;
        int h = s.hop_byte & 0x1F;
        if (s.route && h && h < best) best = h;
    }
    return best;
}

int node_count_routed(int mask) {
    int count = 0;
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        bool q = false, t = false;
        bool local = n->flags & NF_LOCAL;
        for (int i = 0; i < (local ? 1 : NODE_SLOTS); i++) {
            const NodeRouteSlot& s = n->slots[i];
            if (s.flags & SLOT_DIRECT) continue;
            if (!s.route && !local) continue;
            q |= s.obs >= g_cfg.obs_min;
            t |= s.time_obs >= g_cfg.obs_min;
        }
        if ((q && !(mask & 1)) || (t && !(mask & 2))) continue;
        count++;
    }
    return count;
}

void node_route_kinds_count(NodeRouteKinds* k) {
    *k = NodeRouteKinds{};
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        bool q = false, t = false, direct = false;
        const bool local = n->flags & NF_LOCAL;
        for (int i = 0; i < (local ? 1 : NODE_SLOTS); i++) {
            const NodeRouteSlot& s = n->slots[i];
            if (s.flags & SLOT_DIRECT) {
                direct = true;
                continue;
            }
            if (!s.route && !local) continue;
            q |= s.obs >= g_cfg.obs_min;
            t |= s.time_obs >= g_cfg.obs_min;
        }
        k->total++;
        if (q && t)
            k->both++;
        else if (q)
            k->quality_only++;
        else if (t)
            k->time_only++;
        else if (!direct)
            k->none++;
    }
}

void node_table_stats(NodeTableStats* st) {
    *st = NodeTableStats{};
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        st->local += (n->flags & NF_LOCAL) != 0;
        st->with_ip += n->ip_addr != 0;
        st->with_position += (n->flags & NF_POSITION) != 0;
        st->with_rtt += n->rtt != 0;
        st->with_frames += n->frames_routed != 0;
        st->with_locator += n->locator[0] != 0;
        st->with_qth += n->qth[0] != 0;
        st->with_tz += (n->flags & NF_TZ) != 0;
        st->queued += l3_link_queue_length(n->call);
        int h = node_min_hops(n);
        if (h == 1)
            st->hops1++;
        else if (h == 2)
            st->hops2++;
        else if (h == 3)
            st->hops3++;
        else if (h < 30)
            st->hops4plus++;
        else
            st->hops_unknown++;
        if (n->verified < 4) st->verified[n->verified]++;
        st->qnpi += n->sw_type == 8;
        st->qnlin += n->sw_type == 7;
        st->qnwin += n->sw_type == 4;
        st->ncmp += (n->flags & NF_SAME_SW) || (n->feature_count && (n->features[0] & 0x08));
        st->obsolete += node_max_obs(n) < g_cfg.obs_min;
    }
}

void node_stats_text(Out* os) {
    NodeTableStats st;
    node_table_stats(&st);
    int count = node_count();
    const struct {
        const char* label;
        long value;
    } cells[] = {
        {"Nodes in table", count},
        {"Peak occupancy", static_cast<long>(g_stats.l3_nodes_peak)},
        {"Table slots free", g_cfg.max_nodes - count},
        {"Quality-Routed", node_count_routed(1)},
        {"Time-Routed", node_count_routed(2)},
        {"Quality or Time", node_count_routed(3)},
        {"Nodes Here", st.local + 1},
        {"Neighbour nodes", st.hops1},
        {"Nodes via 2 hops", st.hops2},
        {"Nodes via 3 hops", st.hops3},
        {"via 4 or more hops", st.hops4plus},
        {"Unknown hop count", st.hops_unknown},
        {"Nodes with position", st.with_position},
        {"Nodes with QTH", st.with_qth},
        {"Nodes with locator", st.with_locator},
        {"Nodes with Timezone", st.with_tz},
        {"Nodes with AMPR IP", st.with_ip},
        {"Obsolete Nodes", st.obsolete},
        {"QnPi nodes", st.qnpi},
        {"QnLin nodes", st.qnlin},
        {"QnWin nodes", st.qnwin},
        {"Verified as PMS", st.verified[1]},
        {"Verified as CHAT", st.verified[2]},
        {"NCMP-capable", st.ncmp},
    };
    out_puts_colour(os, COL_PROMPT, "Node Table Stats:\r\r");
    int i = 0;
    for (const auto& c : cells) {
        out_set_colour(os, COL_HEADING);
        out_printf(os, "%20s:", c.label);
        out_set_colour(os, COL_NORMAL);
        out_printf(os, "%4ld", c.value);
        if (++i % 3 == 0 && i < static_cast<int>(sizeof cells / sizeof cells[0]))
            out_putc(os, '\r');
    }
    out_puts(os, "\r\r");
    txt_printf(os, TXT_END_OF_LIST);
}
