#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/list.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "platform/platform.h"

namespace {

struct Rec {
    ListNode link;
    int v;
};

Rec* rec(int v) {
    Rec* r = mem_new<Rec>();
    r->v = v;
    return r;
}

std::vector<int> values(Rec* first) {
    std::vector<int> out;
    for (Rec* r = first; r; r = list_next(r)) {
        // Every link must be mirrored by its back link.
        if (r->link.next) {
            EXPECT_EQ(reinterpret_cast<Rec*>(r->link.next->prev), r);
        }
        out.push_back(r->v);
    }
    if (first) {
        EXPECT_EQ(first->link.prev, nullptr);
    }
    return out;
}

int by_value(const void* a, const void* b) {
    return static_cast<const Rec*>(a)->v - static_cast<const Rec*>(b)->v;
}

TEST(Mem, CountsLiveBlocksAndFailures) {
    int live = g_mem.live;
    mem_free(nullptr);
    EXPECT_EQ(g_mem.live, live);
    void* p = mem_alloc(16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(p)[15], 0);
    EXPECT_EQ(g_mem.live, live + 1);
    uint16_t fails = g_mem.failures;
    mem_fail_next(1);
    EXPECT_EQ(mem_alloc(8), nullptr);
    EXPECT_EQ(g_mem.failures, static_cast<uint16_t>(fails + 1));
    EXPECT_EQ(g_mem.live, live + 1);
    char* s = mem_strdup("abc");
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(mem_strdup(nullptr), nullptr);
    mem_free_ptr(s);
    EXPECT_EQ(s, nullptr);
    mem_free(p);
    EXPECT_EQ(g_mem.live, live);
}

// Large tables: zero-filled whatever memory they get, a block of a huge
// page or more aligned to huge pages, counted and failed as any block.
TEST(Mem, TableBlocksAreZeroedAlignedAndCounted) {
    for (size_t size : {size_t{100}, PLAT_HUGE_PAGE, 3 * PLAT_HUGE_PAGE + 123}) {
        int live = g_mem.live;
        auto* p = static_cast<unsigned char*>(mem_alloc_table(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(g_mem.live, live + 1);
        EXPECT_EQ(std::count(p, p + size, 0), static_cast<std::ptrdiff_t>(size)) << size;
        if (size >= PLAT_HUGE_PAGE) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % PLAT_HUGE_PAGE, 0u) << size;
        }
        p[size - 1] = 1; // the whole block is the caller's
        mem_free_table(p, size);
        EXPECT_EQ(g_mem.live, live);
        uint16_t fails = g_mem.failures;
        mem_fail_next(1);
        EXPECT_EQ(mem_alloc_table(size), nullptr) << size;
        EXPECT_EQ(g_mem.failures, static_cast<uint16_t>(fails + 1));
        EXPECT_EQ(g_mem.live, live);
    }
}

TEST(List, AppendPopRemoveTakeLast) {
    Rec* list = nullptr;
    EXPECT_EQ(list_pop(&list), nullptr);
    EXPECT_EQ(list_take_last(&list), nullptr);
    for (int i = 1; i <= 4; i++) list_append(&list, rec(i));
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(list_count(list), 4);
    EXPECT_EQ(static_cast<Rec*>(list_nth(list, 2))->v, 3);
    EXPECT_EQ(list_nth(list, 4), nullptr);
    EXPECT_EQ(list_nth(list, -1), nullptr);

    Rec* second = static_cast<Rec*>(list_nth(list, 1));
    Rec* after = static_cast<Rec*>(list_remove(&list, second));
    EXPECT_EQ(after->v, 3);
    mem_free(second);
    Rec* first = list;
    EXPECT_EQ(static_cast<Rec*>(list_remove(&list, first))->v, 3);
    EXPECT_EQ(values(list), (std::vector<int>{3, 4}));
    mem_free(first);

    Rec* last = static_cast<Rec*>(list_take_last(&list));
    EXPECT_EQ(last->v, 4);
    EXPECT_EQ(last->link.prev, nullptr);
    mem_free(last);
    Rec* only = static_cast<Rec*>(list_take_last(&list));
    EXPECT_EQ(only->v, 3);
    EXPECT_EQ(list, nullptr);
    mem_free(only);

    list_push_front(&list, rec(9));
    list_push_front(&list, rec(8));
    Rec* popped = static_cast<Rec*>(list_pop(&list));
    EXPECT_EQ(popped->v, 8);
    EXPECT_EQ(popped->link.next, nullptr);
    mem_free(popped);
    EXPECT_EQ(values(list), (std::vector<int>{9}));
    list_free_all(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(List, InsertBeforeSortedAndTruncate) {
    int live = g_mem.live;
    Rec* list = nullptr;
    list_insert_before(&list, rec(5), nullptr); // empty list, no anchor: becomes the only record
    EXPECT_EQ(values(list), (std::vector<int>{5}));
    list_insert_before(&list, rec(1), list);
    EXPECT_EQ(values(list), (std::vector<int>{1, 5}));
    list_free_all(&list);

    // Equal keys keep arrival order; a comparison never negative appends.
    Rec* a = rec(2);
    Rec* b = rec(2);
    for (Rec* r : {rec(3), a, rec(1), b, rec(4)}) list_insert_sorted(&list, r, by_value);
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 2, 3, 4}));
    EXPECT_EQ(list_nth(list, 1), a);
    EXPECT_EQ(list_nth(list, 2), b);

