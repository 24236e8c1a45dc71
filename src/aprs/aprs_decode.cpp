// APRS decoder to text (see aprs_decode.h).
#include "aprs/aprs_decode.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aprs/wx.h"
#include "base/log.h"
#include "base/netutil.h"
#include "base/settings.h"
#include "base/util.h"
#include "platform/platform.h"

namespace {

constexpr double KNOTS_TO_MPH = 1.15077945;

struct SymbolName {
    char code;
    const char* name;
};

constexpr SymbolName PRIMARY[] = {
    {'!', "Police Stn."}, {'#', "Digipeater"},   {'$', "Phone"},         {'%', "DX Cluster"},
    {'&', "HF Gateway"},  {'\'', "Small Plane"}, {'(', "Mob Gnd Stn"},   {')', "Wheelchair"},
    {'*', "Snowmobile"},  {'+', "Red Cross"},    {',', "Boy Scouts"},    {'-', "House (VHF)"},
    {'.', "X"},           {'/', "Red Dot"},      {'0', "(0)"},           {'1', "(1)"},
    {'2', "(2)"},         {'3', "(3)"},          {'4', "(4)"},           {'5', "(5)"},
    {'6', "(6)"},         {'7', "(7)"},          {'8', "(8)"},           {'9', "(9)"},
    {':', "Fire"},        {';', "Campground"},   {'<', "Motorcycle"},    {'=', "Train"},
    {'>', "Car"},         {'?', "File Server"},  {'@', "Hurric. Pred."}, {'A', "Aid Stn."},
    {'B', "BBS"},         {'C', "Canoe"},        {'E', "Eyeball"},       {'F', "Tractor"},
    {'G', "Grid Squ."},   {'H', "Hotel"},        {'I', "Tcp/ip"},        {'K', "School"},
    {'M', "MacAPRS"},     {'N', "NTS Stn."},     {'O', "Balloon"},       {'P', "Police"},
    {'R', "RV"},          {'S', "Shuttle"},      {'T', "SSTV"},          {'U', "Bus"},
    {'V', "ATV"},         {'W', "NWS Site"},     {'X', "Helicopter"},    {'Y', "Yacht"},
    {'Z', "WinAPRS"},     {'[', "Person"},       {'\\', "DF Station"},   {']', "Post Office"},
    {'^', "Large Plane"}, {'_', "WX Station"},   {'`', "Dish Antenna"},  {'a', "Ambulance"},
    {'b', "Bicycle"},     {'c', "I.C.P"},        {'d', "Fire Station"},  {'e', "Horse"},
    {'f', "Fire Truck"},  {'g', "Glider"},       {'h', "Hospital"},      {'i', "IOTA"},
    {'j', "Jeep"},        {'k', "Truck"},        {'l', "Laptop"},        {'m', "Mic-E Rptr"},
    {'n', "Node"},        {'o', "EOC"},          {'p', "Rover"},         {'q', "Grid square"},
    {'r', "Repeater"},    {'s', "Ship"},         {'t', "Truck Stop"},    {'u', "Truck 18wh"},
    {'v', "Van"},         {'w', "Water Stn."},   {'x', "XAPRS"},         {'y', "Yagi"},
    {'z', "Shelter"},
};

constexpr SymbolName ALTERNATE[] = {
    {'!', "Emergency"},     {'#', "Digipeater"},    {'$', "Bank/ATM"},
    {'%', "Power Plant"},   {'&', "Igate"},         {'\'', "Incident site"},
    {'(', "Cloudy"},        {')', "MEO"},           {'*', "Snow"},
    {'+', "Church"},        {',', "Girl Scout"},    {'-', "House (HF)"},
    {'.', "Unknown Pos"},   {'/', "Destination"},   {'0', "Circle"},
    {'9', "Petrol Stn"},    {':', "Hail"},          {';', "Park"},
    {'<', "Gale Fl"},       {'>', "Car"},           {'?', "Info Kiosk"},
    {'@', "Hurricane"},     {'A', "Box"},           {'B', "Blowing Snow"},
    {'C', "Coastguard"},    {'D', "Drizzle"},       {'E', "Smoke"},
    {'F', "Freezing Rain"}, {'G', "Snow Shower"},   {'H', "Haze"},
    {'I', "Rain Shower"},   {'J', "Lightning"},     {'K', "Kenwood"},
    {'L', "Lighthouse"},    {'N', "Nav. Buoy"},     {'O', "Rocket"},
    {'P', "Parking"},       {'Q', "Earthquake"},    {'R', "Restaurant"},
    {'S', "Sat/PACsat"},    {'T', "Thunder"},       {'U', "Sunny"},
    {'V', "VORTAC"},        {'W', "NWS"},           {'X', "Pharmacy RX"},
    {'[', "Wall Cloud"},    {'^', "Aircraft"},      {'_', "WX+digi"},
    {'`', "Rain"},          {'a', "ARRL/RACES"},    {'b', "Blowing Dust/sand"},
    {'c', "Civil Defence"}, {'d', "DX Spot"},       {'e', "Sleet"},
    {'f', "Funnel Cloud"},  {'g', "Gale"},          {'h', "HAM store"},
    {'i', "Indoor Digi"},   {'j', "Work Zone"},     {'k', "SUV"},
    {'l', "Area Symbols"},  {'m', "Signpost"},      {'n', "Triangle"},
    {'o', "Small Circle"},  {'p', "Partly Cloudy"}, {'r', "Restrooms"},
    {'s', "Ship/boat"},     {'t', "Tornado"},       {'u', "Truck"},
    {'v', "Van"},           {'w', "Flooding"},      {'y', "SkyWarn"},
    {'z', "Shelter"},       {'{', "Fog"},
};

// The repeat filter: the last packet shown.
struct LastPacket {
    char source[10];
    uint16_t crc;
    uint32_t when_ms;
    bool set;
};
LastPacket s_last;

void clear(AprsDecoded* r) {
    *r = AprsDecoded{};
    r->course = r->speed = -1;
    r->altitude = APRS_ALTITUDE_UNKNOWN;
    r->phg_power = r->phg_height = r->phg_gain = r->phg_dir = -1;
    r->range = -1;
    for (int32_t& t : r->telemetry)
        t = -1;
}

bool is_hex(int c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Mic-E telemetry behind the nine fixed bytes: the bytes used, 0 for none.
// Only channels written in hexadecimal digits are telemetry; anything else
// (the type bytes of radios and trackers) stays part of the comment.
int mic_e_telemetry(const char* p, AprsDecoded* r) {
    size_t n = std::strlen(p);
    if (p[0] == '`' && n >= 5 && is_hex(p[1]) && is_hex(p[2]) && is_hex(p[3]) && is_hex(p[4])) {
        r->telemetry[0] = util_hex_byte(p + 1);
        r->telemetry[2] = util_hex_byte(p + 3);
        return 5;
    }
    if (p[0] == '\'' && n >= 11) {
        for (int i = 1; i <= 10; i++)
            if (!is_hex(p[i])) return 0;
        for (int k = 0; k < 5; k++)
            r->telemetry[k] = util_hex_byte(p + 1 + 2 * k);
        return 11;
    }
    if (p[0] == 0x1D && n >= 6) {
        for (int i = 1; i <= 5; i++)
            if (!is_hex(p[i])) return 0;
        for (int k = 0; k < 5; k++)
            r->telemetry[k] = util_hex_value(p[1 + k]);
        return 6;
    }
    return 0;
}

int number_at(const char* text, int digits) {
    char buf[8];
    int n = 0;
    while (n < digits && n < 7 && std::isdigit(static_cast<unsigned char>(text[n])))
        buf[n] = text[n], n++;
    buf[n] = 0;
    return std::atoi(buf);
}

// The altitude of "/A=": six characters, digits or a minus sign and five
// digits (below sea level).
int altitude_at(const char* text) {
    return text[0] == '-' ? -number_at(text + 1, 5) : number_at(text, 6);
}

} // namespace

int aprs_phg_power(int digit) {
    return digit >= '0' && digit <= '9' ? (digit - '0') * (digit - '0') : -1;
}
int aprs_phg_height(int digit) {
    return digit >= '0' && digit <= '9' ? 10 * (1 << (digit - '0')) : -1;
}
int aprs_phg_dir(int digit) {
    return digit >= '0' && digit <= '8' ? (digit - '0') * 45 : -1;
}

const char* aprs_symbol_name(int table, int code) {
    const SymbolName* names = table == '/' ? PRIMARY : ALTERNATE;
    size_t count =
        table == '/' ? sizeof PRIMARY / sizeof PRIMARY[0] : sizeof ALTERNATE / sizeof ALTERNATE[0];
    for (size_t i = 0; i < count; i++)
        if (names[i].code == code) return names[i].name;
    return "no symbol";
}

int aprs_parse_ext(const char* report, AprsDecoded* r) {
    size_t n = std::strlen(report);
    if (n > 0 && std::isdigit(static_cast<unsigned char>(report[0]))) {
        if (aprs_parse_plain_pos(report, &r->pos) < 0) return -1;
        r->symbol_table = static_cast<unsigned char>(report[8]);
        r->symbol_code = n > 18 ? static_cast<unsigned char>(report[18]) : 0;
        r->pos_valid = 1;
        // A report without its symbol code uses what there is.
        if (n <= 19) return static_cast<int>(n);
        if (n <= 19 + 6) return 19;
        const char* ext = report + 19;
        if (std::strncmp(ext, "PHG", 3) == 0) {
            r->phg_power = aprs_phg_power(ext[3]);
            r->phg_height = aprs_phg_height(ext[4]);
            if (std::isdigit(static_cast<unsigned char>(ext[5]))) r->phg_gain = ext[5] - '0';
            r->phg_dir = aprs_phg_dir(ext[6]);
            return 26;
        }
        if (std::strncmp(ext, "RNG", 3) == 0) {
            r->range = number_at(ext + 3, 4);
            return 26;
        }
        if (ext[3] == '/') {
            r->course = number_at(ext, 3);
            r->speed = static_cast<int32_t>(number_at(ext + 4, 3) * KNOTS_TO_MPH);
            return 26;
        }
        return 19;
    }
    if (n < 10) return -1;
    if (aprs_parse_compressed_pos(report + 1, &r->pos) < 0) return -1;
    r->symbol_table = static_cast<unsigned char>(report[0]);
    r->symbol_code = static_cast<unsigned char>(report[9]);
    r->pos_valid = 1;
    if (n < 13) return static_cast<int>(n);
    int c = report[10] - 33, s = report[11] - 33, t = report[12] - 33;
    // An altitude from a GGA fix is marked in the compression type, whatever
    // the value of c; only without it does c choose course or range.
    if (c >= 0 && t >= 0 && (t & 0x18) == 0x10)
        r->altitude =
            static_cast<int32_t>(std::lround(std::pow(1.002, c * 91 + s))); // nearest foot
    else if (c >= 0 && c <= 89)
        r->course = c * 4, r->speed = static_cast<int32_t>((std::pow(1.08, s) - 1) * KNOTS_TO_MPH);
    else if (c == 90)
        r->range = static_cast<int32_t>(2 * std::pow(1.08, s));
    return 13;
}

void aprs_decode_reset() {
    s_last = LastPacket{};
}

int aprs_decode_text(const char* line, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    const char* gt = line ? std::strchr(line, '>') : nullptr;
    const char* colon = line ? std::strchr(line, ':') : nullptr;
    if (!gt || !colon || gt > colon) return 0;
    char source[10], dest[10];
    size_t sn = static_cast<size_t>(gt - line);
    util_strncpy(source, line, sn < 9 ? sn : 9);
    size_t dn = 0;
    while (gt[1 + dn] && gt[1 + dn] != ',' && gt[1 + dn] != ':')
        dn++;
    util_strncpy(dest, gt + 1, dn < 9 ? dn : 9);
    const char* info = colon + 1;
    size_t info_len = std::strlen(info);

    uint16_t crc =
        net_crc16_ccitt(reinterpret_cast<const uint8_t*>(info), static_cast<int>(info_len));
    uint32_t now_ms = plat_tick_ms();
    if (s_last.set && std::strcmp(s_last.source, source) == 0 && s_last.crc == crc &&
        now_ms - s_last.when_ms <= 4000u)
        return 1;
    std::memcpy(s_last.source, source, sizeof source);
    s_last.crc = crc;
    s_last.when_ms = now_ms;
    s_last.set = true;

    int size_i = static_cast<int>(size);
    int n = 0;
    util_appendf(out, size_i, &n, "%s %s > %s : ", util_fmt_hhmmss(plat_time_now()), source, dest);
    AprsDecoded r;
    clear(&r);
    const char* rest = info;
    char tail[APRS_DECODE_MAX];
    switch (static_cast<unsigned char>(info[0])) {
    case 0x1C:
    case 0x1D:
    case '\'':
    case '`': {
        char text[100];
        GeoPos pos{};
        if (aprs_parse_mic_e(dest, reinterpret_cast<const uint8_t*>(info),
                             static_cast<int>(info_len), text, sizeof text) < 0 ||
            aprs_parse_position(text, &pos) < 0 || std::strlen(text) <= 19) {
            log_msg("Invalid Mic-E data: %s", info);
            out[0] = 0;
            return 0;
        }
        r.pos = pos;
        r.pos_valid = 1;
        r.symbol_table = static_cast<unsigned char>(text[9]);
        r.symbol_code = static_cast<unsigned char>(text[19]);
        r.course = number_at(text + 20, 3);
        r.speed = static_cast<int32_t>(number_at(text + 24, 3) * KNOTS_TO_MPH);
        rest = info + 9;
        rest += mic_e_telemetry(rest, &r);
        break;
    }
    case '!':
    case '=': {
        int used = aprs_parse_ext(info + 1, &r);
        rest = info + 1 + (used > 0 ? used : 0);
        break;
    }
    case '/':
    case '@': {
        if (info_len <= 8) {
            rest = info + info_len;
            break;
        }
        int used = aprs_parse_ext(info + 8, &r);
        rest = info + 8 + (used > 0 ? used : 0);
        break;
    }
    case ';': {
        if (info_len <= 17) break;
        char word[10];
        util_get_word(info + 1, 9, word);
        std::memcpy(r.name, word, sizeof r.name);
        int used = aprs_parse_ext(info + 18, &r);
        rest = info + 18 + (used > 0 ? used : 0);
        break;
    }
    case ')': {
        const char* p = info + 1;
        size_t k = 0;
        while (p[k] && p[k] != '!' && p[k] != '_' && k < 9)
            k++;
        util_strncpy(r.name, p, k);
        const char* report;
        if (p[k] == '!' || p[k] == '_') {
            if (p[k] == '_') util_appendf(out, size_i, &n, " {kill}");
            report = p + k + 1;
        } else {
            util_appendf(out, size_i, &n, "@@@ null cp @@@");
            report = info;
        }
        int used = aprs_parse_ext(report, &r);
        rest = report + (used > 0 ? used : 0);
        break;
    }
    case ':': {
        char to[10];
        util_get_word(info + 1, 9, to);
        util_appendf(out, size_i, &n, "[Message to %s] \"%s\"\r", to,
                     info_len > 11 ? info + 11 : "");
        return 1;
    }
    case '<':
        util_appendf(out, size_i, &n, "[Capabilities] %s\r", info + 1);
        return 1;
    case '>':
        util_appendf(out, size_i, &n, "[Status] %s\r", info + 1);
        return 1;
    case 'T':
        util_appendf(out, size_i, &n, "[Telemetry] %s\r", info + 1);
        return 1;
    case '_':
        wx_aprs_text(info_len > 9 ? info + 9 : "", tail, sizeof tail);
        util_appendf(out, size_i, &n, "%s\r", tail);
        return 1;
    default:
        break;
    }
    if (std::strlen(rest) > 8 && std::strncmp(rest, "/A=", 3) == 0) {
        r.altitude = altitude_at(rest + 3);
        rest += 9;
    }
    if (r.name[0]) util_appendf(out, size_i, &n, "\"%s\" ", r.name);
    if (r.symbol_table && r.symbol_code >= 33 && r.symbol_code <= 125) {
        util_appendf(out, size_i, &n, "[%s", aprs_symbol_name(r.symbol_table, r.symbol_code));
        int t = r.symbol_table;
        if (t >= 'a' && t <= 'j') t = '0' + (t - 'a');
        if (std::isalnum(t)) util_appendf(out, size_i, &n, "(%c)", t);
        util_appendf(out, size_i, &n, "]");
    }
    if (r.pos_valid && g_node_pos_known) {
        int bearing = 0;
        long km = aprs_pos_distance_bearing(&g_node_pos, &r.pos, &bearing);
        util_appendf(out, size_i, &n, " %s", aprs_lat_text(&r.pos));
        util_appendf(out, size_i, &n, " %s (%ldKm %ddeg)", aprs_lon_text(&r.pos), km, bearing);
    }
    if (r.symbol_code == '_') {
        util_appendf(out, size_i, &n, " Wind: %d mph %d deg", r.speed, r.course);
        wx_aprs_text(rest, tail, sizeof tail);
        util_appendf(out, size_i, &n, "%s\r", tail);
        return 1;
    }
    if (r.speed >= 0 && r.course >= 0)
        util_appendf(out, size_i, &n, ", %dmph %ddeg", r.speed, r.course);
    if (r.altitude != APRS_ALTITUDE_UNKNOWN)
        util_appendf(out, size_i, &n, ", Alt: %d ft", r.altitude);
    if (r.phg_power >= 0) util_appendf(out, size_i, &n, ", %d watts", r.phg_power);
    if (r.phg_height >= 0) util_appendf(out, size_i, &n, ", HAAT: %d feet", r.phg_height);
    if (r.phg_gain >= 0) util_appendf(out, size_i, &n, ", Gain: %d dB", r.phg_gain);
    if (r.phg_dir >= 0) util_appendf(out, size_i, &n, ", Directivity: %d deg", r.phg_dir);
    if (r.range >= 0) util_appendf(out, size_i, &n, ", Range: %d miles", r.range);
    for (int k = 0; k < 5; k++)
        if (r.telemetry[k] >= 0) util_appendf(out, size_i, &n, ", ch%d=%d", k + 1, r.telemetry[k]);
    if (rest[0]) util_appendf(out, size_i, &n, ", \"%s\"", rest);
    util_appendf(out, size_i, &n, "\r");
    return 1;
}
