// What the sysop sees and sets of the mail transfer side: MAIL/SMTP.CFG,
// start-up and clean-up of the SMTP module, and the node command smtp.
#include "pms/smtp_cmd.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/command.h"
#include "base/config.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "net/net.h"
#include "platform/platform.h"
#include "pms/pms.h"
#include "pms/smtp_queue.h"
#include "pms/smtp_server.h"
#include "web/stats.h"

namespace {
constexpr const char* CFG_FILE = "MAIL/SMTP.CFG";
constexpr uint32_t SYSOP_MASK = 0x3c;
constexpr const char* SMTP_SYNTAX = "SM[tp] < C[onfig] | G[ateway] | K[ick] | KI[ll] | L[ist] | "
                                    "M[ode] | S[tats] | T[imer] | V[iew]>";
constexpr const char* CONFIG_SYNTAX = "SM[tp] C[onfig] <L[oad] | S[ave]>";
constexpr const char* MODE_SYNTAX = "SM[tp] M[ode] [Route | Queue]";
// Delivery clients at most (one bit each in the slot map).
constexpr int MAX_CLIENTS_LIMIT = 32;

const ConfigVar k_vars[] = {
    {"AmprGateway", CFG_V_IPADDR, 0, &g_smtp_cfg.ampr_gateway},
    {"InetGateway", CFG_V_IPADDR, 0, &g_smtp_cfg.inet_gateway},
    {"MaxClients", CFG_V_INT, 0, &g_smtp_cfg.max_clients},
    {"MaxUsers", CFG_V_INT, 0, &g_smtp_max_users},
    {"RetrySecs", CFG_V_INT, 0, &g_smtp_cfg.retry_secs},
    {"ResolveSecs", CFG_V_INT, 0, &g_smtp_cfg.resolve_secs},
    {"TimeoutSecs", CFG_V_INT, 0, &g_smtp_cfg.timeout_secs},
    {"MsgTtlDays", CFG_V_INT, 0, &g_smtp_cfg.msg_ttl_days},
    {nullptr, 0, 0, nullptr},
};

void clamp(int32_t* v, int32_t low, int32_t high, int32_t fallback) {
    if (*v < low || *v > high) *v = fallback;
}

// Values a file or a form may set badly fall back to their defaults.
void settle() {
    clamp(&g_smtp_cfg.max_clients, 1, MAX_CLIENTS_LIMIT, 3);
    clamp(&g_smtp_cfg.retry_secs, 1, 86400 * 7, 600);
    clamp(&g_smtp_cfg.resolve_secs, 1, 3600, 30);
    clamp(&g_smtp_cfg.timeout_secs, 1, 3600, 120);
    clamp(&g_smtp_max_users, 0, 1000, 3);
}

const char* cfg_path() {
    static char path[300];
    plat_path(path, sizeof path, CFG_FILE);
    return path;
}

int sub_config(CmdCtx& ctx, int argc, char** argv) {
    char c = argc > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0]))) : 0;
    if (c == 'L') {
        if (!plat_file_exists(cfg_path())) {
            txt_printf(ctx.out, TXT_NOT_FOUND, cfg_path());
        } else {
            smtp_cfg_load();
            txt_printf(ctx.out, TXT_OK);
        }
    } else if (c == 'S') {
        txt_printf(ctx.out, smtp_cfg_save() ? TXT_OK : TXT_ERROR);
    } else if (c == 'V') {
        smtp_show_config(ctx.out);
    } else {
        txt_printf(ctx.out, TXT_SYNTAX, CONFIG_SYNTAX);
    }
    return 0;
}

int sub_gateway(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) g_smtp_cfg.ampr_gateway = ip_aton(argv[1]);
    txt_printf(ctx.out, TXT_IS, "SMTP Gateway", net_ntoa(g_smtp_cfg.ampr_gateway));
    return 0;
}

// The sysop hears what the kick did: whether a delivery began, and if not,
// whether there was nothing to send or no client free to send it.
int sub_kick(CmdCtx& ctx, int, char**) {
    int started = smtp_kick();
    int waiting = 0;
    for (const SmtpJob* j = g_smtp_jobs; j; j = list_next(j))
        if (!j->in_progress && j->recipients) waiting++;
    int running = smtp_clients_running();
    if (started > 0)
        out_printf_colour(ctx.out, COL_INFO, "Delivery started (%d client%s)\r", started,
                          started == 1 ? "" : "s");
    else if (running >= g_smtp_cfg.max_clients)
        out_printf_colour(ctx.out, COL_INFO, "Delivery already running (%d client%s)\r", running,
                          running == 1 ? "" : "s");
    else if (waiting == 0)
        out_puts_colour(ctx.out, COL_INFO, "No mail waiting for delivery\r");
    else
        out_puts_colour(ctx.out, COL_ERROR, "Delivery could not start (see the log)\r");
    return 0;
}

