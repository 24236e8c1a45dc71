// The message store: header lines, the start-up scan, saving with the R:
// line and mail headers, numbering past used numbers and failed files,
// MIDs and MIDS.DAT, bodies, status changes and the mailbox events.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/mem.h"
#include "base/publish.h"
#include "pms/pms_api.h"
#include "pms/pms_fixture.h"
#include "web/web.h"

namespace {

TEST_F(PmsTest, HeaderLinesParseAndReadBackAsWritten) {
    struct Case {
        const char* line;
        int ok;
        char type, status;
        const char *to, *at, *mid, *origin;
    } cases[] = {
        {"12 PN Q1ABC 1700000000 SYSOP@QB7XYZ.#23.GBR.EU 123_QB7XYZ &:QB7XYZ", 0, 'P', 'N', "SYSOP",
         "QB7XYZ.#23.GBR.EU", "123_QB7XYZ", "QB7XYZ"},
        {"12 PN Q1ABC 1700000000 SYSOP &:QB7XYZ", 0, 'P', 'N', "SYSOP", "", "", "QB7XYZ"},
        {"12 P$ Q1ABC 1700000000 SYSOP@QB7XYZ 123_QB7XYZ", 0, 'P', '$', "SYSOP", "QB7XYZ",
         "123_QB7XYZ", ""},
        {"12 BU Q1ABC 1700000000 ALL@WW", 0, 'B', 'N', "ALL", "WW", "", ""},
        {"12 P Q1ABC 1700000000 ALL", 0, 'P', 'N', "ALL", "", "", ""},
        {"12 PN Q1ABC 1700000000", -1, 0, 0, "", "", "", ""},
        {"0 PN Q1ABC 1700000000 ALL", -1, 0, 0, "", "", "", ""},
        {"65536 PN Q1ABC 1700000000 ALL", -1, 0, 0, "", "", "", ""},
        {"12 PN Q1ABC 1700000000 @WW", -1, 0, 0, "", "", "", ""},
    };
    for (const Case& c : cases) {
        PmsMessage m{};
        ASSERT_EQ(pms_header_parse(c.line, &m), c.ok) << c.line;
        if (c.ok < 0) continue;
        EXPECT_EQ(m.number, 12) << c.line;
        EXPECT_EQ(m.type, c.type) << c.line;
        EXPECT_EQ(m.status, c.status) << c.line;
        EXPECT_STREQ(m.from, "Q1ABC");
        EXPECT_EQ(m.received, 1700000000u);
        EXPECT_STREQ(m.to, c.to) << c.line;
        EXPECT_STREQ(m.at, c.at) << c.line;
        EXPECT_STREQ(m.mid, c.mid) << c.line;
        EXPECT_STREQ(m.origin, c.origin) << c.line;
        // What is written reads back the same.
        char written[256];
        PmsMessage again{};
        ASSERT_EQ(pms_header_parse(pms_header_line(&m, written, sizeof written), &again), 0);
        EXPECT_STREQ(again.at, m.at);
        EXPECT_STREQ(again.mid, m.mid);
        EXPECT_STREQ(again.origin, m.origin);
        EXPECT_EQ(again.status, m.status);
    }
    // Control characters end a field, as a blank would once written back.
    PmsMessage odd{};
    ASSERT_EQ(pms_header_parse("12 PN Q1ABC 1700000000 ALL@WW\x1e 12_X\x01Y &:QB7\x1e", &odd), 0);
    EXPECT_STREQ(odd.at, "WW");
    EXPECT_STREQ(odd.mid, "12_X");
    EXPECT_STREQ(odd.origin, "QB7");
}

TEST_F(PmsTest, ScanReadsMessageFilesOnlyAndCountsTheSysopsUnread) {
    message_file(12, "12 PU Q1ABC 1700000000 SYSOP", "the real one");
    message_file(12, "12 PU Q1ABC 1700000000 SYSOP", "the real one");
    file("00012.BAK", "12 PU Q1ABC 1700000000 SYSOP\nan old copy\nR:x\n");
    file("00013.SYS", "13 PN Q1ABC 1700000000 SYSOP\nnot a message\n");
    file("00014", "14 PN Q1ABC\nthree words\n");
    file("00016", "17 PN Q1ABC 1700000000 Q1DEF\nheader names another number\n");
    file("00018", "");
    start();
    ASSERT_EQ(g_pms.count, 1);
    const PmsMessage* m = pms_msg_find(12);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->subject, "the real one");
    EXPECT_EQ(m->status, 'N');
    EXPECT_EQ(m->size, static_cast<int32_t>(std::strlen("R:231114/2213Z @:QB7NOD\nhello\n")));
    EXPECT_EQ(g_pms.highest, 12);
    EXPECT_EQ(pms_sysop_new_count(), 1);
    EXPECT_EQ(pms_count_unread("QB7NOD"), 1);
    EXPECT_EQ(pms_count_unread("Q1ABC"), 0);
}

