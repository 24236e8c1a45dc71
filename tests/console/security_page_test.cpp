// The security monitor page: events in their kind's colour below the
// counters, the help pane over them on F1 and gone on Esc.
#include <gtest/gtest.h>

#include <string>

#include "base/settings.h"
#include "console/con_page.h"
#include "console/console.h"
#include "console/security_page.h"

namespace {
std::string screen_row(const VirtualScreen* vs, int row, int* attr) {
    std::string s;
    for (int x = 0; x < vs->columns; x++) {
        const Cell& c = vs->cells[(row - 1) * vs->columns + x];
        s += static_cast<char>(cell_char(c));
    }
    *attr = cell_attr(vs->cells[(row - 1) * vs->columns + 9]);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}
} // namespace

TEST(SecurityPage, EventsBelowTheCountersAndHelpOnF1) {
    con_pages_reset();
    ASSERT_EQ(ids_screens_init(), 0);
    ASSERT_EQ(con_page_count(), 1);
    ConsoleScreen* page = con_page(0);
    con_screen_show(page);
    ids_page_event(13, "SMURF attack, targetting 192.0.2.7");
    const VirtualScreen* vs = win_screen_get(page->screen);
    int attr = 0;
    std::string title = screen_row(vs, 2, &attr);
    EXPECT_NE(title.find("Security Monitor (F1=Help)"), std::string::npos) << title;
    std::string event = screen_row(vs, 10, &attr);
    EXPECT_NE(event.find(" SMURF attack, targetting 192.0.2.7"), std::string::npos) << event;
    EXPECT_EQ(attr & 0x0F, 13); // the kind is the colour
    EXPECT_EQ(page->key(page, KEY_F1), 1);
    EXPECT_EQ(page->key(page, KEY_F1), 0); // already shown
    EXPECT_EQ(page->key(page, KEY_ESC), 1);
    EXPECT_EQ(page->key(page, KEY_ESC), 0);
    ids_screens_free();
    EXPECT_EQ(con_page_count(), 0);
    con_pages_reset();
}
