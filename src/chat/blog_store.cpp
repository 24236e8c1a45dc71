// The blog store: every article and reply in memory, one file each under
// BLOG/, likes files, the view counts in BLOG/VIEWS.SYS, the sysop's notices
// and the MQTT event of a new post.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/dir.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/publish.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/util.h"
#include "chat/apps.h"
#include "chat/blog.h"
#include "chat/chat.h"
#include "chat/chat_internal.h"
#include "platform/platform.h"
#include "session/talk.h"
#include "web/web.h"

BlogStore g_blog;

namespace {
constexpr const char* DIR_NAME = "BLOG";

FILE* open_file(const char* path, const char* mode) {
    char p[300];
    plat_path(p, sizeof p, path);
    return std::fopen(p, mode);
}

void remove_file(const char* path) {
    char p[300];
    plat_path(p, sizeof p, path);
    std::remove(p);
}

void item_path(char* out, size_t size, char letter, uint32_t number) {
    std::snprintf(out, size, "%s/%c%06u", DIR_NAME, letter, number);
}

BlogArticle* record_new(uint32_t number, uint32_t parent, uint32_t created, const char* author,
                        const char* subject, const char* text) {
    size_t len = std::strlen(text);
    BlogArticle* a = static_cast<BlogArticle*>(mem_alloc(sizeof(BlogArticle) + len + 1));
    if (!a) return nullptr;
    a->number = number;
    a->parent = parent;
    a->created = created;
    chat_copy_field(a->author, sizeof a->author, author);
    chat_copy_field(a->subject, sizeof a->subject, subject);
    a->text = reinterpret_cast<char*>(a + 1);
    std::memcpy(a->text, text, len + 1);
    return a;
}

void record_free(BlogArticle* a) {
    list_free_all(&a->likes);
    while (BlogArticle* r = a->replies) {
        list_remove(&a->replies, r);
        record_free(r);
    }
    mem_free(a);
}

// Links a record where it belongs; false when a reply's article is missing.
bool record_link(BlogArticle* a) {
    if (a->parent == 0) {
        list_push_front(&g_blog.articles, a);
        g_blog.count++;
        return true;
    }
    BlogArticle* parent = blog_find(a->parent, 0);
    if (!parent) return false;
    list_push_front(&parent->replies, a);
    return true;
}

void record_unlink(BlogArticle* a) {
    if (a->parent == 0) {
        list_remove(&g_blog.articles, a);
        if (g_blog.count > 0) g_blog.count--;
    } else if (BlogArticle* parent = blog_find(a->parent, 0)) {
        list_remove(&parent->replies, a);
    }
}

// Empty fields are written as "-", so the header keeps its five words.
bool record_write(const BlogArticle* a) {
    char path[64];
    item_path(path, sizeof path, a->parent ? 'R' : 'B', a->number);
    FILE* f = open_file(path, "w");
    if (!f) return false;
    std::fprintf(f, "%u %lu %s %u %s\n", a->number, static_cast<unsigned long>(a->created),
                 a->author[0] ? a->author : "-", a->parent, a->subject[0] ? a->subject : "-");
    for (const char* p = a->text; *p; p++)
        if (*p != '\n') std::fputc(*p == '\r' ? '\n' : *p, f);
    bool ok = !std::ferror(f);
    return std::fclose(f) == 0 && ok;
}

void event_publish(const BlogArticle* a, const char* event) {
    if (!g_mqtt_client_enabled || !(g_cfg.blog_flags & BLOG_NOTIFY_LIKE)) return;
    JsonNode* o = json_new_object();
    if (!o) return;
    if (blog_article_json_text(o, a, event) < 0) {
        json_free(o);
        return;
    }
    char topic[80];
    std::snprintf(topic, sizeof topic, "quarnel/event/%s/blog", g_nodecall);
    mqtt_publish_json(topic, o, 0);
}

// Reads a file's first line and the rest; false when it cannot be read.
void load_likes(FILE* f, uint32_t article) {
    BlogArticle* a = blog_find(article, 0);
    char line[64];
    while (std::fgets(line, sizeof line, f)) {
        util_rtrim(line);
        char call[16];
        util_get_word(line, 14, call);
        if (!call[0]) continue;
        if (a && blog_like_add(a, call) == 0) g_stats.blog_likes++;
    }
}

void load_file(const char* path) {
    FILE* f = open_file(path, "r");
    if (!f) return;
    char line[260];
    if (!std::fgets(line, sizeof line, f)) {
        std::fclose(f);
        return;
    }
    util_rtrim(line);
    ArgWords<5> w;
    if (util_parse_args(line, w) < 5) {
        std::fclose(f);
        return;
    }
    if (strcasecmp(w[0], "likes") == 0) {
        load_likes(f, static_cast<uint32_t>(std::strtoul(w[4], nullptr, 10)));
        std::fclose(f);
        return;
    }
    uint32_t number = static_cast<uint32_t>(std::strtoul(w[0], nullptr, 10));
    uint32_t created = static_cast<uint32_t>(std::strtoul(w[1], nullptr, 10));
    char word[8], author[8];
    util_get_word(w[2], 6, word);
    chat_copy_field(author, sizeof author, word);
    uint32_t parent = static_cast<uint32_t>(std::strtoul(w[3], nullptr, 10));
    const char* subject = std::strcmp(w[4], "-") == 0 ? "" : w[4];
    // The text: every line feed is a CR, CRs of the file go.
    char* text = nullptr;
    size_t len = 0, cap = 0;
    int ch;
    bool failed = false;
    while ((ch = std::fgetc(f)) != EOF) {
        if (ch == '\r' || ch == 0) continue; // a NUL would end the text early
        if (len + 2 > cap) {
            size_t grown = cap ? cap * 2 : 256;
            char* bigger = static_cast<char*>(mem_alloc(grown));
            if (!bigger) {
                failed = true;
                break;
            }
            if (text) std::memcpy(bigger, text, len);
            mem_free(text);
            text = bigger;
            cap = grown;
        }
        text[len++] = ch == '\n' ? '\r' : static_cast<char>(ch);
    }
    std::fclose(f);
    if (failed || number == 0 || !author[0] || std::strcmp(author, "-") == 0 || !len) {
        mem_free(text);
        return;
    }
    text[len] = 0;
    BlogArticle* a = record_new(number, parent, created, author, subject, text);
    mem_free(text);
    if (!a) return;
    // A number loaded twice would make two records answer to one number.
    if (blog_find(parent ? parent : number, parent ? number : 0) || !record_link(a)) {
        mem_free(a);
        return;
    }
    if (parent) {
        if (number > g_blog.max_reply) g_blog.max_reply = number;
        g_stats.blog_replies++;
    } else {
        if (number > g_blog.max_article) g_blog.max_article = number;
        g_stats.blog_posts++;
        g_stats.blog_last_post = created;
    }
}

void views_load() {
    char path[64];
    std::snprintf(path, sizeof path, "%s/%s", DIR_NAME, "VIEWS.SYS");
    FILE* f = open_file(path, "r");
    if (!f) return;
    char line[80];
    while (std::fgets(line, sizeof line, f)) {
        unsigned number, parent;
        int views;
        if (std::sscanf(line, "%u %u %d", &number, &parent, &views) != 3) continue;
        BlogArticle* a = parent ? blog_find(parent, number) : blog_find(number, 0);
        if (a) a->views = views;
    }
    std::fclose(f);
}
} // namespace

