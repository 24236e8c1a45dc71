// The console above the windows: key sequences, the page table, operator
// consoles as a session transport, console output and Viewdata, pop-ups,
// selection lists, message boxes, the status page's strips and the remote
// console's datagrams.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/mbuf.h"
#include "base/text.h"
#include "base/transport.h"
#include "console/con_console.h"
#include "console/con_page.h"
#include "console/con_term.h"
#include "console/console.h"
#include "console/menu.h"
#include "console/popup.h"
#include "console/remote.h"
#include "console/status.h"
#include "support/work_dir.h"

namespace {

// Every test starts and ends without pages or consoles.
struct ConsoleTest : ::testing::Test {
    void SetUp() override {
        con_close_all();
        con_config_reset();
        con_last_tone(nullptr, nullptr);
    }
    void TearDown() override { con_close_all(); }

    static std::string window_row(const Window* w, int row) {
        std::string s;
        for (int col = 1; col <= w->width; col++) s += static_cast<char>(cell_char(win_cell(w, col, row)));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    static int last_tone() {
        int f = 0;
        con_last_tone(&f, nullptr);
        return f;
    }
};

TEST(KeyDecode, SequencesOfTerminals) {
    struct Case {
        const char* bytes;
        bool timed_out;
        int key;
        int used;
    };
    const Case cases[] = {
        {"\033[A", false, KEY_UP, 3},          {"\033OP", false, KEY_F1, 3},
        {"\033[15~", false, KEY_F5, 5},        {"\033[19~", false, KEY_F8, 5},
        {"\033[5~", false, KEY_PGUP, 4},       {"\033[1;5D", false, KEY_CTRL_LEFT, 6},
        {"\0331", false, 0x0202, 2},           {"\0330", false, 0x0B02, 2},
        {"\033x", false, KEY_ALT_X, 2},        {"\033X", false, KEY_ALT_X, 2},
        {"\033", false, KEY_NONE, 0},          {"\033", true, KEY_ESC, 1},
        {"\033[", false, KEY_NONE, 0},         {"\033[200~", false, KEY_NONE, 6},
        {"\x7f", false, KEY_BS, 1},            {"\n", false, KEY_CR, 1},
        {"a", false, 'a', 1},                  {"\033\033[A", false, KEY_ESC, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes + 1);
        int used = -1;
        int key = key_decode(reinterpret_cast<const uint8_t*>(c.bytes),
                             static_cast<int>(std::strlen(c.bytes)), c.timed_out, &used);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(used, c.used);
    }
    EXPECT_EQ(key_alt_char(0x1E02), 'A');
    EXPECT_EQ(key_alt_letter('m'), 0x3202);
}

int g_shows[CON_PAGE_MAX];
void count_show(ConsoleScreen* page, int flag) {
    if (flag) g_shows[page->screen]++;
}

TEST_F(ConsoleTest, PageTableIsBoundedAndNeverOverwritesALivePage) {
    ConsoleScreen pages[CON_PAGE_MAX + 1];
    for (int i = 0; i <= CON_PAGE_MAX; i++) pages[i] = ConsoleScreen{i, count_show, nullptr, nullptr, 0, nullptr};
    for (int i = 0; i < CON_PAGE_MAX; i++) EXPECT_EQ(con_screen_add(&pages[i]), i + 1);
    EXPECT_EQ(con_screen_add(&pages[CON_PAGE_MAX]), -1);
    con_screen_remove(&pages[3]);
    con_screen_remove(&pages[5]);
    // The count (10) names a live slot: the new page takes a free one.
    EXPECT_EQ(con_screen_add(&pages[CON_PAGE_MAX]), 11);
    EXPECT_EQ(con_page(10), &pages[10]);
    EXPECT_EQ(con_page(3), &pages[CON_PAGE_MAX]);
    con_pages_reset();

    for (int i = 0; i < 4; i++) con_screen_add(&pages[i]);
    con_screen_select(1);
    EXPECT_EQ(con_screen_select(4), -1); // Alt-5 with four pages
    EXPECT_EQ(last_tone(), 300);
    EXPECT_EQ(con_current_page(), 1);
    con_pages_reset();
}

TEST_F(ConsoleTest, StatusBarCountsPages) {
    ConsoleScreen pages[7];
    int screen = win_screen_create(80, 25);
    for (int i = 0; i < 7; i++) pages[i] = ConsoleScreen{screen, nullptr, nullptr, nullptr, 0, nullptr};
    pages[2].status_bar = con_status_window_make(80);
    for (ConsoleScreen& p : pages) con_screen_add(&p);
    con_screen_select(2);
    // The status bar is drawn straight onto the page's screen, row 1.
    VirtualScreen* vs = win_screen_get(screen);
    std::string bar;
    for (int x = 0; x < 80; x++) bar += static_cast<char>(cell_char(vs->cells[x]));
    EXPECT_NE(bar.find("W:3/7"), std::string::npos) << bar;
    EXPECT_NE(bar.find("QnWin v504p"), std::string::npos);
    win_destroy(pages[2].status_bar);
    win_screen_destroy(screen);
    con_pages_reset();
}

TEST_F(ConsoleTest, ConsoleCaptionKeyLineAndCommandLine) {
    ASSERT_EQ(con_create(0, &g_con_config[0]), 0);
    Console* c = con_get(0);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(con_get(0x10), nullptr);
    EXPECT_EQ(con_get(1), nullptr);
    EXPECT_EQ(window_row(c->caption, 1), " Console 1 (NOCALL) [Not connected]");
    EXPECT_NE(window_row(c->keyline, 1).find("F2=Mon=OFF  F3=MPORT=FFFFFFFF  F4=MMASK=03FF"),
              std::string::npos);
    EXPECT_NE(window_row(con_get(0x10)->caption, 1).find("Console 17"), std::string::npos);
    EXPECT_EQ(window_row(con_get(0x10)->keyline, 1).find("Alt-X"), std::string::npos);

    // Ctrl+A echoes as a caret and the letter, the line holds the byte.
    con_page_key(&c->page, 1);
    EXPECT_EQ(window_row(c->command, 1), "^A");
    EXPECT_EQ(c->line[0], 1);
    con_page_key(&c->page, KEY_BS);
    EXPECT_EQ(window_row(c->command, 1), "");
    con_page_key(&c->page, KEY_BS);
    EXPECT_EQ(last_tone(), 440);
    // A full line takes no more characters.
    for (int i = 0; i < 100; i++) con_page_key(&c->page, 'x');
    EXPECT_EQ(c->line_len, CON_LINE_MAX);

    // Esc while the F3 prompt is open only cancels the prompt.
    c->line_len = 0;
    con_page_key(&c->page, KEY_F3);
    EXPECT_EQ(c->state, CS_PORTS);
    con_page_key(&c->page, KEY_ESC);
    EXPECT_EQ(c->state, CS_NORMAL);
    // F4 reads a hexadecimal mask.
    con_page_key(&c->page, KEY_F4);
    for (char ch : std::string("1a")) con_page_key(&c->page, ch);
    con_page_key(&c->page, KEY_CR);
    EXPECT_EQ(c->mon.layers, 0x1A);
    EXPECT_NE(window_row(c->keyline, 1).find("F4=MMASK=001A"), std::string::npos);
}

TEST_F(ConsoleTest, LinesWaitInABoundedQueueAndHistoryRecalls) {
    ASSERT_EQ(con_create(0, &g_con_config[0]), 0);
    Console* c = con_get(0);
    // No session pool: every line stays queued, but never more than the bound.
    for (char ch : std::string("AB")) {
        con_page_key(&c->page, ch);
        con_page_key(&c->page, KEY_CR);
    }
    for (int i = 0; i < 20; i++) {
        con_page_key(&c->page, 'z');
        con_page_key(&c->page, KEY_CR);
    }
    EXPECT_EQ(c->input_count, CON_QUEUE_MAX);
    EXPECT_EQ(mbuf_length(c->input) > 0, true);
    EXPECT_EQ(last_tone(), 600);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c->input->data), 2), "A\r");
    Mbuf* first = con_stream_recv(0);
    ASSERT_NE(first, nullptr);
    mbuf_free(first);
    EXPECT_EQ(c->input_count, CON_QUEUE_MAX - 1);
    // Ctrl+Left walks back from the newest line.
    c->history_index = -1;
    std::strcpy(c->history[0], "B");
    std::strcpy(c->history[1], "A");
    con_page_key(&c->page, KEY_CTRL_LEFT);
    EXPECT_EQ(std::string(c->line, static_cast<size_t>(c->line_len)), "B");
    con_page_key(&c->page, KEY_CTRL_LEFT);
    EXPECT_EQ(std::string(c->line, static_cast<size_t>(c->line_len)), "A");
}

