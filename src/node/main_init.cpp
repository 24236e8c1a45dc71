// Start-up: reads QUARNEL.CFG and starts every module in a fixed order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include "aprs/aprs.h"
#include "aprs/igate.h"
#include "chat/chat.h"
#include "console/console.h"
#include "console/security_page.h"
#include "console/remote.h"
#include "base/config.h"
#include "node/cron.h"
#include "base/errtext.h"
#include "net/hsock.h"
#include "base/log.h"
#include "node/main.h"
#include "node/node_wire.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/text.h"
#include "net/net.h"
#include "ip/ip.h"
#include "link/ax25.h"
#include "link/iface.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "pms/pms.h"
#include "pms/smtp_cmd.h"
#include "platform/platform.h"
#include "session/session.h"
#include "snmp/snmp.h"
#include "mtp/mtp.h"
#include "web/web.h"

namespace {
char s_cfg_name[64] = "QUARNEL.CFG";

// Every return from main_init leaves both phase flags clear, so a later
// main_fatal (a command, the configuration API) only reports.
int finish(int rc) {
    g_startup_flag = 0;
    g_cfg_reading = 0;
    return rc;
}

// A fatal error that did not end the process (start-up after a restart).
int fatal(const char* text) {
    main_fatal(text);
    return finish(-1);
}

void open_status_socket() {
    char text[160];
    con_remote_reset();
    int s = hsock_socket(SOCK_DGRAM, 0);
    if (s < 0) {
        std::snprintf(text, sizeof text, "Status socket() error %d (%s)", -s, hsock_strerror(s));
        main_fatal(text);
        return;
    }
    int rc = hsock_bind(s, g_con_remote_addr, g_con_remote_port);
    if (rc < 0) {
        hsock_close(s);
        std::snprintf(text, sizeof text, "Status socket bind error %d (%s)", -rc,
                      hsock_strerror(rc));
        main_fatal(text);
        return;
    }
    g_status_socket = s;
    // The key a remote console client attaches with; without it none can.
    if (con_remote_key_make() < 0)
        log_printf(LOG_CONS, LVL_WARNING, "No %s written: remote consoles cannot attach",
                   REMOTE_KEY_FILE);
}

int read_config_file() {
    char name[64];
    if (!plat_find_file_nocase(".", CONFIG_FILE_NAME, name, sizeof name))
        std::snprintf(name, sizeof name, "%s", CONFIG_FILE_NAME);
    std::snprintf(s_cfg_name, sizeof s_cfg_name, "%s", name);
    FILE* f = std::fopen(name, "r");
    if (!f) {
        std::snprintf(g_fatal_text, sizeof g_fatal_text, "Configuration file %s not found\n",
                      CONFIG_FILE_NAME);
        std::fputs(g_fatal_text, stdout);
        return -14;
    }
    g_idinterval = 15;
    std::printf("\nReading file %s\n", name);
    g_cfg_reading = 1;
    int rc = cfg_read_main(f, name);
    std::fclose(f);
    if (rc < 0) return -1; // main_fatal returned: start-up after a restart
    std::printf("\nFinished reading %s\n", name);
    g_cfg_reading = 0;
    if (int state = cfg_block_state()) {
        char text[96];
        std::snprintf(text, sizeof text, "Error - unterminated '%s' block!", cfg_block_name(state));
        main_fatal(text);
        return -1;
    }
    return 0;
}
} // namespace

const char* main_cfg_name() {
    return s_cfg_name;
}

void main_narrow_secrets() {
    static constexpr const char* k_secret_files[] = {"PASSWORD.SYS", "USERPASS.SYS", "USERPASS.BAK",
                                                     "POPUSERS.SYS", "FTPCLI.SYS",   "DYNDNS.CFG"};
    for (const char* name : k_secret_files) {
        char found[256];
        if (!plat_find_file_nocase(".", name, found, sizeof found)) continue;
        int rc = plat_narrow_private(found);
        if (rc > 0)
            log_printf(LOG_SYST, LVL_NOTICE,
                       "%s was readable by other users: now by the node's own only", found);
        else if (rc < 0)
            log_printf(LOG_SYST, LVL_WARNING, "%s is readable by other users and stays so", found);
    }
}

int main_init() {
    std::printf("Initialising...\n");
    node_wire();
    web_init();
    g_configured = 0;
    g_cfg_line_number = 0;
    g_mode = 0xFFFF;
    open_status_socket();
    g_node_time = plat_time_now();
    plat_mkdir_private("LOG"); // the log names users, their addresses and commands
    log_check_disk();
    g_startup_flag = 1;
    int rc = read_config_file();
    if (rc < 0) return finish(rc);
    log_apply_flags();
    main_narrow_secrets();
    if (g_rows == 0) con_screen_setup(25);
    rc = main_init_settings();
    if (rc < 0) return finish(rc);
    rc = main_init_modules();
    if (rc < 0) return finish(rc);
    g_startup_flag = 0;
    return finish(main_init_pages());
}

