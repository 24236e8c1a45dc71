// The chat server's lasting state under CHAT/: channel topics, the remote
// users known through links, one settings file per callsign, the log of
// delivered channel messages and the private messages waiting for their
// users; in memory the recent-message list and the private messages, with
// the commands that read them.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config_rows.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "chat/chat_internal.h"
#include "session/session.h"
#include "base/settings.h"
#include "platform/platform.h"

namespace {
constexpr const char* CHANNELS_FILE = "CHAT/channels.dat";
constexpr const char* USERS_FILE = "CHAT/users.dat";
constexpr const char* MSGS_FILE = "CHAT/CHATMSGS.TXT";
constexpr const char* PRIV_FILE = "CHAT/PRIVMSGS.TXT";
constexpr int CHANNELS_FORMAT = 3;
// /RECENT shows at most this many entries, none older than this.
constexpr int RECENT_SHOWN = 10;
constexpr uint32_t RECENT_SHOWN_AGE = 86540;

FILE* open_file(const char* path, const char* mode) {
    char p[300];
    plat_path(p, sizeof p, path);
    return std::fopen(p, mode);
}

// A file is rewritten beside the old one and then put in its place, so a
// failing write never leaves half a file.
struct Rewrite {
    char path[300], temp[310];
    FILE* f;
    explicit Rewrite(const char* name) {
        plat_path(path, sizeof path, name);
        std::snprintf(temp, sizeof temp, "%s.tmp", path);
        f = std::fopen(temp, "w");
    }
    bool commit() {
        if (!f) return false;
        bool ok = std::fflush(f) == 0 && !std::ferror(f);
        std::fclose(f);
        f = nullptr;
        if (ok && std::rename(temp, path) == 0) return true;
        std::remove(temp);
        return false;
    }
    ~Rewrite() {
        if (f) {
            std::fclose(f);
            std::remove(temp);
        }
    }
    Rewrite(const Rewrite&) = delete;
    Rewrite& operator=(const Rewrite&) = delete;
};

// Fields that may be empty are written as "-" so that a reader still finds
// the words after them.
const char* field_out(const char* text) {
    return text && text[0] ? text : "-";
}
void field_in(char* dest, size_t size, const char* word) {
    chat_copy_field(dest, size, word);
    if (std::strcmp(dest, "-") == 0) dest[0] = 0;
}

// A copy of the text without control bytes, so that one record stays one
// line of its file.
void one_line(char* out, size_t size, const char* text) {
    chat_copy_field(out, size, text);
}

void strip_line_end(char* line) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = 0;
}

ChatRecent* recent_new(int channel, uint32_t sent, uint32_t received, const char* call,
                       const char* node, const char* name, const char* text) {
    ChatRecent* r = mem_new<ChatRecent>();
    if (!r) return nullptr;
    r->text = mem_strdup(text);
    if (!r->text) {
        mem_free(r);
        return nullptr;
    }
    r->channel = channel;
    r->sent = sent;
    r->received = received;
    chat_copy_field(r->call, sizeof r->call, call);
    chat_copy_field(r->node, sizeof r->node, node);
    chat_copy_field(r->name, sizeof r->name, name);
    return r;
}

void recent_free(ChatRecent* r) {
    list_remove(&g_chat.recent, r);
    g_chat.recent_count--;
    mem_free(r->text);
    mem_free(r);
}

// A new entry at the front of the recent list; beyond CHAT_RECENT_MAX the
// oldest go, a tenth at a time so the walk to the end is rare.
void recent_keep(ChatRecent* r) {
    list_push_front(&g_chat.recent, r);
    g_chat.recent_count++;
    if (g_chat.recent_count <= CHAT_RECENT_MAX + CHAT_RECENT_MAX / 10) return;
    ChatRecent* last = static_cast<ChatRecent*>(list_nth(g_chat.recent, CHAT_RECENT_MAX - 1));
    while (last && list_next(last))
        recent_free(list_next(last));
}

