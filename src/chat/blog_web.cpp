// The blog on the web and for programs: the page "/blog" (list, read, like,
// answer; the sysop writes and deletes), the REST resource /api/v1/blog/,
// and the MQTT put and status requests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/json.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "chat/apps.h"
#include "chat/blog.h"
#include "chat/chat.h"
#include "chat/chat_internal.h"
#include "chat/web_rights.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"

namespace {
constexpr const char* STYLE_FORMS[] = {"<!--", "form  {display:inline}", "-->"};

void style(Out* os) {
    html_tag_line(os, "style");
    for (const char* l : STYLE_FORMS)
        http_puts_line(os, l);
    html_end_tag_line(os, "style");
}

void two_hidden_button(Out* os, const char* label, const char* n1, uint32_t v1, const char* n2,
                       uint32_t v2) {
    http_puts(os, "&nbsp;&nbsp;");
    html_form_open(os, "get", "blog", nullptr, nullptr);
    char a[16], b[16];
    std::snprintf(a, sizeof a, "%u", v1);
    std::snprintf(b, sizeof b, "%u", v2);
    html_hidden(os, n1, a);
    html_hidden(os, n2, b);
    html_submit(os, label);
    html_form_end(os);
}

void hidden_button(Out* os, const char* label, const char* name, uint32_t value) {
    char v[16];
    std::snprintf(v, sizeof v, "%u", value);
    html_form_hidden_button(os, "get", "blog", label, name, v);
}

uint32_t number_var(const char* name) {
    return static_cast<uint32_t>(form_var_long(name, 0));
}

void list_page(Out* os, Session* caller, const char* user) {
    style(os);
    http_puts_line(os, "<div style=\"background:white; color:black; width:85%\">");
    http_puts_line(os, "<div style=\"background: #ddddff; padding: 10px\">");
    if (web_is_sysop(caller, user))
        html_form_hidden_button(os, "get", "blog", "Create New Article", "create", "0");
    html_form_button(os, "get", "blog", "Refresh List of Articles");
    if (g_blog.articles) {
        html_table_start(os, 100, 0, 0, 5, nullptr);
        http_puts_line(
            os, "<tr><th>No.<th>Date<th>Time<th>Size<th>Views<th>Likes<th>Replies<th>Subject</tr>");
        for (const BlogArticle* a = g_blog.articles; a; a = list_next(a)) {
            time_t when = static_cast<time_t>(a->created);
            char date[12];
            util_strncpy(date, util_fmt_ddmmyy(when), sizeof date - 1);
            http_printf(os, "<tr><td>%u<td>%s<td>%s<td>%u<td>%u<td>%u<td>%u", a->number, date,
                        util_fmt_hhmm(when), static_cast<unsigned>(std::strlen(a->text)),
                        static_cast<unsigned>(a->views), static_cast<unsigned>(blog_like_count(a)),
                        static_cast<unsigned>(blog_reply_count(a)));
            http_printf(os, "<td><a href=\"blog?read=%u\">", a->number);
            html_escape(os, a->subject);
            http_puts_line(os, "</a></tr>");
        }
        html_table_end(os);
    } else {
        http_puts_line(os, "No Articles");
    }
    g_stats.blog_list_http++;
    html_end_tag_line(os, "div");
}

void show_page(Out* os, const char* user, uint32_t article, uint32_t reply_number) {
    BlogArticle* item = blog_find(article, reply_number);
    if (!item) {
        web_alert(os, "Item not found!");
        return;
    }
    BlogArticle* a = blog_find(article, 0);
    http_puts_line(os, "<div style=\"background:white; color:black; width:85%; text-align:left; "
                       "border-radius:5px\">");
    style(os);
    http_puts_line(os, "<div style=\"background:#EEEEEE; color:#000000; padding:15px; "
                       "border-radius:5px\">");
    http_puts(os, "&nbsp;&nbsp;");
    html_form_button(os, "get", "blog", "Back to Article List");
    // Neighbours in the lists, which run newest first.
    const BlogArticle* newer =
        reinterpret_cast<const BlogArticle*>(reinterpret_cast<const ListNode*>(item)->prev);
    const BlogArticle* older = list_next(item);
    if (!reply_number) {
        if (newer) two_hidden_button(os, "Newer Articles", "read", newer->number, "repno", 0);
        if (older) two_hidden_button(os, "Older Articles", "read", older->number, "repno", 0);
        if (a->replies)
            two_hidden_button(os, "View Replies", "read", article, "repno", a->replies->number);
    } else {
        if (newer) two_hidden_button(os, "Newer Replies", "read", article, "repno", newer->number);
        if (older) two_hidden_button(os, "Older Replies", "read", article, "repno", older->number);
    }
    http_puts_line(os, "<p><hr>");
    http_puts(os, "<h3>");
    html_escape(os, item->subject);
    http_puts_line(os, "</h3>");
    time_t when = static_cast<time_t>(item->created);
    http_printf(os, "<h4>%s by ", util_fmt_rfc822_date(&when));
    html_escape(os, item->author);
    http_printf_line(os, "&emsp; Views: %d &emsp; Likes: %d &emsp; Replies: %d</h4>", item->views,
                     blog_like_count(item), blog_reply_count(item));
    html_end_tag_line(os, "div");
    http_puts(os, "<div style=\"padding:15px\"><br>");
    html_put_text(os, item->text);
    html_tag_line(os, "hr");
    if (reply_number) {
        if (newer)
            two_hidden_button(os, "Newer Replies", "read", article, "repno", newer->number);
        else
            two_hidden_button(os, "Back to article", "read", article, "repno", 0);
        if (older) two_hidden_button(os, "Older Replies", "read", article, "repno", older->number);
    } else {
        hidden_button(os, "Like", "like", article);
        hidden_button(os, "Reply", "reply", article);
        if (a->replies)
            two_hidden_button(os, "View Replies", "read", article, "repno", a->replies->number);
    }
    bool author = user && user[0] && strcasecmp(user, item->author) == 0;
    if (!author) {
        item->views++;
        blog_views_save();
    } else {
        http_puts(os, "&nbsp;&nbsp;");
        html_form_open(os, "get", "blog", nullptr, nullptr);
        char v[16];
        std::snprintf(v, sizeof v, "%u", article);
        html_hidden(os, "delete", v);
        std::snprintf(v, sizeof v, "%u", reply_number);
        html_hidden(os, "repno", v);
        http_puts_line(os,
                       "<input type=\"submit\" value=\"Delete\"  style=\"background:#ff9999\">");
        html_form_end(os);
    }
    html_end_tag_line(os, "div");
    html_end_tag_line(os, "div");
    g_stats.blog_view_http++;
}

void like_page(Out* os, Session* caller, const char* user, uint32_t article) {
    BlogArticle* a = blog_find(article, 0);
    if (!a) return;
    char call[8];
    util_get_word(user ? user : "", 6, call);
    if (!call[0]) {
        web_alert(os, "Not Authorised");
        return;
    }
    if (blog_liked_by(a, call)) {
        web_alert(os, "You already liked this article!");
        return;
    }
    if (blog_like_add(a, call) < 0) {
        web_alert(os, "Like: Error!");
        return;
    }
    blog_like_save(a, call, caller ? caller->number : 0);
    g_stats.blog_like_http++;
    g_stats.blog_likes++;
    web_alert(os, "Liked - thank you :-)");
}

void form_page(Out* os, const char* user, uint32_t article) {
    http_puts_line(os,
                   "<div style=\"background:white; color:black; width:85%; border-radius:5px\">");
    http_puts_line(os, "<div style=\"padding:15px\">");
    const BlogArticle* a = nullptr;
    if (article) {
        a = blog_find(article, 0);
        if (!a) {
            web_alert(os, "Article not found!");
            return;
        }
        html_bold_line(os, "Reply to Article:");
    } else {
        html_bold_line(os, "Create New Article:");
    }
    html_br(os);
    html_form_open(os, "post", "blog", nullptr, nullptr);
    http_puts_line(os, "<div style=\"text-align:left; background:#ddddff; padding:10px; "
                       "border-radius:5px\">");
    http_puts(os, "<label>From: ");
    html_escape(os, user);
    http_puts_line(os, "</label><br>");
    if (a) {
        char subject[40];
        if (strncasecmp(a->subject, "Re:", 3) == 0)
            util_strncpy(subject, a->subject, sizeof subject - 1);
        else
            std::snprintf(subject, sizeof subject, "Re: %.28s", a->subject);
        http_puts(os, "<label>");
        html_escape(os, subject);
        http_puts_line(os, "</label>");
        html_hidden(os, "subject", subject);
    } else {
        http_puts_line(os, "<label>Subject (32 chars max):&nbsp;<input name=\"subject\" value=\"\">"
                           "</label>");
    }
    html_end_tag_line(os, "div");
    html_tag_line(os, "p");
    http_puts(os, "<textarea name=\"text\" rows=\"20\" style=\"width:99%; resize:none\">");
    if (a) {
        http_puts(os, "\r\n\r\n----- Original Article --------\r\n\r\r");
        http_puts(os, "From: ");
        html_escape(os, a->author);
        http_puts(os, "\r\nSubject: ");
        html_escape(os, a->subject);
        http_puts(os, "\r\n");
        html_escape(os, a->text);
    }
    http_puts_line(os, "</textarea><p>");
    http_puts_line(os, "<input type=\"submit\" value=\"Cancel\" form=\"cancelForm\">");
    char v[16];
    std::snprintf(v, sizeof v, "%u", article);
    html_hidden(os, "new", v);
    http_puts_line(os, "<input type=\"submit\" name=\"send\" value=\"Submit\">");
    html_form_end(os);
    http_puts_line(os, "<form id=\"cancelForm\" method=\"get\" action=\"blog\">");
    if (article)
        html_hidden(os, "read", v);
    else
        html_hidden(os, "list", "0");
    html_form_end(os);
    html_end_tag_line(os, "div");
    html_end_tag_line(os, "div");
}

void create_page(Out* os, Session* caller, const char* user, uint32_t article) {
    const char* subject = form_var_value("subject");
    const char* text = form_var_value("text");
    if (!subject) {
        web_alert(os, "Error - Missing subject!");
        return;
    }
    if (!text) {
        web_alert(os, "Error - Missing Text!");
        return;
    }
    // A line end from a browser (CR LF or LF) is one CR of the text.
    size_t len = std::strlen(text);
    char* body = static_cast<char*>(mem_alloc(len + 1));
    if (!body) {
        web_alert(os, "Error!");
        return;
    }
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\r' && text[i + 1] == '\n') continue;
        body[n++] = text[i] == '\n' ? '\r' : text[i];
    }
    body[n] = 0;
    char author[8];
    util_get_word(user, 6, author);
    util_strupr(author);
    BlogArticle* made = blog_create(author, article, subject, body, caller ? caller->number : 0);
    mem_free(body);
    if (article) {
        if (made) g_stats.blog_reply_http++;
        show_page(os, user, article, g_blog.max_reply);
    } else {
        if (made) g_stats.blog_post_http++;
        list_page(os, caller, user);
    }
}