TEST_F(ConsoleTest, ReviewNeedsAFullWindowAndHoldsOutput) {
    ASSERT_EQ(con_create(0, &g_con_config[0]), 0);
    Console* c = con_get(0);
    Mbuf* ten = mbuf_from_data("1\r2\r3\r4\r5\r6\r7\r8\r9\r10\r", 21);
    con_stream_send(ten, 0);
    con_page_key(&c->page, KEY_PGUP);
    EXPECT_EQ(last_tone(), 400);
    EXPECT_NE(c->state, CS_REVIEW);
    std::string many;
    for (int i = 0; i < 40; i++) many += "line\r";
    con_stream_send(mbuf_from_data(many.data(), static_cast<int>(many.size())), 0);
    con_page_key(&c->page, KEY_PGUP);
    EXPECT_EQ(c->state, CS_REVIEW);
    EXPECT_EQ(con_stream_poll(0) & SP_ROOM, 0);
    con_page_key(&c->page, KEY_END);
    EXPECT_EQ(c->state, CS_NORMAL);
    EXPECT_NE(con_stream_poll(0) & SP_ROOM, 0);
}

TEST_F(ConsoleTest, OutputLineEndsAndViewdata) {
    ASSERT_EQ(con_create(0, &g_con_config[0]), 0);
    Console* c = con_get(0);
    con_stream_send(mbuf_from_data("\r\nA", 3), 0);
    EXPECT_EQ(c->main->row, 2);
    EXPECT_EQ(cell_char(win_cell(c->main, 1, 2)), 'A');
    con_stream_send(mbuf_from_data("\nB", 2), 0);
    EXPECT_EQ(cell_char(win_cell(c->main, 1, 3)), 'B');
    // CR RS switches into Viewdata and clears the window.
    con_stream_send(mbuf_from_data("\r\x1e", 2), 0);
    EXPECT_TRUE(c->vd_flags & VD_ON);
    EXPECT_EQ(cell_char(win_cell(c->main, 1, 3)), ' ');
    con_stream_send(mbuf_from_data("\x1b" "Ahello", 7), 0);
    EXPECT_EQ(cell_char(win_cell(c->main, 1, 1)), ' ');
    EXPECT_EQ(win_cell(c->main, 2, 1), make_cell('h', 0x0C));
    std::string row(40, 'x');
    con_stream_send(mbuf_from_data("\x1e", 1), 0);
    con_stream_send(mbuf_from_data(row.data(), 40), 0);
    EXPECT_EQ(c->main->col, 1);
    EXPECT_EQ(c->main->row, 2);
    // ESC [ leaves Viewdata: the rest completes an ANSI sequence.
    con_stream_send(mbuf_from_data("\x1b[2J", 4), 0);
    EXPECT_FALSE(c->vd_flags & VD_ON);
    EXPECT_EQ(window_row(c->main, 1), "");
}

