// Counting allocator: every record of the node is made here, zero-filled,
// so the live-block count at shutdown reveals leaks.
#pragma once
#include <cstddef>
#include <cstdint>

struct MemCounters {
    int32_t live;      // +1 per successful mem_alloc, -1 per mem_free of a non-null block
    int32_t peak;      // highest live count seen
    int32_t low_water; // lowest live count seen by mem_free (reset by the run loop)
    uint16_t failures; // allocations the C library refused
};

extern MemCounters g_mem;

void* mem_alloc(size_t n);
void mem_free(void* p);
char* mem_strdup(const char* s);
// A zero-filled block for a large table indexed at random (the node table's
// records and hashes): one of a huge page or more has pages of its own,
// aligned to huge pages and asking for them. Counted and failed as
// mem_alloc; freed with mem_free_table and the same size.
void* mem_alloc_table(size_t n);
void mem_free_table(void* p, size_t n);

template <typename T> inline void mem_free_ptr(T*& p) {
    mem_free(static_cast<void*>(p));
    p = nullptr;
}

// Typed convenience: a zero-filled record of type T (T must be trivially constructible).
template <typename T> inline T* mem_new() { return static_cast<T*>(mem_alloc(sizeof(T))); }

// Test hook: the next `n` allocations fail as if the C library had no memory.
void mem_fail_next(int n);
