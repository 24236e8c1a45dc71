// The mailbox's entry and clock: start-up, the return to defaults at
// clean-up, and the tick every 42 seconds that imports mail.in, starts
// forwarding runs, sends the mail beacon and, once per HousekeepInterval,
// posts the error log, expires messages and MIDs, renumbers the store and
// sends white-pages updates.
#include "pms/pms.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/errtext.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/timer.h"
#include "base/util.h"
#include "link/listener.h"
#include "netrom/nr.h"
#include "platform/platform.h"
#include "pms/pms_entry.h"
#include "pms/pms_file.h"
#include "pms/pms_fwd.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_route.h"
#include "pms/pms_screen.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "pms/pms_unproto.h"
#include "pms/pms_users.h"
#include "pms/pms_wp.h"
#include "session/command.h"

namespace {
constexpr uint32_t BEACON_INTERVAL = 1200;
// The node-table software type of this program's Linux edition.
constexpr uint8_t OWN_SOFTWARE_TYPE = 7;

uint32_t s_last_beacon;
uint32_t s_last_housekeeping;
bool s_node_registered;
bool s_alias_added;
int s_ax25_service; // the service PMSCALL answers AX.25 connects with, 0 none

bool mailbox_on() {
    return (g_mode & MODE_PMS) != 0;
}

bool same_call(const char* a, const char* b) {
    return a[0] && b[0] && strcasecmp(a, b) == 0;
}

// The service a connect to the mailbox's own callsign reaches.
int mailbox_service() {
    return g_cfg.pms_type == 4 ? SV_BBS : SV_PMS;
}

// A mailbox callsign of its own answers AX.25 connects on every port, as
// the node's callsign does for the node: a partner's script connects to it
// directly, and the mailbox's own forwarding connects come from it.
void listen_on_ports() {
    if (ax25_addr_compare(g_pmscall_addr, g_nodecall_addr) == AX25_ADDR_SAME) return;
    s_ax25_service = mailbox_service();
    ax25_listen(0, g_pmscall_addr, LISTEN_CONNECT, s_ax25_service, nullptr, 0, 0);
}

// The mailbox's own entry in the NET/ROM node table and its listener.
int register_node() {
    if (same_call(g_pmscall, g_nodecall) || same_call(g_pmscall, g_chatcall) ||
        same_call(g_pmsalias, g_nodealias) || same_call(g_pmsalias, g_chatalias))
        return util_fail("PMSCALL/ALIAS already in use");
    if (!(g_mode & MODE_NETROM)) return 0;
    if (NetromNode* n = node_add_local(g_pmscall_addr, g_pmsalias, g_cfg.pms_qual)) {
        n->sw_type = OWN_SOFTWARE_TYPE;
        n->feature_count = 2;
        n->features[0] = 0x1C;
        n->features[1] = pms_is_bbs() && g_cfg.pms_type == 4 ? 0x10 : 0x02;
        std::snprintf(n->locator, sizeof n->locator, "%s", g_locator);
        std::snprintf(n->qth, sizeof n->qth, "%s", g_cfg.qth);
        std::snprintf(n->version, sizeof n->version, "%s", PROGRAM_VERSION);
        n->tz_offset = util_tz_bias();
        n->flags |= NF_TZ;
        if (g_node_pos_known) node_set_position(n, g_node_pos);
    }
    nr_register_call(g_pmscall_addr, mailbox_service(), 0);
    s_node_registered = true;
    return 0;
}

// ---- housekeeping ----

void post_error_log() {
    if (!pms_file_exists("PmsErrMsg")) return;
    FILE* f = pms_fopen("PmsErrMsg", "r");
    if (!f) return;
    PmsMessage* msg = pms_msg_new();
    bool ok = msg != nullptr;
    char line[1024];
    Mbuf* tail = nullptr;
    while (ok && std::fgets(line, sizeof line, f))
        ok = pms_body_add(&msg->body, line, static_cast<int>(std::strlen(line)), &tail);
    std::fclose(f);
    if (!ok) {
        pms_msg_free(msg);
        return;
    }
    msg->type = PMS_TYPE_P;
    util_strncpy(msg->to, g_pms_cfg.sysop_callsign, PMS_CALL_MAX);
    std::strcpy(msg->from, "SYSTEM");
    std::snprintf(msg->subject, sizeof msg->subject, "Error Log %s", util_fmt_ddmm_hhmm(pms_now()));
    msg->status = PMS_ST_NEW;
    // The log goes only once it is safely a message.
    if (pms_msg_save(msg, 0, LOG_PMS, 0) == 0) {
        pms_body_free(&msg->body);
        pms_unlink("PmsErrMsg");
    } else {
        pms_msg_free(msg);
    }
}

void expire_messages() {
    uint32_t now = pms_now();
    int bulletins = 0, personal = 0;
    auto old = [&](const PmsMessage* m, int32_t days) {
        return days > 0 && now >= m->received &&
               now - m->received >= static_cast<uint32_t>(days) * 86400u;
    };
    for (PmsMessage* m = g_pms.messages; m;) {
        PmsMessage* next = list_next(m);
        bool go;
        if (m->type == PMS_TYPE_P) {
            go = (m->status == PMS_ST_DONE && old(m, g_pms_cfg.max_age_pf)) ||
                 (m->status == PMS_ST_NEW && old(m, g_pms_cfg.max_age_pu)) ||
                 (m->status == PMS_ST_READ && old(m, g_pms_cfg.max_age_pr));
        } else {
            go = old(m, g_pms_cfg.max_age_b);
        }
        if (go) {
            (m->type == PMS_TYPE_P ? personal : bulletins)++;
            pms_msg_kill(m);
        }
        m = next;
    }
    if (bulletins || personal)
        log_printf(LOG_PMSD, LVL_INFO, "%d bulletins and %d private msgs removed", bulletins,
                   personal);
}
} // namespace

