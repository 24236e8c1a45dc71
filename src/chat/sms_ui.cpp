// The sms command: the sysop's threads with other nodes, a menu to open,
// walk, archive and delete them, reading message by message or as a
// conversation page, and writing single-line messages; or, with an address
// and a text, one message queued at once.
#include <cctype>
#include "base/command.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/dir.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "chat/chat_internal.h"
#include "chat/sms.h"
#include "netrom/nr.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {
constexpr int PAGE_RECORDS = 5, PAGE_BACK = 4;
constexpr size_t LIST_TEXT = 39;

enum Handler { H_THREADS, H_SHORT, H_COMPOSE, H_CONFIRM, H_MESSAGE };

struct SmsUiSession {
    int handler;
    int thread_count;
    char call[10];
    char node[10];
    SmsRecord current;
    long offset, last_offset;
    int one_shot;
    int walk;
    Session* session;
};

void menu_threads(SmsUiSession* u) {
    Out* os = sess_out(u->session);
    u->handler = H_THREADS;
    out_set_colour(os, COL_PROMPT);
    out_putc(os, '\r');
    if (u->thread_count) out_puts(os, "[ A)rchive  D)elete  O)pen  W)alk ] thread   ");
    out_puts(os, "C)reate msg   E)xit SMS\r");
    out_set_colour(os, COL_NORMAL);
}

void menu_short(SmsUiSession* u) {
    Out* os = sess_out(u->session);
    u->handler = H_SHORT;
    out_set_colour(os, COL_PROMPT);
    out_putc(os, '\r');
    if (u->thread_count) out_puts(os, "L)ist threads   ");
    out_puts(os, "C)reate message   E)xit SMS\r");
    out_set_colour(os, COL_NORMAL);
}

void menu_message(SmsUiSession* u) {
    Out* os = sess_out(u->session);
    u->handler = H_MESSAGE;
    out_set_colour(os, COL_PROMPT);
    out_puts(os, "\rMsg:  ");
    if (u->offset > 0) out_puts(os, "O)lder,  ");
    if (u->offset < u->last_offset) out_puts(os, "N)ewer,  ");
    if ((u->current.flags & SMS_RECEIVED) || !u->walk) out_puts(os, "R)eply,  ");
    out_puts(os, "T)hreads,  E)xit SMS\r");
    out_set_colour(os, COL_NORMAL);
}

void threads(SmsUiSession* u, bool new_only) {
    Out* os = sess_out(u->session);
    u->handler = H_THREADS;
    if (!new_only) out_puts_colour(os, COL_HEADING, "SMS Threads:\r\r");
    DirList* list = dir_open("SMS/*.SMS", 0);
    u->thread_count = list ? list->count : 0;
    if (!u->thread_count) {
        if (list) dir_close(list);
        out_puts_colour(os, COL_ERROR, new_only ? "No new messages" : "No threads!\r");
        menu_short(u);
        return;
    }
    char* kept = static_cast<char*>(mem_alloc(static_cast<size_t>(u->thread_count) * 120 + 1));
    size_t used = 0;
    int total_unread = 0;
    for (const DirEntry* e = list->entries; e; e = list_next(e)) {
        char node[10];
        size_t n = std::strcspn(e->name, ".");
        if (n == 0 || n > SMS_NODE_MAX) continue;
        std::memcpy(node, e->name, n);
        node[n] = 0;
        int count = 0, unread = 0;
        SmsRecord shown{};
        bool found_unread = false;
        int size = sms_thread_size(node);
        SmsRecord* records =
            size ? static_cast<SmsRecord*>(mem_alloc(sizeof(SmsRecord) * size)) : nullptr;
        if (records) count = sms_read_thread(node, records, size);
        for (int i = 0; i < count; i++) {
            if (sms_unread(records[i])) {
                if (!found_unread) shown = records[i];
                found_unread = true;
                unread++;
            }
        }
        if (!found_unread && count) shown = records[count - 1];
        mem_free(records);
        total_unread += unread;
        if (!kept || (!unread && new_only)) continue;
        char text[48], visible[2 * LIST_TEXT + 4];
        util_visible(shown.text, visible, sizeof visible, false);
        if (std::strlen(visible) >= LIST_TEXT + 1)
            std::snprintf(text, sizeof text, "%.39s...", visible);
        else
            std::snprintf(text, sizeof text, "%.39s", visible);
        int w = std::snprintf(kept + used, 120, "   %-9s %4d  %3d  %s  %s\r", node, count, unread,
                              util_fmt_ddmm_hhmm(static_cast<time_t>(shown.stamp)), text);
        if (w > 0) used += static_cast<size_t>(w < 120 ? w : 119);
    }
    dir_close(list);
    if (new_only) {
        if (!total_unread) {
            out_puts(os, "No new messages\r");
            mem_free(kept);
            menu_short(u);
            return;
        }
        out_printf(os, "%d new messages in these threads:\r", total_unread);
    }
    out_puts_colour(os, COL_HEADING, "   Nodecall  Msgs  New  Date  Time   Text\r");
    if (kept) {
        kept[used] = 0;
        out_puts(os, kept);
        mem_free(kept);
    }
    menu_threads(u);
}

