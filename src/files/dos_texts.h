// File-shell texts: numbered texts 1000..1020, module 1 of the numbered-text
// layer. A language file may replace any of them.
#pragma once

constexpr int DOS_TEXT_BASE = 1000;
constexpr int DOS_TEXT_COUNT = 21;

int dos_text_class(int number);
// The language's replacement of the text when it has one, else the built-in text.
const char* dos_text_get(int number, int language);
// Stores a replacement (index = number - 1000); takes ownership of text.
int dos_text_set(int language, int index, char* text);
// Frees every replacement (restart and tests).
void dos_text_free();