// One record of CHAT/CHATMSGS.TXT; false at the end or at a bad record.
struct MsgRecord {
    int channel;
    unsigned long sent, received;
    char call[CHAT_CALL_MAX + 1], node[CHAT_CALL_MAX + 1], name[CHAT_NAME_MAX + 1];
    char text[1024];
};
bool msgs_read(FILE* f, MsgRecord* m) {
    char line[1200];
    if (!std::fgets(line, sizeof line, f)) return false;
    strip_line_end(line);
    char call[16], node[16], name[16];
    m->text[0] = 0;
    int n = std::sscanf(line, "%d %lx %lx %9s %9s %12s %1023[^\n]", &m->channel, &m->sent,
                        &m->received, call, node, name, m->text);
    if (n < 7) return false;
    field_in(m->call, sizeof m->call, call);
    field_in(m->node, sizeof m->node, node);
    field_in(m->name, sizeof m->name, name);
    util_rtrim(m->text);
    return true;
}

void privmsg_free(ChatPrivMsg* p) {
    list_remove(&g_chat.privmsgs, p);
    mem_free(p->text);
    mem_free(p);
}

ChatPrivMsg* privmsg_new(uint32_t sent, uint32_t stored, const char* call, const char* node,
                         const char* name, const char* to, const char* text) {
    ChatPrivMsg* p = mem_new<ChatPrivMsg>();
    if (!p) return nullptr;
    char t[1024];
    one_line(t, sizeof t, text);
    // A record without text would end the file's reading at the next start.
    p->text = t[0] ? mem_strdup(t) : nullptr;
    if (!p->text) {
        mem_free(p);
        return nullptr;
    }
    p->sent = sent;
    p->stored = stored;
    chat_copy_field(p->call, sizeof p->call, call);
    chat_copy_field(p->node, sizeof p->node, node);
    chat_copy_field(p->name, sizeof p->name, name);
    chat_copy_field(p->to, sizeof p->to, to);
    return p;
}

int privmsgs_for(const char* call) {
    int n = 0;
    for (const ChatPrivMsg* p = g_chat.privmsgs; p; p = list_next(p))
        n += strcasecmp(p->to, call) == 0;
    return n;
}
} // namespace

// ---- CHAT/channels.dat ----

void chat_channels_save() {
    Rewrite w(CHANNELS_FILE);
    if (!w.f) return;
    for (const ChatChannel* c = g_chat.channels; c; c = list_next(c)) {
        if (!c->topic[0]) continue;
        std::fprintf(w.f, "%d %d %s %lu %lu %d %s\n", CHANNELS_FORMAT, c->number,
                     field_out(c->setter), static_cast<unsigned long>(c->topic_time),
                     static_cast<unsigned long>(c->last_activity), c->flags, c->topic);
    }
    w.commit();
}

void chat_channels_load() {
    FILE* f = open_file(CHANNELS_FILE, "r");
    if (!f) return;
    char line[300];
    while (std::fgets(line, sizeof line, f)) {
        util_rtrim(line);
        ArgWords<7> w;
        if (util_parse_args(line, w) < 7 || std::atoi(w[0]) != CHANNELS_FORMAT) continue;
        int number = std::atoi(w[1]);
        ChatChannel* c = chat_channel_find(number);
        if (!c && !(c = chat_channel_new(number))) break;
        field_in(c->setter, sizeof c->setter, w[2]);
        c->topic_time = static_cast<uint32_t>(std::strtoul(w[3], nullptr, 10));
        c->last_activity = static_cast<uint32_t>(std::strtoul(w[4], nullptr, 10));
        c->flags |= static_cast<uint8_t>(std::atoi(w[5]));
        chat_copy_field(c->topic, sizeof c->topic, w[6]);
        util_rtrim(c->topic);
    }
    std::fclose(f);
}

// ---- CHAT/users.dat ----

void chat_users_save() {
    g_chat.users_dirty = false;
    g_chat.users_saved_at = chat_now();
    Rewrite w(USERS_FILE);
    if (!w.f) return;
    for (const ChatUser* u = g_chat.users; u; u = list_next(u)) {
        if (!(u->flags & CU_REMOTE) || (u->flags & CU_LINK)) continue;
        char line[400];
        int n = std::snprintf(line, sizeof line, "%s %s %s %lu %lu", field_out(u->call),
                              field_out(u->node), field_out(u->name),
                              static_cast<unsigned long>(u->last_seen),
                              static_cast<unsigned long>(u->last_active));
        for (const ChatChannel* c = g_chat.channels; c && n <= 200; c = list_next(c))
            if (c->number >= 256 && chat_member_find(u, c))
                util_appendf(line, sizeof line, &n, " %d", c->number);
        if (u->pers[0]) util_appendf(line, sizeof line, &n, " $%s", u->pers);
        std::fprintf(w.f, "%s\n", line);
    }
    w.commit();
}