TEST_F(PmsTest, SavedMessageCarriesRLineAndMailHeadersAndItsFileReadsBack) {
    char saved_qth[sizeof g_cfg.qth];
    std::memcpy(saved_qth, g_cfg.qth, sizeof saved_qth);
    std::snprintf(g_cfg.qth, sizeof g_cfg.qth, "Testtown");
    start();
    PmsMessage* m = post("Q1DEF", "q1abc-7", "one\r\ntwo\rthree");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->number, 1);
    EXPECT_STREQ(m->from, "Q1ABC");
    EXPECT_EQ(m->status, 'N');
    ASSERT_EQ(pms_msg_load_body(m), 1);
    std::vector<std::string> lines = lines_of(m->body);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "R:231114/2213Z @:QB7NOD [Testtown] #:1 QnWin504p\n");
    EXPECT_EQ(lines[1].rfind("Date: ", 0), 0u);
    EXPECT_EQ(lines[2], std::string("From: q1abc@qb7nod <q1abc@") + g_cfg.domain + ">\n");
    EXPECT_EQ(lines[3], "To: q1def\n");
    EXPECT_EQ(lines[4], "Subject: test\n");
    EXPECT_EQ(lines[5], std::string("Message-ID: <") + m->mid + ">\n");
    EXPECT_EQ(lines[6], "\n");
    // CR LF and a lone CR end lines as LF does: no doubled lines.
    EXPECT_EQ(lines[7], "one\n");
    EXPECT_EQ(lines[8], "two\n");
    EXPECT_EQ(lines[9], "three\n");
    size_t total = 0;
    for (const std::string& l : lines)
        total += l.size();
    EXPECT_EQ(m->size, static_cast<int32_t>(total));
    pms_msg_release_body(m);
    std::string f = read("00001");
    EXPECT_EQ(f.find('\0'), std::string::npos);
    EXPECT_EQ(f.find('\r'), std::string::npos);
    // The file read back is the same message.
    pms_reset();
    g_mode = MODE_PMS;
    start();
    const PmsMessage* back = pms_msg_find(1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size, static_cast<int32_t>(total));
    EXPECT_STREQ(back->subject, "test");
    std::memcpy(g_cfg.qth, saved_qth, sizeof saved_qth);
}

TEST_F(PmsTest, BodiesStayWhileUsedAndGoWithTheLastRelease) {
    start();
    PmsMessage* m = post("Q1DEF");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->body, nullptr);
    ASSERT_EQ(pms_msg_load_body(m), 1);
    ASSERT_EQ(pms_msg_load_body(m), 1);
    pms_msg_release_body(m);
    EXPECT_NE(m->body, nullptr);
    pms_msg_release_body(m);
    EXPECT_EQ(m->body, nullptr);
    std::remove("PMS/00001");
    EXPECT_EQ(pms_msg_load_body(m), 0);
}

