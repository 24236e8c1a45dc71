#include "base/mbuf.h"

#include <cstring>

#include "base/mem.h"

Mbuf* mbuf_alloc(int size) {
    if (size < 0) return nullptr;
    Mbuf* b = static_cast<Mbuf*>(mem_alloc(sizeof(Mbuf) + static_cast<size_t>(size)));
    if (!b) return nullptr;
    b->data = size ? mbuf_inline(b) : nullptr;
    b->size = size;
    b->count = 0;
    return b;
}

Mbuf* mbuf_from_data(const void* bytes, int n) {
    Mbuf* b = mbuf_alloc(n);
    if (!b) return nullptr;
    if (n > 0 && bytes) std::memcpy(b->data, bytes, static_cast<size_t>(n));
    b->count = n;
    return b;
}

Mbuf* mbuf_enqueue_copy(Mbuf** queue, const void* bytes, int n) {
    Mbuf* b = mbuf_from_data(bytes, n);
    if (b && queue) list_append(queue, b);
    return b;
}

Mbuf* mbuf_free(Mbuf* b) {
    if (!b) return nullptr;
    Mbuf* next = b->next;
    mem_free(b);
    return next;
}

void mbuf_free_chain(Mbuf** list) {
    if (!list) return;
    Mbuf* b = *list;
    while (b) b = mbuf_free(b);
    *list = nullptr;
}

int mbuf_length(const Mbuf* first) {
    int n = 0;
    for (const Mbuf* b = first; b; b = b->next) n += b->count;
    return n;
}

void mbuf_pull(Mbuf** queue, int n) {
    if (!queue) return;
    while (*queue && (*queue)->count <= n) {
        Mbuf* b = static_cast<Mbuf*>(list_pop(queue));
        n -= b->count;
        mbuf_free(b);
    }
    if (*queue && n > 0) {
        (*queue)->data += n;
        (*queue)->count -= n;
    }
}

int mbuf_extract(Mbuf** out, const Mbuf* first, int pos, int len) {
    if (out) *out = nullptr;
    int total = mbuf_length(first);
    if (!first || pos < 0 || len <= 0 || pos >= total) return 0;
    if (len > total - pos) len = total - pos;
    Mbuf* b = mbuf_alloc(len);
    if (!b) return -1;
    int skip = pos;
    for (const Mbuf* s = first; s && b->count < len; s = s->next) {
        if (skip >= s->count) {
            skip -= s->count;
            continue;
        }
        int take = s->count - skip;
        if (take > len - b->count) take = len - b->count;
        std::memcpy(b->data + b->count, s->data + skip, static_cast<size_t>(take));
        b->count += take;
        skip = 0;
    }
    if (out) *out = b;
    else mbuf_free(b);
    return len;
}

// Text buffers hold a NUL-terminated text; count may include the NUL, so the
// text length is taken up to the first NUL within count.
static int text_len(const Mbuf* b) {
    if (!b->data || b->count <= 0) return 0;
    const void* z = std::memchr(b->data, 0, static_cast<size_t>(b->count));
    return z ? static_cast<int>(static_cast<const uint8_t*>(z) - b->data) : b->count;
}

Mbuf* mbuf_concat_text(const Mbuf* first) {
    int total = 0;
    for (const Mbuf* b = first; b; b = b->next) total += text_len(b);
    Mbuf* out = mbuf_alloc(total + 1);
    if (!out) return nullptr;
    for (const Mbuf* b = first; b; b = b->next) {
        int n = text_len(b);
        if (n) std::memcpy(out->data + out->count, b->data, static_cast<size_t>(n));
        out->count += n;
    }
    out->data[out->count] = 0;
    out->count += 1;
    return out;
}