void exit_ui(SmsUiSession* u) {
    Session* s = u->session;
    bool one_shot = u->one_shot;
    sess_app_free(s); // frees u
    s->kind = KD_CMD;
    if (!one_shot) {
        txt_printf(sess_out(s), TXT_PROMPT);
        txt_printf(sess_out(s), TXT_WELCOME_BACK);
    }
}

// call@node (or one word for both); false after text 19.
bool parse_address(Out* os, const char* address, char* call, char* node) {
    char part[40];
    util_strncpy(part, address, sizeof part - 1);
    const char* node_part = part;
    if (char* at = std::strchr(part, '@')) {
        *at = 0;
        node_part = at + 1;
    }
    util_get_word(part, 9, call);
    util_get_word(node_part, 9, node);
    if (!ax25_callsign_valid(util_call_base(call)) || !ax25_callsign_valid(util_call_base(node))) {
        txt_printf(os, TXT_BAD_CALL);
        return false;
    }
    return true;
}

void show_one(SmsUiSession* u) {
    Out* os = sess_out(u->session);
    const SmsRecord& r = u->current;
    bool received = (r.flags & SMS_RECEIVED) != 0;
    out_putc(os, '\r');
    out_puts_colour(os, COL_HEADING, "Msg#: ");
    out_printf(os, "%ld of %ld\r", u->offset / SMS_RECORD_SIZE + 1,
               u->last_offset / SMS_RECORD_SIZE + 1);
    out_puts_colour(os, COL_HEADING, received ? "Rcvd: " : "Sent: ");
    out_puts(os, util_fmt_date_time(static_cast<time_t>(r.stamp)));
    if (sms_unread(r)) out_puts(os, " (new)");
    out_putc(os, '\r');
    out_puts_colour(os, COL_HEADING, received ? "From: " : "  To: ");
    out_printf(os, "%s\r", u->node);
    if (!received) {
        out_puts_colour(os, COL_HEADING, "Read: ");
        out_puts(os,
                 r.read_time ? util_fmt_date_time(static_cast<time_t>(r.read_time)) : "(not yet)");
        out_putc(os, '\r');
    }
    out_puts_colour(os, COL_HEADING, "Text: ");
    out_puts_colour_visible(os, COL_INFO, r.text);
    out_putc(os, '\r');
}

// The record at an offset into u->current; false when there is none.
bool load_at(SmsUiSession* u, long offset) {
    if (offset < 0 || offset > u->last_offset) return false;
    int index = static_cast<int>(offset / SMS_RECORD_SIZE);
    int size = sms_thread_size(u->node);
    if (index >= size) return false;
    SmsRecord* records = static_cast<SmsRecord*>(mem_alloc(sizeof(SmsRecord) * size));
    if (!records) return false;
    int count = sms_read_thread(u->node, records, size);
    bool ok = index < count;
    if (ok) u->current = records[index];
    mem_free(records);
    if (ok) u->offset = offset;
    return ok;
}

void conversation(SmsUiSession* u, long from) {
    Out* os = sess_out(u->session);
    out_puts_colour(os, COL_HEADING, "\rConversation with: ");
    out_printf(os, "%s...\r\r", u->node);
    int size = sms_thread_size(u->node);
    SmsRecord* records =
        size ? static_cast<SmsRecord*>(mem_alloc(sizeof(SmsRecord) * size)) : nullptr;
    int count = records ? sms_read_thread(u->node, records, size) : 0;
    int start = static_cast<int>(from / SMS_RECORD_SIZE);
    for (int i = start; i < count && i < start + PAGE_RECORDS; i++) {
        SmsRecord& r = records[i];
        bool received = (r.flags & SMS_RECEIVED) != 0;
        out_puts_colour(os, COL_HEADING, received ? "Rcvd: " : "Sent: ");
        out_puts(os, util_fmt_date_time(static_cast<time_t>(r.stamp)));
        if (sms_unread(r)) out_puts(os, " (new)");
        out_putc(os, '\r');
        out_puts_colour_visible(os, received ? COL_NORMAL : COL_INFO, r.text);
        out_putc(os, '\r');
        long at = static_cast<long>(i) * SMS_RECORD_SIZE;
        sms_mark_read(u->node, at, &r);
        // The first record of the page is the current one.
        if (i == start) {
            u->current = r;
            u->offset = at;
        }
    }
    mem_free(records);
}