// A text being read stays whole for its readers whatever becomes of its
// message: the end of the last mailbox activity keeps it loaded, shared;
// an edit or a kill leaves its lines to the readers, and the last of them
// frees them; the message's next reader gets its text as it is now.
TEST_F(PmsTest, AHeldTextStaysForItsReadersUntilTheLastLetsGo) {
    start();
    PmsMessage* m = post("Q1DEF", "Q1ABC", "old one\nold two\n");
    ASSERT_NE(m, nullptr);
    auto lines = [](const Mbuf* body) {
        std::string text;
        for (const Mbuf* b = body; b; b = list_next(b))
            text += reinterpret_cast<const char*>(b->data);
        return text;
    };
    int32_t live = g_mem.live;
    PmsTextHold first{}, second{}, third{};
    ASSERT_TRUE(pms_text_hold(&first, m));
    ASSERT_TRUE(pms_text_hold(&second, m));
    EXPECT_EQ(first.body, second.body);
    std::string old_text = lines(first.body);
    ASSERT_NE(old_text.find("old one\nold two\n"), std::string::npos) << old_text;

    g_pms.activity = 1;
    pms_activity_end();
    EXPECT_EQ(m->body, first.body);
    EXPECT_EQ(m->load_count, 2);

    PmsMsgEdit edit{};
    edit.text = "new one\n";
    ASSERT_EQ(pms_msg_edit_apply(m, &edit, 0), 0);
    EXPECT_EQ(m->body, nullptr);
    EXPECT_EQ(first.msg, nullptr);
    EXPECT_EQ(lines(first.body), old_text);
    ASSERT_TRUE(pms_text_hold(&third, m));
    EXPECT_EQ(lines(third.body), "new one\n");
    EXPECT_EQ(lines(second.body), old_text);

    pms_text_release(&first);
    EXPECT_EQ(lines(second.body), old_text);
    pms_msg_kill(m);
    EXPECT_EQ(lines(third.body), "new one\n");
    pms_text_release(&second);
    pms_text_release(&third);
    pms_text_release(&third);        // a second release does nothing
    EXPECT_EQ(g_mem.live, live - 1); // every line freed, and the record killed
    EXPECT_FALSE(pms_text_hold(&first, pms_msg_find(1)));
}

// A message whose file has no text lines (an editor can leave one so):
// its readers hold an empty text, and ending the hold leaves nothing
// listed behind, a reader's record freed after it nor its message killed.
TEST_F(PmsTest, AnEmptyTextIsHeldAndLetGoOfLikeAnyOther) {
    message_file(5, "5 PN Q1ABC 1700000000 Q1DEF", "empty", "");
    start();
    PmsMessage* empty = pms_msg_find(5);
    PmsMessage* full = post("Q1DEF", "Q1ABC", "some text\n");
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(full, nullptr);
    int32_t live = g_mem.live;
    // A reader's record is freed once its reading ends, as a session's is.
    auto* reader = static_cast<PmsTextHold*>(mem_alloc(sizeof(PmsTextHold)));
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(pms_text_hold(reader, empty));
    EXPECT_EQ(reader->body, nullptr);
    pms_text_release(reader);
    mem_free(reader);

    PmsTextHold other{};
    ASSERT_TRUE(pms_text_hold(&other, empty));
    pms_msg_kill(empty);
    ASSERT_TRUE(pms_text_hold(&other, full)); // ends the hold of the empty text first
    ASSERT_NE(other.body, nullptr);
    ASSERT_TRUE(pms_text_hold(&other, full));
    pms_msg_kill(full);
    EXPECT_NE(lines_of(other.body).back().find("some text"), std::string::npos);
    pms_text_release(&other);
    EXPECT_EQ(g_mem.live, live - 2); // both records killed, every line freed
}

// Readers taking and ending holds on a few messages while the messages are
// edited (text or header), killed, loaded and let go of by others, and
// every text is let go of at the end of the last mailbox activity, in a
// mixed order: each reader's lines stay as they were when it began, a new
// reader gets the message's latest text, and once all is over every line
// and record is freed.
TEST_F(PmsTest, HeldTextsStayWholeWhateverHappensInWhateverOrder) {
    int32_t live = g_mem.live;
    start();
    auto lines = [](const Mbuf* body) {
        std::string text;
        for (const Mbuf* b = body; b; b = list_next(b))
            text += reinterpret_cast<const char*>(b->data);
        return text;
    };
    constexpr int READERS = 8, MESSAGES = 3;
    PmsTextHold holds[READERS] = {};
    std::string seen[READERS];
    unsigned numbers[MESSAGES] = {};
    std::string latest[MESSAGES];
    int version = 0;
    auto make = [&](int i) {
        latest[i] = "v" + std::to_string(++version) + "\n";
        PmsMessage* m = post("Q1DEF", "Q1ABC", latest[i].c_str());
        ASSERT_NE(m, nullptr);
        numbers[i] = m->number;
    };
    for (int i = 0; i < MESSAGES; i++)
        make(i);
    uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    for (int step = 0; step < 2000; step++) {
        int r = next(READERS), i = next(MESSAGES);
        PmsMessage* m = pms_msg_find(numbers[i]);
        ASSERT_NE(m, nullptr) << step;
        switch (next(7)) {
        case 0:
        case 1:
            ASSERT_TRUE(pms_text_hold(&holds[r], m)) << step;
            seen[r] = lines(holds[r].body);
            EXPECT_NE(seen[r].find(latest[i]), std::string::npos) << step << ": " << seen[r];
            break;
        case 2:
            pms_text_release(&holds[r]);
            seen[r].clear();
            break;
        case 3: {
            latest[i] = "v" + std::to_string(++version) + "\n";
            PmsMsgEdit edit{};
            edit.text = latest[i].c_str();
            ASSERT_EQ(pms_msg_edit_apply(m, &edit, 0), 0) << step;
            break;
        }
        case 4: {
            PmsMsgEdit edit{};
            edit.subject = step % 2 ? "odd" : "even";
            ASSERT_EQ(pms_msg_edit_apply(m, &edit, 0), 0) << step;
            break;
        }
        case 5:
            if (next(4) == 0) {
                pms_msg_kill(m);
                make(i);
            } else if (pms_msg_load_body(m)) {
                pms_msg_release_body(m);
            }
            break;
        default:
            g_pms.activity = 1;
            pms_activity_end();
            break;
        }
        for (int k = 0; k < READERS; k++)
            ASSERT_EQ(lines(holds[k].body), seen[k]) << "step " << step << ", reader " << k;
    }
    for (PmsTextHold& h : holds)
        pms_text_release(&h);
    pms_reset();
    EXPECT_EQ(g_mem.live, live);
}

