// Pop-up windows centred on the current console page (a title row, a body
// and a footer row with key hints) kept on a stack whose top receives the
// local keys; the scrolling text pop-up, selection lists and the one-line
// input field that pages use for their prompts.
#pragma once
#include <cstdint>

#include "console/win.h"

struct Popup {
    Popup* prev;
    Popup* next;
    int screen;
    Window* title;
    Window* body;
    Window* footer;
    int (*key)(Popup* popup, int key); // 1 when consumed
    int flags;
    void* owner; // the selection list, when it is one
};
constexpr int POPUP_TITLE = 0x01, POPUP_FOOTER = 0x02, POPUP_SCROLL = 0x04;

struct SelectionList {
    Popup* popup;
    char* items; // capacity slots of item_width + 1 bytes
    int capacity;
    int item_width;
    int first;
    int selected;
    int rows;
    int columns;
    int count;
    void (*callback)(SelectionList* list);
};

struct LineInput {
    Window* window;
    char* text;
    int length;
    int capacity;
};

Popup* win_popup_frame(int screen, int width, int height, int scrollback, int flags);
Popup* win_popup_open(int width, int height, int (*key)(Popup* popup, int key));
// Puts a frame on top of the stack with its key handler; the frame, or null.
Popup* win_popup_push(Popup* popup, int (*key)(Popup* popup, int key));
// Draws the stack again over what the pages wrote since, top last.
void win_popup_draw_all();
void win_popup_close(Popup* popup);
void win_popup_close_all();
Popup* win_popup_top();
int win_popup_key(int key);
Popup* win_text_popup(int width, int height, int scrollback, const char* title);
SelectionList* win_list_open(const char* title, int capacity, int rows, int columns,
                             int item_width, void (*callback)(SelectionList* list));
int win_list_add(SelectionList* list, const char* text);
const char* win_list_item(const SelectionList* list, int index);
void win_list_draw(SelectionList* list);
void win_list_move(SelectionList* list, int n);
void win_list_free(SelectionList* list);
int win_input_key(LineInput* field, int key);
