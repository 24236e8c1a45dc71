// Records behind a 2-byte big-endian length: the framing of TCP pipes and
// of AXTCP links.
#include <cstring>

#include "link/framing.h"

int len_records_take(uint8_t* buf, int* len, int mask, int max, LenRecordFn record, void* ctx) {
    while (*len >= 2) {
        int n = (buf[0] << 8 | buf[1]) & mask;
        if (n > max) return -1;
        if (*len < n + 2) return 0;
        if (!record(ctx, buf + 2, n)) return 0;
        *len -= n + 2;
        std::memmove(buf, buf + n + 2, static_cast<size_t>(*len));
    }
    return 0;
}
