// Base64 encoding (RFC 4648, with '=' padding).
#include "base/netutil.h"

char util_base64_digit(int value) {
    return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[value & 0x3F];
}

int util_base64_encode(const uint8_t* data, int length, char* output, size_t size) {
    if (!output || size == 0 || length < 0 || (length > 0 && !data)) return -1;
    if (util_base64_size(static_cast<size_t>(length)) > size) return -1;
    int n = 0;
    for (int i = 0; i < length; i += 3) {
        int left = length - i;
        uint32_t group = static_cast<uint32_t>(data[i]) << 16;
        if (left > 1) group |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (left > 2) group |= data[i + 2];
        output[n++] = util_base64_digit(static_cast<int>(group >> 18));
        output[n++] = util_base64_digit(static_cast<int>(group >> 12));
        output[n++] = left > 1 ? util_base64_digit(static_cast<int>(group >> 6)) : '=';
        output[n++] = left > 2 ? util_base64_digit(static_cast<int>(group)) : '=';
    }
    output[n] = '\0';
    return n;
}
