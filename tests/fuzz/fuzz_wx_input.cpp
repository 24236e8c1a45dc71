// Weather from outside: the input as WXSAV.DAT (loaded at start-up), as the
// weather program's WXNOW file, as a JSON report (MQTT put and REST) and as
// a realtime data line. Checked: what is saved from a loaded file loads to
// the same stations, and a stored JSON report keeps its values in range.
//
// Input: [what: 0 WXSAV.DAT, 1 WXNOW file, 2 JSON report of LOCAL,
//        3 JSON report of another station, 4 realtime line] bytes...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aprs/wx.h"
#include "base/json.h"
#include "base/list.h"
#include "base/settings.h"
#include "support.h"

namespace {
const char* const k_config = FUZZ_NODE "LOCATOR JO01AA\nWXFILE WXNOW.TXT\n";

void write_file(const char* name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name, "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::vector<WxStation> stations() {
    std::vector<WxStation> out;
    for (const WxStation* s = g_wx_stations; s; s = list_next(s)) {
        WxStation copy = *s;
        copy.prev = copy.next = nullptr;
        out.push_back(copy);
    }
    return out;
}

void load_save_load(const uint8_t* data, size_t size) {
    write_file("WXSAV.DAT", data, size);
    wx_load();
    std::vector<WxStation> first = stations();
    if (first.empty()) return;
    wx_save();
    wx_cleanup();
    wx_load();
    std::vector<WxStation> second = stations();
    if (first.size() != second.size()) std::abort();
    for (size_t i = 0; i < first.size(); i++)
        if (std::strcmp(first[i].id, second[i].id) != 0 || first[i].time != second[i].time ||
            first[i].temperature != second[i].temperature || first[i].pos.lat != second[i].pos.lat)
            std::abort();
}

const WxKeyMap k_rest = {{"observed", "latitude", "longitude", "temperature", "pressure",
                          "humidity", "windSpeed", "direction", "gust", "rainfall", "battery",
                          "lightLevel", "uvLevel", "uvIndex"}};

void json_report(const uint8_t* data, size_t size, const char* name) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    JsonPair pairs[20];
    int count = json_pairs_read(buf.data(), pairs, 20);
    if (wx_json_report(name, &k_rest, count, pairs) < 0) return;
    const WxStation* s = wx_find(name);
    if (!s) return;
    if (s->temperature < -500 || s->temperature > 600 ||
        (s->humidity && (s->humidity < 1 || s->humidity > 100)))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    fuzz::InScratchDir here;
    wx_cleanup();
    wx_stats_reset();
    std::remove("WXSAV.DAT");
    switch (data[0] % 5) {
    case 0:
        load_save_load(data + 1, size - 1);
        break;
    case 1:
        write_file("WXNOW.TXT", data + 1, size - 1);
        wx_wxnow_poll();
        break;
    case 2:
        json_report(data + 1, size - 1, "LOCAL");
        break;
    case 3:
        json_report(data + 1, size - 1, "Q1WX");
        break;
    default: {
        std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
        WxStation r;
        wx_report_init(&r);
        wx_realtime_line(line.c_str(), &r);
        break;
    }
    }
    wx_cleanup();
    return 0;
}
