// PASSWORD.SYS and USERPASS.SYS: lookups and the user password rewrite.
// Both read the whole file into memory (a bounded size) so that long lines
// are never split into false entries and a rewrite copies every other line
// byte for byte.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/mem.h"
#include "base/util.h"
#include "platform/platform.h"
#include "session/passwd.h"
#include "session/passwd_internal.h"

namespace {
constexpr const char* k_sysop_file = "PASSWORD.SYS";
constexpr const char* k_user_file = "USERPASS.SYS";
constexpr const char* k_user_backup = "USERPASS.BAK";
constexpr const char* k_tmp_file = "tmpfile";
// Longest user name and password the rewrite writes.
constexpr size_t k_set_name_max = 10, k_set_pass_max = 39;

bool base_equal(std::string_view name, const char* call_base) {
    char buf[64];
    if (name.size() >= sizeof buf) return false;
    memcpy(buf, name.data(), name.size());
    buf[name.size()] = 0;
    char base[11];
    passwd_base_call(buf, base, sizeof base);
    return base[0] && strcasecmp(base, call_base) == 0;
}
} // namespace

const char* passwd_file_path(const char* name) {
    static char found[256];
    if (plat_find_file_nocase(".", name, found, sizeof found)) return found;
    snprintf(found, sizeof found, "%s", name);
    return found;
}

void passwd_base_call(const char* call, char* out, size_t size) {
    if (!out || size == 0) return;
    char base[11];
    util_call_copy_base(call ? call : "", base);
    snprintf(out, size, "%s", base);
}

bool passwd_user_call(const char* name, uint8_t* call) {
    char base[11];
    passwd_base_call(name, base, sizeof base);
    size_t n = strlen(base);
    if (n == 0 || n > 6) return false;
    for (size_t i = 0; i < n; i++)
        if (!isalnum(static_cast<unsigned char>(base[i]))) return false;
    return ax25_addr_from_text(call, base) == 1;
}

bool passwd_read_file(const char* path, PasswdText* text) {
    *text = PasswdText{};
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    // A copy put in place while the node runs is for its user only too.
    plat_narrow_private(path);
    size_t cap = 4096, n = 0;
    char* buf = static_cast<char*>(mem_alloc(cap + 1));
    bool ok = buf != nullptr;
    while (ok) {
        if (n == cap) {
            if (cap >= k_passwd_file_max) {
                ok = false;
                break;
            }
            char* bigger = static_cast<char*>(mem_alloc(cap * 2 + 1));
            if (!bigger) {
                ok = false;
                break;
            }
            memcpy(bigger, buf, n);
            mem_free(buf);
            buf = bigger;
            cap *= 2;
        }
        size_t got = fread(buf + n, 1, cap - n, f);
        if (got == 0) break;
        n += got;
    }
    if (ferror(f)) ok = false;
    fclose(f);
    if (!ok) {
        if (buf) mem_free(buf);
        return false;
    }
    buf[n] = 0;
    text->data = buf;
    text->length = n;
    return true;
}

void passwd_text_free(PasswdText* text) {
    if (text->data) mem_free(text->data);
    *text = PasswdText{};
}

bool passwd_next_line(const PasswdText* text, size_t* pos, PasswdLine* line) {
    if (*pos >= text->length) return false;
    std::string_view all(text->data, text->length);
    size_t end = all.find('\n', *pos);
    size_t next = end == std::string_view::npos ? all.size() : end + 1;
    std::string_view raw = all.substr(*pos, next - *pos);
    *pos = next;
    *line = PasswdLine{};
    line->raw = raw;
    std::string_view body = raw;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.remove_suffix(1);
    if (body.empty() || body[0] == ';' || body[0] == '#') return true;
    // Words are separated by blanks and tabs; a line counts with exactly two.
    std::string_view words[3];
    int count = 0;
    size_t i = 0;
    while (i < body.size() && count < 3) {
        while (i < body.size() && (body[i] == ' ' || body[i] == '\t'))
            i++;
        if (i >= body.size()) break;
        size_t start = i;
        while (i < body.size() && body[i] != ' ' && body[i] != '\t')
            i++;
        words[count++] = body.substr(start, i - start);
    }
    if (count == 2) {
        line->name = words[0];
        line->password = words[1];
        line->entry = true;
    }
    return true;
}

