// The menu bar of the local console (Alt-F, Alt-V, Alt-H, Alt-M) with its
// drop-down menus, and message boxes that stay on top of the current page
// until one of their button keys is pressed.
#pragma once

struct MenuItem;

int menu_init();
void menu_close_all();
MenuItem* menu_add(MenuItem* parent, const char* text, void (*action)(int), int argument);
// 1 when the menu took the key.
int menu_hotkey(int key);
bool menu_is_open();
// Enables "C&Lear Window" while the page in front is the console receiving
// output.
void menu_clear_window_enable(bool on);
// The text of the open menu's selected entry (tests), null when closed.
const char* menu_selected_text();

// Message box flags.
constexpr int MB_OK = 0x01, MB_CANCEL = 0x02, MB_YES = 0x04, MB_NO = 0x08;
constexpr int MB_DEFAULT_SECOND = 0x10, MB_DEFAULT_THIRD = 0x20;
constexpr int MB_LEFT = 0x100, MB_RIGHT = 0x200;
int con_msgbox_open(const char* title, const char* text, int flags);
int con_msgbox_key(int key);
int con_msgbox_result(int id);
void con_msgbox_close(int id);
void con_msgbox_close_all();
// Draws the open boxes again over what their pages wrote since.
void con_msgbox_draw_all();
// The button row of a box (tests).
const char* con_msgbox_buttons(int id);
