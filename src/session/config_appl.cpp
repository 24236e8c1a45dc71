// APPL blocks: the table of host applications built while the configuration
// is read.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/errtext.h"
#include "base/list.h"
#include "base/mem.h"

Appl* g_appls;

const ConfigKeyword g_appl_table[] = {
    {"APPLALIAS", CFG_T_TEXT, 2, 6},
    {"APPLCALL", CFG_T_CALL, 2, 9},
    {"APPLFLAGS", CFG_T_INT, 0, 15},
    {"APPLNAME", CFG_T_TEXT, 1, 8},
    {"APPLQUAL", CFG_T_INT, 0, 255},
    {"APPLTYPE", CFG_T_TEXT, 3, 20},
    {"ENDAPPL", CFG_T_NONE, 0, 0},
    {nullptr, 0, 0, 0},
};

enum { AK_ALIAS, AK_CALL, AK_FLAGS, AK_NAME, AK_QUAL, AK_TYPE, AK_END };

Appl* appl_new(int number) {
    Appl* a = mem_new<Appl>();
    if (!a) return nullptr;
    a->number = static_cast<uint8_t>(number);
    list_append(&g_appls, a);
    return a;
}

Appl* appl_find(int number) {
    for (Appl* a = g_appls; a; a = list_next(a))
        if (a->number == number) return a;
    return nullptr;
}

void appl_free_all() { list_free_all(&g_appls); }

// A port number of 1..65535 written in decimal digits only.
static bool parse_port(const char* text, uint16_t* port) {
    if (!*text || std::strlen(text) > 5) return false;
    for (const char* p = text; *p; p++)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    long n = std::atol(text);
    if (n < 1 || n > 65535) return false;
    *port = static_cast<uint16_t>(n);
    return true;
}

// "TCP,addr:port" or "TCP,port" (address 127.0.0.1); other values are
// ignored. A TCP target the node could not connect to (no port, port 0, a
// bad address) is refused here rather than failing every user later.
static int set_type(Appl* a, const char* value) {
    if (strncasecmp(value, "TCP,", 4) != 0) return 0;
    const char* t = value + 4;
    const char* colon = std::strchr(t, ':');
    uint32_t ip = 0x7F000001;
    uint16_t port = 0;
    if (colon) {
        char addr[16];
        size_t n = static_cast<size_t>(colon - t);
        if (n >= sizeof addr) return util_fail("Bad TCP target address");
        std::memcpy(addr, t, n);
        addr[n] = 0;
        if (cfg_parse_ipv4(addr, &ip) < 0) return util_fail("Bad TCP target address");
        t = colon + 1;
    }
    if (!parse_port(t, &port)) return util_fail("Bad or missing TCP target port");
    a->tcp_target = 1;
    a->tcp_addr = ip;
    a->tcp_port = port;
    return 0;
}

int cfg_appl_keyword(Appl* a, const char* keyword, const char* value) {
    int k = cfg_parse_keyword(g_appl_table, keyword, value);
    if (k < 0) return -1;
    switch (k) {
    case AK_ALIAS:
        if (cfg_check_call(a->alias, value) < 0) return -1;
        a->flags |= 0x02;
        break;
    case AK_CALL:
        if (cfg_check_call(a->call, value) < 0) return -1;
        a->flags |= 0x01;
        break;
    case AK_FLAGS: a->flags |= static_cast<uint8_t>((std::atoi(value) & 0x0F) << 4); break;
    case AK_NAME:
        cfg_first_word(a->name, 8, value);
        a->flags |= 0x04;
        break;
    case AK_QUAL: a->quality = static_cast<uint8_t>(std::atoi(value)); break;
    case AK_TYPE:
        if (set_type(a, value) < 0) return -1;
        break;
    default: return 1;
    }
    return 0;
}