void open_thread(SmsUiSession* u, const char* node, bool walk) {
    Out* os = sess_out(u->session);
    if (!sms_thread_exists(node)) {
        out_puts_colour(os, COL_ERROR, "No such thread\r");
        menu_threads(u);
        return;
    }
    util_strncpy(u->node, node, 9);
    util_strupr(u->node);
    u->walk = walk ? 1 : 0;
    int size = sms_thread_size(u->node);
    u->last_offset = static_cast<long>(size) * SMS_RECORD_SIZE - SMS_RECORD_SIZE;
    SmsRecord* records =
        size ? static_cast<SmsRecord*>(mem_alloc(sizeof(SmsRecord) * size)) : nullptr;
    int count = records ? sms_read_thread(u->node, records, size) : 0;
    int index = count - 1;
    for (int i = 0; i < count; i++)
        if (sms_unread(records[i])) {
            index = i;
            break;
        }
    mem_free(records);
    if (index < 0) {
        out_puts_colour(os, COL_ERROR, "No messages\r");
        menu_threads(u);
        return;
    }
    long at = static_cast<long>(index) * SMS_RECORD_SIZE;
    load_at(u, at);
    if (walk) {
        show_one(u);
        sms_mark_read(u->node, u->offset, &u->current);
    } else {
        sms_mark_read(u->node, at, &u->current);
        long from = at;
        if (u->last_offset - at < PAGE_BACK * SMS_RECORD_SIZE)
            from = u->last_offset - PAGE_BACK * SMS_RECORD_SIZE;
        if (from < 0) from = 0;
        conversation(u, from);
    }
    menu_message(u);
}

void ask_message(SmsUiSession* u) {
    Out* os = sess_out(u->session);
    out_printf_colour(os, COL_PROMPT, "Enter single-line message for %s, or empty line to abort\r",
                      u->node);
    u->handler = H_COMPOSE;
}

void address(SmsUiSession* u, const char* text) {
    Out* os = sess_out(u->session);
    char call[10], node[10];
    if (!parse_address(os, text, call, node)) {
        threads(u, false);
        return;
    }
    util_strupr(call);
    util_strupr(node);
    char path[48];
    if (!sms_thread_path(node, path, sizeof path)) {
        txt_printf(os, TXT_BAD_CALL);
        threads(u, false);
        return;
    }
    if (!sms_thread_exists(node)) {
        if (!node_find_name(node)) {
            txt_printf(os, TXT_UNKNOWN_HOST, node);
            menu_threads(u);
            return;
        }
        plat_mkdir("SMS");
        char host[300];
        plat_path(host, sizeof host, path);
        FILE* f = std::fopen(host, "wb");
        if (!f) {
            txt_printf(os, TXT_ERROR_CODE, errno);
            menu_threads(u);
            return;
        }
        std::fclose(f);
    }
    util_strncpy(u->call, call, 9);
    util_strncpy(u->node, node, 9);
    ask_message(u);
}

void menu_line(SmsUiSession* u, bool short_menu) {
    Out* os = sess_out(u->session);
    sess_log_input(u->session);
    char line[SESS_LINE_SIZE];
    util_strncpy(line, u->session->line, sizeof line - 1);
    util_strupr(line);
    ArgWords<3> w;
    int argc = util_parse_args(line, w);
    char key = argc ? w[0][0] : 0;
    if (key == 'E') {
        exit_ui(u);
        return;
    }
    if (key == 'L') {
        threads(u, false);
        return;
    }
    bool needs_node = short_menu ? key == 'C' : std::strchr("ACDOW", key) && key;
    if (!needs_node) {
        txt_printf(os, TXT_BAD_COMMAND);
        short_menu ? menu_short(u) : menu_threads(u);
        return;
    }
    if (argc != 2) {
        out_printf_colour(os, COL_ERROR, "\rSyntax: %c <nodecall>\r", key);
        short_menu ? menu_short(u) : menu_threads(u);
        return;
    }
    switch (key) {
    case 'A':
        if (!sms_thread_exists(w[1])) {
            out_puts_colour(os, COL_ERROR, "No such thread\r");
        } else {
            txt_printf(os, sms_thread_archive(w[1]) ? TXT_OK : TXT_ERROR);
        }
        menu_threads(u);
        break;
    case 'C':
        address(u, w[1]);
        break;
    case 'D':
        if (!sms_thread_exists(w[1])) {
            out_puts_colour(os, COL_ERROR, "No such thread\r");
            menu_threads(u);
            break;
        }
        util_strncpy(u->node, w[1], 9);
        out_printf(os, "Delete thread %s - are you sure Y/N?\r", u->node);
        u->handler = H_CONFIRM;
        break;
    case 'O':
    case 'W':
        open_thread(u, w[1], key == 'W');
        break;
    default:
        break;
    }
}