// The monitor writes to the page it serves, not to the console shown last,
// in the notice's colours, and gives the page its own colour back.
TEST_F(ConsoleTest, MonitorNoticeGoesToItsOwnPage) {
    ASSERT_EQ(con_create(0, &g_con_config[0]), 0);
    ASSERT_EQ(con_create(1, &g_con_config[1]), 0);
    Console* a = con_get(0);
    Console* b = con_get(1);
    ASSERT_EQ(con_front(), b);
    a->mon.on = 1;
    a->mon.options = MON_OPT_IDS;
    b->mon.on = 0;
    int attr = a->main->attr;
    mon_notify(MON_OPT_IDS, 12, "notice");
    EXPECT_EQ(window_row(a->main, 2).substr(0, 5), " *** ");
    EXPECT_EQ(cell_attr(win_cell(a->main, 2, 2)) & 0x0F, 11);
    EXPECT_EQ(window_row(a->main, 3), "notice");
    EXPECT_EQ(cell_attr(win_cell(a->main, 1, 3)) & 0x0F, 12);
    EXPECT_EQ(a->main->row, 4);
    EXPECT_EQ(a->main->attr, attr);
    for (int row = 1; row <= b->main->height; row++)
        EXPECT_EQ(window_row(b->main, row), "");
}