void chat_users_save_later() {
    g_chat.users_dirty = true;
}

void chat_users_save_due() {
    if (g_chat.users_dirty && chat_now() != g_chat.users_saved_at) chat_users_save();
}

void chat_users_load() {
    if (!(g_mode & MODE_CHAT) || !g_chat.running) return;
    FILE* f = open_file(USERS_FILE, "r");
    if (!f) return;
    g_chat.loading = true;
    char line[300];
    while (std::fgets(line, sizeof line, f)) {
        util_rtrim(line);
        ArgWords<6> w;
        if (util_parse_args(line, w) < 6) continue;
        char call[CHAT_CALL_MAX + 1], node[CHAT_CALL_MAX + 1];
        field_in(call, sizeof call, w[0]);
        field_in(node, sizeof node, w[1]);
        if (!call[0]) continue;
        ChatUser* u = chat_user_find(call, node);
        if (!u && !chat_remote_room(node)) continue;
        if (!u && !(u = chat_user_new())) break;
        util_strncpy(u->call, call, CHAT_CALL_MAX);
        util_strncpy(u->node, node, CHAT_CALL_MAX);
        u->status = 1;
        chat_count_as(u, CHAT_COUNT_USER);
        field_in(u->name, sizeof u->name, w[2]);
        u->last_seen = static_cast<uint32_t>(std::strtoul(w[3], nullptr, 10));
        u->last_active = static_cast<uint32_t>(std::strtoul(w[4], nullptr, 10));
        char* rest = w[5];
        while (rest && *rest) {
            rest = const_cast<char*>(util_skip_space(rest));
            if (!*rest) break;
            if (*rest == '$') {
                chat_copy_field(u->pers, sizeof u->pers, rest + 1);
                break;
            }
            char* next = util_skip_word(rest);
            char save = *next;
            *next = 0;
            int number = std::atoi(rest);
            *next = save;
            // Only the channels shared with links can come from them.
            if (number >= 256 && !chat_ensure_member(u, number)) break;
            rest = next;
        }
        chat_user_file_read(call, u);
        u->flags |= CU_REMOTE;
        util_strncpy(u->call, call, CHAT_CALL_MAX);
    }
    std::fclose(f);
    g_chat.loading = false;
}

// ---- CHAT/<CALL>.dat ----