void pms_renumber() {
    int n = g_pms.count;
    if (n <= 0) return;
    uint16_t* old = static_cast<uint16_t*>(mem_alloc(sizeof(uint16_t) * static_cast<size_t>(n)));
    if (!old) {
        log_printf(LOG_PMSD, LVL_WARNING, "No memory for renumber");
        return;
    }
    int done = 0;
    bool changed = false, complete = true;
    int j = 0;
    for (PmsMessage* m = g_pms.messages; m && j < n; m = list_next(m), j++) {
        old[j] = m->number;
        unsigned position = static_cast<unsigned>(j + 1);
        if (m->number == position) {
            done = j + 1;
            continue;
        }
        if (!pms_msg_load_body(m)) {
            log_printf(LOG_PMSD, LVL_WARNING, "Failed to read msg %d", m->number);
            complete = false;
            break;
        }
        // The new file is written before the old one goes, so a failure
        // leaves the message under its old number.
        unsigned from = m->number;
        pms_msg_set_number(m, position);
        if (pms_msg_rewrite(m) < 0) {
            pms_msg_set_number(m, from);
            pms_msg_release_body(m);
            complete = false;
            break;
        }
        char path[PMS_PATH_MAX];
        std::remove(pms_msg_path(from, path, sizeof path));
        pms_msg_release_body(m);
        changed = true;
        done = j + 1;
    }
    if (changed) {
        if (complete) g_pms.highest = done;
        pms_users_renumber(old, done);
        for (int k = 0; k < done; k++) {
            if (old[k] == k + 1) continue;
            pms_held_renumber(old[k], k + 1);
            pms_fwd_jobs_renumber(old[k], static_cast<uint32_t>(k + 1));
        }
        pms_held_save();
    }
    mem_free(old);
}

