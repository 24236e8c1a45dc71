// The REST resources of the session layer and of NET/ROM in the web
// server's shape: the query variables become filters, a deletion becomes
// the API notice.
#include "node/node_api.h"

#include <cstdio>

#include "base/output.h"
#include "netrom/nr_api.h"
#include "session/sess_list.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"
#include "web/web.h"

namespace {
int sessions_get(Session* caller, JsonNode** out, const char*, int argc, char** argv) {
    SessFilters f{form_var_value("type"), form_var_value("user"), form_var_value("uplink")};
    return sess_api_get(out, argc, argv, &f, sess_level(caller));
}

int sessions_delete(Session* caller, const char*, int argc, char** argv) {
    int number = 0;
    int rc = sess_api_delete(caller, sess_level(caller), argc, argv, &number);
    if (rc < 0) return rc;
    char id[16];
    std::snprintf(id, sizeof id, "%d", number);
    api_notice("Session", id, "deleted");
    return 0;
}
int netrom_get(Session*, JsonNode** out, const char*, int argc, char** argv) {
    return netrom_api_get(out, argc, argv, form_var_value("port"), form_var_value("detail"));
}

int netrom_post(Session*, const char*, int, char**, const char*) {
    return netrom_api_post();
}
} // namespace

void netrom_api_register() {
    static const ApiOps k_ops = {netrom_get, netrom_post, nullptr, nullptr};
    http_api_register("/api/v1/netrom/", &k_ops);
}

void sessions_api_register() {
    static const ApiOps k_ops = {sessions_get, nullptr, nullptr, sessions_delete};
    http_api_register("/api/v1/sessions", &k_ops);
}