const char* blog_sysop_call() {
    return util_call_base(g_nodecall);
}

BlogArticle* blog_find(uint32_t article, uint32_t reply) {
    for (BlogArticle* a = g_blog.articles; a; a = list_next(a)) {
        if (a->number != article) continue;
        if (!reply) return a;
        for (BlogArticle* r = a->replies; r; r = list_next(r))
            if (r->number == reply) return r;
        return nullptr;
    }
    return nullptr;
}

BlogArticle* blog_article_at(int position) {
    return position < 1 ? nullptr
                        : static_cast<BlogArticle*>(list_nth(g_blog.articles, position - 1));
}

int blog_reply_count(const BlogArticle* a) {
    return list_count(a->replies);
}

int blog_like_count(const BlogArticle* a) {
    return list_count(a->likes);
}

void blog_notice(const char* from, const char* subject, const char* text, int session) {
    if (g_sysop_pager.post_message &&
        g_sysop_pager.post_message(from, "SYSOP", subject, text, session) == 0)
        return;
    // A mailbox that is off or cannot store it: the notice is not lost.
    log_printf(LOG_BLOG, LVL_NOTICE, "Notice for SYSOP: %s", subject);
}

BlogArticle* blog_create(const char* author, uint32_t parent, const char* subject, const char* text,
                         int session) {
    char who[7];
    chat_copy_field(who, sizeof who, author ? author : "");
    // What has no author or no text would not load again.
    if (!who[0] || !text || !text[0]) return nullptr;
    if (parent && !blog_find(parent, 0)) return nullptr;
    uint32_t number = parent ? g_blog.max_reply + 1 : g_blog.max_article + 1;
    BlogArticle* a = record_new(number, parent, chat_now(), who, subject ? subject : "", text);
    if (!a) return nullptr;
    if (!record_link(a)) {
        mem_free(a);
        return nullptr;
    }
    plat_mkdir(DIR_NAME);
    if (!record_write(a)) {
        // Taken out again, so that its number is not given twice.
        record_unlink(a);
        mem_free(a);
        return nullptr;
    }
    if (parent) {
        g_blog.max_reply = number;
        g_stats.blog_replies++;
        if ((g_cfg.blog_flags & BLOG_NOTIFY_REPLY) && strcasecmp(who, blog_sysop_call()) != 0) {
            char subj[80];
            std::snprintf(subj, sizeof subj, "Reply from %s to article %u", who, parent);
            blog_notice("BLOG", subj, a->text, session);
        }
    } else {
        g_blog.max_article = number;
        g_stats.blog_posts++;
    }
    event_publish(a, "posted");
    return a;
}

