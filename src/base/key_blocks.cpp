#include "base/key_blocks.h"

#include <algorithm>
#include <cstring>
#include <new>

BlockKey block_key_pack(const uint8_t bytes[16]) {
    BlockKey k{0, 0};
    for (int i = 0; i < 8; i++) {
        k.hi = k.hi << 8 | bytes[i];
        k.lo = k.lo << 8 | bytes[8 + i];
    }
    return k;
}

KeyBlocks::~KeyBlocks() {
    clear();
}

void KeyBlocks::clear() {
    for (Block* c : chunks_)
        delete[] c;
    chunks_.clear();
    spare_.clear();
    blocks_.clear();
    firsts_.clear();
    count_ = 0;
}

// The last block whose first key is not above k; the first block when k is
// below them all.
size_t KeyBlocks::block_for(BlockKey k) const {
    auto it = std::upper_bound(firsts_.begin(), firsts_.end(), k, block_key_less);
    return it == firsts_.begin() ? 0 : static_cast<size_t>(it - firsts_.begin()) - 1;
}

// A chunk of blocks into the spares, each block written once, so that the
// pages are the process's now and not when a split first needs them.
bool KeyBlocks::add_chunk(size_t count) {
    Block* c = new (std::nothrow) Block[count];
    if (!c) return false;
    chunks_.push_back(c);
    for (size_t i = count; i-- > 0;) {
        c[i].n = 0;
        spare_.push_back(&c[i]);
    }
    return true;
}

KeyBlocks::Block* KeyBlocks::new_block() {
    constexpr size_t CHUNK = 16;
    if (spare_.empty() && !add_chunk(CHUNK)) return nullptr;
    Block* b = spare_.back();
    spare_.pop_back();
    return b;
}

bool KeyBlocks::reserve(size_t keys) {
    // Blocks three quarters full, as a set that has seen keys come and go
    // in many places keeps them.
    size_t want = keys / (CAP * 3 / 4) + 2, have = blocks_.size() + spare_.size();
    return want <= have || add_chunk(want - have);
}

void KeyBlocks::drop_block(size_t b) {
    spare_.push_back(blocks_[b]);
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    firsts_.erase(firsts_.begin() + static_cast<std::ptrdiff_t>(b));
}

// Takes block b+1 into block b.
void KeyBlocks::merge_into(size_t b) {
    Block* a = blocks_[b];
    Block* c = blocks_[b + 1];
    std::memcpy(a->key + a->n, c->key, sizeof(BlockKey) * static_cast<size_t>(c->n));
    std::memcpy(a->value + a->n, c->value, sizeof(void*) * static_cast<size_t>(c->n));
    a->n += c->n;
    drop_block(b + 1);
}

// Moves the first count keys of block b to the end of block b-1.
void KeyBlocks::shift_left(size_t b, int count) {
    Block* l = blocks_[b - 1];
    Block* c = blocks_[b];
    size_t n = static_cast<size_t>(count), rest = static_cast<size_t>(c->n - count);
    std::memcpy(l->key + l->n, c->key, sizeof(BlockKey) * n);
    std::memcpy(l->value + l->n, c->value, sizeof(void*) * n);
    std::memmove(c->key, c->key + count, sizeof(BlockKey) * rest);
    std::memmove(c->value, c->value + count, sizeof(void*) * rest);
    l->n += count;
    c->n -= count;
    firsts_[b] = c->key[0];
}

// Moves the last count keys of block b to the front of block b+1.
void KeyBlocks::shift_right(size_t b, int count) {
    Block* c = blocks_[b];
    Block* r = blocks_[b + 1];
    size_t n = static_cast<size_t>(count);
    std::memmove(r->key + count, r->key, sizeof(BlockKey) * static_cast<size_t>(r->n));
    std::memmove(r->value + count, r->value, sizeof(void*) * static_cast<size_t>(r->n));
    std::memcpy(r->key, c->key + c->n - count, sizeof(BlockKey) * n);
    std::memcpy(r->value, c->value + c->n - count, sizeof(void*) * n);
    r->n += count;
    c->n -= count;
    firsts_[b + 1] = r->key[0];
}