void chat_user_file_path(const char* call, char* out, size_t size) {
    // Only letters and digits of the callsign base name the file.
    char base[12];
    size_t n = 0;
    for (const char* p = util_call_base(call ? call : ""); *p && n + 1 < sizeof base; p++)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            base[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    base[n] = 0;
    std::snprintf(out, size, "CHAT/%s.dat", base);
}

namespace {
bool user_file_usable(const char* call) {
    char path[64];
    chat_user_file_path(call, path, sizeof path);
    return std::strcmp(path, "CHAT/.dat") != 0;
}
} // namespace

int chat_user_file_read(const char* call, ChatUser* u) {
    if (!user_file_usable(call)) return 0;
    char path[64];
    chat_user_file_path(call, path, sizeof path);
    FILE* f = open_file(path, "r");
    if (!f) return 0;
    chat_copy_field(u->call, sizeof u->call, call);
    char line[300];
    while (std::fgets(line, sizeof line, f)) {
        util_rtrim(line);
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = 0;
        const char* key = line;
        const char* v = eq + 1;
        if (strcasecmp(key, "name") == 0)
            chat_copy_field(u->name, sizeof u->name, v);
        else if (strcasecmp(key, "pers") == 0)
            chat_copy_field(u->pers, sizeof u->pers, v);
        else if (strcasecmp(key, "qth") == 0)
            chat_copy_field(u->qth, sizeof u->qth, v);
        else if (strcasecmp(key, "flgs") == 0)
            // Only the user's options: link and state bits never come from a file.
            u->flags |= static_cast<uint32_t>(std::strtoul(v, nullptr, 16)) & CU_SAVED_OPTIONS;
        else if (strcasecmp(key, "flg2") == 0)
            u->flg2 = static_cast<uint32_t>(std::strtoul(v, nullptr, 16));
        else if (strcasecmp(key, "chan") == 0)
            u->default_channel = std::atoi(v);
        else if (strcasecmp(key, "color") == 0)
            u->colour = std::atoi(v);
        else if (strcasecmp(key, "persTime") == 0)
            u->pers_time = static_cast<uint32_t>(std::strtoul(v, nullptr, 16));
        else if (strcasecmp(key, "lastActive") == 0)
            u->last_active = static_cast<uint32_t>(std::strtoul(v, nullptr, 16));
        else if (strcasecmp(key, "lastRead") == 0)
            u->last_read = static_cast<uint32_t>(std::strtoul(v, nullptr, 16));
    }
    std::fclose(f);
    return 1;
}

void chat_user_file_save(const ChatUser* u) {
    if (!u || !user_file_usable(u->call)) return;
    char path[64];
    chat_user_file_path(u->call, path, sizeof path);
    Rewrite w(path);
    if (!w.f) return;
    if (u->name[0]) std::fprintf(w.f, "name=%s\n", u->name);
    if (u->pers[0]) std::fprintf(w.f, "pers=%s\n", u->pers);
    if (u->qth[0]) std::fprintf(w.f, "qth=%s\n", u->qth);
    std::fprintf(w.f, "chan=%d\ncolor=%d\nflgs=%x\nflg2=%x\n", u->default_channel, u->colour,
                 u->flags & CU_SAVED_OPTIONS, u->flg2);
    std::fprintf(w.f, "persTime=%lx\nlastActive=%lx\nlastRead=%lx\n",
                 static_cast<unsigned long>(u->pers_time),
                 static_cast<unsigned long>(u->last_active),
                 static_cast<unsigned long>(u->last_read));
    w.commit();
}

bool chat_user_file_name(const char* call, char* out, size_t size) {
    out[0] = 0;
    if (!user_file_usable(call)) return false;
    char path[64];
    chat_user_file_path(call, path, sizeof path);
    FILE* f = open_file(path, "r");
    if (!f) return false;
    char line[300];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
        util_rtrim(line);
        if (strncasecmp(line, "name=", 5) == 0) {
            chat_copy_field(out, size, line + 5);
            found = true;
        }
    }
    std::fclose(f);
    return found;
}

// ---- recent messages and CHAT/CHATMSGS.TXT ----

void chat_recent_add(int channel, uint32_t sent, const char* call, const char* node,
                     const char* name, const char* text) {
    uint32_t now = chat_now();
    ChatRecent* r = recent_new(channel, sent, now, call, node, name, text);
    if (r) recent_keep(r);
    char t[1024];
    one_line(t, sizeof t, text);
    if (FILE* f = t[0] ? open_file(MSGS_FILE, "a") : nullptr) {
        char c[CHAT_CALL_MAX + 1], n[CHAT_CALL_MAX + 1], m[CHAT_NAME_MAX + 1];
        chat_copy_field(c, sizeof c, call);
        chat_copy_field(n, sizeof n, node);
        chat_copy_field(m, sizeof m, name);
        std::fprintf(f, "%d %lx %lx %s %s %s %s\n", channel, static_cast<unsigned long>(sent),
                     static_cast<unsigned long>(now), field_out(c), field_out(n), field_out(m), t);
        long size = std::ftell(f);
        std::fclose(f);
        if (size > CHAT_MSGS_MAX) chat_msgs_rotate(CHAT_MSGS_MAX, CHAT_MSGS_KEEP);
    }
    if (ChatChannel* ch = chat_channel_find(channel)) {
        ch->messages++;
        ch->newest = now;
        if (!ch->oldest) ch->oldest = now;
    }
}

void chat_recent_load() {
    // A file left longer than the limit (by an older version) is cut first.
    chat_msgs_rotate(CHAT_MSGS_MAX, CHAT_MSGS_KEEP);
    FILE* f = open_file(MSGS_FILE, "r");
    if (!f) return;
    uint32_t since = chat_now() - CHAT_RECENT_AGE;
    MsgRecord m;
    while (msgs_read(f, &m)) {
        if (m.received < since) continue;
        ChatRecent* r =
            recent_new(m.channel, static_cast<uint32_t>(m.sent), static_cast<uint32_t>(m.received),
                       m.call, m.node, m.name, m.text);
        if (r) recent_keep(r);
    }
    std::fclose(f);
}

