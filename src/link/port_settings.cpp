// The port setting rows and the PORT block lines they read: a line is
// checked against its row's keyword entry, then stored in the row's field or
// handed to the row's handler.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/errtext.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/util.h"
#include "link/heard.h"
#include "link/iface.h"
#include "link/listener.h"
#include "link/port.h"
#include "link/port_setting.h"

namespace {

// The row's field as a T (a text, a list, lines or an address).
template <typename T> T* field_at(Port* p, const PortSetting& row) {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(p) + row.offset);
}

long number_of(const char* value) {
    return std::atol(value);
}

// A yes/no setting: nonzero sets the row's PORT_* flag (it is never cleared).
int kw_flag(Port* p, const PortSetting& row, const char* value) {
    if (number_of(value)) p->flags |= row.arg;
    return 0;
}

int kw_text(Port* p, const PortSetting& row, const char* value) {
    char* t = mem_strdup(value);
    if (!t) return util_fail("Not enough memory");
    char** field = field_at<char*>(p, row);
    mem_free(*field);
    *field = t;
    return 0;
}

int kw_calls(Port* p, const PortSetting& row, const char* value) {
    return cfg_parse_calls(field_at<CallListEntry*>(p, row), value);
}

int kw_add_line(Port* p, const PortSetting& row, const char* value) {
    return cfg_text_add_line(field_at<Mbuf*>(p, row), value) < 0 ? util_fail("Not enough memory")
                                                                 : 0;
}

// The port's own lines become this one line; a later line replaces it.
int kw_one_line(Port* p, const PortSetting& row, const char* value) {
    mbuf_free_chain(field_at<Mbuf*>(p, row));
    return kw_add_line(p, row, value);
}

int kw_address(Port* p, const PortSetting& row, const char* value) {
    cfg_parse_ipv4(value, field_at<uint32_t>(p, row));
    return 0;
}

int kw_channel(Port* p, const PortSetting&, const char* value) {
    p->channel = std::toupper(static_cast<unsigned char>(value[0])) - 'A';
    return 0;
}

// Mailbox and chat calls count only with their service switched on; the row
// holds the listener flags (any SSID for an alias).
int kw_chat_call(Port* p, const PortSetting& row, const char* value) {
    if (!(g_mode & MODE_CHAT)) return 0;
    return port_listen_call(p, value, SV_CHAT, static_cast<int>(row.arg));
}

int kw_pms_call(Port* p, const PortSetting& row, const char* value) {
    if (!(g_mode & MODE_PMS)) return 0;
    return port_listen_call(p, value, SV_PMS, static_cast<int>(row.arg));
}

int kw_cwid(Port* p, const PortSetting&, const char* value) {
    return port_set_cwid(p, value);
}

int kw_endport(Port* p, const PortSetting&, const char*) {
    return port_start(p);
}

int kw_frequency(Port* p, const PortSetting& row, const char* value) {
    long n = number_of(value);
    if (n <= 999) return util_fail("Frequency must be in Hz!");
    port_field_set(p, row, static_cast<uint32_t>(n));
    return 0;
}

int kw_initstr(Port* p, const PortSetting&, const char* value) {
    // Only a serial line that is open can take the hang-up and the text.
    if (!p->iface) return util_fail("Define INTERFACENUM first");
    return asy_send_initstr(p->iface, value) < 0 ? -1 : 0;
}

int kw_interface(Port* p, const PortSetting&, const char* value) {
    int n = static_cast<int>(number_of(value));
    Interface* i = iface_find(n);
    if (!i) return util_fail("No such interface");
    p->iface = i;
    p->iface_number = n;
    return 0;
}

// The interval and its running copy.
int kw_keepalive(Port* p, const PortSetting&, const char* value) {
    p->keepalive = p->keepalive_left = static_cast<uint16_t>(number_of(value));
    return 0;
}

// Y keeps a heard list of the default size; a number 1..50 sets the size.
int kw_mheard(Port* p, const PortSetting&, const char* value) {
    if (std::toupper(static_cast<unsigned char>(value[0])) == 'Y' && !value[1]) {
        p->mhsize = 0;
        p->flags |= PORT_MHEARD;
        return 0;
    }
    if (!util_is_digits(value)) return cfg_error_text(CFG_INVALID);
    int n = std::atoi(value);
    if (cfg_check_range(0, n, MH_PORT_MAX) < 0) return -1;
    p->mhsize = static_cast<uint8_t>(n);
    if (n) p->flags |= PORT_MHEARD;
    return 0;
}