void pms_housekeeping() {
    post_error_log();
    log_printf(LOG_PMSD, LVL_INFO, "Expiring old messages");
    expire_messages();
    if (g_pms_cfg.auto_renumber > 0 && g_pms.highest > g_pms_cfg.auto_renumber) {
        log_printf(LOG_PMSD, LVL_INFO, "Renumbering messages");
        pms_renumber();
    }
    pms_held_save();
    log_printf(LOG_PMSD, LVL_INFO, "Expiring old MIDs");
    pms_mids_expire();
    pms_wp_send_updates();
}

int pms_init() {
    if (!mailbox_on()) return 0;
    if (!g_pmscall[0]) {
        cfg_set_call(g_pmscall_addr, g_pmscall, g_nodecall);
    } else if (g_cfg.pms_qual && g_pmsalias[0]) {
        if (register_node() < 0) return -1;
    }
    listen_on_ports();
    plat_mkdir(PMS_DIR);
    pms_settings_reset();
    pms_call_base_set(g_pmscall);
    pms_settings_load();
    pms_wp_load();
    pms_jlist_load();
    if (g_pmshaddr[0]) {
        if (PmsWpEntry* e = pms_wp_get(pms_call_base())) {
            pms_wp_set_home(e, pms_call_base());
            pms_wp_set_route(e, g_pmshaddr);
            e->last_update = pms_now();
            pms_wp_set_class(e, 'U');
        }
    }
    pms_store_scan();
    pms_mids_load();
    pms_held_load();
    if (g_pms_cfg.fbb_features) s_alias_added = cmd_alias_add("BBS PMS b") == 0;
    s_last_beacon = pms_now();
    s_last_housekeeping = 0;
    return 0;
}

void pms_reset() {
    if (s_alias_added) cmd_alias_drop("BBS");
    s_alias_added = false;
    if (s_ax25_service) ax25_unlisten(0, g_pmscall_addr, LISTEN_CONNECT, s_ax25_service);
    s_ax25_service = 0;
    pms_fwd_stop_all();
    pms_fwd_queues_free();
    pms_store_reset();
    pms_wp_free();
    pms_jlist_free();
    pms_held_free();
    pms_users_free();
    pms_unproto_free();
    pms_settings_reset();
    g_pmscall[0] = g_pmsalias[0] = g_pmshaddr[0] = 0;
    std::memset(g_pmscall_addr, 0, sizeof g_pmscall_addr);
    std::memset(g_pmsalias_addr, 0, sizeof g_pmsalias_addr);
    g_cfg.pms_qual = 0;
    g_cfg.pms_type = 1;
    g_cfg.kill_on_fwd = 0;
    s_node_registered = false;
    s_last_beacon = 0;
    s_last_housekeeping = 0;
}

bool pms_node_registered() {
    return s_node_registered;
}

void pms_tick() {
    if (!mailbox_on()) return;
    uint32_t now = pms_now();
    if (pms_file_exists("mail.in")) {
        char path[PMS_PATH_MAX];
        pms_import_file(pms_path(path, sizeof path, "mail.in"), 0);
    }
    if (g_pms_cfg.forward_interval > 0 && g_uptime_seconds > 90 &&
        now - g_pms_last_fwd_run > static_cast<uint32_t>(g_pms_cfg.forward_interval))
        pms_fwd_kick();
    if (now - s_last_beacon > BEACON_INTERVAL) {
        pms_mail_for_beacon();
        s_last_beacon = now;
    }
    pms_wp_flush();
    if (g_pms.activity > 0) return;
    g_pms.log_system = LOG_PMSD;
    if (s_last_housekeeping == 0) s_last_housekeeping = now;
    if (g_pms_cfg.housekeep_interval <= 0 ||
        now - s_last_housekeeping < static_cast<uint32_t>(g_pms_cfg.housekeep_interval) * 3600u)
        return;
    s_last_housekeeping = now;
    pms_housekeeping();
}

// ---- removal and import ----

