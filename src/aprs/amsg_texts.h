// APRS messaging session texts: numbered texts 4000..4018, module 4 of the numbered-text
// layer. A language file may replace any of them.
#pragma once

constexpr int AMSG_TEXT_BASE = 4000;
constexpr int AMSG_TEXT_COUNT = 19;

int amsg_text_class(int number);
// The language's replacement of the text when it has one, else the built-in text.
const char* amsg_text_get(int number, int language);
// Stores a replacement (index = number - 4000); takes ownership of text.
int amsg_text_set(int language, int index, char* text);
// Frees every replacement (restart and tests).
void amsg_text_free();
