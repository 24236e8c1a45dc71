// Access rules of remote addresses (ACCESS.SYS) and permit/deny rule files.
#include "net/acl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/netutil.h"
#include "base/util.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
struct AccessRule {
    uint32_t net;
    uint32_t mask;
    uint8_t prefix;
    uint8_t value;
};
constexpr int k_access_max = 256;
AccessRule s_rules[k_access_max];
int s_rule_count;
bool s_loaded; // ACCESS.SYS has been read (or the rules were set by hand)

// Reads one line of at most max characters into buf (max + 2 bytes). A
// longer line is consumed whole and reported as too long.
enum LineResult { LINE_END, LINE_OK, LINE_LONG };
LineResult read_line(FILE* f, char* buf, int size) {
    if (!fgets(buf, size, f)) return LINE_END;
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') {
        buf[n - 1] = 0;
        if (n > 1 && buf[n - 2] == '\r') buf[n - 2] = 0;
        return LINE_OK;
    }
    if (feof(f)) return LINE_OK; // last line without its line end
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {
    }
    return LINE_LONG;
}

// "a.b.c.d" with an optional "/bits": false for anything else.
bool parse_prefix(const char* text, uint32_t* net, int* bits) {
    char addr[20];
    const char* slash = strchr(text, '/');
    size_t n = slash ? static_cast<size_t>(slash - text) : strlen(text);
    if (n == 0 || n >= sizeof addr) return false;
    memcpy(addr, text, n);
    addr[n] = 0;
    if (!net_is_dotted_quad(addr)) return false;
    *bits = 32;
    if (slash) {
        if (!slash[1] || !util_is_digits(slash + 1) || strlen(slash + 1) > 2) return false;
        *bits = atoi(slash + 1);
        if (*bits > 32) return false;
    }
    *net = ip_aton(addr);
    return true;
}

// An address pattern of a rules file: "*", or an address with an
// optional "/mask" (dotted or prefix length) and ":port" (not used here).
struct AddressMask {
    uint32_t addr, mask;
};
bool parse_address_mask(const char* text, AddressMask* am) {
    if (strcmp(text, "*") == 0) {
        *am = AddressMask{0, 0};
        return true;
    }
    char buf[64];
    snprintf(buf, sizeof buf, "%s", text);
    if (char* colon = strchr(buf, ':')) *colon = 0;
    am->mask = 0xFFFFFFFFu;
    if (char* slash = strchr(buf, '/')) {
        *slash = 0;
        const char* m = slash + 1;
        if (net_is_dotted_quad(m))
            am->mask = ip_aton(m);
        else if (*m && util_is_digits(m) && strlen(m) <= 2 && atoi(m) <= 32)
            am->mask = net_prefix_mask(atoi(m));
        else
            return false;
    }
    if (!net_is_dotted_quad(buf)) return false;
    am->addr = ip_aton(buf);
    return true;
}

// 0.0.0.0 with the full mask stands for the node itself.
bool mask_matches(const AddressMask& am, uint32_t addr, bool source) {
    if (am.addr == 0 && am.mask == 0xFFFFFFFFu)
        return ip_is_local(addr) || ip_is_host_addr(addr) || (source && addr == 0x7F000001u);
    return (addr & am.mask) == (am.addr & am.mask);
}

// "23", "20-25", "1,5,7-9" or "*".
bool port_listed(const char* list, int port) {
    if (strcmp(list, "*") == 0) return true;
    const char* p = list;
    while (*p) {
        char* end;
        long lo = strtol(p, &end, 10);
        if (end == p) return false;
        long hi = lo;
        p = end;
        if (*p == '-') {
            hi = strtol(p + 1, &end, 10);
            if (end == p + 1) return false;
            p = end;
        }
        if (port >= lo && port <= hi) return true;
        if (*p == ',')
            p++;
        else if (*p)
            return false;
    }
    return false;
}
} // namespace

