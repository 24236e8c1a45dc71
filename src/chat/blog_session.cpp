// The blog for users connected to the node: the node command BLOG (the
// local blog, or another node's over NET/ROM) and the line-driven session
// that lists, reads, answers, likes and deletes articles, and lets sysops
// write them.
#include <cctype>
#include "base/command.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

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
#include "session/help.h"
#include "session/session.h"

namespace {
// The NET/ROM service number of another node's blog.
constexpr int NETROM_BLOG_SERVICE = 29;
constexpr int LIST_PAGE = 10, LIST_STEP = 5;
constexpr int WRAP_COLUMN = 77;

enum BlogState { BS_NEW, BS_COMMAND, BS_SUBJECT, BS_TEXT, BS_WALK, BS_DELETE };

struct BlogSession {
    char call[8];
    int state;
    int32_t list_start;
    char subject[36];
    char* text;
    size_t text_len;
    uint32_t reply_to;
    uint32_t last_read;
    uint32_t current_reply;
    uint32_t next_reply;
    Session* session;
};

bool is_sysop(const BlogSession* b) {
    return !b->session || sess_level(b->session) >= LEVEL_TRUSTED;
}

void prompt(BlogSession* b) {
    Out* os = sess_out(b->session);
    txt_printf(os, 261);
    if (is_sysop(b)) txt_printf(os, 264);
    out_puts(os, " >\r");
    b->state = BS_COMMAND;
    b->next_reply = 0;
}

void drop_text(BlogSession* b) {
    mem_free(b->text);
    b->text = nullptr;
    b->text_len = 0;
}

// The article numbered n, or null after saying why.
BlogArticle* find_checked(Out* os, int n) {
    if (n <= 0 || static_cast<uint32_t>(n) > g_blog.max_article) {
        txt_printf(os, TXT_OUT_OF_RANGE, n);
        return nullptr;
    }
    BlogArticle* a = blog_find(static_cast<uint32_t>(n), 0);
    if (!a) txt_printf(os, TXT_NOT_FOUND, util_itoa(n));
    return a;
}

// Text word by word, lines kept within the column limit.
void put_wrapped(Out* os, const char* text) {
    const char* p = util_skip_space(text);
    int col = 0;
    while (*p) {
        const char* end = p;
        while (*end && *end != ' ' && *end != '\r')
            end++;
        while (*end == ' ')
            end++;
        int len = static_cast<int>(end - p);
        if (col + len > WRAP_COLUMN && col > 0) {
            out_putc(os, '\r');
            col = 0;
        }
        out_write_visible(os, p, len);
        col += len;
        if (*end == '\r') {
            out_putc(os, '\r');
            col = 0;
            end++;
        }
        p = end;
    }
}

void show(BlogSession* b, BlogArticle* a) {
    Out* os = sess_out(b->session);
    out_putc(os, '\r');
    out_set_colour(os, 14);
    out_puts_visible(os, a->subject);
    out_putc(os, '\r');
    time_t created = static_cast<time_t>(a->created);
    out_puts(os, util_fmt_rfc822_date(&created));
    out_set_colour(os, 10);
    out_puts(os, " by ");
    out_set_colour(os, 14);
    out_puts(os, a->author);
    if (a->views > 0) out_printf(os, " Views: %d", a->views);
    if (a->likes) out_printf(os, " Likes: %d", blog_like_count(a));
    out_puts(os, "\r\r");
    out_set_colour(os, COL_NORMAL);
    put_wrapped(os, a->text);
    if (strcasecmp(b->call, a->author) != 0) {
        a->views++;
        blog_views_save();
    }
    if (a->parent) {
        const BlogArticle* older = list_next(a);
        if (older) {
            b->next_reply = older->number;
            out_puts_colour(os, COL_PROMPT, "\r[N]ext reply  [Q]uit >\r");
            b->state = BS_WALK;
            return;
        }
        out_set_colour(os, 14);
        out_puts(os, "\r*** No more replies\r");
        out_set_colour(os, COL_NORMAL);
        prompt(b);
        return;
    }
    out_puts_colour(os, COL_PROMPT, "\rli[K]e  repl[Y] >\r");
    if (a->replies) {
        const BlogArticle* r = a->replies;
        time_t when = static_cast<time_t>(r->created);
        char date[12];
        util_strncpy(date, util_fmt_ddmmyy(when), sizeof date - 1);
        out_set_colour(os, 14);
        out_printf(os, "\r*** There are %d replies, most recent %s at %s by %s\r",
                   blog_reply_count(a), date, util_fmt_hhmm(when), r->author);
        out_puts(os, "*** Use 'V' to view them\r");
        out_set_colour(os, COL_NORMAL);
    }
    g_stats.blog_view_cli++;
    prompt(b);
}

void list(BlogSession* b) {
    Out* os = sess_out(b->session);
    txt_printf(os, 262);
    int first = 0, last = 0, shown = 0;
    int position = 1;
    for (const BlogArticle* a = g_blog.articles; a && shown < LIST_PAGE;
         a = list_next(a), position++) {
        if (position < b->list_start) continue;
        time_t when = static_cast<time_t>(a->created);
        char date[12];
        util_strncpy(date, util_fmt_ddmmyy(when), sizeof date - 1);
        out_printf(os, "%6u  %s %s  %-6s  %5d  %5d  ", a->number, date, util_fmt_hhmm(when),
                   a->author, static_cast<int>(std::strlen(a->text)), blog_reply_count(a));
        out_puts_visible(os, a->subject);
        out_putc(os, '\r');
        if (!first) first = static_cast<int>(a->number);
        last = static_cast<int>(a->number);
        shown++;
    }
    out_printf(os, "\rShowing articles %d - %d (of %d)\r", first, last, g_blog.count);
    g_stats.blog_list_cli++;
    prompt(b);
}

void help(BlogSession* b, int argc, char** argv) {
    Out* os = sess_out(b->session);
    if (argv[0][0] == '?' && argc > 1) {
        static constexpr struct {
            char letter;
            const char* syntax;
        } rows[] = {{'B', "B[ye]"},  {'H', "H[elp]"},          {'K', "[li]K[e] [number]"},
                    {'L', "L[ist]"}, {'N', "N[ewer]"},         {'O', "O[lder]"},
                    {'Q', "Q[uit]"}, {'R', "R[ead] <number>"}, {'Y', "[repl]Y [number]"}};
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0])));
        for (const auto& r : rows)
            if (r.letter == letter) {
                txt_printf(os, TXT_SYNTAX, r.syntax);
                prompt(b);
                return;
            }
        txt_printf(os, TXT_NO_SYNTAX, argv[1]);
        prompt(b);
        return;
    }
    if (argc > 1 && strcasecmp(argv[1], "BLOG") == 0) {
        help_show_hlp(os, "BLOG");
        prompt(b);
        return;
    }
    out_puts_colour(os, COL_PROMPT, "Help:\r");
    static constexpr const char* lines[] = {
        "B)ye        Exit blog, back to node",
        "H)elp       Display this summary",
        "H)elp BLOG  Display help page for BLOG command",
        "Li(K)e [n]  Like last-read article or article [n]",
        "L)ist       List / re-list a page of artcles",
        "N)ewer      List more recent articles",
        "O)lder      List older articles",
        "Q)uit       Exit blog, back to node",
        "R)ead n     Read article number n",
        "V)iew       view replies to an article",
        "Repl(Y) [n] Reply to last-read article or article [n]",
    };
    for (const char* l : lines)
        out_printf(os, "\t%s\r", l);
    txt_printf(os, 54, "?");
    prompt(b);
}

