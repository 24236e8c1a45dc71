// Mailbox texts: numbered texts 6000..6019, module 6 of the numbered-text
// layer. A language file may replace any of them.
#pragma once

constexpr int PMS_TEXT_BASE = 6000;
constexpr int PMS_TEXT_COUNT = 20;

int pms_text_class(int number);
// The language's replacement of the text when it has one, else the built-in text.
const char* pms_text_get(int number, int language);
// Stores a replacement (index = number - 6000); takes ownership of text.
int pms_text_set(int language, int index, char* text);
// Frees every replacement (restart and tests).
void pms_text_free();
