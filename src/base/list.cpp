#include "base/list.h"

#include "base/log.h"
#include "base/mem.h"

// The list variable is passed as the address of a pointer of any record type;
// every record starts with its ListNode, so it is read as a ListNode pointer.
static inline ListNode*& head_of(void* list) { return *static_cast<ListNode**>(list); }
static inline ListNode* node(void* p) { return static_cast<ListNode*>(p); }

static unsigned char s_list_interlock;

void list_append(void* list, void* item) {
    if (!list || !item) return;
    node(item)->next = nullptr;
    list_append_chain(list, item);
}

void list_append_chain(void* list, void* item) {
    if (!list || !item) return;
    // Re-entry can only come from a handler interrupting an append; waiting would
    // hang the single thread, so it is reported instead.
    if (s_list_interlock) log_msg("List append interlock violation!");
    s_list_interlock = 1;
    ListNode*& head = head_of(list);
    ListNode* it = node(item);
    if (!head) {
        it->prev = nullptr;
        head = it;
    } else {
        ListNode* last = head;
        while (last->next) last = last->next;
        last->next = it;
        it->prev = last;
    }
    s_list_interlock = 0;
}

void list_push_front(void* list, void* item) {
    if (!list || !item) return;
    ListNode*& head = head_of(list);
    ListNode* it = node(item);
    it->prev = nullptr;
    it->next = head;
    if (head) head->prev = it;
    head = it;
}

void* list_remove(void* list, void* item) {
    if (!list || !item) return nullptr;
    ListNode*& head = head_of(list);
    ListNode* it = node(item);
    if (head == it) head = it->next;
    if (it->prev) it->prev->next = it->next;
    if (it->next) it->next->prev = it->prev;
    return it->next;
}

void* list_pop(void* list) {
    if (!list) return nullptr;
    ListNode*& head = head_of(list);
    ListNode* it = head;
    if (!it) return nullptr;
    head = it->next;
    if (head) head->prev = nullptr;
    it->prev = it->next = nullptr;
    return it;
}

void* list_take_last(void* list) {
    if (!list) return nullptr;
    ListNode*& head = head_of(list);
    if (!head) return nullptr;
    ListNode* last = head;
    while (last->next) last = last->next;
    if (last->prev) last->prev->next = nullptr;
    else head = nullptr;
    last->prev = nullptr;
    return last;
}

void list_insert_before(void* list, void* item, void* before) {
    if (!list || !item) return;
    if (!before) {
        list_append_chain(list, item);
        return;
    }
    ListNode*& head = head_of(list);
    if (!head) return;
    ListNode* first = node(item);
    ListNode* last = first;
    while (last->next) last = last->next;
    ListNode* b = node(before);
    first->prev = b->prev;
    if (b->prev) b->prev->next = first;
    else head = first;
    last->next = b;
    b->prev = last;
}

void list_insert_sorted(void* list, void* item, ListCompare compare) {
    if (!list || !item) return;
    node(item)->next = nullptr;
    for (ListNode* r = head_of(list); r; r = r->next) {
        if (compare(item, r) < 0) {
            list_insert_before(list, item, r);
            return;
        }
    }
    list_append_chain(list, item);
}

int list_count(const void* first) {
    int n = 0;
    for (const ListNode* r = static_cast<const ListNode*>(first); r; r = r->next) n++;
    return n;
}

void* list_nth(void* first, int n) {
    if (n < 0) return nullptr;
    ListNode* r = node(first);
    while (r && n-- > 0) r = r->next;
    return r;
}

void list_truncate(void* list, int n) {
    if (!list) return;
    ListNode* head = head_of(list);
    if (!head) return;
    if (n < 1) n = 1;
    ListNode* keep = node(list_nth(head, n - 1));
    if (!keep) return;
    ListNode* r = keep->next;
    keep->next = nullptr;
    while (r) {
        ListNode* nx = r->next;
        mem_free(r);
        r = nx;
    }
}

void list_free_all(void* list) {
    if (!list) return;
    ListNode* r = head_of(list);
    while (r) {
        ListNode* nx = r->next;
        mem_free(r);
        r = nx;
    }
    head_of(list) = nullptr;
}