int sub_kill(CmdCtx& ctx, int argc, char** argv) {
    SmtpJob* job = smtp_job_find(argv[1]);
    if (!job) {
        txt_printf(ctx.out, TXT_NOT_FOUND, argv[1]);
        return 0;
    }
    if (job->in_progress && argc < 3) {
        out_puts_colour(ctx.out, COL_ERROR, "Job is in-progress, use NOW option to delete it\r");
        return 0;
    }
    char name[SMTP_JOB_NAME_MAX + 1];
    std::strcpy(name, job->name);
    smtp_job_delete(job);
    out_printf_colour(ctx.out, COL_INFO, "Job %s deleted\r", name);
    return 0;
}

int sub_list(CmdCtx& ctx, int, char**) {
    out_puts(ctx.out, "List of SMTP jobs:\r");
    out_puts(ctx.out, "St  Job  Size Date  Time  Host              From                 To\r");
    for (const SmtpJob* j = g_smtp_jobs; j; j = list_next(j)) {
        out_printf(ctx.out, "%c %5s %5u %s %-17s %s", j->in_progress ? 'L' : ' ', j->name,
                   static_cast<unsigned>(j->size), util_fmt_ddmm_hhmm(j->created), j->host,
                   j->sender);
        for (const Mbuf* b = j->recipients; b; b = list_next(b)) {
            const char* r = reinterpret_cast<const char*>(b->data);
            int n = static_cast<int>(std::strcspn(r, "@"));
            out_printf(ctx.out, " %.*s", n < 8 ? n : 8, r);
        }
        out_putc(ctx.out, '\r');
    }
    out_putc(ctx.out, '\r');
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

int sub_mode(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0])));
        if (c == 'Q')
            g_smtp_mode = SMTP_MODE_QUEUE;
        else if (c == 'R')
            g_smtp_mode = SMTP_MODE_ROUTE;
        else
            txt_printf(ctx.out, TXT_SYNTAX, MODE_SYNTAX);
    }
    txt_printf(ctx.out, TXT_IS, "SMTP Mode", g_smtp_mode == SMTP_MODE_ROUTE ? "Route" : "Queue");
    return 0;
}

int sub_stats(CmdCtx& ctx, int, char**) {
    char w0[] = "stats", w1[] = "smtp";
    char* argv[] = {w0, w1, nullptr};
    return stats_cmd(ctx, 2, argv);
}

int sub_timer(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) {
        int v = std::atoi(argv[1]);
        if (v > 0) g_smtp_cfg.retry_secs = v;
    }
    char value[16];
    std::snprintf(value, sizeof value, "%d", g_smtp_cfg.retry_secs);
    txt_printf(ctx.out, TXT_IS, "SMTP Timer (secs)", value);
    return 0;
}

int sub_view(CmdCtx& ctx, int, char** argv) {
    out_printf_colour(ctx.out, COL_HEADING, "SMTP Job %s:\r\r", argv[1]);
    const SmtpJob* job = smtp_job_find(argv[1]);
    if (job) {
        out_puts_colour(ctx.out, COL_HEADING, "Stat: ");
        out_puts(ctx.out, job->in_progress ? "In-progress" : "Waiting");
        out_puts_colour(ctx.out, COL_HEADING, "\rHost: ");
        out_puts(ctx.out, job->host);
        out_puts_colour(ctx.out, COL_HEADING, "\rFrom: ");
        out_puts(ctx.out, job->sender);
        out_puts_colour(ctx.out, COL_HEADING, "\r  To: ");
        bool first = true;
        for (const Mbuf* b = job->recipients; b; b = list_next(b)) {
            if (!first) out_puts(ctx.out, "      ");
            out_printf(ctx.out, "%s\r", reinterpret_cast<const char*>(b->data));
            first = false;
        }
        if (first) out_putc(ctx.out, '\r');
        out_putc(ctx.out, '\r');
    } else {
        out_puts_colour(ctx.out, COL_ERROR, "Envelope missing\r");
    }
    char path[300];
    FILE* f = nullptr;
    // Only a job name (digits) becomes a path: nothing else is read.
    if (util_is_digits(argv[1]) && std::strlen(argv[1]) <= SMTP_JOB_NAME_MAX)
        f = std::fopen(smtp_job_path(path, sizeof path, argv[1], "txt"), "r");
    if (!f) {
        txt_printf(ctx.out, TXT_NOT_FOUND, "Message text");
    } else {
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            if (c == '\r') continue;
            out_putc(ctx.out, c == '\n' ? '\r' : c);
        }
        std::fclose(f);
    }
    out_puts_colour(ctx.out, COL_PROMPT, "\r[End of Message]\r");
    return 0;
}