void delete_page(Out* os, Session* caller, const char* user, uint32_t article,
                 uint32_t reply_number) {
    const BlogArticle* item = blog_find(article, reply_number);
    if (!item) return;
    if (!web_is_author_or_sysop(caller, user, item->author)) {
        // Refused: nothing is deleted.
        txt_printf(sess_out(caller), TXT_DENIED);
        return;
    }
    if (blog_delete(article, reply_number) < 0) {
        web_alert(os, "Operation failed!");
        return;
    }
    if (reply_number)
        show_page(os, user, article, 0);
    else
        list_page(os, caller, user);
}

int api_item(JsonNode** out, const char* user, uint32_t article, uint32_t reply_number) {
    BlogArticle* a = blog_find(article, reply_number);
    if (!a) return -10;
    JsonNode* o = json_new_object();
    if (!o || blog_article_json_text(o, a, nullptr) < 0) {
        json_free(o);
        return -2;
    }
    if (!user || strcasecmp(user, a->author) != 0) {
        a->views++;
        blog_views_save();
    }
    *out = o;
    return 0;
}
} // namespace

void blog_web_page(Out* os, Session* caller, const char* user) {
    if (!user) user = "";
    if (form_var_find("read")) {
        show_page(os, user, number_var("read"), number_var("repno"));
    } else if (form_var_find("like")) {
        like_page(os, caller, user, number_var("like"));
    } else if (form_var_find("reply")) {
        // Who writes must be known: an empty user is nobody's author.
        if (!web_may_write(user))
            web_alert(os, "Not Authorised");
        else
            form_page(os, user, number_var("reply"));
    } else if (form_var_find("delete")) {
        delete_page(os, caller, user, number_var("delete"), number_var("repno"));
    } else if (form_var_find("create")) {
        if (!web_is_sysop(caller, user))
            web_alert(os, "Not Authorised");
        else
            form_page(os, user, 0);
    } else if (form_var_find("new")) {
        uint32_t article = number_var("new");
        bool allowed = article ? web_may_write(user) : web_is_sysop(caller, user);
        if (!allowed)
            web_alert(os, "Not Authorised");
        else
            create_page(os, caller, user, article);
    } else {
        list_page(os, caller, user);
    }
}

