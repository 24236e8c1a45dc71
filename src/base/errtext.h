// The shared error-text buffer: a failing operation anywhere copies its reason
// here ("Not enough memory", "Number out of range", ...) and returns a negative
// number; the caller prints or logs the text.
#pragma once

constexpr int ERROR_TEXT_SIZE = 256;
extern char g_error_text[ERROR_TEXT_SIZE];

void util_set_error(const char* text);
void util_set_errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sets the shared error text and returns -1: `return util_fail("...");`.
int util_fail(const char* text);
