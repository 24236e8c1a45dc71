#include "chat/apps.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/dir.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "session/session.h"
#include "chat/web_rights.h"
#include "web/html.h"
#include "web/http.h"

bool app_command(CmdCtx& ctx, const AppCommand& app, int argc, char** argv) {
    Out* os = ctx.out;
    Session* s = ctx.caller;
    if (!s) return false;
    if (argc > 1) {
        if (sess_connect_node(s, argv[1], app.netrom_service) == 0) {
            s->flags |= SF_RETURN_TO_NODE;
            s->kind = KD_DLO;
        }
        return false;
    }
    if (!app.enabled) {
        txt_printf(os, TXT_FACILITY_DISABLED);
        return false;
    }
    txt_printf(os, TXT_CONNECTED, app.name);
    if (app.start(s) < 0) {
        txt_printf(os, TXT_BUSY);
        return false;
    }
    s->kind = static_cast<uint8_t>(app.kind);
    s->flags |= SF_RETURN_TO_NODE;
    return true;
}

void app_load_dir(const char* dir, void (*load)(const char* path)) {
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "%s/*", dir);
    DirList* list = dir_open(pattern, 0);
    if (!list) return;
    for (const DirEntry* e = list->entries; e; e = list_next(e)) {
        // VIEWS.SYS and files that are not the store's own.
        if (std::strchr(e->name, '.')) continue;
        char path[300];
        std::snprintf(path, sizeof path, "%s/%s", dir, e->name);
        load(path);
    }
    dir_close(list);
}

long app_query_long(const char* name, long fallback) {
    return form_var_long(name, fallback);
}

int app_rest_post(Session* caller, const char* user, int argc, char** argv, const char* body,
                  AppMake make) {
    if (argc < 3) return -11;
    if (strcasecmp(argv[2], "posts") != 0) return -12;
    // Posts are made in the name of who logged in, never of a name in the
    // body: nobody posts anonymously.
    if (!web_may_write(user)) return -6;
    char* copy = mem_strdup(body ? body : "");
    if (!copy) return -2;
    JsonPair pairs[5];
    int count = json_pairs_read(copy, pairs, 5);
    long number = make(caller, user, count, pairs);
    mem_free(copy);
    if (number < 0) return static_cast<int>(number);
    std::snprintf(g_api_reply, sizeof g_api_reply, "{\"id\": %ld}", number);
    return 0;
}
