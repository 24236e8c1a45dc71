// The "/api/v1/config" resource: the configuration read as JSON, the
// node's state and version, a posted configuration checked, written and
// (on request) installed with a restart, and a user's password.
#include "node/config_api.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/errtext.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "platform/platform.h"
#include "session/passwd.h"
#include "session/session.h"
#include "web/http.h"
#include "web/web.h"

namespace {
constexpr int ERR_DENIED = -6, ERR_BAD = -12, ERR_NOMEM = -2;

// {"status": text} in the REST reply buffer, escaped, and in the log.
void reply_status(const char* text) {
    int n = std::snprintf(g_api_reply, sizeof g_api_reply, "{");
    n += json_fmt_string(g_api_reply + n, sizeof g_api_reply - static_cast<size_t>(n), "status",
                         text ? text : "");
    if (n + 2 > static_cast<int>(sizeof g_api_reply)) {
        std::snprintf(g_api_reply, sizeof g_api_reply, "{\"status\": \"Error\"}");
        return;
    }
    std::snprintf(g_api_reply + n, sizeof g_api_reply - static_cast<size_t>(n), "}");
}

// session: the caller's number for the log (0 without one).
void reply_logged(int session, const char* text) {
    reply_status(text);
    log_printf(LOG_HTTP, LVL_NOTICE, "%d %s", session, g_api_reply);
}

// The live file, found as start-up finds it (case ignored).
void live_name(char* out, size_t size) {
    if (!plat_find_file_nocase(".", CONFIG_FILE_NAME, out, size))
        std::snprintf(out, size, "%s", CONFIG_FILE_NAME);
}

void backup_name(int n, char* out, size_t size) {
    std::snprintf(out, size, "QNCFG%d.BAK", n);
}

bool rename_logged(int session, const char* from, const char* to) {
    if (std::rename(from, to) == 0) return true;
    log_printf(LOG_HTTP, LVL_NOTICE, "%d rename '%s' to '%s' failed: %s", session, from, to,
               plat_error_text(errno));
    return false;
}

int state_json(JsonNode** out) {
    JsonNode* o = json_new_object();
    bool ok = o && json_add_bool(o, "configured", g_configured != 0);
    if (ok && !g_configured && g_fatal_text[0]) ok = json_add_string(o, "errmsg", g_fatal_text);
    if (!ok) {
        json_free(o);
        return ERR_NOMEM;
    }
    *out = o;
    return 0;
}

// "504p": the number and the letter.
int version_json(JsonNode** out) {
    int major = 0;
    const char* p = PROGRAM_VERSION;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        major = major * 10 + (*p++ - '0');
    JsonNode* o = json_new_object();
    bool ok = o && json_add_string(o, "program", PROGRAM_NAME) &&
              json_add_int(o, "majorVersion", major) && json_add_string(o, "minorVersion", p) &&
              json_add_int(o, "cpubits", 32);
    if (!ok) {
        json_free(o);
        return ERR_NOMEM;
    }
    *out = o;
    return 0;
}

int post_userpass(int session, const JsonNode* tree) {
    const char* call = json_get_value(tree, "callsign");
    const char* password = json_get_value(tree, "password");
    if (!call || !password) return ERR_NOMEM;
    if (passwd_set_user(call, password) < 0) {
        reply_logged(session, "Can't set password");
        return ERR_BAD;
    }
    reply_status("Password set");
    return 0;
}

int post_config(int session, const JsonNode* tree) {
    FILE* f = std::fopen(CFG_API_TEMP, "w+");
    if (!f) {
        char text[64];
        std::snprintf(text, sizeof text, "Can't open file: %s", CFG_API_TEMP);
        reply_logged(session, text);
        return -1;
    }
    bool restart = false;
    int rc = cfg_api_write(tree, f, &restart);
    if (std::fclose(f) != 0 && rc == 0) rc = util_fail("Error: Global write failed");
    if (rc < 0) {
        reply_logged(session, g_error_text);
        return ERR_BAD;
    }
    if (restart) {
        if (cfg_api_install(session) < 0) {
            reply_logged(session, g_error_text);
            return -1;
        }
        g_quit_code = 2;
    }
    reply_status("Configuration Successful");
    return 0;
}
} // namespace

int cfg_api_install(int session) {
    char live[64], from[16], to[16];
    live_name(live, sizeof live);
    for (int n = CFG_API_BACKUPS - 1; n >= 1; n--) {
        backup_name(n, to, sizeof to);
        backup_name(n - 1, from, sizeof from);
        std::remove(to);
        if (plat_file_exists(from)) rename_logged(session, from, to);
    }
    backup_name(0, to, sizeof to);
    bool had_live = plat_file_exists(live);
    // Without its backup the live file is not replaced.
    if (had_live && !rename_logged(session, live, to))
        return util_fail("Can't keep the configuration in force as a backup");
    if (!rename_logged(session, CFG_API_TEMP, CONFIG_FILE_NAME)) {
        if (had_live) rename_logged(session, to, live);
        return util_fail("Can't install the new configuration");
    }
    return 0;
}

int cfg_api_get(Session*, JsonNode** out, const char*, int argc, char** argv) {
    *out = nullptr;
    const char* word = argc > 2 ? argv[2] : nullptr;
    if (!word || !*word) {
        char live[64];
        live_name(live, sizeof live);
        return cfg_api_read(live, out);
    }
    if (strcasecmp(word, "state") == 0) return state_json(out);
    if (strcasecmp(word, "version") == 0) return version_json(out);
    *out = json_new_object();
    return *out ? 0 : ERR_NOMEM;
}

int cfg_api_post(Session* caller, const char*, int argc, char** argv, const char* body) {
    g_api_reply[0] = 0;
    // Replacing the configuration or a password is the sysop's alone,
    // whatever the route in front of this resource lets through.
    if (sess_level(caller) < LEVEL_SYSOP) return ERR_DENIED;
    int session = caller ? caller->number : 0;
    size_t n = body ? std::strlen(body) : 0;
    char* text = static_cast<char*>(mem_alloc(n + 1));
    if (!text) return ERR_NOMEM;
    std::memcpy(text, body ? body : "", n + 1);
    JsonNode* tree = json_parse(text);
    if (!tree) {
        char reason[ERROR_TEXT_SIZE + 32];
        std::snprintf(reason, sizeof reason, "JSON Parse error: %s", g_error_text);
        mem_free(text);
        reply_logged(session, reason);
        return ERR_BAD;
    }
    const char* word = argc > 2 ? argv[2] : nullptr;
    int rc = word && strcasecmp(word, "userpass") == 0 ? post_userpass(session, tree)
                                                       : post_config(session, tree);
    json_free(tree);
    mem_free(text);
    return rc;
}

void cfg_api_register() {
    static const ApiOps k_ops = {cfg_api_get, cfg_api_post, nullptr, nullptr};
    http_api_register("/api/v1/config", &k_ops);
}