TEST_F(ConsoleTest, ViewdataFileKeepsEveryByteOfLongLines) {
    WorkDir dir;
    ASSERT_EQ(con_create(0, &g_con_config[0]), 0);
    Console* c = con_get(0);
    // One line of 30 bytes (more words and characters than a short reader keeps).
    std::string line = "0D 1E";
    for (int i = 0; i < 28; i++) line += " 41";
    WorkDir::write("telstar.hex", line + "\n");
    con_page_key(&c->page, 0x1402); // Alt-T
    EXPECT_EQ(window_row(c->main, 1), std::string(28, 'A'));
}

TEST_F(ConsoleTest, StreamStatusAndUnknownConsoles) {
    ASSERT_EQ(con_create(0, &g_con_config[0]), 0);
    StreamStatus st{};
    EXPECT_EQ(con_stream_status(0, STATUS_GET, &st), 0);
    EXPECT_STREQ(st.remote_name, "NOCALL");
    EXPECT_EQ(st.packet_length, 256);
    EXPECT_EQ(con_stream_status(3, STATUS_GET, &st), -1);
    EXPECT_EQ(con_stream_close(4), -1);
    EXPECT_EQ(con_stream_send(nullptr, 0x15), -1);
    EXPECT_EQ(con_stream_poll(7), 0);
}

TEST_F(ConsoleTest, ConsoleLanguageIsLimitedToExistingLanguages) {
    ConsoleConfig cfg = g_con_config[0];
    cfg.language = 6;
    ASSERT_EQ(con_create(0, &cfg), 0);
    EXPECT_LT(con_language(con_get(0)), TXT_LANGUAGES);
    EXPECT_EQ(con_keyword(&cfg, "consolelang", "7"), -1);
}

int g_chosen;
void count_callback(SelectionList*) {
    g_chosen++;
}

TEST_F(ConsoleTest, SelectionListsAndPopupStack) {
    ASSERT_EQ(con_create(0, &g_con_config[0]), 0);
    SelectionList* l = win_list_open("Topics", 30, 10, 3, 20, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->columns, 3);
    for (int i = 0; i < 30; i++) win_list_add(l, "item");
    win_popup_key(KEY_END);
    EXPECT_EQ(l->selected, 29);
    EXPECT_EQ(l->first, 0);
    win_popup_key(KEY_HOME);
    win_popup_key(KEY_PGDN);
    EXPECT_EQ(l->selected, 29);
    win_popup_key(KEY_ESC);
    EXPECT_EQ(win_popup_top(), nullptr);

    // An empty list never hands its callback an entry that does not exist.
    SelectionList* empty = win_list_open("None", 5, 5, 2, 10, count_callback);
    ASSERT_NE(empty, nullptr);
    win_popup_key(KEY_END);
    EXPECT_EQ(empty->selected, 0);
    g_chosen = 0;
    win_popup_key(KEY_CR);
    EXPECT_EQ(g_chosen, 0);
    win_list_free(empty);

    EXPECT_EQ(win_list_open("Wide", 5, 5, 3, 90, nullptr), nullptr);

    Popup* older = win_text_popup(40, 5, 10, "older");
    Popup* newer = win_text_popup(30, 5, 10, "newer");
    EXPECT_EQ(win_popup_top(), newer);
    win_popup_key(KEY_ESC);
    EXPECT_EQ(win_popup_top(), older);
    win_popup_key(KEY_DOWN);
    EXPECT_EQ(last_tone(), 600); // already at the newest lines
    win_popup_key(KEY_ESC);
    EXPECT_EQ(win_popup_top(), nullptr);
}

TEST_F(ConsoleTest, InputFieldCapacity) {
    int screen = win_screen_create(80, 25);
    Window* w = win_create(WindowLayout{1, 1, 20, 1, 15, 0, WF_BUFFERED, 0});
    char text[8];
    LineInput f{w, text, 0, 6};
    for (char ch : std::string("123456")) EXPECT_EQ(win_input_key(&f, ch), 0);
    EXPECT_EQ(win_input_key(&f, '7'), 0);
    EXPECT_EQ(last_tone(), 600);
    EXPECT_EQ(win_input_key(&f, KEY_F1), 0);
    EXPECT_EQ(win_input_key(&f, KEY_CR), 1);
    EXPECT_STREQ(text, "123456");
    win_destroy(w);
    win_screen_destroy(screen);
}

