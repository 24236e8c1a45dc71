// The blog: the sysop's articles with readers' replies and likes, kept in
// memory and mirrored one file each under BLOG/, with the command session,
// the web page, the REST resource and the MQTT requests that use them.
#pragma once
#include <cstddef>
#include "base/command.h"
#include <cstdint>

#include "base/list.h"

struct JsonNode;
struct JsonPair;
struct Session;

struct BlogLike {
    ListNode links;
    char call[7];
};

struct BlogArticle {
    ListNode links;
    uint32_t number;
    uint32_t parent; // 0 for an article
    int32_t views;
    uint32_t created;
    char author[7];
    char subject[33];
    char* text; // CR line ends
    BlogLike* likes;
    BlogArticle* replies; // newest first; none under a reply
};

struct BlogStore {
    BlogArticle* articles; // newest first
    int32_t count;
    uint32_t max_article, max_reply;
};
extern BlogStore g_blog;

// blogflags bits.
constexpr int BLOG_ON = 0x1, BLOG_NOTIFY_REPLY = 0x2, BLOG_NOTIFY_LIKE = 0x4;
// Longest text a blog session composes.
constexpr size_t BLOG_TEXT_MAX = 65536;

const char* blog_sysop_call();
BlogArticle* blog_find(uint32_t article, uint32_t reply);
// A new article (parent 0) or reply; null on a missing parent, an empty
// author or text, no memory or a file that cannot be written.
BlogArticle* blog_create(const char* author, uint32_t parent, const char* subject, const char* text,
                         int session);
int blog_delete(uint32_t article, uint32_t reply);
bool blog_liked_by(const BlogArticle* a, const char* call);
int blog_like_add(BlogArticle* a, const char* call);
void blog_like_save(BlogArticle* a, const char* call, int session);
void blog_views_save();
// The article (or reply) as REST and MQTT show it; 0, or -2 on no memory.
int blog_article_json(JsonNode* o, const BlogArticle* a);
int blog_article_json_text(JsonNode* o, const BlogArticle* a, const char* event);
void blog_free_all();
// A notice for the sysop's mailbox; the log keeps it when the mailbox
// cannot take it.
void blog_notice(const char* from, const char* subject, const char* text, int session);

// The article at a position of the list (from 1, newest first).
BlogArticle* blog_article_at(int position);
int blog_reply_count(const BlogArticle* a);
int blog_like_count(const BlogArticle* a);

// Command session and node command.
int blog_service(Session* s);
int blog_cmd_blog(CmdCtx& ctx, int argc, char** argv);

// Web page, REST and MQTT; caller is the session of the request or the
// MQTT client (null without one). session: its number (0 none).
void blog_web_page(Out* os, Session* caller, const char* user);
int blog_api_get(Session* caller, JsonNode** out, const char* user, int argc, char** argv);
int blog_api_post(Session* caller, const char* user, int argc, char** argv, const char* body);
BlogArticle* blog_post_json(int count, const JsonPair* pairs, const char* author, int session);
int blog_mqtt_cmd(Session* caller, int count, const JsonPair* pairs);
int blog_mqtt_status(Session* caller, JsonNode* o, int argc, char** argv);