void chat_msgs_rotate(long limit, long keep) {
    FILE* f = open_file(MSGS_FILE, "r");
    if (!f) return;
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    if (size <= limit || keep >= size || std::fseek(f, size - keep, SEEK_SET) != 0) {
        std::fclose(f);
        return;
    }
    // From the first whole record on.
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
    Rewrite w(MSGS_FILE);
    if (!w.f) {
        std::fclose(f);
        return;
    }
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        std::fwrite(block, 1, n, w.f);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (ok) w.commit();
}

void chat_channel_stats(ChatChannel* c) {
    c->messages = 0;
    c->oldest = c->newest = 0;
    for (const ChatRecent* r = g_chat.recent; r; r = list_next(r)) {
        if (r->channel != c->number) continue;
        c->messages++;
        if (!c->oldest || r->received < c->oldest) c->oldest = r->received;
        if (r->received > c->newest) c->newest = r->received;
    }
}

void chat_recent_expire(uint32_t age) {
    uint32_t limit = chat_now() - age;
    for (ChatRecent *r = g_chat.recent, *next; r; r = next) {
        next = list_next(r);
        if (r->received < limit) recent_free(r);
    }
    for (ChatChannel* c = g_chat.channels; c; c = list_next(c))
        chat_channel_stats(c);
}

void chat_msgs_trim() {
    FILE* f = open_file(MSGS_FILE, "r");
    if (!f) return;
    uint32_t since = chat_now() - CHAT_RECENT_AGE;
    Rewrite w(MSGS_FILE);
    if (!w.f) {
        std::fclose(f);
        return;
    }
    MsgRecord m;
    while (msgs_read(f, &m)) {
        if (m.received < since) continue;
        std::fprintf(w.f, "%d %lx %lx %s %s %s %s\n", m.channel, m.sent, m.received,
                     field_out(m.call), field_out(m.node), field_out(m.name), m.text);
    }
    std::fclose(f);
    w.commit();
}

int chat_recent_select(int channel, bool only_channel, const ChatRecent** out, int max) {
    int n = 0;
    uint32_t old = chat_now() - RECENT_SHOWN_AGE;
    for (const ChatRecent* r = g_chat.recent; r && n < max; r = list_next(r)) {
        if (only_channel && r->channel != channel) continue;
        out[n++] = r;
        if (n >= RECENT_SHOWN || r->received < old) break;
    }
    // Oldest first.
    for (int i = 0; i < n / 2; i++) {
        const ChatRecent* t = out[i];
        out[i] = out[n - 1 - i];
        out[n - 1 - i] = t;
    }
    return n;
}

void chat_recent_show(Out* os, int channel, bool only_channel) {
    const ChatRecent* chosen[RECENT_SHOWN];
    int n = chat_recent_select(channel, only_channel, chosen, RECENT_SHOWN);
    out_puts(os, "\rRecent Messages:\r");
    for (int i = 0; i < n; i++) {
        const ChatRecent* r = chosen[i];
        char received[8];
        util_strncpy(received, util_fmt_hhmm(r->received), sizeof received - 1);
        out_printf(os, "[%d] %s ", r->channel, received);
        if (r->sent != r->received) out_printf(os, "{%s} ", util_fmt_hhmm(r->sent));
        out_printf(os, "<%s@%s> (%s): ", ChatShown(r->call).text, ChatShown(r->node).text,
                   ChatShown(r->name).text);
        out_puts_visible(os, r->text);
        out_putc(os, '\r');
    }
    txt_printf(os, TXT_END_OF_LIST);
}