int acl_access_add(uint32_t net, int prefix_len, int value) {
    if (prefix_len < 0 || prefix_len > 32 || s_rule_count >= k_access_max) return -1;
    uint32_t mask = net_prefix_mask(prefix_len);
    s_rules[s_rule_count++] =
        AccessRule{net & mask, mask, static_cast<uint8_t>(prefix_len), static_cast<uint8_t>(value)};
    s_loaded = true;
    return 0;
}

void acl_clear() {
    s_rule_count = 0;
    s_loaded = false;
}

int acl_read_access() {
    s_rule_count = 0;
    s_loaded = true;
    char path[256];
    if (!plat_find_file_nocase(".", "ACCESS.SYS", path, sizeof path)) return -1;
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    log_printf(LOG_IP, LVL_DEBUG, "Reading %s", path);
    char line[84];
    LineResult r;
    while ((r = read_line(f, line, sizeof line)) != LINE_END) {
        if (r == LINE_LONG || line[0] == ';' || line[0] == '#') continue;
        ArgWords<3> words;
        if (util_parse_args(line, words) < 2) continue;
        uint32_t net;
        int bits;
        if (!parse_prefix(words[0], &net, &bits) || !util_is_digits(words[1])) {
            log_printf(LOG_IP, LVL_NOTICE, "ACCESS.SYS: bad rule \"%s\"", words[0]);
            continue;
        }
        long value = strtol(words[1], nullptr, 10);
        if (value < 0 || value > 255) continue;
        if (acl_access_add(net, bits, static_cast<int>(value)) < 0) break;
    }
    fclose(f);
    return s_rule_count;
}

int acl_ip_level(uint32_t addr) {
    if (!s_loaded) acl_read_access();
    const AccessRule* best = nullptr;
    for (int i = 0; i < s_rule_count; i++) {
        const AccessRule& r = s_rules[i];
        if ((addr & r.mask) != r.net) continue;
        // Longest prefix wins; between equal prefixes a later rule wins only
        // with higher low two bits.
        if (!best || r.prefix > best->prefix ||
            (r.prefix == best->prefix && (r.value & 3) > (best->value & 3)))
            best = &r;
    }
    return best ? best->value : 3;
}

bool acl_addr_trusted(uint32_t addr) {
    if (addr == 0) return false;
    return ip_is_loopback(addr) || (acl_ip_level(addr) & ACL_TRUSTED) != 0;
}

namespace {
// The rules file's answer for src to dst (null: any destination) on port.
// With no destination, a line that permits some destinations is enough,
// and a line that denies some does not decide.
int file_check(const char* file, uint32_t src, const uint32_t* dst, int port) {
    if (!file) return 0;
    char path[256];
    if (!plat_find_file_nocase(".", file, path, sizeof path)) return 0;
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    int result = 0;
    char line[260];
    LineResult r;
    while ((r = read_line(f, line, sizeof line)) != LINE_END) {
        if (r == LINE_LONG) continue;
        ArgWords<5> words;
        if (util_parse_args(line, words) != 4) continue;
        bool permit = strcasecmp(words[0], "permit") == 0;
        if (!permit && strcasecmp(words[0], "deny") != 0) continue;
        AddressMask s, d;
        if (!parse_address_mask(words[1], &s) || !parse_address_mask(words[2], &d)) continue;
        if (!mask_matches(s, src, true) || !port_listed(words[3], port)) continue;
        if (dst ? !mask_matches(d, *dst, false) : (!permit && d.mask != 0)) continue;
        result = permit ? 1 : 0;
        break;
    }
    fclose(f);
    return result;
}
} // namespace

int acl_file_check(const char* file, uint32_t src, uint32_t dst, int port) {
    return file_check(file, src, &dst, port);
}

int acl_file_may_permit(const char* file, uint32_t src, int port) {
    return file_check(file, src, nullptr, port);
}
