// Intrusion-detection texts: verbosity names, the security monitor pages and the IDS statistics labels: numbered texts 7000..7050, module 7 of the numbered-text
// layer. A language file may replace any of them.
#pragma once

constexpr int IDS_TEXT_BASE = 7000;
constexpr int IDS_TEXT_COUNT = 51;

int ids_text_class(int number);
// The language's replacement of the text when it has one, else the built-in text.
const char* ids_text_row(int number, int language);
// Stores a replacement (index = number - 7000); takes ownership of text.
int ids_text_set(int language, int index, char* text);
// Frees every replacement (restart and tests).
void ids_text_free();