int blog_delete(uint32_t article, uint32_t reply) {
    BlogArticle* a = blog_find(article, reply);
    if (!a) return -1;
    char path[64];
    if (reply) {
        item_path(path, sizeof path, 'R', a->number);
        remove_file(path);
        record_unlink(a);
        record_free(a);
        return 0;
    }
    for (const BlogArticle* r = a->replies; r; r = list_next(r)) {
        item_path(path, sizeof path, 'R', r->number);
        remove_file(path);
    }
    item_path(path, sizeof path, 'T', a->number);
    remove_file(path);
    item_path(path, sizeof path, 'B', a->number);
    remove_file(path);
    record_unlink(a);
    record_free(a);
    return 0;
}

bool blog_liked_by(const BlogArticle* a, const char* call) {
    for (const BlogLike* l = a->likes; l; l = list_next(l))
        if (strcasecmp(l->call, call) == 0) return true;
    return false;
}

int blog_like_add(BlogArticle* a, const char* call) {
    BlogLike* l = mem_new<BlogLike>();
    if (!l) return -1;
    char c[8];
    util_get_word(call, 6, c);
    chat_copy_field(l->call, sizeof l->call, c);
    list_append(&a->likes, l);
    return 0;
}

void blog_like_save(BlogArticle* a, const char* call, int session) {
    char path[64];
    item_path(path, sizeof path, 'T', a->number);
    char c[8];
    util_get_word(call, 6, c);
    bool exists = plat_file_exists(path);
    FILE* f = open_file(path, "a");
    if (!f) return;
    if (!exists) std::fprintf(f, "Likes for article number %u\n", a->number);
    std::fprintf(f, "%s\n", c);
    std::fclose(f);
    if ((g_cfg.blog_flags & BLOG_NOTIFY_LIKE) && strcasecmp(a->author, blog_sysop_call()) != 0) {
        char subj[80];
        std::snprintf(subj, sizeof subj, "%s liked article %u", c, a->number);
        blog_notice("BLOG", subj, a->subject, session);
    }
}

void blog_views_save() {
    char path[64], temp[80];
    std::snprintf(path, sizeof path, "%s/%s", DIR_NAME, "VIEWS.SYS");
    std::snprintf(temp, sizeof temp, "%s.tmp", path);
    FILE* f = open_file(temp, "w");
    if (!f) return;
    for (const BlogArticle* a = g_blog.articles; a; a = list_next(a)) {
        if (a->views > 0) std::fprintf(f, "%u %u %d\n", a->number, 0u, a->views);
        for (const BlogArticle* r = a->replies; r; r = list_next(r))
            if (r->views > 0) std::fprintf(f, "%u %u %d\n", r->number, a->number, r->views);
    }
    bool ok = !std::ferror(f);
    if (std::fclose(f) == 0 && ok) {
        char p1[300], p2[300];
        plat_path(p1, sizeof p1, temp);
        plat_path(p2, sizeof p2, path);
        if (std::rename(p1, p2) == 0) return;
    }
    remove_file(temp);
}

int blog_article_json(JsonNode* o, const BlogArticle* a) {
    if (!json_add_int(o, "id", static_cast<int32_t>(a->number)) ||
        !json_add_string(o, "rcvd", util_fmt_iso8601(static_cast<time_t>(a->created))) ||
        !json_add_int(o, "size", static_cast<int32_t>(std::strlen(a->text))) ||
        !json_add_string(o, "from", a->author) || !json_add_string(o, "Subject", a->subject) ||
        !json_add_int(o, "views", a->views) || !json_add_int(o, "likes", blog_like_count(a)) ||
        !json_add_int(o, "replies", blog_reply_count(a)))
        return -2;
    return 0;
}

int blog_article_json_text(JsonNode* o, const BlogArticle* a, const char* event) {
    if (blog_article_json(o, a) < 0) return -2;
    size_t len = std::strlen(a->text);
    char* text = static_cast<char*>(mem_alloc(len + 1));
    if (!text) return -2;
    for (size_t i = 0; i <= len; i++)
        text[i] = a->text[i] == '\r' ? '\n' : a->text[i];
    JsonNode* t = json_add_string(o, "text", text);
    mem_free(text);
    if (!t || (event && !json_add_string(o, "event", event))) return -2;
    return 0;
}

void blog_free_all() {
    while (BlogArticle* a = g_blog.articles) {
        list_remove(&g_blog.articles, a);
        record_free(a);
    }
    g_blog = BlogStore{};
}

int blog_init() {
    if (!(g_cfg.blog_flags & BLOG_ON)) return 0;
    plat_mkdir(DIR_NAME);
    // Every file, however many: a number missed here would be given again
    // and its file overwritten.
    app_load_dir(DIR_NAME, load_file);
    views_load();
    return 0;
}

void blog_cleanup() {
    blog_free_all();
}

bool blog_enabled() {
    return (g_cfg.blog_flags & BLOG_ON) != 0;
}
