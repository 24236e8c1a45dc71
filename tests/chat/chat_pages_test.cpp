// The operator's "Sysop Chat" console page as the screen shows it: its help
// box stays whole while lines of channel 1234 arrive and leaves nothing
// behind when closed, and the status bar counts the lines missed elsewhere.
#include <string>

#include "chat_fixture.h"
#include "console/con_page.h"
#include "console/console.h"
#include "console/win.h"

namespace {

struct ChatPages : ChatFixture {
    static std::string row(const ConsoleScreen* page, int number) {
        const VirtualScreen* vs = win_screen_get(page->screen);
        std::string s;
        for (int x = 0; x < vs->columns; x++)
            s += static_cast<char>(cell_char(vs->cells[(number - 1) * vs->columns + x]));
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    static int background(const ConsoleScreen* page, int column, int number) {
        const VirtualScreen* vs = win_screen_get(page->screen);
        return (cell_attr(vs->cells[(number - 1) * vs->columns + column - 1]) >> 4) & 0x0F;
    }
    static std::string screen(const ConsoleScreen* page) {
        std::string all;
        for (int r = 1; r <= win_screen_get(page->screen)->rows; r++)
            all += row(page, r) + "\n";
        return all;
    }
    // The local page of that centred title.
    static ConsoleScreen* page_titled(const char* title) {
        for (int i = 0; i < con_page_count(); i++) {
            ConsoleScreen* p = con_page(i);
            if (!p) continue;
            std::string bar = row(p, 2);
            size_t at = bar.find(title);
            if (at != std::string::npos && at > 20 && at < 50) return p;
        }
        return nullptr;
    }
};

TEST_F(ChatPages, TheHelpBoxStaysInFrontAndGoesWithoutTrace) {
    ConsoleScreen* page = page_titled("Sysop Chat");
    ASSERT_NE(page, nullptr);
    con_screen_show(page);
    Session* bob = named("Q1ABC", "bob");
    say(bob, "/J 1234");
    const char* help[] = {"Sysop Chat Help - ESC to close", "Stations active within last 60 secs",
                          "(B)ell:      Sounds audible warning when text is received.",
                          "(T)imestamp: Display local and remote times."};
    // Opened and closed at once: nothing of the box is left.
    EXPECT_EQ(page->key(page, KEY_F1), 1);
    EXPECT_NE(screen(page).find(help[0]), std::string::npos);
    EXPECT_EQ(page->key(page, KEY_ESC), 1);
    for (const char* text : help)
        EXPECT_EQ(screen(page).find(text), std::string::npos) << text << "\n" << screen(page);
    EXPECT_EQ(page->key(page, KEY_F1), 1);
    for (int i = 0; i < 12; i++)
        say(bob, "line " + std::to_string(i) + " of a conversation under the help box");
    std::string shown = screen(page);
    for (const char* text : help)
        EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
    EXPECT_EQ(page->key(page, KEY_ESC), 1);
    say(bob, "the line after the help box");
    shown = screen(page);
    for (const char* text : help)
        EXPECT_EQ(shown.find(text), std::string::npos) << text << "\n" << shown;
    EXPECT_NE(shown.find("<Q1ABC@QNDEMO> (Bob) : the line after the help box\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("<Q1ABC@QNDEMO> (Bob) : line 11 of a conversation under the help box\n"),
              std::string::npos)
        << shown;
}

TEST_F(ChatPages, LinesMissedOnAnotherPageShowInTheStatusBar) {
    ConsoleScreen* sysop = page_titled("Sysop Chat");
    ConsoleScreen* monitor = page_titled("Chat Monitor");
    ASSERT_TRUE(sysop && monitor);
    Session* bob = named("Q1ABC", "bob");
    say(bob, "/J 1234");
    con_screen_show(monitor);
    say(bob, "one");
    say(bob, "two");
    con_status_bar_page(monitor);
    std::string bar = row(monitor, 1);
    EXPECT_EQ(bar.find("C:"), std::string::npos) << bar;
    ASSERT_GE(bar.size(), 73u) << bar;
    EXPECT_EQ(bar.substr(71, 2), "c2") << bar;
    EXPECT_EQ(background(monitor, 72, 1), 12);
    con_screen_show(sysop);
    con_status_bar_page(sysop);
    bar = row(sysop, 1);
    EXPECT_EQ(bar.find("c2"), std::string::npos) << bar;
}

} // namespace
