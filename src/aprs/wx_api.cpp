// The REST resource "weather" and the MQTT status answers for stations.
#include <cstdio>
#include <cstring>

#include "aprs/wx.h"
#include "base/authz.h"
#include "base/command.h"
#include "base/json.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/util.h"
#include "session/session.h"
#include "web/http.h"
#include "web/web.h"

namespace {

constexpr int PAIRS_MAX = 20;

const WxKeyMap REST_MAP = {{"observed", "latitude", "longitude", "temperature", "pressure",
                            "humidity", "windSpeed", "direction", "gust", "rainfall", "battery",
                            "lightLevel", "uvLevel", "uvIndex"}};

// What the node reports as weather is a setting of the node: only who may
// change settings may report or remove a station, whatever way it came in.
bool may_change(const Session* caller) {
    return authz_may_change_settings(caller ? caller->level : 0);
}

int api_get(Session*, JsonNode** out, const char*, int argc, char** argv) {
    if (argc < 3) return -11;
    if (std::strcmp(argv[2], "stations") != 0) return -12;
    if (argc >= 4) {
        const WxStation* s = wx_find(argv[3]);
        if (!s) return -10;
        JsonNode* o = json_new_object();
        if (!o) return -2;
        *out = o;
        return wx_station_json(o, s, 2) < 0 ? -2 : 0;
    }
    JsonNode* root = json_new_object();
    if (!root) return -2;
    *out = root;
    JsonNode* list = json_add_array(root, "stations");
    if (!list) return -2;
    for (const WxStation* s = g_wx_stations; s; s = list_next(s)) {
        JsonNode* o = json_add_item(list);
        if (!o || wx_station_json(o, s, 0) < 0) return -2;
        JsonNode* links = json_add_array(o, "links");
        char href[64];
        std::snprintf(href, sizeof href, "/api/v1/weather/stations/%s", s->id);
        if (!links || !json_add_link(links, "details", href, nullptr)) return -2;
    }
    return 0;
}

int api_put(Session* caller, const char*, int argc, char** argv, const char* body) {
    if (argc < 4) return -11;
    if (std::strcmp(argv[2], "stations") != 0) return -10;
    if (!may_change(caller)) return -6;
    char id[10];
    util_strncpy(id, argv[3], 9);
    size_t n = body ? std::strlen(body) : 0;
    char* text = static_cast<char*>(mem_alloc(n + 1));
    if (!text) return -2;
    if (n) std::memcpy(text, body, n);
    JsonPair pairs[PAIRS_MAX];
    int count = json_pairs_read(text, pairs, PAIRS_MAX);
    int rc = wx_json_report(id, &REST_MAP, count, pairs);
    mem_free(text);
    if (rc < 0) return rc;
    api_notice("Wx info", id, "updated");
    return 0;
}

int api_delete(Session* caller, const char*, int argc, char** argv) {
    if (!may_change(caller)) return -6;
    if (argc < 4) return -11;
    if (std::strcmp(argv[2], "stations") != 0) return -10;
    WxStation* s = wx_find(argv[3]);
    if (!s) return -10;
    char id[12];
    std::memcpy(id, s->id, sizeof id);
    wx_delete(s);
    api_notice("Wx station", id, "deleted");
    return 0;
}

const ApiOps WX_API = {api_get, nullptr, api_put, api_delete};

} // namespace

int wx_mqtt_status_all(JsonNode* array) {
    for (const WxStation* s = g_wx_stations; s; s = list_next(s)) {
        JsonNode* o = json_add_item(array);
        if (!o || wx_station_json(o, s, 1) < 0) return -1;
    }
    return 0;
}

int wx_mqtt_status(JsonNode* object, const char* name) {
    const WxStation* s = name ? wx_find(name) : nullptr;
    if (!s) return -1;
    return wx_station_json(object, s, 2);
}

void wx_register_views() {
    http_api_register("/api/v1/weather", &WX_API);
    g_web_hooks.wx_html_reports = wx_html_reports;
    g_web_hooks.wx_html_local = wx_html_local;
    g_web_hooks.wx_upload_receive = wx_upload_receive;
}