int kw_peer(Port* p, const PortSetting&, const char* value) {
    int n = static_cast<int>(std::strlen(value)) + 1;
    return mbuf_enqueue_copy(&p->peers, value, n) ? 0 : util_fail("Not enough memory");
}

// Target port and at most five destination calls.
int kw_pipe(Port* p, const PortSetting&, const char* value) {
    char copy[256];
    std::snprintf(copy, sizeof copy, "%s", value);
    char* words[6];
    int n = 0;
    for (char* w = std::strtok(copy, " \t"); w && n < 6; w = std::strtok(nullptr, " \t"))
        words[n++] = w;
    if (n == 0) return cfg_error_text(CFG_MISSING);
    return port_set_pipe(p, std::atoi(words[0]), n - 1, words + 1);
}

// The first alias is the port's own; every alias answers for any SSID.
int kw_portalias(Port* p, const PortSetting&, const char* value) {
    if (!p->portalias[0] && cfg_check_call(p->portalias, value) < 0) return -1;
    return port_listen_call(p, value, port_own_service(), LISTEN_OWN_CALL | LISTEN_ANY_SSID);
}

// The second alias takes node connections without a language choice.
int kw_portalias2(Port* p, const PortSetting&, const char* value) {
    if (cfg_check_call(p->portalias2, value) < 0) return -1;
    return port_listen_call(p, value, 0, LISTEN_OWN_CALL | LISTEN_ANY_SSID);
}

// The first call is the port's own (registered at start); further calls
// are own calls with their exact SSID.
int kw_portcall(Port* p, const PortSetting&, const char* value) {
    if (!p->portcall[0]) return cfg_check_call(p->portcall, value);
    return port_listen_call(p, value, port_own_service(), LISTEN_OWN_CALL);
}

int kw_proxy(Port* p, const PortSetting&, const char* value) {
    return port_config_calls(p, value);
}

// Low 8 bits; from 256 on the port's quality is kept high.
int kw_quality(Port* p, const PortSetting&, const char* value) {
    long n = number_of(value);
    p->quality = static_cast<uint8_t>(n & 0xFF);
    if (n >= 256) p->flags |= PORT_QUALITY_HIGH;
    return 0;
}

int kw_rfbauds(Port* p, const PortSetting&, const char* value) {
    p->speed = static_cast<uint16_t>(number_of(value) / 100);
    return 0;
}

int kw_unproto(Port* p, const PortSetting&, const char* value) {
    Ax25Path path{};
    if (ax25_path_from_text(&path, value) < 0) return util_fail("Bad or missing callsign");
    p->unproto = path;
    return 0;
}

int kw_l3peer(Port* p, const PortSetting&, const char* value) {
    cfg_first_word(p->l3peer, 9, value);
    return 0;
}

constexpr uint8_t BLOCK = PS_BLOCK, CMD = PS_BLOCK | PS_COMMAND,
                  NODE_WIDE = PS_BLOCK | PS_COMMAND | PS_NODE_WIDE;

} // namespace

// One setting a row (clang-format would give every member a line).
// clang-format off
#define FIELD(f) .offset = offsetof(Port, f), .width = sizeof(Port::f)

