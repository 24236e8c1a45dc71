// The Session Monitor page: the live sessions with their state, the recent
// sessions, and a log of session state changes; the sysop kills a session
// by number or watches one, whose input and output are then copied into a
// viewer window. A page and its remote-viewer companion are drawn alike.
#pragma once
#include "console/con_page.h"

struct Session;

int sess_screens_create();
void sess_screens_destroy();
ConsoleScreen* sess_screen_page();
ConsoleScreen* sess_screen_companion();
void sess_screens_refresh();
void sess_screen_status(Session* s, int state);
void sess_console_echo_char(int ch);
void sess_console_echo_text(const char* text);
void sess_screen_show(ConsoleScreen* page, int flag);
int sess_screen_key(ConsoleScreen* page, int key);
// The window of a page by role (tests): 0 caption, 1 list, 2 log, 3 viewer,
// 4 key line, 5 help, 6 prompt.
Window* sess_screen_window(ConsoleScreen* page, int role);
int sess_screen_state(ConsoleScreen* page);
