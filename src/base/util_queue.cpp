// Bulk record allocation for lists and byte-wise reading of buffer queues.
#include "base/list.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/util.h"

int list_alloc_items(void* list, int count, int size) {
    if (!list || size < static_cast<int>(sizeof(ListNode))) return -1;
    for (int i = 0; i < count; i++) {
        void* rec = mem_alloc(static_cast<size_t>(size));
        if (!rec) return -2;
        list_append(list, rec);
    }
    return 0;
}

int mbuf_getc(Mbuf** queue) {
    if (!queue) return -1;
    // A buffer that holds nothing at the front would otherwise block every
    // byte queued behind it, so empty buffers are dropped on the way.
    while (*queue && (*queue)->count <= 0) mbuf_free(static_cast<Mbuf*>(list_pop(queue)));
    Mbuf* b = *queue;
    if (!b) return -1;
    int ch = *b->data;
    b->data++;
    if (--b->count == 0) mbuf_free(static_cast<Mbuf*>(list_pop(queue)));
    return ch;
}
