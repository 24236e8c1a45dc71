#include "base/errtext.h"

#include <cstdarg>
#include <cstdio>

char g_error_text[ERROR_TEXT_SIZE];

void util_set_error(const char* text) {
    std::snprintf(g_error_text, sizeof g_error_text, "%s", text ? text : "");
}

int util_fail(const char* text) {
    util_set_error(text);
    return -1;
}

void util_set_errorf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_error_text, sizeof g_error_text, format, ap);
    va_end(ap);
}