void chat_rn_show(Out* os, ChatUser* u, int count) {
    FILE* f = open_file(MSGS_FILE, "r");
    if (!f) {
        txt_printf(os, TXT_NONE);
        return;
    }
    if (count <= 0) count = 20;
    if (count > 100) count = 100;
    MsgRecord m;
    int shown = 0;
    bool more = false;
    while (msgs_read(f, &m)) {
        if (m.received < u->last_read) continue;
        if (shown >= count) {
            more = true;
            break;
        }
        char date[12];
        util_strncpy(date, util_fmt_ddmmyy(static_cast<time_t>(m.received)), sizeof date - 1);
        char base[12];
        util_strncpy(base, util_call_base(m.call), sizeof base - 1);
        out_printf(os, "%s %s [%d] %s (%s): ", date, util_fmt_hhmm(static_cast<time_t>(m.received)),
                   m.channel, base, m.name);
        out_puts(os, m.text);
        out_putc(os, '\r');
        u->last_read = static_cast<uint32_t>(m.received);
        shown++;
    }
    std::fclose(f);
    if (!more) txt_printf(os, TXT_END_OF_LIST);
}

void chat_recent_free_all() {
    while (g_chat.recent)
        recent_free(g_chat.recent);
}

// ---- private messages ----

void chat_privmsgs_save() {
    Rewrite w(PRIV_FILE);
    if (!w.f) return;
    for (const ChatPrivMsg* p = g_chat.privmsgs; p; p = list_next(p))
        std::fprintf(w.f, "%d %x %x %s %s %s %s %s\n", p->reads, static_cast<unsigned>(p->sent),
                     static_cast<unsigned>(p->stored), field_out(p->call), field_out(p->node),
                     field_out(p->name), field_out(p->to), p->text);
    w.commit();
}

void chat_privmsgs_load() {
    FILE* f = open_file(PRIV_FILE, "r");
    if (!f) return;
    char line[1200];
    int total = 0;
    while (std::fgets(line, sizeof line, f) && total < CHAT_PRIV_TOTAL) {
        strip_line_end(line);
        int reads;
        unsigned sent, stored;
        char call[16], node[16], name[16], to[16], text[1024];
        if (std::sscanf(line, "%d %x %x %9s %9s %12s %9s %1023[^\n]", &reads, &sent, &stored, call,
                        node, name, to, text) < 8)
            break;
        char c[16], n[16], m[16], t[16];
        field_in(c, sizeof c, call);
        field_in(n, sizeof n, node);
        field_in(m, sizeof m, name);
        field_in(t, sizeof t, to);
        ChatPrivMsg* p = privmsg_new(sent, stored, c, n, m, t, text);
        if (!p) continue;
        p->reads = reads;
        list_push_front(&g_chat.privmsgs, p);
        total++;
    }
    std::fclose(f);
}

int chat_privmsg_deliver(const char* to, uint32_t time, const char* node, const char* call,
                         const char* name, const char* text) {
    char addressee[40];
    util_strncpy(addressee, to ? to : "", sizeof addressee - 1);
    bool may_store = false;
    if (char* at = std::strchr(addressee, '@')) {
        may_store = strcasecmp(at + 1, g_chatalias) == 0;
        *at = 0;
    }
    for (ChatUser* u = g_chat.users; u; u = list_next(u)) {
        if (!chat_is_local(u) || !u->session || strcasecmp(u->call, addressee) != 0) continue;
        Session* s = u->session;
        if (u->flg2 & CU2_BELL_MSG) sess_putc_to(7, s);
        char line[1024], t[3 * sizeof line];
        one_line(line, sizeof line, text);
        util_visible(line, t, sizeof t, false);
        sess_printf_to(s, "{%s} <*%s@%s*> (%s): ", util_fmt_hhmm(time), ChatShown(call).text,
                       ChatShown(node).text, ChatShown(name).text);
        sess_puts_to(t, s);
        sess_putc_to('\r', s);
        stream_flush(&s->uplink);
        return 1;
    }
    if (!may_store) return 0;
    char first[CHAT_CALL_MAX + 1];
    util_get_word(addressee, CHAT_CALL_MAX, first);
    if (!first[0]) return 0;
    // Bounded per recipient and in all: the oldest stored for the same
    // recipient gives way first. By its time, not its place: a restart
    // loads the file into the list backwards.
    int count = 0;
    for (const ChatPrivMsg* p = g_chat.privmsgs; p; p = list_next(p))
        count++;
    if (privmsgs_for(first) >= CHAT_PRIV_PER_CALL) {
        ChatPrivMsg* oldest = nullptr;
        for (ChatPrivMsg* p = g_chat.privmsgs; p; p = list_next(p))
            if (strcasecmp(p->to, first) == 0 && (!oldest || p->stored < oldest->stored))
                oldest = p;
        if (oldest) {
            privmsg_free(oldest);
            count--;
        }
    }
    if (count >= CHAT_PRIV_TOTAL) return 1;
    ChatPrivMsg* p = privmsg_new(time, time, call, node, name, first, text);
    if (!p) return 1;
    list_append(&g_chat.privmsgs, p);
    chat_privmsgs_save();
    return 1;
}

