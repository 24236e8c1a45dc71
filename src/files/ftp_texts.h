// FTP client texts: numbered texts 5000..5060, module 5 of the numbered-text
// layer. A language file may replace any of them.
#pragma once

constexpr int FTP_TEXT_BASE = 5000;
constexpr int FTP_TEXT_COUNT = 61;

int ftp_text_class(int number);
// The language's replacement of the text when it has one, else the built-in text.
const char* ftp_text_get(int number, int language);
// Stores a replacement (index = number - 5000); takes ownership of text.
int ftp_text_set(int language, int index, char* text);
// Frees every replacement (restart and tests).
void ftp_text_free();