// clang-format off
const CommandEntry k_table[] = {
    {"config", 2, SYSOP_MASK, sub_config, CONFIG_SYNTAX, "Load config from / Save config to MAIL/SMTP.CFG"},
    {"gateway", 1, SYSOP_MASK, sub_gateway, "SM[tp] G[ateway] [host]", "Display / Set Mail Gateway IP"},
    {"kick", 1, SYSOP_MASK, sub_kick, "SM[tp] K[ick]", "Initiate SMTP delivery"},
    {"kill", 2, SYSOP_MASK, sub_kill, "SM[tp] KIL[l] <job_number> [now]", "Delete a pending delivery job"},
    {"list", 1, SYSOP_MASK, sub_list, "SM[tp] L[ist]", "List mail waiting for delivery"},
    {"mode", 1, SYSOP_MASK, sub_mode, MODE_SYNTAX, "Display / set mail routing mode"},
    {"stats", 1, SYSOP_MASK, sub_stats, "SM[tp] S[tats]", "Display SMTP Statistics"},
    {"timer", 1, SYSOP_MASK, sub_timer, "SM[tp] T[imer] [secs]", "Display / set interval between client runs"},
    {"view", 2, SYSOP_MASK, sub_view, "SM[tp] V[iew] <job_number>", "View the contents of a queued message"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on
} // namespace

const char* const g_smtp_cmd_syntax = SMTP_SYNTAX;

void smtp_cfg_load() {
    cfg_read_file(LOG_SMTP, cfg_path(), k_vars);
    settle();
}

int smtp_cfg_save() {
    settle();
    return cfg_save_file(LOG_SMTP, cfg_path(), k_vars) ? 1 : 0;
}

int smtp_init() {
    smtp_cfg_load();
    int n = smtp_queue_load();
    if (n) log_printf(LOG_SMTP, LVL_INFO, "%d jobs queued for delivery", n);
    return 0;
}

void smtp_cleanup() {
    smtp_clients_stop();
    smtp_queue_free();
    int32_t ttl = g_smtp_cfg.msg_ttl_days;
    g_smtp_cfg = SmtpSettings{0, 0, 3, 600, 30, 120, ttl};
    g_smtp_max_users = 3;
    g_smtp_mode = SMTP_MODE_ROUTE;
}

void smtp_show_config(Out* os) {
    out_puts_colour(os, COL_PROMPT, "SMTP Configuration:\r\r");
    out_puts_colour(os, COL_PROMPT, "Client Settings:\r");
    stats_line_text(os, "Amprnet Hostname:", g_hostname);
    stats_line_text(os, "Amprnet Gateway IP:", net_ntoa(g_smtp_cfg.ampr_gateway));
    stats_line_text(os, "Non-Ampr Gateway IP:", net_ntoa(g_smtp_cfg.inet_gateway));
    stats_line_int(os, "Maximum Clients:", g_smtp_cfg.max_clients);
    stats_line_int(os, "Retry Timer (secs):", g_smtp_cfg.retry_secs);
    stats_line_int(os, "Resolver Max Secs:", g_smtp_cfg.resolve_secs);
    stats_line_int(os, "Timeout (secs):", g_smtp_cfg.timeout_secs);
    stats_line_int(os, "Message TTL (days):", g_smtp_cfg.msg_ttl_days);
    out_puts_colour(os, COL_PROMPT, "\r\rServer Settings:\r");
    stats_line_int(os, "Maximum Users:", g_smtp_max_users);
    out_puts(os, "\r\r");
    txt_printf(os, TXT_END_OF_LIST);
}

int smtp_cmd(CmdCtx& ctx, int argc, char** argv) {
    return cmd_subcommand(ctx, k_table, argc, argv, SMTP_SYNTAX);
}
