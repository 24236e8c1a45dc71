// The password list: PASSWORD.SYS loaded at start for web Basic
// authentication.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/list.h"
#include "base/mem.h"
#include "session/passwd.h"
#include "session/passwd_internal.h"

PasswdEntry* g_passwd_list;

int passwd_list_add(const char* name, const char* password, int value) {
    if (!name || !password || !*name) return -1;
    if (strlen(name) > PASSWD_NAME_MAX || strlen(password) > PASSWD_PASS_MAX) return -1;
    PasswdEntry* e = static_cast<PasswdEntry*>(mem_alloc(sizeof(PasswdEntry)));
    if (!e) return -1;
    snprintf(e->name, sizeof e->name, "%s", name);
    snprintf(e->password, sizeof e->password, "%s", password);
    e->value = static_cast<uint8_t>(value);
    list_append(&g_passwd_list, e);
    return 0;
}

void passwd_free() {
    while (g_passwd_list)
        mem_free(list_pop(&g_passwd_list));
}

int passwd_load(bool sysop) {
    PasswdText text;
    if (!passwd_read_file(passwd_file_path(sysop ? "PASSWORD.SYS" : "USERPASS.SYS"), &text))
        return -1;
    int added = 0;
    size_t pos = 0;
    PasswdLine line;
    char name[PASSWD_NAME_MAX + 1], pass[PASSWD_PASS_MAX + 1];
    while (passwd_next_line(&text, &pos, &line)) {
        // Entries too long for the list are left out rather than cut.
        if (!line.entry || line.name.size() > PASSWD_NAME_MAX ||
            line.password.size() > PASSWD_PASS_MAX)
            continue;
        memcpy(name, line.name.data(), line.name.size());
        name[line.name.size()] = 0;
        memcpy(pass, line.password.data(), line.password.size());
        pass[line.password.size()] = 0;
        if (passwd_list_add(name, pass, 255) == 0) added++;
    }
    passwd_text_free(&text);
    return added;
}

int passwd_http_basic_auth(const char* token, char* user, size_t size) {
    if (!token || !user || size == 0) return 0;
    user[0] = 0;
    if (strlen(token) > 80) return 0;
    char decoded[64];
    int n = passwd_base64_decode(token, decoded, sizeof decoded);
    // A NUL inside the decoded text would hide what follows it.
    if (n < 0 || strlen(decoded) != static_cast<size_t>(n)) return 0;
    char pair[PASSWD_NAME_MAX + PASSWD_PASS_MAX + 2];
    for (PasswdEntry* e = g_passwd_list; e; e = e->next) {
        snprintf(pair, sizeof pair, "%s:%s", e->name, e->password);
        if (strcasecmp(pair, decoded) != 0) continue;
        snprintf(user, size, "%s", e->name);
        return 1;
    }
    return 0;
}
