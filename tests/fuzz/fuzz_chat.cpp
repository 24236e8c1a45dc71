// The chat server's parsers: its files under CHAT/ (a user's settings,
// channels.dat, users.dat, CHATMSGS.TXT, PRIVMSGS.TXT) and the lines that
// reach it, typed by a user or sent by a linked server (syntax-B, host and
// RoundTable lines). A user file and channels.dat written back from what
// was read must read to the same thing again; no line may leave a control
// byte in a stored name, QTH or personal text.
//
// Blog files are read too: an article, reply or likes file loaded with
// the others must come back the same when written again.
//
// Input: [kind: 0 user file, 1 channels.dat, 2 users.dat, 3 CHATMSGS.TXT,
//        4 PRIVMSGS.TXT, 5 lines of a user, 6 lines of a link, 7 a blog file
//        (the second byte picks B000002, R000001 or T000002), 8 lines an
//        authenticated node sends the SMS server, 9 an SMS thread file] bytes...
// Lines are separated by CR; a link's lines may hold any byte.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/ax25_addr.h"
#include "base/mbuf.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "platform/platform.h"
#include "chat/blog.h"
#include "chat/chat.h"
#include "chat/chat_internal.h"
#include "chat/sms.h"
#include "session/session.h"
#include "support.h"
#include "support/fake_stream.h"