int chat_privmsg_count(const char* call) {
    return privmsgs_for(call ? call : "");
}

void chat_privmsg_announce(Out* os, const char* call) {
    int waiting = chat_privmsg_count(call);
    if (waiting > 0) txt_printf(os, 3039, waiting);
}

int chat_privmsg_list(Out* os, const char* call) {
    int shown = 0;
    for (ChatPrivMsg* p = g_chat.privmsgs; p; p = list_next(p)) {
        if (strcasecmp(p->to, call) != 0) continue;
        out_printf(os, "{%s} <*%s@%s*> (%s): ", util_fmt_ddmm_hhmm(p->sent),
                   ChatShown(p->call).text, ChatShown(p->node).text, ChatShown(p->name).text);
        out_puts_visible(os, p->text);
        out_putc(os, '\r');
        p->reads++;
        shown++;
    }
    txt_printf(os, shown ? 3040 : 3042);
    return shown;
}

int chat_privmsg_kill(const char* call) {
    int killed = 0;
    for (ChatPrivMsg *p = g_chat.privmsgs, *next; p; p = next) {
        next = list_next(p);
        if (strcasecmp(p->to, call) != 0 || p->reads <= 0) continue;
        privmsg_free(p);
        killed++;
    }
    chat_privmsgs_save();
    return killed;
}

void chat_privmsgs_free_all() {
    while (g_chat.privmsgs)
        privmsg_free(g_chat.privmsgs);
}

// ---- the CHATLINKS lines of the main configuration ----

namespace {
// Whether a top-level keyword opens a block of text lines, which only "***"
// ends: a line in it that begins with CHATLINKS is text.
bool opens_text_block(const char* keyword) {
    const CfgMainRow* row = cfg_main_find(keyword);
    if (!row || row->effect != CfgEffect::BLOCK) return false;
    return row->block == CFG_CTEXT || row->block == CFG_INFOTEXT || row->block == CFG_IDTEXT ||
           row->block == CFG_ROUTES;
}

void write_links(FILE* f) {
    for (const Mbuf* b = g_chat_links; b; b = list_next(b))
        std::fprintf(f, "CHATLINKS %s\n", reinterpret_cast<const char*>(b->data));
}
} // namespace

int chat_links_save() {
    char name[64];
    if (!plat_find_file_nocase(".", CONFIG_FILE_NAME, name, sizeof name)) return -1;
    FILE* in = open_file(name, "r");
    if (!in) return -1;
    Rewrite out(name);
    if (!out.f) {
        std::fclose(in);
        return -1;
    }
    // The list takes the place of the first CHATLINKS line; the others go.
    bool written = false, in_text = false, line_start = true;
    char line[CFG_LINE_MAX + 2];
    while (std::fgets(line, sizeof line, in)) {
        bool whole = std::strchr(line, '\n') != nullptr;
        bool starts = line_start;
        line_start = whole;
        if (starts) {
            char word[32];
            const char* p = util_skip_space(line);
            size_t n = 0;
            while (n + 1 < sizeof word && p[n] && p[n] != '=' &&
                   !std::isspace(static_cast<unsigned char>(p[n])))
                word[n] = p[n], n++;
            word[n] = 0;
            if (in_text) {
                in_text = std::strncmp(line, "***", 3) != 0 || *util_skip_space(line + 3);
            } else if (strcasecmp(word, "CHATLINKS") == 0) {
                if (!written) write_links(out.f);
                written = true;
                // A line longer than the buffer goes with its first piece.
                while (!whole && std::fgets(line, sizeof line, in))
                    whole = std::strchr(line, '\n') != nullptr;
                line_start = true;
                continue;
            } else {
                in_text = opens_text_block(word);
            }
        }
        std::fputs(line, out.f);
    }
    std::fclose(in);
    if (!written) write_links(out.f);
    return out.commit() ? 0 : -1;
}
