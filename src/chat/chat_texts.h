// Chat server texts: session messages, then the labels of the chat console pages: numbered texts 3000..3105, module 3 of the numbered-text
// layer. A language file may replace any of them.
#pragma once

constexpr int CHAT_TEXT_BASE = 3000;
constexpr int CHAT_TEXT_COUNT = 106;

int chat_text_class(int number);
// The language's replacement of the text when it has one, else the built-in text.
const char* chat_text_get(int number, int language);
// Stores a replacement (index = number - 3000); takes ownership of text.
int chat_text_set(int language, int index, char* text);
// Frees every replacement (restart and tests).
void chat_text_free();
