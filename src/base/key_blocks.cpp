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
    for (Block* b : blocks_)
        delete b;
    for (Block* b : spare_)
        delete b;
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

KeyBlocks::Block* KeyBlocks::new_block() {
    if (spare_.empty()) return new (std::nothrow) Block;
    Block* b = spare_.back();
    spare_.pop_back();
    return b;
}

void KeyBlocks::drop_block(size_t b) {
    constexpr size_t SPARE_MAX = 4;
    if (spare_.size() < SPARE_MAX)
        spare_.push_back(blocks_[b]);
    else
        delete blocks_[b];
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
    int pos = static_cast<int>(std::lower_bound(b->key, b->key + b->n, k, block_key_less) - b->key);
    if (pos < b->n && !block_key_less(k, b->key[pos])) return false;
    if (b->n == CAP) {
        // A full block gives its upper half to a new one after it.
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
    if (blocks_.empty()) return;
    const Block* b = blocks_[block_for(k)];
    const char* p = reinterpret_cast<const char*>(b->key);
    for (size_t off = 0; off < sizeof b->key; off += 64)
        __builtin_prefetch(p + off);
}