    list_truncate(&list, 0); // keeps at least one
    EXPECT_EQ(values(list), (std::vector<int>{1}));
    list_free_all(&list);
    Rec* none = nullptr;
    list_truncate(&none, 3);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(g_mem.live, live);
}

std::vector<uint8_t> bytes(const Mbuf* q) {
    std::vector<uint8_t> out;
    for (const Mbuf* b = q; b; b = b->next) out.insert(out.end(), b->data, b->data + b->count);
    return out;
}

TEST(Mbuf, AllocPullExtractConcat) {
    int live = g_mem.live;
    Mbuf* z = mbuf_alloc(0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->data, nullptr);
    EXPECT_EQ(z->size, 0);
    mbuf_free(z);
    EXPECT_EQ(mbuf_alloc(-1), nullptr);

    Mbuf* q = nullptr;
    mbuf_enqueue_copy(&q, "abc", 3);
    mbuf_enqueue_copy(&q, "defg", 4);
    EXPECT_EQ(mbuf_length(q), 7);

    struct Case { int pos, len, want; const char* text; };
    for (Case c : {Case{0, 7, 7, "abcdefg"}, Case{2, 3, 3, "cde"}, Case{5, 10, 2, "fg"},
                   Case{7, 1, 0, nullptr}, Case{-1, 2, 0, nullptr}, Case{0, 0, 0, nullptr}}) {
        Mbuf* out = nullptr;
        EXPECT_EQ(mbuf_extract(&out, q, c.pos, c.len), c.want) << c.pos << "," << c.len;
        if (c.text) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out->data), out->count), c.text);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        mbuf_free(out);
    }

    mbuf_pull(&q, 3); // exactly the first buffer: freed, the next untouched
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->count, 4);
    EXPECT_EQ(q->data, mbuf_inline(q));
    mbuf_pull(&q, 1);
    EXPECT_EQ(bytes(q), (std::vector<uint8_t>{'e', 'f', 'g'}));
    mbuf_pull(&q, 100);
    EXPECT_EQ(q, nullptr);

    Mbuf* lines = nullptr;
    mbuf_enqueue_copy(&lines, "one\r", 5);
    mbuf_enqueue_copy(&lines, "two\r", 5);
    Mbuf* all = mbuf_concat_text(lines);
    EXPECT_STREQ(reinterpret_cast<char*>(all->data), "one\rtwo\r");
    EXPECT_EQ(all->count, 9);
    mbuf_free(all);
    mbuf_free_chain(&lines);
    EXPECT_EQ(lines, nullptr);
    EXPECT_EQ(g_mem.live, live);
}

} // namespace