int blog_api_get(Session*, JsonNode** out, const char* user, int argc, char** argv) {
    if (argc < 3) return -11;
    if (std::strcmp(argv[2], "posts") != 0) return -12;
    if (argc == 3)
        return app_rest_list(out, g_blog.articles, [](JsonNode* o, const BlogArticle* a) {
            return blog_article_json(o, a);
        });
    uint32_t article = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    uint32_t reply_number =
        argc > 4 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 0;
    return api_item(out, user, article, reply_number);
}

BlogArticle* blog_post_json(int count, const JsonPair* pairs, const char* author, int session) {
    if (!(g_cfg.blog_flags & BLOG_ON) || count < 4) return nullptr;
    const char* sender = json_pair_lookup("sender", count, pairs);
    const char* replyto = json_pair_lookup("replyto", count, pairs);
    const char* subject = json_pair_lookup("subject", count, pairs);
    const char* text = json_pair_lookup("text", count, pairs);
    if (!sender || !replyto || !subject || !text) {
        log_printf(LOG_BLOG, LVL_DEBUG, "Missing JSON field");
        return nullptr;
    }
    char who[8];
    util_get_word(author ? author : sender, 6, who);
    util_strupr(who);
    char subj[33];
    util_strncpy(subj, subject, sizeof subj - 1);
    return blog_create(who, static_cast<uint32_t>(std::strtoul(replyto, nullptr, 10)), subj, text,
                       session);
}