int passwd_lookup(const char* call, char* buf, size_t size, bool sysop) {
    if (!call || !buf || size == 0) return 0;
    buf[0] = 0;
    char base[11];
    passwd_base_call(call, base, sizeof base);
    if (!base[0]) return 0;
    PasswdText text;
    if (!passwd_read_file(passwd_file_path(sysop ? k_sysop_file : k_user_file), &text)) return 0;
    int found = 0;
    size_t pos = 0;
    PasswdLine line;
    while (!found && passwd_next_line(&text, &pos, &line)) {
        if (!line.entry || !base_equal(line.name, base)) continue;
        // A password that does not fit is no entry: a cut copy would let a
        // prefix of it pass.
        if (line.password.size() >= size) break;
        memcpy(buf, line.password.data(), line.password.size());
        buf[line.password.size()] = 0;
        found = 1;
    }
    passwd_text_free(&text);
    return found;
}

static bool password_text_ok(const char* password) {
    size_t n = strlen(password);
    if (n == 0 || n > k_set_pass_max) return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(password[i]);
        if (c <= ' ' || c == 0x7F) return false;
    }
    return true;
}

int passwd_set_user(const char* call, const char* password) {
    if (!call || !password || !password_text_ok(password)) return -1;
    char base[11];
    passwd_base_call(call, base, sizeof base);
    if (!base[0] || strlen(base) > k_set_name_max) return -1;
    char user_path[256];
    snprintf(user_path, sizeof user_path, "%s", passwd_file_path(k_user_file));
    PasswdText text;
    if (!passwd_read_file(user_path, &text)) {
        if (plat_file_exists(user_path)) return -1; // there but unreadable: keep it
        FILE* f = plat_fopen_private(user_path);
        if (!f) return -1;
        bool ok = fprintf(f, "%s %s\n", base, password) > 0;
        if (fclose(f) != 0) ok = false;
        return ok ? 0 : -1;
    }
    // Passwords: readable by the node's own user only, and so is the
    // backup the old file becomes.
    FILE* out = plat_fopen_private(k_tmp_file);
    if (!out) {
        passwd_text_free(&text);
        return -1;
    }
    bool ok = true, seen = false, changed = false;
    size_t pos = 0;
    PasswdLine line;
    while (ok && passwd_next_line(&text, &pos, &line)) {
        if (line.entry && base_equal(line.name, base)) {
            seen = true;
            if (line.password != std::string_view(password)) {
                changed = true;
                ok = fprintf(out, "%s %s\n", base, password) > 0;
                continue;
            }
        }
        ok = fwrite(line.raw.data(), 1, line.raw.size(), out) == line.raw.size();
    }
    if (ok && !seen) {
        // A last line without its line end gets one before the new entry.
        if (text.length && text.data[text.length - 1] != '\n') ok = fputc('\n', out) != EOF;
        if (ok) ok = fprintf(out, "%s %s\n", base, password) > 0;
        changed = true;
    }
    passwd_text_free(&text);
    if (fclose(out) != 0) ok = false;
    if (!ok || !changed) {
        remove(k_tmp_file);
        return ok ? 0 : -1;
    }
    char bak[256];
    if (plat_find_file_nocase(".", k_user_backup, bak, sizeof bak)) remove(bak);
    if (rename(user_path, k_user_backup) != 0 || rename(k_tmp_file, user_path) != 0) {
        remove(k_tmp_file);
        return -1;
    }
    plat_chmod_private(k_user_backup);
    return 0;
}

namespace {
// The passwords examples/node ships with. Anyone who has read the example
// knows them.
struct ShippedPassword {
    const char* file;
    const char* password;
};
constexpr ShippedPassword k_shipped[] = {{k_user_file, "demo"}, {k_sysop_file, "sysoppass"}};

bool file_holds(const char* file, const char* password) {
    PasswdText text;
    if (!passwd_read_file(passwd_file_path(file), &text)) return false;
    bool found = false;
    size_t pos = 0;
    PasswdLine line;
    std::string_view wanted(password);
    while (!found && passwd_next_line(&text, &pos, &line))
        found = line.entry && line.password.size() == wanted.size() &&
                strncasecmp(line.password.data(), password, wanted.size()) == 0;
    passwd_text_free(&text);
    return found;
}
} // namespace

bool passwd_example_files(char* out, size_t size) {
    if (size == 0) return false;
    out[0] = 0;
    size_t used = 0;
    for (const ShippedPassword& s : k_shipped) {
        if (!file_holds(s.file, s.password)) continue;
        int n = std::snprintf(out + used, size - used, "%s%s", used ? " and " : "", s.file);
        if (n < 0 || static_cast<size_t>(n) >= size - used) break;
        used += static_cast<size_t>(n);
    }
    return used > 0;
}

bool passwd_examples_in_use() {
    char files[64];
    return passwd_example_files(files, sizeof files);
}