TEST_F(ConsoleTest, MessageBoxesCopyTheirTextsAndTakeEveryKey) {
    ASSERT_EQ(con_create(0, &g_con_config[0]), 0);
    static const char title[] = "A title much longer than any page could show, so that it has to be cut "
                                "somewhere before the right edge of the screen";
    static const char text[] = "first line\r\n\r\nsecond line";
    int id = con_msgbox_open(title, text, MB_YES | MB_NO);
    ASSERT_GE(id, 0);
    EXPECT_STREQ(con_msgbox_buttons(id), "[ Y)es ]  N)o");
    EXPECT_EQ(con_msgbox_result(id), -1);
    EXPECT_EQ(con_msgbox_key(0x0202), 1); // Alt-1 does not switch pages
    EXPECT_EQ(con_msgbox_key(KEY_CR), 1);
    EXPECT_EQ(con_msgbox_result(id), 'Y');
    con_msgbox_close(id);
    EXPECT_EQ(con_msgbox_key('n'), 0);

    int second = con_msgbox_open("T", "x", MB_YES | MB_NO | MB_CANCEL | MB_DEFAULT_THIRD);
    EXPECT_STREQ(con_msgbox_buttons(second), "Y)es  N)o  [ C)ancel ]");
    con_msgbox_key(KEY_ESC);
    EXPECT_EQ(con_msgbox_result(second), 27);
    con_msgbox_close(second);
}

TEST_F(ConsoleTest, MessageBoxTextKeepsAMarginOnBothSides) {
    ASSERT_EQ(con_create(0, &g_con_config[0]), 0);
    const std::string wide(120, 'W');
    struct Case {
        std::string text;
        int flags;
    };
    const Case cases[] = {
        {wide, MB_OK},
        {wide, MB_OK | MB_RIGHT},
        {wide, MB_OK | MB_LEFT},
        {"the longest line\r\nshort", MB_OK | MB_RIGHT},
        {"the longest line\r\nshort", MB_OK},
    };
    for (const Case& c : cases) {
        int id = con_msgbox_open("Title", c.text.c_str(), c.flags);
        ASSERT_GE(id, 0) << c.text;
        VirtualScreen* s = win_screen_get(con_current()->screen);
        int rows_seen = 0;
        for (int r = 0; r < s->rows; r++) {
            // The box's text rows: red background; the text in white on it.
            int first_box = -1, last_box = -1, first_text = -1, last_text = -1;
            for (int col = 0; col < s->columns; col++) {
                Cell cell = s->cells[r * s->columns + col];
                if (((cell_attr(cell) >> 4) & 0xF) != 4) continue;
                if (first_box < 0) first_box = col;
                last_box = col;
                if (cell_char(cell) != ' ' && cell_char(cell) != 0) {
                    if (first_text < 0) first_text = col;
                    last_text = col;
                }
            }
            if (first_text < 0) continue;
            rows_seen++;
            EXPECT_GT(first_text, first_box) << c.text << " row " << r;
            EXPECT_LT(last_text, last_box) << c.text << " row " << r;
        }
        EXPECT_GT(rows_seen, 0) << c.text;
        con_msgbox_close(id);
    }
}

TEST(StatusStrip, NodesStripScalesAndSurvivesNoTable) {
    char g[50];
    uint8_t a[50];
    EXPECT_EQ(stat_nodes_strip(25, 10, 10, 5, 200, 50, g, a), 6);
    EXPECT_EQ(stat_nodes_strip(25, 10, 10, 5, 0, 50, g, a), 0);
    EXPECT_EQ(stat_nodes_strip(400, 0, 0, 0, 200, 50, g, a), 50);
    EXPECT_EQ(g[0], '!');
    EXPECT_EQ(stat_nodes_strip(4, 2, 1, 1, 4, 4, g, a), 4);
    EXPECT_EQ(a[0], 0x0A);
    EXPECT_EQ(a[2], 0x0B);
    EXPECT_EQ(a[3], 0x09);
}

