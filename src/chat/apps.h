// What the blog, the wall and SMS share: the node command that opens one
// in the user's session (or connects to another node's), the loading of a
// store's folder, and the paged REST list.
#pragma once
#include <cstdint>

#include "base/json.h"
#include "base/list.h"

struct Session;
struct Out;
struct CmdCtx;

struct AppCommand {
    const char* name;   // "BLOG", "WALL": the "Connected to" text
    int netrom_service; // another node's service over NET/ROM
    bool enabled;
    int (*start)(Session* s);
    int kind; // the session kind while it runs
};
// The node command: with a word, connects to that node's service; else
// starts the application in the caller's session, where it reports. True
// when it started here.
bool app_command(CmdCtx& ctx, const AppCommand& app, int argc, char** argv);
// Calls load with "DIR/name" for every file of the folder without an
// extension, however many there are.
void app_load_dir(const char* dir, void (*load)(const char* path));
// A REST POST to ".../posts": the path checked, the author logged in, the
// body's pairs (at most five) handed to make, whose number goes back as
// {"id": n}. make returns the new number, or a negative code.
// caller is the session of the request (null without one).
using AppMake = long (*)(Session* caller, const char* user, int count, const JsonPair* pairs);
int app_rest_post(Session* caller, const char* user, int argc, char** argv, const char* body,
                  AppMake make);
// The REST list of a store: the items from position "offset" (query, from
// 1) to "maxitems", each an object filled by fill; 0, or -2 on no memory.
long app_query_long(const char* name, long fallback);
template <typename T, typename Fill> int app_rest_list(JsonNode** out, T* first, Fill fill) {
    long maxitems = app_query_long("maxitems", 500);
    long offset = app_query_long("offset", 0);
    JsonNode* array = json_new_array();
    if (!array) return -2;
    int position = 1;
    for (T* item = first; item; item = list_next(item), position++) {
        if (position < offset) continue;
        JsonNode* o = json_add_item(array);
        if (!o || fill(o, item) < 0) {
            json_free(array);
            return -2;
        }
        if (position >= maxitems) break;
    }
    *out = array;
    return 0;
}