// The article a command names, or the last one read.
uint32_t target(BlogSession* b, int argc, char** argv) {
    if (argc > 1) return static_cast<uint32_t>(std::atoi(argv[1]));
    return b->last_read;
}

void like(BlogSession* b, int argc, char** argv) {
    Out* os = sess_out(b->session);
    uint32_t n = target(b, argc, argv);
    if (!n) {
        txt_printf(os, 263);
    } else if (BlogArticle* a = find_checked(os, static_cast<int>(n))) {
        if (blog_liked_by(a, b->call)) {
            out_puts_colour(os, COL_INFO, "\rYou already like this article :-)\r");
        } else if (blog_like_add(a, b->call) < 0) {
            txt_printf(os, TXT_ERROR);
        } else {
            out_puts_colour(os, 14, "Liked - Thank you!\r");
            blog_like_save(a, b->call, b->session->number);
            g_stats.blog_like_cli++;
            g_stats.blog_likes++;
        }
    }
    prompt(b);
}

void reply(BlogSession* b, int argc, char** argv) {
    Out* os = sess_out(b->session);
    uint32_t n = target(b, argc, argv);
    if (!n) {
        txt_printf(os, 263);
        prompt(b);
        return;
    }
    BlogArticle* a = find_checked(os, static_cast<int>(n));
    if (!a) {
        prompt(b);
        return;
    }
    b->reply_to = n;
    std::snprintf(b->subject, sizeof b->subject, "Re: %.28s", a->subject);
    txt_printf(os, 6006);
    b->state = BS_TEXT;
}