// In keyword order, but for idtext before idpath and mhflags before maxframe:
// a parameter command word matched by prefix takes the first command row in
// this order. beaconinterval and mhsize are known keywords that a PORT block
// refuses.
constexpr PortSetting g_port_settings[PORT_SETTING_COUNT] = {
    {.key = {"applmask", CFG_T_INT, 0, 255}, .flags = CMD, FIELD(applmask), .limit = 255},
    {.key = {"aprspath", CFG_T_TEXT, 1, 160}, .flags = BLOCK, FIELD(aprspath),
     .configure = kw_text},
    {.key = {"bcast", CFG_T_TEXT, 1, 255}, .flags = BLOCK, FIELD(bcast), .configure = kw_calls},
    {.key = {"bcfrom", CFG_T_TEXT, 1, 255}, .flags = BLOCK, FIELD(bcfrom), .configure = kw_calls},
    {.key = {"beacon", CFG_T_TEXT, 1, 255}, .flags = BLOCK, FIELD(beacon), .configure = kw_text},
    {.key = {"beaconinterval", CFG_T_INT, 0, 65535}},
    {.key = {"cflags", CFG_T_INT, 0, 255}, .flags = CMD, FIELD(cflags), .limit = 31},
    {.key = {"channel", CFG_T_CHAR, 'A', 'P'}, .flags = BLOCK, .configure = kw_channel},
    {.key = {"chatalias", CFG_T_TEXT, 2, 6}, .flags = BLOCK, .arg = LISTEN_ANY_SSID,
     .configure = kw_chat_call},
    {.key = {"chatcall", CFG_T_CALL, 2, 9}, .flags = BLOCK, .configure = kw_chat_call},
    {.key = {"ctext", CFG_T_TEXT, 1, 65535}, .flags = NODE_WIDE, FIELD(ctext),
     .configure = kw_add_line, .value = PV_TEXT, .set = port_param_ctext, .show = port_show_ctext},
    {.key = {"ctflags", CFG_T_INT, 0, 65535}, .flags = NODE_WIDE, FIELD(ctflags), .limit = 0xFFFF,
     .node_value = &g_cfg.ct_flags},
    {.key = {"cwid", CFG_T_TEXT, 1, 255}, .flags = BLOCK, .configure = kw_cwid},
    {.key = {"dhcp", CFG_T_INT, 0, 1}, .flags = BLOCK, .arg = PORT_DHCP, .configure = kw_flag},
    {.key = {"digiflag", CFG_T_INT, 0, 65535}, .flags = CMD, FIELD(digiflag), .limit = 1023},
    {.key = {"digiport", CFG_T_INT, 0, 255}, .flags = CMD, FIELD(digiport), .value = PV_PORT,
     .limit = 255},
    {.key = {"dyndns", CFG_T_INT, 0, 1}, .flags = BLOCK, .arg = PORT_DYNDNS, .configure = kw_flag},
    {.key = {"endport", CFG_T_NONE, 0, 0}, .flags = BLOCK, .configure = kw_endport},
    {.key = {"exclude", CFG_T_TEXT, 1, 65535}, .flags = NODE_WIDE, FIELD(exclude),
     .configure = kw_calls, .value = PV_TEXT, .set = port_param_exclude, .show = port_show_exclude},
    {.key = {"fec", CFG_T_INT, 0, 1}, .flags = CMD, FIELD(fec), .limit = 1, .set = port_param_fec},
    {.key = {"frack", CFG_T_INT, 0, 65535}, .flags = CMD, FIELD(frack), .limit = 30000},
    {.key = {"frequency", CFG_T_INT, 0, 2147483647}, .flags = BLOCK, FIELD(frequency),
     .configure = kw_frequency},
    {.key = {"fulldup", CFG_T_INT, 0, 255}, .flags = CMD, FIELD(fulldup), .limit = 1},
    {.key = {"id", CFG_T_TEXT, 1, 255}, .flags = BLOCK, FIELD(id), .configure = kw_text},
    {.key = {"idtext", CFG_T_TEXT, 1, 65535}, .flags = NODE_WIDE, FIELD(idtext),
     .configure = kw_one_line, .value = PV_TEXT, .set = port_param_idtext,
     .show = port_show_idtext},
    {.key = {"idpath", CFG_T_TEXT, 1, 255}, .flags = CMD, FIELD(idpath), .configure = kw_text,
     .value = PV_TEXT, .set = port_param_idpath, .show = port_show_idpath},
    {.key = {"initstr", CFG_T_TEXT, 1, 255}, .flags = BLOCK, .configure = kw_initstr},
    {.key = {"interfacenum", CFG_T_INT, 1, 65535}, .flags = BLOCK, .configure = kw_interface},
    {.key = {"interlock", CFG_T_INT, 0, 255}, .flags = BLOCK, FIELD(interlock)},
    {.key = {"ipaddress", CFG_T_IPADDR, 0, 0}, .flags = NODE_WIDE, FIELD(ipaddress),
     .configure = kw_address, .value = PV_ADDRESS, .set = port_param_address,
     .show = port_show_address},
    {.key = {"iplink", CFG_T_TEXT, 1, 127}, .flags = CMD, FIELD(iplink), .configure = kw_text,
     .value = PV_TEXT, .set = port_param_iplink, .show = port_show_iplink},
    {.key = {"keepalive", CFG_T_INT, 0, 65535}, .flags = CMD, FIELD(keepalive),
     .configure = kw_keepalive, .limit = 65535},
    {.key = {"learn", CFG_T_INT, 0, 1}, .flags = BLOCK, .arg = PORT_LEARN, .configure = kw_flag},
    {.key = {"mhflags", CFG_T_INT, 0, 255}, .flags = CMD, FIELD(mhflags), .limit = 255},
    {.key = {"maxframe", CFG_T_INT, 0, 63}, .flags = CMD, FIELD(maxframe), .limit = 127},
    {.key = {"maxhops", CFG_T_INT, 0, 30}, .flags = CMD, FIELD(maxhops), .limit = 30},
    {.key = {"maxtt", CFG_T_INT, 0, 65535}, .flags = BLOCK, FIELD(maxtt)},
    {.key = {"maxtxhops", CFG_T_INT, 0, 30}, .flags = CMD, FIELD(maxtxhops), .limit = 30},
    {.key = {"mheard", CFG_T_TEXT, 1, 2}, .flags = BLOCK, .configure = kw_mheard},
    {.key = {"mhsize", CFG_T_INT, 0, 200}, .flags = PS_COMMAND, FIELD(mhsize),
     .value = PV_HEARD_SIZE, .limit = MH_PORT_MAX, .set = port_param_heard_size},
    {.key = {"minqual", CFG_T_INT, 0, 255}, .flags = CMD, FIELD(minqual), .limit = 255},
    {.key = {"mintxqual", CFG_T_INT, 0, 255}, .flags = CMD, FIELD(mintxqual), .limit = 255},
    {.key = {"netmask", CFG_T_IPADDR, 0, 0}, .flags = CMD, FIELD(netmask), .configure = kw_address,
     .value = PV_ADDRESS, .set = port_param_address, .show = port_show_address},
    {.key = {"nodesinterval", CFG_T_INT, 0, 65535}, .flags = NODE_WIDE, FIELD(nodesinterval),
     .command = "nodesint", .limit = 240, .node_value = &g_cfg.nodes_interval},
    {.key = {"paclen", CFG_T_INT, 0, 256}, .flags = NODE_WIDE, FIELD(paclen), .limit = 256,
     .node_value = &g_cfg.paclen},
    {.key = {"peer", CFG_T_TEXT, 1, 127}, .flags = BLOCK, .configure = kw_peer},
    {.key = {"persist", CFG_T_INT, 0, 255}, .flags = CMD, FIELD(persist), .limit = 255},
    {.key = {"pipe", CFG_T_TEXT, 1, 255}, .flags = CMD, FIELD(pipe_port), .configure = kw_pipe,
     .value = PV_PORT, .limit = 255, .set = port_param_pipe, .show = port_show_pipe},
    {.key = {"pipeflag", CFG_T_INT, 0, 65535}, .flags = CMD, FIELD(pipeflag), .limit = 1023},
    {.key = {"pmsalias", CFG_T_TEXT, 2, 6}, .flags = BLOCK, .arg = LISTEN_ANY_SSID,
     .configure = kw_pms_call},
    {.key = {"pmscall", CFG_T_CALL, 2, 9}, .flags = BLOCK, .configure = kw_pms_call},
    {.key = {"portalias", CFG_T_TEXT, 2, 6}, .flags = BLOCK, .configure = kw_portalias},
    {.key = {"portalias2", CFG_T_TEXT, 2, 6}, .flags = BLOCK, .configure = kw_portalias2},
    {.key = {"portcall", CFG_T_CALL, 2, 9}, .flags = BLOCK, .configure = kw_portcall},
    {.key = {"proxy", CFG_T_TEXT, 1, 255}, .flags = BLOCK, .configure = kw_proxy},
    {.key = {"quality", CFG_T_INT, 0, 511}, .flags = CMD, FIELD(quality), .configure = kw_quality,
     .limit = 511, .set = port_param_quality, .show = port_show_quality},
    {.key = {"qualadjust", CFG_T_INT, 0, 255}, .flags = BLOCK, FIELD(qualadjust)},
    {.key = {"resptime", CFG_T_INT, 1, 65535}, .flags = CMD, FIELD(resptime), .limit = 30000},
    {.key = {"retries", CFG_T_INT, 0, 255}, .flags = CMD, FIELD(retries), .limit = 100},
    {.key = {"rfbauds", CFG_T_INT, 0, 65535}, .flags = BLOCK, .configure = kw_rfbauds},
    {.key = {"sesslimit", CFG_T_INT, 0, 255}, .flags = BLOCK, FIELD(sesslimit)},
    {.key = {"slottime", CFG_T_INT, 0, 2550}, .flags = CMD, FIELD(slottime), .limit = 1000},
    {.key = {"softdcd", CFG_T_INT, 0, 1}, .flags = BLOCK, .arg = PORT_SOFTDCD,
     .configure = kw_flag},
    {.key = {"sysop", CFG_T_INT, 0, 1}, .flags = BLOCK, .arg = PORT_SYSOP, .configure = kw_flag},
    {.key = {"txdelay", CFG_T_INT, 0, 2550}, .flags = CMD, FIELD(txdelay), .limit = 5000},
    {.key = {"txok", CFG_T_INT, 0, 255}, .flags = CMD, FIELD(txok), .limit = 7},
    {.key = {"txport", CFG_T_INT, 0, 255}, .flags = CMD, FIELD(txport), .value = PV_PORT,
     .limit = 255},
    {.key = {"txtail", CFG_T_INT, 0, 65535}, .flags = CMD, FIELD(txtail), .limit = 5000},
    {.key = {"udplocal", CFG_T_INT, 0, 65535}, .flags = CMD, FIELD(udplocal), .limit = 65535},
    {.key = {"udpremote", CFG_T_INT, 0, 65535}, .flags = CMD, FIELD(udpremote), .limit = 65535},
    {.key = {"unproto", CFG_T_TEXT, 1, 255}, .flags = CMD, FIELD(unproto), .configure = kw_unproto,
     .value = PV_TEXT, .set = port_param_unproto, .show = port_show_unproto},
    {.key = {"users", CFG_T_INT, 0, 255}, .flags = BLOCK, FIELD(users)},
    {.key = {"validcalls", CFG_T_TEXT, 1, 255}, .flags = BLOCK, FIELD(validcalls),
     .configure = kw_calls},
    {.key = {"l3peer", CFG_T_CALL, 2, 9}, .flags = BLOCK, .configure = kw_l3peer},
};
#undef FIELD
// clang-format on

