#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"

namespace {
// What the heap keeps of what is freed at its top.
constexpr size_t HEAP_KEEP = 8u << 20;
size_t s_heap_kept = HEAP_KEEP;
// A block's own bytes in the heap besides those asked for: its size word
// and the rounding to 16 bytes.
constexpr size_t HEAP_BLOCK_EXTRA = sizeof(size_t) + 15;

size_t page_rounded(size_t size) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}
} // namespace

void* plat_table_alloc(size_t size) {
    if (size == 0) return nullptr;
    size = page_rounded(size);
    // Mapped with a huge page to spare, then cut to a start on a huge page
    // boundary: only whole aligned huge pages can back the range.
    size_t span = size + PLAT_HUGE_PAGE;
    void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    auto base = reinterpret_cast<uintptr_t>(m);
    uintptr_t start = (base + PLAT_HUGE_PAGE - 1) & ~static_cast<uintptr_t>(PLAT_HUGE_PAGE - 1);
    size_t head = start - base, tail = span - head - size;
    if (head) munmap(m, head);
    if (tail) munmap(reinterpret_cast<void*>(start + size), tail);
    // Advice only: a kernel without transparent huge pages (or told never to
    // use them) keeps small pages, and the table works the same.
    (void)madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

void plat_table_free(void* p, size_t size) {
    if (p && size) munmap(p, page_rounded(size));
}

void plat_heap_keep() {
    // A pass that writes to many sessions makes and frees a buffer for each;
    // with the C library's default the freed top of the heap goes back to
    // the system at once and comes back, a page fault a page, in the next
    // pass. A few megabytes stay for the next pass instead. Blocks up to
    // the mapping threshold come from the heap as well (fixing one fixes
    // both, so it is set to what the library would have grown it to).
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(s_heap_kept));
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

void plat_heap_keep_at_least(size_t bytes, size_t blocks) {
    size_t wanted = PLAT_HEAP_KEEP_MAX;
    if (blocks < PLAT_HEAP_KEEP_MAX / HEAP_BLOCK_EXTRA &&
        bytes < PLAT_HEAP_KEEP_MAX - blocks * HEAP_BLOCK_EXTRA)
        wanted = bytes + blocks * HEAP_BLOCK_EXTRA;
    // Only ever raised: the library tidies its whole heap at each change.
    if (wanted <= s_heap_kept) return;
    s_heap_kept = wanted;
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(wanted));
}
