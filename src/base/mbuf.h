// Message buffers: one allocation holding a small header and the data behind
// it. Chains of them carry frames, stream output and lists of text lines (a
// text line's count includes its NUL).
#pragma once
#include <cstdint>

#include "base/list.h"

struct Mbuf {
    Mbuf* prev;
    Mbuf* next;
    uint8_t* data; // first valid byte; null for a buffer made with size 0
    int32_t size;  // capacity asked for at creation
    int32_t count; // valid bytes at data
};

Mbuf* mbuf_alloc(int size);
Mbuf* mbuf_from_data(const void* bytes, int n);
Mbuf* mbuf_enqueue_copy(Mbuf** queue, const void* bytes, int n);
Mbuf* mbuf_free(Mbuf* b);
void mbuf_free_chain(Mbuf** list);
int mbuf_length(const Mbuf* first);
void mbuf_pull(Mbuf** queue, int n);
int mbuf_extract(Mbuf** out, const Mbuf* first, int pos, int len);
Mbuf* mbuf_concat_text(const Mbuf* first);

// The inline data area of a buffer (where `data` points when it was made).
inline uint8_t* mbuf_inline(Mbuf* b) { return reinterpret_cast<uint8_t*>(b + 1); }