void view(BlogSession* b, int argc, char** argv) {
    Out* os = sess_out(b->session);
    uint32_t n = target(b, argc, argv);
    if (!n) {
        out_puts_colour(os, COL_ERROR, "Read an article first!\r");
        prompt(b);
        return;
    }
    BlogArticle* a = find_checked(os, static_cast<int>(n));
    if (!a) {
        prompt(b);
        return;
    }
    b->last_read = n;
    if (!a->replies) {
        out_puts_colour(os, COL_ERROR, "No replies to view!\r");
        prompt(b);
        return;
    }
    b->current_reply = a->replies->number;
    show(b, a->replies);
}

void delete_ask(BlogSession* b) {
    Out* os = sess_out(b->session);
    if (!b->last_read) {
        txt_printf(os, 263);
        prompt(b);
        return;
    }
    BlogArticle* a = find_checked(os, static_cast<int>(b->last_read));
    BlogArticle* item = a;
    if (a && b->current_reply) {
        item = blog_find(b->last_read, b->current_reply);
        if (!item) txt_printf(os, TXT_NOT_FOUND, util_itoa(static_cast<long>(b->current_reply)));
    }
    if (!item) {
        prompt(b);
        return;
    }
    if (strcasecmp(item->author, b->call) != 0 && !is_sysop(b)) {
        txt_printf(os, TXT_DENIED);
        prompt(b);
        return;
    }
    txt_printf(os, 265);
    b->state = BS_DELETE;
}

void read_command(BlogSession* b, int argc, char** argv) {
    Out* os = sess_out(b->session);
    int n = argc > 1 ? std::atoi(argv[1]) : std::atoi(argv[0]);
    if (argc < 2 && n <= 0) {
        txt_printf(os, TXT_SYNTAX, "[R[ead]] <number>");
        return;
    }
    BlogArticle* a = find_checked(os, n);
    if (!a) return;
    b->last_read = static_cast<uint32_t>(n);
    b->current_reply = 0;
    show(b, a);
}

int command(BlogSession* b, char* line) {
    Out* os = sess_out(b->session);
    ArgWords<2> argv;
    int argc = util_parse_args(line, argv);
    if (argc < 1) {
        prompt(b);
        return 0;
    }
    if (std::isdigit(static_cast<unsigned char>(argv[0][0]))) {
        read_command(b, argc, argv);
        return 0;
    }
    switch (std::toupper(static_cast<unsigned char>(argv[0][0]))) {
    case '?':
    case 'H':
        help(b, argc, argv);
        break;
    case 'B':
    case 'Q':
        txt_printf(os, TXT_GOODBYE);
        return -1;
    case 'C':
        if (!is_sysop(b)) {
            txt_printf(os, TXT_SYSOP_ONLY);
            prompt(b);
            break;
        }
        txt_printf(os, 6005);
        b->reply_to = 0;
        b->state = BS_SUBJECT;
        break;
    case 'D':
        delete_ask(b);
        break;
    case 'K':
        like(b, argc, argv);
        break;
    case 'L':
        if (strncasecmp(argv[0], "LIK", 3) == 0)
            like(b, argc, argv);
        else
            list(b);
        break;
    case 'N':
        if (b->list_start <= 1) {
            out_puts_colour(os, COL_ERROR, "No newer articles\r");
            break;
        }
        b->list_start = b->list_start - LIST_STEP < 1 ? 1 : b->list_start - LIST_STEP;
        list(b);
        break;
    case 'O':
        if (b->list_start >= g_blog.count - LIST_STEP) {
            out_puts_colour(os, COL_ERROR, "No older articles\r");
            break;
        }
        b->list_start += LIST_STEP;
        list(b);
        break;
    case 'R':
        if (strncasecmp(argv[0], "REP", 3) == 0)
            reply(b, argc, argv);
        else
            read_command(b, argc, argv);
        break;
    case 'V':
        view(b, argc, argv);
        break;
    case 'Y':
        reply(b, argc, argv);
        break;
    default:
        prompt(b);
        break;
    }
    return 0;
}

void walk(BlogSession* b, const char* line) {
    Out* os = sess_out(b->session);
    switch (std::toupper(static_cast<unsigned char>(line[0]))) {
    case 'N': {
        BlogArticle* r = blog_find(b->last_read, b->next_reply);
        if (!r || !b->next_reply) {
            txt_printf(os, TXT_ERROR);
            prompt(b);
            return;
        }
        // The reply on the screen is the one D deletes.
        b->current_reply = r->number;
        show(b, r);
        return;
    }
    case 'Q':
        prompt(b);
        return;
    default:
        return;
    }
}

