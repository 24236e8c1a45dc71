// What the sysop's editing pages share: running the action a form names,
// link values, field checks and the rewrite of a sysop file with its
// backup.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/util.h"
#include "pms/pms_admin.h"
#include "pms/pms_web_msg.h"
#include "web/html.h"
#include "web/http.h"

void pms_admin_url_append(char* out, size_t size, const char* text) {
    size_t n = std::strlen(out);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        bool plain = std::isalnum(*p) || std::strchr("-._~", *p);
        size_t need = plain ? 1 : 3;
        if (n + need >= size) break;
        if (plain) {
            out[n++] = static_cast<char>(*p);
        } else {
            out[n++] = '%';
            out[n++] = util_hex_digit(*p >> 4);
            out[n++] = util_hex_digit(*p);
        }
    }
    out[n] = 0;
}

bool pms_admin_word_ok(const char* text, size_t max) {
    if (!text || !text[0] || std::strlen(text) > max) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
        if (*p <= ' ' || *p == 0x7F) return false;
    return true;
}

bool pms_admin_callsign(const char* value, char* call) {
    call[0] = 0;
    if (!value) return false;
    char word[16];
    const char* rest = util_get_word(value, sizeof word - 1, word);
    if (!word[0] || std::strlen(word) > 6 || *util_skip_space(rest)) return false;
    for (const char* p = word; *p; p++)
        if (!std::isalnum(static_cast<unsigned char>(*p))) return false;
    std::memcpy(call, word, std::strlen(word) + 1);
    return true;
}

bool pms_admin_new_callsign(Out* os, const char* value, char* call,
                            bool (*exists)(const char* call), const char* taken) {
    if (!pms_admin_callsign(value, call)) {
        pms_web_alert_back(os, "Invalid callsign!");
        return false;
    }
    if (exists(call)) {
        pms_web_alert_back(os, taken);
        return false;
    }
    return true;
}

void pms_admin_run_action(Out* os, const HttpRequest* rq, const PmsAdminAction* actions,
                          int count) {
    for (int i = 0; i < count; i++) {
        const char* value = form_var_value(actions[i].name);
        if (!value) continue;
        if (pms_web_may_change(rq))
            actions[i].run(os, value);
        else
            pms_web_refused(os);
        return;
    }
}

void pms_admin_back_button(Out* os) {
    http_puts_line(os,
                   "<input type=\"button\" value=\"Back / Cancel\" onclick=\"history.back()\">");
}

void pms_admin_red_submit(Out* os, const char* label, const char* form) {
    http_puts(os, "<input type=\"submit\" style=\"background:#ff9999\"");
    http_puts(os, " value=\"");
    html_escape(os, label);
    http_puts(os, "\" form=\"");
    html_escape(os, form);
    http_puts_line(os, "\">");
}

void pms_admin_add_row(Out* os, const char* title, int span, const char* label) {
    char extra[96];
    std::snprintf(extra, sizeof extra, "required title=\"%s\"", title);
    html_tr_start(os);
    html_td_start(os);
    html_input(os, "text", "add", 6, 6, 0, nullptr, extra);
    html_td_end(os);
    html_td_colspan(os, span);
    html_submit(os, label);
    html_td_end(os);
    html_tr_end(os);
    html_table_end(os);
    html_form_end(os);
}

int pms_sysedit_begin(PmsSysEdit* e, const char* name, const char* backup, bool create) {
    *e = PmsSysEdit{};
    // The file as the sysop named it, in whatever case: the new one takes
    // its place rather than standing beside it.
    char path[PMS_PATH_MAX];
    pms_sysfile_path(path, sizeof path, name);
    const char* found = path + std::strlen(PMS_DIR) + 1;
    e->in = std::fopen(path, "r");
    if (!e->in && !create) return -1;
    if (e->in) {
        PmsRewrite bak;
        if (pms_rewrite_begin(&bak, backup) < 0) {
            util_fclose(&e->in);
            return -1;
        }
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, e->in)) > 0)
            pms_rewrite_write(&bak, buffer, n);
        if (std::ferror(e->in) || pms_rewrite_commit(&bak) < 0) {
            util_fclose(&e->in);
            return -1;
        }
        std::rewind(e->in);
    }
    if (pms_rewrite_begin(&e->out, found) < 0) {
        util_fclose(&e->in);
        return -1;
    }
    return 0;
}

int pms_sysedit_commit(PmsSysEdit* e) {
    bool bad = e->in && std::ferror(e->in);
    util_fclose(&e->in);
    if (bad) {
        pms_rewrite_abort(&e->out);
        return -1;
    }
    return pms_rewrite_commit(&e->out);
}

void pms_sysedit_abort(PmsSysEdit* e) {
    util_fclose(&e->in);
    pms_rewrite_abort(&e->out);
}