namespace {
const char* const k_config =
    FUZZ_NODE "LOCATOR FN31PR\n"
              "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID one\nINTERFACENUM 1\nENDPORT\n";

FakeTransport* s_l2;

void write_file(const char* path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path, "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

bool clean(const char* text) {
    for (const char* p = text; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20) return false;
    return true;
}

void must_be_clean(const char* what, const char* text) {
    if (clean(text)) return;
    std::fprintf(stderr, "control byte in %s: \"%s\"\n", what, text);
    std::abort();
}

void check_records() {
    for (const ChatUser* u = g_chat.users; u; u = list_next(u)) {
        must_be_clean("a call", u->call);
        must_be_clean("a name", u->name);
        must_be_clean("a QTH", u->qth);
        must_be_clean("a personal text", u->pers);
    }
    for (const ChatChannel* c = g_chat.channels; c; c = list_next(c)) {
        must_be_clean("a topic", c->topic);
        must_be_clean("a topic setter", c->setter);
    }
}

void user_file_round_trip() {
    ChatUser a{}, b{};
    if (!chat_user_file_read("Q1ABC", &a)) return;
    chat_user_file_save(&a);
    if (!chat_user_file_read("Q1ABC", &b)) std::abort();
    if (std::strcmp(a.name, b.name) || std::strcmp(a.qth, b.qth) || std::strcmp(a.pers, b.pers) ||
        (a.flags & CU_SAVED_OPTIONS) != (b.flags & CU_SAVED_OPTIONS) ||
        a.default_channel != b.default_channel || a.last_read != b.last_read)
        std::abort();
    if (a.flags & ~CU_SAVED_OPTIONS) std::abort();
}

std::string topics() {
    std::string all;
    for (const ChatChannel* c = g_chat.channels; c; c = list_next(c))
        if (c->topic[0]) all += std::to_string(c->number) + ":" + c->topic + "/" + c->setter + ";";
    return all;
}

// What chat_cleanup forgets: the settings are put back for the next input.
void chat_settings() {
    mbuf_free_chain(&g_chat_links);
    for (const char* e : {"Q2LNK", "+Q3RTL", "*Q4HST"})
        mbuf_enqueue_copy(&g_chat_links, e, static_cast<int>(std::strlen(e)) + 1);
    std::snprintf(g_chatcall, sizeof g_chatcall, "Q1NOD");
    std::snprintf(g_chatalias, sizeof g_chatalias, "QNODE");
    ax25_addr_from_text(g_chatcall_addr, g_chatcall);
    ax25_addr_from_text(g_chatalias_addr, g_chatalias);
}

std::string blog_state() {
    std::string all;
    for (const BlogArticle* a = g_blog.articles; a; a = list_next(a)) {
        all += std::to_string(a->number) + "/" + a->author + "/" + a->subject + "/" + a->text +
               "/" + std::to_string(blog_like_count(a)) + ";";
        for (const BlogArticle* r = a->replies; r; r = list_next(r))
            all += std::to_string(r->number) + "/" + r->author + "/" + r->subject + "/" + r->text +
                   ";";
    }
    return all;
}

// A fixed article 1, then the input as one more file of the blog.
void blog_files(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const char* names[] = {"BLOG/B000002", "BLOG/R000001", "BLOG/T000002"};
    std::filesystem::remove_all("BLOG");
    plat_mkdir("BLOG");
    static const char first[] = "1 1600000000 Q1ABC 0 first article\nsome text";
    write_file("BLOG/B000001", reinterpret_cast<const uint8_t*>(first), sizeof first - 1);
    write_file(names[data[0] % 3], data + 1, size - 1);
    g_cfg.blog_flags = BLOG_ON;
    blog_cleanup();
    if (blog_init() < 0) std::abort();
    std::string before = blog_state();
    // Every record written again (as a new one would be) reads back alike.
    for (const BlogArticle* a = g_blog.articles; a; a = list_next(a)) {
        char path[32];
        std::snprintf(path, sizeof path, "BLOG/B%06u", a->number);
        if (FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "%u %u %s 0 %s\n", a->number, a->created, a->author,
                         a->subject[0] ? a->subject : "-");
            for (const char* p = a->text; *p; p++)
                std::fputc(*p == '\r' ? '\n' : *p, f);
            std::fclose(f);
        }
    }
    blog_cleanup();
    if (blog_init() < 0) std::abort();
    if (blog_state() != before) {
        std::fprintf(stderr, "blog was %s, now %s\n", before.c_str(), blog_state().c_str());
        std::abort();
    }
    blog_cleanup();
}

void feed_lines(Session* s, const uint8_t* data, size_t size);

// SMS: lines of an authenticated caller, or a thread file read at start;
// nothing may be written outside SMS/.
void sms_input(int kind, const uint8_t* data, size_t size) {
    std::filesystem::remove_all("SMS");
    plat_mkdir("SMS");
    sms_cleanup();
    if (kind == 9) {
        write_file("SMS/Q2NOD.SMS", data, size);
        sms_load();
        SmsRecord records[64];
        sms_read_thread("Q2NOD", records, 64);
        for (SmsNodeQueue* q = g_sms.queues; q; q = list_next(q))
            for (SmsOutMessage* m = q->jobs; m; m = list_next(m))
                if (std::strlen(m->text) > SMS_TEXT_MAX) std::abort();
        sms_cleanup();
        return;
    }
    for (FakeConn& c : FakeTransport::conns)
        c = FakeConn{};
    int h = FakeTransport::add("Q2NOD@Q2NOD");
    Session* s = sess_create(SV_SMS, SK_L2, h);
    if (!s) std::abort();
    std::string banner = FakeTransport::conns[h].sent;
    uint32_t challenge =
        static_cast<uint32_t>(std::strtoul(banner.c_str() + banner.find('[') + 1, nullptr, 10));
    char response[31];
    sms_auth_response("Q2NOD", g_nodecall, challenge, response);
    std::string auth = std::string("A 0xxxx") + response;
    feed_lines(s, reinterpret_cast<const uint8_t*>(auth.data()), auth.size());
    if (sess_find(s->number) == s) feed_lines(s, data, size);
    // Threads are files of callsigns in SMS/, whatever the lines named.
    for (const auto& e : std::filesystem::directory_iterator("SMS")) {
        std::string name = e.path().filename().string();
        if (name.size() < 5 || name.substr(name.size() - 4) != ".SMS") std::abort();
        for (size_t i = 0; i + 4 < name.size(); i++)
            if (!std::isalnum(static_cast<unsigned char>(name[i])) && name[i] != '-') std::abort();
    }
    sess_shutdown();
    g_cfg.max_sessions = 20;
    sess_pool_init();
    sms_cleanup();
}

void feed_lines(Session* s, const uint8_t* data, size_t size) {
    FakeConn& c = FakeTransport::conns[s->uplink.handle];
    // Several lines per receive, as a transport hands them over.
    for (size_t at = 0; at < size; at += 200) {
        size_t n = size - at < 200 ? size - at : 200;
        c.input.emplace_back(reinterpret_cast<const char*>(data + at), n);
        c.input.back() += "\r";
    }
    fake_session_drain(s);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    g_mode |= MODE_CHAT;
    static FakeTransport l2{SK_L2};
    s_l2 = &l2;
    g_cfg.max_sessions = 20;
    chat_settings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::InScratchDir here;
    int kind = data[0] % 10;
    data++;
    size--;
    g_node_time = 1700000000;
    sess_shutdown();
    g_cfg.max_sessions = 20;
    sess_pool_init();
    for (const char* f : {"CHAT/Q1ABC.dat", "CHAT/channels.dat", "CHAT/users.dat",
                          "CHAT/CHATMSGS.TXT", "CHAT/PRIVMSGS.TXT"})
        std::remove(f);
    const char* paths[] = {"CHAT/Q1ABC.dat", "CHAT/channels.dat", "CHAT/users.dat",
                           "CHAT/CHATMSGS.TXT", "CHAT/PRIVMSGS.TXT"};
    if (kind < 5) {
        plat_mkdir("CHAT");
        write_file(paths[kind], data, size);
    }
    if (kind == 7) {
        blog_files(data, size);
        return 0;
    }
    if (kind == 8 || kind == 9) {
        sms_input(kind, data, size);
        return 0;
    }
    if (chat_init() < 0) std::abort();
    chat_users_load();
    switch (kind) {
    case 0:
        user_file_round_trip();
        break;
    case 1: {
        std::string before = topics();
        chat_channels_save();
        chat_cleanup();
        chat_sysop_free();
        chat_monitor_free();
        chat_settings();
        if (chat_init() < 0) std::abort();
        if (topics() != before) {
            std::fprintf(stderr, "topics were %s, now %s\n", before.c_str(), topics().c_str());
            std::abort();
        }
        break;
    }
    case 3: {
        ChatUser u{};
        Out nowhere{};
        chat_rn_show(&nowhere, &u, 100);
        chat_recent_show(&nowhere, 0, false);
        break;
    }
    case 4: {
        int before = list_count(g_chat.privmsgs);
        chat_privmsgs_save();
        chat_privmsgs_free_all();
        chat_privmsgs_load();
        if (list_count(g_chat.privmsgs) != before) std::abort();
        break;
    }
    case 5:
    case 6: {
        for (FakeConn& c : FakeTransport::conns)
            c = FakeConn{};
        int h = FakeTransport::add(kind == 5 ? "Q1ABC" : "Q2LNK");
        Session* s = sess_create(SV_CHAT, SK_L2, h);
        if (!s) std::abort();
        sess_poll_all();
        if (kind == 5) feed_lines(s, reinterpret_cast<const uint8_t*>("/N fuzz"), 7);
        feed_lines(s, data, size);
        break;
    }
    default:
        break;
    }
    check_records();
    sess_shutdown();
    chat_cleanup();
    chat_sysop_free();
    chat_monitor_free();
    chat_settings();
    return 0;
}
