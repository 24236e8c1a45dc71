// Node-table statistics (NODES S and the statistics reports).
#pragma once

struct NetromNode;

struct NodeTableStats {
    int local, with_ip, with_position, with_rtt, with_frames, with_locator, with_qth, with_tz,
        queued;
    int hops1, hops2, hops3, hops4plus, hops_unknown;
    int verified[4];
    int qnpi, qnlin, qnwin, ncmp, obsolete;
};

void node_table_stats(NodeTableStats* st);

// Nodes by the kinds of usable routes they have (the status page's Nodes
// strip). A node reached only directly counts in the total alone.
struct NodeRouteKinds {
    int total, quality_only, time_only, both, none;
};
void node_route_kinds_count(NodeRouteKinds* k);
// Nodes without a valid quality route unless mask has 0x01, and without a
// valid time route unless mask has 0x02.
int node_count_routed(int mask);
int node_max_obs(const NetromNode* n);
int node_min_hops(const NetromNode* n);
