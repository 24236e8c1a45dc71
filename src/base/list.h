// Intrusive doubly linked lists. Every listed record begins with a ListNode,
// so one set of operations serves records of every kind. A list is a pointer
// to its first record (null when empty); operations that may change the first
// record take the address of that pointer.
#pragma once

struct ListNode {
    ListNode* prev;
    ListNode* next;
};

using ListCompare = int (*)(const void* a, const void* b);

void list_append(void* list, void* item);
void list_append_chain(void* list, void* item);
void list_push_front(void* list, void* item);
void* list_remove(void* list, void* item);
void* list_pop(void* list);
void* list_take_last(void* list);
void list_insert_before(void* list, void* item, void* before);
void list_insert_sorted(void* list, void* item, ListCompare compare);
int list_count(const void* first);
void* list_nth(void* first, int n);
void list_truncate(void* list, int n);
void list_free_all(void* list);

// Typed helper for walking: `for (T* r = first; r; r = list_next(r))`.
template <typename T> inline T* list_next(T* r) {
    return reinterpret_cast<T*>(reinterpret_cast<ListNode*>(r)->next);
}
template <typename T> inline const T* list_next(const T* r) {
    return reinterpret_cast<const T*>(reinterpret_cast<const ListNode*>(r)->next);
}
