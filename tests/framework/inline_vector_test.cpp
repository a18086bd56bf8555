// The inline vector against std::vector: random pushes, inserts, erases, clears, copies, moves and swaps,
// crossing the inline/heap boundary both ways; ASan watches the storage.
#include "framework/support/inline_vector.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

template <size_t N>
void compareWithStdVector(unsigned seed) {
    using Small = mn::InlineVector<int, N>;
    Small a, b;
    std::vector<int> ma, mb;
    std::mt19937 rng(seed);
    for (int step = 0; step < 4000; ++step) {
        const int value = static_cast<int>(rng() % 1000);
        // Thirteen equally likely draws: three push to a, one pushes to b, and the rest mix in the
        // other operations. Whatever is done to a or b is repeated on ma or mb.
        switch (rng() % 13) {
        case 0:
        case 1:
        case 2:
            a.push_back(value);
            ma.push_back(value);
            break;
        case 3:
            if (!a.empty()) { // push an element of its own
                const size_t i = rng() % a.size();
                // The argument refers into a's own storage, so the value must survive a push that
                // moves that storage.
                a.push_back(a[i]);
                ma.push_back(ma[i]);
            }
            break;
        case 4:
            if (!a.empty()) {
                // The length runs from 0 to the rest of the vector, so empty erases and erases up
                // to the end both occur: with size 5 and i 3, n is 0, 1 or 2.
                const size_t i = rng() % a.size(), n = rng() % (a.size() - i + 1);
                EXPECT_EQ(a.erase(a.begin() + i, a.begin() + i + n), a.begin() + i);
                ma.erase(ma.begin() + i, ma.begin() + i + n);
            }
            break;
        case 5:
            // Clearing on one draw in eight lets the vector grow well past its inline size in
            // between.
            if (rng() % 8 == 0) {
                a.clear();
                ma.clear();
            }
            break;
        case 6:
            if (!a.empty()) { // append a range of its own
                const size_t i = rng() % a.size();
                // The model needs a separate copy because std::vector does not allow inserting a
                // range of its own iterators. The tail is appended to itself: size 4 with i 1
                // becomes 7.
                std::vector<int> range(ma.begin() + i, ma.end());
                a.append(a.begin() + i, a.end());
                ma.insert(ma.end(), range.begin(), range.end());
            }
            break;
        case 7:
            a.swap(b);
            ma.swap(mb);
            break;
        case 8:
            if (rng() % 4 == 0) {
                b = a;
                mb = ma;
            }
            break;
        case 9:
            if (rng() % 4 == 0) {
                // Three moves that exchange a and b, so the model needs just one swap. Each source
                // must be empty after its move, before it is filled again.
                Small moved(std::move(a));
                EXPECT_TRUE(a.empty());
                a = std::move(b);
                EXPECT_TRUE(b.empty());
                b = std::move(moved);
                std::swap(ma, mb);
            }
            break;
        case 10:
            if (rng() % 4 == 0) {
                // A round trip through a copy must leave the contents unchanged, hence no step on
                // the model.
                Small copy(a);
                a = copy;
            }
            break;
        case 11: { // anywhere, the end included
            // Adding 1 makes the end a possible position and keeps the divisor from being zero
            // when a is empty.
            const size_t i = rng() % (a.size() + 1);
            if (!a.empty() && rng() % 2) { // a reference to one of its own elements
                const size_t j = rng() % a.size();
                // Read before either insert, while index j still names the same element in both
                // vectors.
                const int copy = ma[j];
                // The insert first: it may move the storage that a.begin() points into.
                const auto at = a.insert(a.begin() + i, a[j]);
                EXPECT_EQ(at, a.begin() + i);
                ma.insert(ma.begin() + i, copy);
            } else {
                const auto at = a.insert(a.begin() + i, value);
                EXPECT_EQ(at, a.begin() + i);
                ma.insert(ma.begin() + i, value);
            }
            break;
        }
        default:
            b.push_back(value);
            mb.push_back(value);
        }
        ASSERT_EQ(std::vector<int>(a.begin(), a.end()), ma) << "step " << step;
        ASSERT_EQ(std::vector<int>(b.begin(), b.end()), mb) << "step " << step;
        // Inline storage and a capacity of exactly N must go together, so a heap block may never
        // report capacity N.
        ASSERT_EQ(a.isInline(), a.capacity() == N) << "step " << step;
    }
}

TEST(InlineVector, MatchesStdVector) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        compareWithStdVector<1>(seed);
        compareWithStdVector<2>(seed + 10);
    }
}

TEST(InlineVector, StaysInlineUpToItsSizeAndKeepsOrderPastIt) {
    mn::InlineVector<int, 2> v;
    v.push_back(1);
    v.push_back(2);
    EXPECT_TRUE(v.isInline());
    v.push_back(3);
    EXPECT_FALSE(v.isInline());
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{1, 2, 3}));
    v.clear();
    EXPECT_TRUE(v.empty());
    EXPECT_FALSE(v.isInline()); // the heap block is kept for reuse, as std::vector keeps it
    mn::InlineVector<int, 2> moved(std::move(v));
    // The move hands over the heap block even though it holds no elements, and the source falls
    // back to its inline storage.
    EXPECT_TRUE(v.isInline());
    EXPECT_FALSE(moved.isInline());
}

} // namespace
