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

// "TCP,addr:port" or "TCP,port" (address 127.0.0.1); other values are
// ignored. A TCP target without a usable port is refused here: it could
// only fail at every connect.
static int set_type(Appl* a, const char* value) {
    if (strncasecmp(value, "TCP,", 4) != 0) return 0;
    const char* t = value + 4;
    const char* colon = std::strchr(t, ':');
    uint32_t ip = 0x7F000001;
    const char* port = t;
    if (colon) {
        char addr[16];
        size_t n = static_cast<size_t>(colon - t);
        if (n >= sizeof addr) return util_fail("Invalid argument");
        std::memcpy(addr, t, n);
        addr[n] = 0;
        if (cfg_parse_ipv4(addr, &ip) != 0) return util_fail("Invalid argument");
        port = colon + 1;
    }
    long number = std::strlen(port) <= 5 && *port ? std::strtol(port, nullptr, 10) : 0;
    for (const char* p = port; *p; p++)
        if (!std::isdigit(static_cast<unsigned char>(*p))) number = 0;
    if (number < 1 || number > 65535) return util_fail("Invalid argument");
    a->tcp_target = 1;
    a->tcp_addr = ip;
    a->tcp_port = static_cast<uint16_t>(number);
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