TEST_F(PmsTest, MidsAreMadeFromTimeNumberAndCallAndRecognisedAgain) {
    pms_call_base_set("Q4ABC");
    g_node_time = 5 * 0x10000000L + 0xABCDEF1;
    PmsMessage m{};
    m.number = 1234;
    pms_mid_generate(&m);
    EXPECT_STREQ(m.mid, "ABCDEF134ABC");

    g_node_time = T0;
    start();
    PmsMessage* first = post("Q1DEF");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::strlen(first->mid), 12u);
    char line[40];
    std::snprintf(line, sizeof line, "P%-12s %04x\n", first->mid,
                  static_cast<unsigned>(T0 / 86400));
    EXPECT_EQ(read("MIDS.DAT"), line);
    ASSERT_NE(pms_mid_find(first->mid), nullptr);
    // The same MID, in another case, arriving again: stored as a duplicate
    // and not recorded twice.
    PmsMessage* again = pms_msg_new();
    again->type = 'P';
    std::strcpy(again->to, "Q1DEF");
    std::strcpy(again->from, "Q1ABC");
    for (int i = 0; first->mid[i]; i++)
        again->mid[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(first->mid[i])));
    again->status = 'N';
    ASSERT_EQ(pms_msg_save(again, 1, LOG_PMS, 0), 0);
    pms_body_free(&again->body);
    EXPECT_EQ(again->status, 'D');
    EXPECT_EQ(g_pms.mid_count, 1);
    EXPECT_EQ(read("MIDS.DAT"), line);
}

TEST_F(PmsTest, MidsFileIsReadBackAndRebuiltWhenMissing) {
    message_file(3, "3 BN Q1ABC 1700000000 ALL@WW 77_Q1ABC", "a bulletin");
    start();
    // No MIDS.DAT: made from the stored messages.
    EXPECT_EQ(read("MIDS.DAT"), "B77_Q1ABC     4cdb\n");
    ASSERT_NE(pms_mid_find("77_q1abc"), nullptr);
    pms_reset();
    g_mode = MODE_PMS;
    file("MIDS.DAT", "B77_Q1ABC     4cdb\nPXYZ 0010\r\nbroken\nPTOOLONGMIDTEXT 0001\n");
    start();
    EXPECT_EQ(g_pms.mid_count, 2);
    EXPECT_NE(pms_mid_find("XYZ"), nullptr);
    EXPECT_EQ(pms_mid_find("TOOLONGMIDTEXT"), nullptr);
    // Records older than MaxAgeMid days go.
    g_pms_cfg.max_age_mid = 30;
    g_node_time = (0x4cdb + 31) * 86400L;
    pms_mids_expire();
    EXPECT_EQ(g_pms.mid_count, 0);
    EXPECT_EQ(read("MIDS.DAT"), "");
}

