// The mailbox's settings: PMS.CFG in the PMS directory (lines of a name,
// "=" and a value, names in any case) and what the node configuration's
// PmsType switches. Every setting has a default that pms_settings_reset
// restores, so an in-process restart starts clean.
#pragma once
#include <cstdint>

struct Mbuf;

struct PmsSettings {
    int32_t allow_kill_by_pop3;
    int32_t auto_renumber;      // renumber when highest exceeds it; 0 never
    int32_t error_report;       // routing failures to the error log
    int32_t forward_interval;   // seconds between automatic runs; <= 0 none
    int32_t enable_hateoas;     // links in the REST replies
    int32_t fbb_unprotos;       // FBB list line for each new message
    int32_t fwd_kick_on_rcv;    // forwarding runs start when mail arrives
    int32_t housekeep_interval; // hours; 0 never
    int32_t max_age_pr, max_age_pf, max_age_pu, max_age_b, max_age_mid; // days; 0 never
    int32_t max_fwd_fails;
    int32_t max_fwds;
    int32_t max_unprotos; // how far back an FBB resync reaches; 0 refuses
    int32_t replace_hash;
    char sysop_callsign[7];
    int32_t wp_filter;
    Mbuf* wp_update_to; // upper-cased addresses, one item each
    // Derived from the node's PmsType keyword.
    bool relay_reverse; // above 2: reverse-received mail for elsewhere is routed on
    bool fbb_features;  // above 3: unproto lists, resync, the BBS command alias
};
extern PmsSettings g_pms_cfg;

// Defaults of every setting; the list is freed.
void pms_settings_reset();
// Reads PMS.CFG (missing: the defaults stay) and derives the switches.
void pms_settings_load();
// The mailbox callsign without SSID (what the mailbox writes as its own
// call in R: lines, headers, MIDs and frames).
const char* pms_call_base();
void pms_call_base_set(const char* call);
// Full BBS (PmsType 4 and above).
bool pms_is_bbs();