int blog_api_post(Session* caller, const char* user, int argc, char** argv, const char* body) {
    return app_rest_post(
        caller, user, argc, argv, body,
        [](Session* from, const char* author, int count, const JsonPair* pairs) {
            // Articles are the sysop's; anyone who logged in may answer them.
            const char* replyto = json_pair_lookup("replyto", count, pairs);
            if (replyto && std::strtoul(replyto, nullptr, 10) == 0 && !web_is_sysop(from, author))
                return -6L;
            BlogArticle* made = blog_post_json(count, pairs, author, from ? from->number : 0);
            if (!made) return -2L;
            if (made->parent)
                g_stats.blog_reply_http++;
            else
                g_stats.blog_post_http++;
            return static_cast<long>(made->number);
        });
}

int blog_mqtt_cmd(Session* caller, int count, const JsonPair* pairs) {
    return blog_post_json(count, pairs, nullptr, caller ? caller->number : 0) ? 0 : -1;
}

int blog_mqtt_status(Session*, JsonNode* o, int argc, char** argv) {
    if (argc <= 2 || std::strcmp(argv[1], "msg") != 0) return -1;
    const BlogArticle* a = blog_find(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), 0);
    if (!a) return -1;
    return blog_article_json_text(o, a, nullptr) < 0 ? -1 : 0;
}