TEST_F(PmsTest, NumbersSkipUsedNumbersAndFilesAndWrapAt65535) {
    message_file(65535, "65535 PN Q1ABC 1700000000 Q1DEF", "the last number");
    file("00001", "not a message of the store\n");
    start();
    ASSERT_EQ(g_pms.highest, 65535);
    PmsMessage* m = post("Q1DEF");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->number, 2);
    EXPECT_EQ(read("00001"), "not a message of the store\n");
    // The list stays in number order.
    EXPECT_EQ(g_pms.messages->number, 2);
    EXPECT_EQ(list_next(g_pms.messages)->number, 65535);
    EXPECT_EQ(pms_msg_after(2)->number, 65535);
}

TEST_F(PmsTest, MessageThatCannotBeWrittenIsNotStored) {
    start();
    // Without a sender the header line would not read back.
    PmsMessage* anonymous = pms_msg_new();
    pms_msg_fill(anonymous, "P", "Q1DEF", nullptr, "", nullptr, nullptr);
    EXPECT_EQ(pms_msg_save(anonymous, 1, LOG_PMS, 0), -1);
    pms_msg_free(anonymous);
    EXPECT_FALSE(exists("00001"));
    std::filesystem::remove_all("PMS");
    WorkDir::write("PMS", "a file where the directory was\n");
    EXPECT_EQ(pms_post_personal("Q1ABC", "Q1DEF", "test", "hello", 0), -1);
    EXPECT_EQ(g_pms.count, 0);
    EXPECT_EQ(g_pms.messages, nullptr);
    EXPECT_EQ(g_pms.mid_count, 0);
}

std::vector<std::string> s_published;
void capture(const char* topic, const void* data, int length, int) {
    s_published.push_back(std::string(topic) + " " +
                          std::string(static_cast<const char*>(data), static_cast<size_t>(length)));
}

TEST_F(PmsTest, EventsGoOutOnlyWhileMqttIsConfigured) {
    start();
    MqttPublisher saved = g_mqtt_publisher;
    int saved_enabled = g_mqtt_client_enabled;
    g_mqtt_publisher = capture;
    s_published.clear();
    g_mqtt_client_enabled = 0;
    ASSERT_NE(post("Q1DEF"), nullptr);
    EXPECT_TRUE(s_published.empty());
    g_mqtt_client_enabled = 1;
    PmsMessage* m = post("Q1GHI");
    ASSERT_NE(m, nullptr);
    pms_msg_mark_read(m);
    pms_msg_kill(m);
    g_mqtt_publisher = saved;
    g_mqtt_client_enabled = saved_enabled;
    ASSERT_EQ(s_published.size(), 3u);
    for (const char* action : {"newmsg", "read", "killed"}) {
        bool seen = false;
        for (const std::string& p : s_published)
            seen |= p.rfind("quarnel/event/QB7NOD/pmsg ", 0) == 0 &&
                    p.find(std::string("\"event\": \"") + action + "\"") != std::string::npos;
        EXPECT_TRUE(seen) << action;
    }
    EXPECT_NE(s_published[0].find("\"to\": \"Q1GHI\""), std::string::npos);
    EXPECT_FALSE(exists("00002"));
}

TEST_F(PmsTest, BulletinStaysAwaitingUntilEveryPartnerTookIt) {
    start();
    PmsMessage* m = pms_msg_new();
    pms_msg_fill(m, "B", "ALL", "WW", "Q1ABC", nullptr, nullptr);
    std::strcpy(m->subject, "news");
    m->status = '$';
    ASSERT_EQ(pms_msg_save(m, 0, LOG_PMS, 0), 0);
    pms_body_free(&m->body);
    pms_fwd_enqueue(m, "QB7AAA", PMS_QUEUE_PARTNER);
    pms_fwd_enqueue(m, "QB7BBB", PMS_QUEUE_PARTNER);
    g_cfg.kill_on_fwd = 1;
    pms_fwd_job_done(pms_fwd_queue_find("QB7AAA", 0), m->number);
    pms_msg_forwarded(m->number);
    ASSERT_EQ(pms_msg_find(1), m);
    EXPECT_EQ(m->status, '$');
    EXPECT_TRUE(exists("00001"));
    pms_fwd_job_done(pms_fwd_queue_find("QB7BBB", 0), m->number);
    pms_msg_forwarded(1);
    EXPECT_EQ(pms_msg_find(1), nullptr);
    EXPECT_FALSE(exists("00001"));
}

} // namespace
