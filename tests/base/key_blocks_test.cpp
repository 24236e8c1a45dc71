// The block-ordered key set against std::map on a random sequence of
// inserts and erases large enough to split blocks, empty them and merge
// neighbours, with the keys that differ only in their low word too.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "base/key_blocks.h"

namespace {

using Key = std::pair<uint64_t, uint64_t>;

BlockKey block(const Key& k) {
    return BlockKey{k.first, k.second};
}

void* value_of(const Key& k) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(k.first * 7919 + k.second + 1));
}

TEST(KeyBlocks, PackedKeysOrderAsTheirBytes) {
    struct Case {
        const char *a, *b; // 16 bytes each, compared as memcmp does
    } cases[] = {
        {"AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAB"},                     // the low word decides
        {"AAAAAAAAZZZZZZZZ", "AAAAAAABAAAAAAAA"},                     // the high word decides
        {"A\200AAAAAAAAAAAAAA", "A\201AAAAAAAAAAAAAA"},               // bytes above 127
        {"Q1ABC\0\0\0\0\0\0\0\0\0\0\0", "Q1ABC-1\0\0\0\0\0\0\0\0\0"}, // shorter first
    };
    for (const Case& c : cases) {
        BlockKey a = block_key_pack(reinterpret_cast<const uint8_t*>(c.a));
        BlockKey b = block_key_pack(reinterpret_cast<const uint8_t*>(c.b));
        EXPECT_TRUE(block_key_less(a, b)) << c.a << " < " << c.b;
        EXPECT_FALSE(block_key_less(b, a)) << c.b << " > " << c.a;
        EXPECT_FALSE(block_key_less(a, a));
    }
}

TEST(KeyBlocks, AgreesWithAnOrderedMapThroughGrowthAndShrinkage) {
    KeyBlocks set;
    std::map<Key, void*> model;
    std::mt19937 rng(20261213);
    // Few high words, so that equal high words are common.
    auto random_key = [&] { return Key{rng() % 50, rng() % 400}; };
    auto check = [&](int step) {
        ASSERT_EQ(set.size(), model.size()) << "step " << step;
        ASSERT_EQ(set.empty(), model.empty()) << "step " << step;
        if (model.empty()) {
            ASSERT_EQ(set.first(), nullptr);
            ASSERT_EQ(set.last(), nullptr);
        } else {
            ASSERT_EQ(set.first(), model.begin()->second) << "step " << step;
            ASSERT_EQ(set.last(), model.rbegin()->second) << "step " << step;
        }
        for (int probe = 0; probe < 8; probe++) {
            Key k = random_key();
            auto above = model.upper_bound(k);
            ASSERT_EQ(set.first_above(block(k)), above == model.end() ? nullptr : above->second)
                << "step " << step;
            auto at = model.find(k);
            ASSERT_EQ(set.find(block(k)), at == model.end() ? nullptr : at->second)
                << "step " << step;
        }
        // Neighbouring blocks hold more than half a block between them, so
        // erasing most keys does not leave a directory of near-empty blocks.
        ASSERT_LE(set.blocks(), model.size() / 16 + 1) << "step " << step;
    };
    // Grow to about 8,000 keys, shrink to nothing, then grow again; the
    // first growth into blocks taken beforehand.
    ASSERT_TRUE(set.reserve(8000));
    for (int phase = 0; phase < 3; phase++) {
        int grow = phase == 1 ? 10 : 85;
        for (int step = 0; step < 12000; step++) {
            Key k = random_key();
            bool add = static_cast<int>(rng() % 100) < grow;
            if (add) {
                bool fresh = model.emplace(k, value_of(k)).second;
                ASSERT_EQ(set.insert(block(k), value_of(k)), fresh) << "step " << step;
            } else {
                auto it = model.empty() ? model.end() : model.lower_bound(k);
                if (it == model.end() && !model.empty()) it = std::prev(model.end());
                // Most erases hit a present key; some miss.
                Key gone = rng() % 4 ? (it == model.end() ? k : it->first) : k;
                bool present = model.erase(gone) > 0;
                ASSERT_EQ(set.erase(block(gone)), present) << "step " << step;
            }
            if (step % 50 == 0 || model.size() < 100) check(step);
            if (HasFatalFailure()) return;
        }
        check(-1);
        if (phase == 1) {
            // Empty what is left, then the set is as new.
            while (!model.empty()) {
                ASSERT_TRUE(set.erase(block(model.begin()->first)));
                model.erase(model.begin());
            }
            check(-2);
            ASSERT_EQ(set.blocks(), 0u);
        }
    }
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.first_above(BlockKey{0, 0}), nullptr);
}

// Keys that arrive in order, at the end of the set or at the end of runs
// inside it (a set ordered by a few values, each run in order of arrival),
// fill their blocks instead of leaving a half-empty block behind every
// split; and what is left after random erases still agrees with the model.
TEST(KeyBlocks, KeysArrivingInOrderFillTheirBlocks) {
    struct Case {
        const char* name;
        uint64_t runs; // keys are (arrival % runs, arrival)
    } cases[] = {{"at the end", 1}, {"at the end of runs", 100}};
    for (const Case& c : cases) {
        KeyBlocks set;
        std::map<Key, void*> model;
        std::vector<Key> keys;
        constexpr uint64_t count = 20000;
        for (uint64_t i = 0; i < count; i++) {
            Key k{i % c.runs, i};
            ASSERT_TRUE(set.insert(block(k), value_of(k))) << c.name << " " << i;
            model.emplace(k, value_of(k));
            keys.push_back(k);
        }
        // Three quarters full at least (64 keys to a block).
        EXPECT_LE(set.blocks(), count / 48) << c.name;
        std::mt19937 rng(7);
        for (int i = 0; i < 10000; i++) {
            size_t at = rng() % keys.size();
            ASSERT_TRUE(set.erase(block(keys[at]))) << c.name;
            model.erase(keys[at]);
            keys[at] = keys.back();
            keys.pop_back();
        }
        ASSERT_EQ(set.size(), model.size());
        void* expected = nullptr;
        for (auto it = model.rbegin(); it != model.rend(); ++it) {
            ASSERT_EQ(set.first_above(block(it->first)), expected) << c.name;
            expected = it->second;
        }
        EXPECT_EQ(set.first(), model.begin()->second) << c.name;
    }
}

} // namespace