// Steps after the file: callsign defaults, the node position, directories and
// the languages.
int main_init_settings() {
    if (!g_nodecall[0] || !g_nodealias[0]) return fatal("Bad or missing callsign");
    if (!g_chatcall[0]) cfg_set_call(g_chatcall_addr, g_chatcall, g_nodecall);
    if (!g_chatalias[0]) cfg_set_alias(g_chatalias_addr, g_chatalias, g_nodealias);
    if (!g_aprscall[0]) cfg_set_call(g_aprscall_addr, g_aprscall, g_nodecall);
    if (!g_aprswxcall[0]) cfg_set_call(g_aprswxcall_addr, g_aprswxcall, g_nodecall);
    if ((g_mode & MODE_NETROM) && g_mode != 1) {
        if (cfg_apply_position() < 0) return fatal(g_error_text);
        g_node_pos_known = 1;
    }
    g_mem.failures = 0;
    if (g_mode & MODE_NETROM) {
        plat_mkdir("SMS");
        plat_mkdir("SPOOL");
        plat_mkdir(g_nftproot);
    }
    if (g_mode & MODE_LANGUAGES) {
        // The text layer knows languages 0..4; the others have no file.
        for (int lang = 0; lang <= 4; lang++)
            if (txt_load_language(lang) < 0) return fatal("Not enough memory");
        if (!g_ctext) {
            cfg_text_add_line(&g_ctext, "Type ? for list of commands\r");
            cfg_text_add_line(&g_ctext, "Type ANSI ON for colour, LA for languages\r");
        }
    }
    return 0;
}

namespace {
// The AX.25 layer with the layers that ride on its frames: APRS before the
// links, NET/ROM after them. NET/ROM's -1 carries its own reason (a proxy
// or application it could not register); every other failure is memory.
int start_ax25() {
    int rc = aprs_init();
    if (rc >= 0) rc = ax25_init();
    if (rc >= 0 && (rc = nr_init()) == -1) return rc;
    return rc < 0 ? util_fail("Not enough memory") : rc;
}

struct ModuleStart {
    int (*start)();
    const char* failure; // null: the shared error text
};
constexpr ModuleStart k_modules[] = {
    {ip_init, nullptr},
    {start_ax25, nullptr},
    {axip_init, "Not enough memory"},
    {pms_init, nullptr},
    {mtp_init, nullptr},
    {blog_init, "Not enough memory"},
    {wall_init, "Not enough memory"},
    {smtp_init, "Not enough memory"},
    {chat_init, "Not enough memory"},
    {sess_pool_init, "Not enough memory"},
};
} // namespace

// The modules in their fixed order, then the checks that need them.
int main_init_modules() {
    for (const ModuleStart& m : k_modules) {
        if (m.start() < 0) {
            // Copy first: main_fatal's clean-up may reuse the shared text.
            char text[ERROR_TEXT_SIZE];
            std::snprintf(text, sizeof text, "%s", m.failure ? m.failure : g_error_text);
            return fatal(text);
        }
    }
    if (!g_hostname[0]) {
        // Cut to the HOSTNAME length when the parts are long.
        int n =
            (g_pmscall[0] && g_pmshaddr[0])
                ? std::snprintf(g_hostname, sizeof g_hostname, "%s%s", g_pmscall, g_pmshaddr)
                : std::snprintf(g_hostname, sizeof g_hostname, "%s:%s", g_nodealias, g_nodecall);
        if (n < 0) g_hostname[0] = 0;
    }
    if (iface_count() < 1) return fatal("No interfaces specified");
    if (port_count() < 1) return fatal("No ports specified");
    if (g_mode & MODE_NETROM) {
        while (g_routes) {
            int rc = route_add_line(reinterpret_cast<const char*>(g_routes->data));
            mbuf_free(static_cast<Mbuf*>(list_pop(&g_routes)));
            if (rc == -1) return fatal("Can't add locked route");
        }
    }
    std::snprintf(g_node_prompt, sizeof g_node_prompt, "\r%s:%s} ", g_nodecall, g_nodealias);
    return 0;
}

namespace {
int start_igate(Out* os, int argc, char** argv) {
    return igate_start_entry(os, argc, argv);
}
int start_mapd(Out*, int, char**) {
    return mapd_start(0);
}

void open_netmon_socket() {
    int s = hsock_udp_open(0, 0);
    if (s < 0) {
        char text[160];
        std::snprintf(text, sizeof text, "NetMon socket() error %d (%s)", -s, hsock_strerror(s));
        main_fatal(text);
        return;
    }
    g_netmon_socket = s;
}
} // namespace

// After the fatal phase: consoles and pages, stores, processes, sockets.
int main_init_pages() {
    if (g_numconsoles < 1) {
        g_numconsoles = 0;
        std::printf("\nRunning without console support (Alt-X to exit)\n");
    }
    int rc = con_pages_create();
    if (rc < 0) {
        main_fatal(g_error_text);
        return -1;
    }
    ids_screens_init();
    passwd_load(true); // the password list of web authentication
    snmp_start();      // after the ports and the host name it reports
    if (con_create_all(g_numconsoles) < 0) {
        main_fatal("Not enough memory");
        return -2;
    }
    chat_users_load();
    if (g_mode & MODE_NETROM) sms_load();
    if (g_mode == 0) g_netmon_port = 0;
    if (g_mode != 0) {
        proc_add_starter("igate", start_igate, "APRS-IS Gateway");
        if (g_mode & MODE_NETROM)
            proc_add_starter("mapd", start_mapd, "Packet Network Map Updater");
        if (netmon_configured()) open_netmon_socket();
    }
    g_mqtt_client_enabled = g_mqtt_servaddr[0] && g_mqtt_servport > 0;
    wx_load();
    g_configured = 1;
    g_fatal_text[0] = 0;
    return 0;
}