// Connections logged while nobody looks at the status page are drawn when
// it is shown: the pane then reads as if each had been drawn as it came,
// the newest at the bottom and the oldest scrolled away.
TEST_F(ConsoleTest, StatusPaneLinesWaitForThePageToBeShown) {
    ASSERT_EQ(stat_init(), 0);
    ConsoleScreen* page = stat_page();
    Window* pane = stat_window(page, 2);
    ASSERT_NE(pane, nullptr);
    ASSERT_FALSE(con_page_watched(page));
    int lines = pane->height + 20;
    for (int i = 0; i < lines; i++) {
        char line[32];
        std::snprintf(line, sizeof line, "C line %03d", i);
        stat_log_connect(line);
    }
    for (int row = 1; row <= pane->height; row++)
        EXPECT_EQ(window_row(pane, row).find("line"), std::string::npos) << "drawn while hidden";
    page->show(page, 1);
    // The pane ends with the last line and an empty row under it.
    int newest = lines - 1;
    for (int row = pane->height - 1, n = newest; row >= 1; row--, n--) {
        char want[32];
        std::snprintf(want, sizeof want, "line %03d", n);
        EXPECT_NE(window_row(pane, row).find(want), std::string::npos)
            << "row " << row << ": " << window_row(pane, row);
    }
    EXPECT_EQ(window_row(pane, pane->height), "");
    page->show(page, 0);
    stat_close();
}

// The two code bytes and the key behind them, as a client attaches.
std::string keyed(int code, const char* key) {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + key;
}

void send_text(const std::string& d, uint32_t addr, uint16_t port) {
    con_viewer_datagram(reinterpret_cast<const uint8_t*>(d.data()), static_cast<int>(d.size()),
                        addr, port);
}

TEST_F(ConsoleTest, RemoteDatagramsOnlyFromTheAttachedClient) {
    WorkDir dir;
    ASSERT_EQ(con_remote_key_make(), 0);
    std::ifstream file(REMOTE_KEY_FILE);
    std::string written;
    std::getline(file, written);
    ASSERT_EQ(written, con_remote_key());
    EXPECT_EQ(std::filesystem::status(REMOTE_KEY_FILE).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(con_create(0, &g_con_config[0]), 0);
    Console* r = con_get(0x10);
    VirtualScreen* s = win_screen_get(r->page.screen);
    const uint8_t attach[2] = {0xFF, 0xFF}, key[2] = {0x00, 'x'}, lf[2] = {0x00, 0x0A};
    const uint8_t three[3] = {0x00, 'y', 0};
    con_viewer_datagram(key, 2, 0x7F000005, 7300);
    EXPECT_EQ(r->line_len, 0); // no client yet
    // Whoever sends from loopback (the node's own sockets too) is no
    // client without the key: by attaching, by keeping alive, with a wrong
    // key, or with the key behind an ordinary key code.
    std::string wrong = con_remote_key();
    wrong[5] = wrong[5] == '0' ? '1' : '0';
    con_viewer_datagram(attach, 2, 0x7F000005, 7300);
    send_text(keyed(REMOTE_KEEPALIVE, ""), 0x7F000005, 7300);
    send_text(keyed(REMOTE_ATTACH, wrong.c_str()), 0x7F000005, 7300);
    send_text(keyed('x', con_remote_key()), 0x7F000005, 7300);
    EXPECT_FALSE(win_remote_alive(r->page.screen));
    EXPECT_EQ(r->line_len, 0);
    send_text(keyed(REMOTE_ATTACH, con_remote_key()), 0x7F000005, 7300);
    EXPECT_EQ(s->remote_addr, 0x7F000005u);
    EXPECT_TRUE(win_remote_alive(r->page.screen));
    con_viewer_datagram(key, 2, 0x7F000009, 7300);
    con_viewer_datagram(three, 3, 0x7F000005, 7300);
    con_viewer_datagram(key, 1, 0x7F000005, 7300);
    EXPECT_EQ(r->line_len, 0);
    con_viewer_datagram(key, 2, 0x7F000005, 7300);
    EXPECT_EQ(r->line_len, 1);
    // LF is CR: the line is entered.
    con_viewer_datagram(lf, 2, 0x7F000005, 7300);
    EXPECT_EQ(r->line_len, 0);
    EXPECT_EQ(r->input_count, 1);
    // A page without a companion, or no page at all, ignores the datagram.
    con_viewer_datagram(attach, 2, 0x7F000005, 7305);
    // Another sender cannot take over a live client's page, by attaching
    // or by keeping alive; the client itself may attach again.
    const uint8_t keepalive[2] = {0xFF, 0xFE};
    con_viewer_datagram(attach, 2, 0x7F000009, 7300);
    con_viewer_datagram(keepalive, 2, 0x7F000009, 7300);
    EXPECT_EQ(s->remote_addr, 0x7F000005u);
    con_viewer_datagram(attach, 2, 0x7F000005, 7300);
    EXPECT_EQ(s->remote_addr, 0x7F000005u);
    // Once the client has been silent past the timeout, another may
    // attach, with the key; a keep-alive with the key starts a client too.
    s->remote_time -= REMOTE_TIMEOUT_S + 1;
    con_viewer_datagram(attach, 2, 0x7F000009, 7300);
    EXPECT_FALSE(win_remote_alive(r->page.screen));
    send_text(keyed(REMOTE_ATTACH, con_remote_key()), 0x7F000009, 7300);
    EXPECT_EQ(s->remote_addr, 0x7F000009u);
    EXPECT_TRUE(win_remote_alive(r->page.screen));
    s->remote_time -= REMOTE_TIMEOUT_S + 1;
    send_text(keyed(REMOTE_KEEPALIVE, con_remote_key()), 0x7F000005, 7300);
    EXPECT_EQ(s->remote_addr, 0x7F000005u);
    EXPECT_TRUE(win_remote_alive(r->page.screen));
}

TEST(RemoteSetting, AddressAndPort) {
    EXPECT_EQ(con_remote_setting("0.0.0.0:17373"), 0);
    EXPECT_EQ(g_con_remote_addr, 0u);
    EXPECT_EQ(g_con_remote_port, 17373);
    EXPECT_EQ(con_remote_setting("nohost"), -1);
    EXPECT_EQ(con_remote_setting("127.0.0.1:99999"), -1);
    EXPECT_EQ(g_con_remote_port, 17373);
    con_remote_reset();
    EXPECT_EQ(g_con_remote_addr, 0x7F000001u);
}

} // namespace