const PortSetting* port_setting_find(const char* keyword) {
    if (!keyword) return nullptr;
    for (const PortSetting& r : g_port_settings)
        if (strcasecmp(r.key.name, keyword) == 0) return &r;
    return nullptr;
}

uint32_t port_field_get(const Port* p, const PortSetting& row) {
    const auto* at = reinterpret_cast<const unsigned char*>(p) + row.offset;
    if (row.width == 1) return *at;
    if (row.width == 2) {
        uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

void port_field_set(Port* p, const PortSetting& row, uint32_t value) {
    auto* at = reinterpret_cast<unsigned char*>(p) + row.offset;
    if (row.width == 1) {
        *at = static_cast<unsigned char>(value);
    } else if (row.width == 2) {
        auto v = static_cast<uint16_t>(value);
        std::memcpy(at, &v, 2);
    } else {
        std::memcpy(at, &value, 4);
    }
}

int port_setting_apply(Port* p, const PortSetting& row, const char* value) {
    int rc = cfg_check_value(&row.key, value);
    if (rc < 0) return cfg_error_text(rc);
    if (row.configure) return row.configure(p, row, value);
    port_field_set(p, row, static_cast<uint32_t>(number_of(value)));
    return 0;
}

int port_config_keyword(Port* p, const char* keyword, const char* value) {
    const PortSetting* row = port_setting_find(keyword);
    if (!row || !(row->flags & PS_BLOCK)) {
        cfg_bad_block_param("PORT");
        return -1;
    }
    return port_setting_apply(p, *row, value);
}