void confirm_delete(BlogSession* b, const char* line) {
    Out* os = sess_out(b->session);
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    if (c == 'Y') {
        if (blog_delete(b->last_read, b->current_reply) < 0) {
            txt_printf(os, TXT_ERROR);
        } else {
            txt_printf(os, 258);
            b->last_read = b->current_reply = 0;
        }
        prompt(b);
    } else if (c == 'N') {
        prompt(b);
    } else {
        txt_printf(os, 265);
    }
}

void text_line(BlogSession* b, const char* line) {
    Out* os = sess_out(b->session);
    if (strcasecmp(line, "/EX") == 0 || (line[0] == 0x1A && line[1] == 0)) {
        int session = b->session->number;
        BlogArticle* made =
            b->text ? blog_create(b->call, b->reply_to, b->subject, b->text, session) : nullptr;
        drop_text(b);
        if (!made) {
            txt_printf(os, TXT_ERROR);
        } else if (b->reply_to) {
            out_puts(os, "\rReply created\r");
            g_stats.blog_reply_cli++;
        } else {
            out_puts(os, "\rBlog post created\r");
            g_stats.blog_post_cli++;
        }
        b->reply_to = 0;
        prompt(b);
        return;
    }
    if (strcasecmp(line, "/QQ") == 0) {
        txt_printf(os, TXT_ABORTED);
        drop_text(b);
        b->reply_to = 0;
        prompt(b);
        return;
    }
    size_t len = std::strlen(line);
    // Composing stops at a limit: memory is not the user's to take.
    char* grown = b->text_len + len + 2 <= BLOG_TEXT_MAX
                      ? static_cast<char*>(mem_alloc(b->text_len + len + 2))
                      : nullptr;
    if (!grown) {
        txt_printf(os, TXT_NO_MEMORY);
        drop_text(b);
        b->reply_to = 0;
        prompt(b);
        return;
    }
    if (b->text) std::memcpy(grown, b->text, b->text_len);
    std::memcpy(grown + b->text_len, line, len);
    grown[b->text_len + len] = '\r';
    grown[b->text_len + len + 1] = 0;
    mem_free(b->text);
    b->text = grown;
    b->text_len += len + 1;
}

int poll(Session*, void* data) {
    BlogSession* b = static_cast<BlogSession*>(data);
    if (!b || !b->session) return SESS_POLL_FAIL;
    Out* os = sess_out(b->session);
    if (b->state == BS_NEW) {
        prompt(b);
        return SESS_POLL_KEEP;
    }
    if (sess_getline(b->session) < 0) return SESS_POLL_KEEP;
    char* line = b->session->line;
    switch (b->state) {
    case BS_COMMAND:
        return command(b, line) < 0 ? SESS_POLL_DONE : SESS_POLL_KEEP;
    case BS_SUBJECT:
        if (!line[0]) {
            txt_printf(os, TXT_ABORTED);
            prompt(b);
            return SESS_POLL_KEEP;
        }
        chat_copy_field(b->subject, 33, line);
        txt_printf(os, 6006);
        b->state = BS_TEXT;
        return SESS_POLL_KEEP;
    case BS_TEXT:
        text_line(b, line);
        return SESS_POLL_KEEP;
    case BS_WALK:
        walk(b, line);
        return SESS_POLL_KEEP;
    case BS_DELETE:
        confirm_delete(b, line);
        return SESS_POLL_KEEP;
    default:
        return SESS_POLL_KEEP;
    }
}

void close(void* data) {
    if (data) drop_text(static_cast<BlogSession*>(data));
}

int start(Session* s) {
    BlogSession* b = mem_new<BlogSession>();
    if (!b) return -2;
    b->session = s;
    char call[12];
    util_strncpy(call, util_call_base(s->uplink.name), sizeof call - 1);
    util_strupr(call);
    chat_copy_field(b->call, sizeof b->call, call);
    b->list_start = 1;
    s->app_data = b;
    s->poll_hook = poll;
    s->close_hook = close;
    txt_sprintf(s, 260, blog_sysop_call(), g_blog.count);
    sess_putc_to('\r', s);
    return 0;
}
} // namespace

int blog_service(Session* s) {
    if (!s) return -1;
    int rc = start(s);
    if (rc == 0) g_stats.blog_direct_sessions++;
    return rc;
}

int blog_cmd_blog(CmdCtx& ctx, int argc, char** argv) {
    if (app_command(ctx,
                    AppCommand{"BLOG", NETROM_BLOG_SERVICE, (g_cfg.blog_flags & BLOG_ON) != 0,
                               start, KD_BLOG},
                    argc, argv))
        g_stats.blog_converted_sessions++;
    return 0;
}