void message_line(SmsUiSession* u) {
    Out* os = sess_out(u->session);
    char key = static_cast<char>(std::toupper(static_cast<unsigned char>(u->session->line[0])));
    switch (key) {
    case 'E':
        exit_ui(u);
        return;
    case 'N': {
        long next = u->offset + SMS_RECORD_SIZE;
        if (u->walk) {
            if (load_at(u, next)) {
                show_one(u);
                sms_mark_read(u->node, u->offset, &u->current);
            } else {
                out_puts_colour(os, COL_ERROR, "No newer messages\r");
            }
        } else if (next <= u->last_offset) {
            conversation(u, next);
        } else {
            out_puts_colour(os, COL_ERROR, "No newer messages\r");
        }
        break;
    }
    case 'O':
    case 'P': {
        long back = u->offset - SMS_RECORD_SIZE;
        if (back < 0) {
            out_puts_colour(os, COL_ERROR, "No older messages!\r");
        } else if (u->walk) {
            load_at(u, back);
            show_one(u);
            sms_mark_read(u->node, u->offset, &u->current);
        } else {
            conversation(u, back);
        }
        break;
    }
    case 'R':
        ask_message(u);
        return;
    case 'T':
        threads(u, false);
        return;
    default:
        break;
    }
    menu_message(u);
}

int poll(Session*, void* data) {
    SmsUiSession* u = static_cast<SmsUiSession*>(data);
    if (!u || !u->session) return SESS_POLL_FAIL;
    if (sess_getline(u->session) < 0) return SESS_POLL_KEEP;
    Out* os = sess_out(u->session);
    switch (u->handler) {
    case H_THREADS:
        menu_line(u, false);
        break;
    case H_SHORT:
        menu_line(u, true);
        break;
    case H_COMPOSE: {
        char text[SESS_LINE_SIZE];
        util_strncpy(text, u->session->line, sizeof text - 1);
        if (!text[0]) {
            txt_printf(os, TXT_ABORTED);
            menu_threads(u);
            break;
        }
        text[SMS_TEXT_MAX] = 0;
        if (sms_send_local(os, u->node, text) == 0)
            open_thread(u, u->node, true);
        else
            menu_threads(u);
        break;
    }
    case H_CONFIRM:
        if (std::toupper(static_cast<unsigned char>(u->session->line[0])) == 'Y')
            sms_thread_delete(u->node);
        threads(u, false);
        break;
    case H_MESSAGE:
        message_line(u);
        break;
    default:
        break;
    }
    return SESS_POLL_KEEP;
}
} // namespace

int sms_cmd(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    SmsUiSession* u = mem_new<SmsUiSession>();
    if (!u) {
        txt_printf(ctx.out, TXT_BUSY);
        return 0;
    }
    u->session = s;
    s->app_data = u;
    s->poll_hook = poll;
    s->close_hook = nullptr;
    s->kind = KD_SMSC;
    if (argc < 2) {
        out_puts_colour(ctx.out, COL_INFO, "Starting SMS Client..\r\r");
        threads(u, true);
        return 0;
    }
    char addr[40];
    util_strncpy(addr, argv[1], sizeof addr - 1);
    util_strupr(addr);
    if (argc == 2) {
        address(u, addr);
        return 0;
    }
    u->one_shot = 1;
    char text[CMD_LINE_MAX];
    cmd_join_words(text, sizeof text, 2, argc, argv);
    text[SMS_TEXT_MAX] = 0;
    char call[10], node[10];
    if (parse_address(ctx.out, addr, call, node)) {
        util_strupr(node);
        sms_send_local(ctx.out, node, text);
    }
    exit_ui(u);
    return 0;
}