namespace {
// The Help menu: a topic list of the console language's directory, its
// entry opened in a text pop-up (comment lines left out), and the
// configuration summary.
TEST_F(ConsoleTest, HelpMenuListsTopicsAndOpensThem) {
    WorkDir wd;
    std::filesystem::create_directories("HELP/FR");
    WorkDir::write("HELP/CONNECT.HLP", "First line\r\n;hidden\nSecond line\n");
    WorkDir::write("HELP/QUIT.HLP", "Leaving\n");
    WorkDir::write("HELP/FR/CONNECT.HLP", "Premiere\n");
    ASSERT_EQ(con_create(0, &g_con_config[0]), 0);
    ASSERT_NE(g_con_hooks.help_topics, nullptr);
    g_con_hooks.help_topics("HELP/", "HLP", "Help topics");
    Popup* top = win_popup_top();
    ASSERT_NE(top, nullptr);
    auto* list = static_cast<SelectionList*>(top->owner);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2);
    EXPECT_STREQ(win_list_item(list, 0), "CONNECT");
    EXPECT_STREQ(win_list_item(list, 1), "QUIT");
    win_popup_key(KEY_CR);
    Popup* text = win_popup_top();
    ASSERT_NE(text, top);
    EXPECT_EQ(window_row(text->title, 1).find("Help for Topic: CONNECT") != std::string::npos, true)
        << window_row(text->title, 1);
    EXPECT_EQ(window_row(text->body, 1), " First line");
    EXPECT_EQ(window_row(text->body, 2), " Second line");
    win_popup_key(KEY_ESC);
    win_popup_key(KEY_ESC);
    EXPECT_EQ(win_popup_top(), nullptr);

    g_con_hooks.config_info();
    Popup* info = win_popup_top();
    ASSERT_NE(info, nullptr);
    EXPECT_NE(window_row(info->title, 1).find("Configuration Info"), std::string::npos);
    std::string body;
    for (int row = 1; row <= info->body->height; row++)
        body += window_row(info->body, row) + "\n";
    EXPECT_NE(body.find(" Max Sessions:   20"), std::string::npos) << body;
    EXPECT_NE(body.find("  (to be finished!)"), std::string::npos) << body;
    win_popup_key(KEY_ESC);
}
} // namespace
