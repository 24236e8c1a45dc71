// Host names in the headers of browser requests (HTTP, RHP over WebSocket):
// which site a page came from and whether a request was addressed to this
// node by a name of its own.
#include "net/net.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "base/settings.h"

void net_url_host(const char* url, char* out, size_t size) {
    if (size == 0) return;
    const char* p = std::strstr(url, "://");
    p = p ? p + 3 : url;
    while (*p == ' ')
        p++;
    size_t n = 0;
    bool bracket = *p == '[';
    for (; p[n] && p[n] != '/' && p[n] != ' ' && n + 1 < size; n++) {
        if (!bracket && p[n] == ':') break;
        out[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(p[n])));
        if (bracket && p[n] == ']') {
            n++;
            break;
        }
    }
    out[n] = 0;
}

bool net_host_is_own(const char* host) {
    if (host[0] == '[' || strcasecmp(host, "localhost") == 0) return true;
    if (g_hostname[0] && strcasecmp(host, g_hostname) == 0) return true;
    return host[0] && std::strspn(host, "0123456789.") == std::strlen(host);
}
