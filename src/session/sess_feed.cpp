// Long texts to a session (a file typed, a long listing): written a part at
// a time as the user's connection takes them, so that no text is bigger
// than what a stream keeps for its transport. Whatever is written to the
// session while a text is still to go (the rest of the command's answer,
// the prompt, a message from another user) waits behind it, and the
// session reads no input until it has all gone.
#include <cstring>

#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "session/session.h"

struct SessFeed {
    SessFeed* prev;
    SessFeed* next;
    OutFeed feed;
    Mbuf* after; // output made after the text began, before the next text
    Mbuf* after_tail;
    int32_t after_bytes;
};

namespace {
// Texts a session holds at once; a further one is written at once (behind
// the others all the same).
constexpr int FEEDS_MAX = 8;
// Output waiting behind the texts, all together; beyond it is refused. Half
// of what the stream keeps: it goes there at once when its text ends.
constexpr int AFTER_MAX = STREAM_HOLD_MAX / 2;

int count(const Session* s, int32_t* after_bytes) {
    int n = 0;
    *after_bytes = 0;
    for (const SessFeed* f = s->feeds; f; f = list_next(f)) {
        n++;
        *after_bytes += f->after_bytes;
    }
    return n;
}

SessFeed* last(Session* s) {
    SessFeed* f = s->feeds;
    while (f && list_next(f))
        f = list_next(f);
    return f;
}

void drop(Session* s, SessFeed* f) {
    list_remove(&s->feeds, f);
    mbuf_free_chain(&f->after);
    if (f->feed.done) f->feed.done(f->feed.state);
    mem_free(f);
}

// The output that waited behind a text that has ended goes to the uplink.
void release_after(Session* s, SessFeed* f) {
    while (Mbuf* b = static_cast<Mbuf*>(list_pop(&f->after))) {
        stream_write(&s->uplink, b->data, b->count);
        mbuf_free(b);
    }
    f->after_tail = nullptr;
    f->after_bytes = 0;
}
} // namespace

bool sess_feed_add(Session* s, const OutFeed* feed) {
    // A transport that cannot tell when it has room takes the text at once.
    int32_t after = 0;
    if (!s || !feed || !s->uplink.ops || !s->uplink.ops->poll || s->feeding ||
        count(s, &after) >= FEEDS_MAX)
        return false;
    SessFeed* f = mem_new<SessFeed>();
    if (!f) return false;
    *f = SessFeed{};
    f->feed = *feed;
    list_append(&s->feeds, f);
    sess_wake(s);
    return true;
}

bool sess_feed_run(Session* s) {
    while (s->feeds && (stream_poll(&s->uplink) & SP_ROOM)) {
        SessFeed* f = s->feeds;
        // A user whose text is still coming is not idle.
        s->last_activity = static_cast<int32_t>(g_node_time);
        s->feeding = 1;
        bool more = f->feed.step(sess_out(s), f->feed.state, OUT_FEED_PIECE);
        if (!more) release_after(s, f);
        s->feeding = 0;
        if (!more) drop(s, f);
        stream_flush(&s->uplink);
    }
    return s->feeds != nullptr;
}

bool sess_feed_divert(Session* s, const void* data, int length, bool* refused) {
    *refused = false;
    if (!s->feeds || s->feeding) return false;
    int32_t after = 0;
    count(s, &after);
    if (after + length > AFTER_MAX) {
        *refused = true;
        return true;
    }
    SessFeed* f = last(s);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Joined to the room left in the last buffer: a text written a
    // character at a time keeps no more than its bytes.
    Mbuf* b = f->after_tail;
    int room = b ? b->size - b->count : 0;
    int n = room < length ? room : length;
    // The new buffer first: a refusal takes none of the data, not a part.
    Mbuf* more = nullptr;
    if (n < length) {
        more = mbuf_alloc(length - n > 256 ? length - n : 256);
        if (!more) {
            *refused = true;
            return true;
        }
    }
    if (n > 0) {
        std::memcpy(b->data + b->count, p, static_cast<size_t>(n));
        b->count += n;
    }
    if (more) {
        std::memcpy(more->data, p + n, static_cast<size_t>(length - n));
        more->count = length - n;
        list_append(&f->after, more);
        f->after_tail = more;
    }
    f->after_bytes += length;
    return true;
}

void sess_feed_free(Session* s) {
    while (s->feeds)
        drop(s, s->feeds);
    s->feeding = 0;
}
