// Login names that only scanners and worms type.
#include <cstring>
#include <strings.h>

#include "base/util.h"
#include "session/login.h"

bool login_name_is_banned(const char* text) {
    if (!text) return false;
    static constexpr const char* k_words[] = {
        "root",     "admin", "666",    "888",     "default", "get /",   "gpon",
        "home",     "jvbzd", "keomeo", "manager", "meinism", "mother",  "netscreen",
        "operator", "pass",  "qwer",   "rapport", "ruijie",  "service", "super",
        "support",  "ssh-",  "system", "tech",    "telnet",  "test",    "tmar#",
        "ubnt",     "user",  "vizxv",  "huawei",  "0000",    "1111",    "1234",
        "4321",     "ximo",  "anko",   "cisco",   "draytek", "realtek,"};
    static constexpr const char* k_prefixes[] = {"cht", "ftp", "klv", "zte"};
    int odd = 0;
    for (const char* p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7F) odd++;
    }
    if (odd > 2) return true;
    for (const char* w : k_words)
        if (util_stristr(text, w)) return true;
    for (const char* p : k_prefixes)
        if (strncasecmp(text, p, strlen(p)) == 0) return true;
    return false;
}