void pms_msg_kill(PmsMessage* msg) {
    char path[PMS_PATH_MAX];
    std::remove(pms_msg_path(msg->number, path, sizeof path));
    pms_msg_unlink(msg);
    pms_held_remove(msg->number);
    if (msg->status == PMS_ST_FWD)
        pms_fwd_jobs_cancel_msg(msg->number);
    else if (msg->status == PMS_ST_NEW && pms_msg_for_sysop(msg))
        g_pms.sysop_unread--;
    int number = msg->number;
    pms_msg_discard(msg);
    log_printf(LOG_PMS, LVL_INFO, "Msg %d killed", number);
}

namespace {
// Keeps the part of an import file from `from` on (a message whose end has
// not been written yet), or removes the file when nothing is left.
void import_keep_tail(const char* path, long from) {
    FILE* in = std::fopen(path, "rb");
    if (!in) return;
    char tmp[PMS_PATH_MAX];
    std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
    FILE* out = std::fopen(tmp, "wb");
    bool ok = out && std::fseek(in, from, SEEK_SET) == 0;
    char chunk[4096];
    size_t n;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        ok = std::fwrite(chunk, 1, n, out) == n;
    std::fclose(in);
    if (out && std::fclose(out) != 0) ok = false;
    if (ok && std::rename(tmp, path) == 0) return;
    std::remove(tmp);
}
} // namespace

int pms_import_file(const char* path, int session) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        log_printf(LOG_PMS, LVL_WARNING, "[%d] can't open '%s' for read", session, path);
        return -10;
    }
    log_printf(LOG_PMS, LVL_DEBUG, "[%d] Scanning '%s' for mail to import", session, path);
    int state = 0, count = 0;
    PmsMessage* msg = nullptr;
    long started = 0;
    Mbuf* tail = nullptr;
    char line[1024];
    for (;;) {
        long at_line = std::ftell(f);
        bool cut = false;
        if (!pms_read_line(line, sizeof line, f, &cut)) break;
        if (state == 0) {
            util_rtrim(line);
            if ((line[0] != 'S' && line[0] != 's') || !std::strchr(line, '<')) continue;
            PmsProposal p;
            if (pms_parse_proposal(line, &p) != 1 || !p.from[0]) continue;
            msg = pms_msg_new();
            if (!msg) {
                std::fclose(f);
                return -2;
            }
            char type[2] = {p.type, 0};
            pms_msg_fill(msg, type, p.to, p.at[0] ? p.at : pms_call_base(), p.from, p.mid, "");
            started = at_line;
            tail = nullptr;
            state = 1;
        } else if (state == 1) {
            util_rtrim(line);
            util_strncpy(msg->subject, line[0] ? line : "(no subject)", PMS_SUBJECT_MAX);
            state = 2;
        } else if (!cut && strcasecmp(line, "/EX") == 0) {
            msg->status = pms_msg_initial_status(msg);
            if (pms_msg_save(msg, 0, LOG_PMS, session) < 0) {
                // Not stored: it stays in the file, with what follows, for
                // the next run.
                pms_msg_free(msg);
                std::fclose(f);
                import_keep_tail(path, started);
                return count;
            }
            pms_route(msg, LOG_PMS, session);
            pms_body_free(&msg->body);
            count++;
            msg = nullptr;
            state = 0;
        } else {
            size_t n = std::strlen(line);
            if (!cut) line[n++] = '\n';
            if (!pms_body_add(&msg->body, line, static_cast<int>(n), &tail)) {
                pms_msg_free(msg);
                std::fclose(f);
                return -2;
            }
        }
    }
    std::fclose(f);
    if (msg) {
        // The writer has not finished this message: it stays in the file,
        // alone, so the next run neither loses it nor stores the others
        // again.
        pms_msg_free(msg);
        import_keep_tail(path, started);
    } else {
        std::remove(path);
    }
    return count;
}
