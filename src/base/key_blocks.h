// An ordered set of 16-byte keys, each with a pointer beside it, kept in
// sorted blocks of up to 64 with a directory of each block's first key. A
// search reads the small directory (which stays in the cache) and one
// block's contiguous keys; a tree of 65,535 entries reads a scattered
// record at every level instead, each a cache miss once the table is
// larger than the cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct BlockKey {
    uint64_t hi, lo;
};

inline bool block_key_less(BlockKey a, BlockKey b) {
    return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
}

// The key of 16 bytes, read big-endian, so that keys order as the bytes do
// (as memcmp, or strcmp of text padded with zeros).
BlockKey block_key_pack(const uint8_t bytes[16]);

class KeyBlocks {
  public:
    KeyBlocks() = default;
    ~KeyBlocks();
    KeyBlocks(const KeyBlocks&) = delete;
    KeyBlocks& operator=(const KeyBlocks&) = delete;

    // False when the key is there already or memory ran out.
    bool insert(BlockKey k, void* value);
    // False when the key is not there.
    bool erase(BlockKey k);
    // The value of the smallest and largest key (null when empty).
    void* first() const;
    void* last() const;
    // The value of the smallest key greater than k (null: none).
    void* first_above(BlockKey k) const;
    // The value stored with k (null: not there).
    void* find(BlockKey k) const;
    // Asks the cache for the block that holds k (a search or change of k
    // follows soon).
    void prefetch(BlockKey k) const;
    // Takes the memory for that many keys now (false: none to be had), so
    // that a set expected to grow to them does not allocate and fault in
    // fresh pages while it does.
    bool reserve(size_t keys);
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    size_t blocks() const { return blocks_.size(); }
    void clear();

  private:
    static constexpr int CAP = 64;
    struct Block {
        int n;
        BlockKey key[CAP];
        void* value[CAP];
    };
    std::vector<BlockKey> firsts_; // each block's first key
    std::vector<Block*> blocks_;
    // Blocks come in chunks and stay until clear(): a set whose keys come
    // and go in different places (arrivals in the middle, departures at the
    // front) gives up a block here and needs one there every few dozen
    // changes, and the allocator's search and fresh pages cost more than
    // the change itself. A set keeps what its largest size needed.
    std::vector<Block*> spare_;
    std::vector<Block*> chunks_;
    size_t count_ = 0;

    Block* new_block();
    bool add_chunk(size_t count);
    static void fetch(const Block* b);

    size_t block_for(BlockKey k) const;
    void drop_block(size_t b);
    void merge_into(size_t b);
    void shift_left(size_t b, int count);
    void shift_right(size_t b, int count);
};