bool KeyBlocks::insert(BlockKey k, void* value) {
    if (blocks_.empty()) {
        Block* b = new_block();
        if (!b) return false;
        b->n = 1;
        b->key[0] = k;
        b->value[0] = value;
        blocks_.push_back(b);
        firsts_.push_back(k);
        count_ = 1;
        return true;
    }
    size_t bi = block_for(k);
    Block* b = blocks_[bi];
    fetch(b);
    int pos = static_cast<int>(std::lower_bound(b->key, b->key + b->n, k, block_key_less) - b->key);
    if (pos < b->n && !block_key_less(k, b->key[pos])) return false;
    if (b->n == CAP) {
        // A full block first passes keys to a neighbour with room: keys
        // that arrive in order (at the end of the set, or at the end of a
        // run of equal leading bytes) would otherwise leave a trail of
        // half-empty blocks behind every split, twice the memory and a new
        // block for every half block of arrivals. Half the neighbour's room
        // goes, so that the next few arrivals find room without a move.
        int left = bi > 0 ? CAP - blocks_[bi - 1]->n : 0;
        int right = bi + 1 < blocks_.size() ? CAP - blocks_[bi + 1]->n : 0;
        if (left >= 2 && left >= right) {
            int count = left / 2;
            shift_left(bi, count);
            if (pos < count) {
                b = blocks_[--bi];
                pos += b->n - count;
            } else {
                pos -= count;
            }
        } else if (right >= 2) {
            int count = right / 2;
            shift_right(bi, count);
            if (pos > b->n) {
                pos -= b->n;
                b = blocks_[++bi];
            }
        } else {
            // Both neighbours full: the block gives its upper half to a new
            // one after it.
            Block* c = new_block();
            if (!c) return false;
            constexpr int half = CAP / 2;
            c->n = CAP - half;
            std::memcpy(c->key, b->key + half, sizeof(BlockKey) * static_cast<size_t>(c->n));
            std::memcpy(c->value, b->value + half, sizeof(void*) * static_cast<size_t>(c->n));
            b->n = half;
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(bi) + 1, c);
            firsts_.insert(firsts_.begin() + static_cast<std::ptrdiff_t>(bi) + 1, c->key[0]);
            if (pos > half) {
                b = c;
                bi++;
                pos -= half;
            }
        }
    }
    std::memmove(b->key + pos + 1, b->key + pos,
                 sizeof(BlockKey) * static_cast<size_t>(b->n - pos));
    std::memmove(b->value + pos + 1, b->value + pos,
                 sizeof(void*) * static_cast<size_t>(b->n - pos));
    b->key[pos] = k;
    b->value[pos] = value;
    b->n++;
    firsts_[bi] = b->key[0];
    count_++;
    return true;
}

bool KeyBlocks::erase(BlockKey k) {
    if (blocks_.empty()) return false;
    size_t bi = block_for(k);
    Block* b = blocks_[bi];
    fetch(b);
    int pos = static_cast<int>(std::lower_bound(b->key, b->key + b->n, k, block_key_less) - b->key);
    if (pos >= b->n || block_key_less(k, b->key[pos])) return false;
    std::memmove(b->key + pos, b->key + pos + 1,
                 sizeof(BlockKey) * static_cast<size_t>(b->n - pos - 1));
    std::memmove(b->value + pos, b->value + pos + 1,
                 sizeof(void*) * static_cast<size_t>(b->n - pos - 1));
    b->n--;
    count_--;
    if (b->n == 0) {
        drop_block(bi);
        return true;
    }
    firsts_[bi] = b->key[0];
    // Two neighbours that fit in half a block become one, so that every
    // pair of neighbours holds more than half a block between them and the
    // directory stays short however the keys come and go.
    constexpr int half = CAP / 2;
    if (bi + 1 < blocks_.size() && b->n + blocks_[bi + 1]->n <= half)
        merge_into(bi);
    else if (bi > 0 && blocks_[bi - 1]->n + b->n <= half)
        merge_into(bi - 1);
    return true;
}

void* KeyBlocks::first() const {
    return blocks_.empty() ? nullptr : blocks_.front()->value[0];
}

void* KeyBlocks::last() const {
    if (blocks_.empty()) return nullptr;
    const Block* b = blocks_.back();
    return b->value[b->n - 1];
}

void* KeyBlocks::first_above(BlockKey k) const {
    if (blocks_.empty()) return nullptr;
    size_t bi = block_for(k);
    const Block* b = blocks_[bi];
    int pos = static_cast<int>(std::upper_bound(b->key, b->key + b->n, k, block_key_less) - b->key);
    if (pos < b->n) return b->value[pos];
    return bi + 1 < blocks_.size() ? blocks_[bi + 1]->value[0] : nullptr;
}

void* KeyBlocks::find(BlockKey k) const {
    if (blocks_.empty()) return nullptr;
    const Block* b = blocks_[block_for(k)];
    int pos = static_cast<int>(std::lower_bound(b->key, b->key + b->n, k, block_key_less) - b->key);
    return pos < b->n && !block_key_less(k, b->key[pos]) ? b->value[pos] : nullptr;
}

void KeyBlocks::prefetch(BlockKey k) const {
    if (!blocks_.empty()) fetch(blocks_[block_for(k)]);
}

// A search reads several of the block's lines one after another, and a
// change moves its tail: asked for at once, the lines arrive together.
void KeyBlocks::fetch(const Block* b) {
    const char* p = reinterpret_cast<const char*>(b);
    for (size_t off = 0; off < sizeof *b; off += 64)
        __builtin_prefetch(p + off);
}
