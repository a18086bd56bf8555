#include "framework/support/activation_flag.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Vec = mn::FixedVector<int*, 4>;

TEST(FixedVector, InlineSlotsThenOverflow) {
    int v[6];
    Vec vec;
    for (int i = 0; i < 5; ++i)
        vec.push_back(&v[i]);
    EXPECT_EQ(vec.size(), 5u);
    EXPECT_EQ(vec.at(4), &v[4]);
    EXPECT_TRUE(vec.remove(&v[0]));
    EXPECT_EQ(vec.at(0), &v[4]); // the last moves into the hole outside a walk
    EXPECT_EQ(vec.size(), 4u);
    EXPECT_FALSE(vec.remove(&v[5]));
    vec.pop_back();
    EXPECT_EQ(vec.back(), &v[2]);
    vec.clear();
    EXPECT_TRUE(vec.empty());

    Vec full;
    for (int i = 0; i < 4; ++i)
        full.pushBackFixed(&v[i]);
    try {
        full.pushBackFixed(&v[4]);
        FAIL() << "no exception";
    } catch (const Vec::OutOfSpace& e) {
        EXPECT_STREQ(e.what(), "A mn::FixedVector has run out of space");
    }
    EXPECT_EQ(full.size(), 4u);
}

TEST(FixedVector, WalksSeeAppendsAndCloseHolesOnlyAtTheOutermostEnd) {
    int v[8];
    Vec vec;
    for (int i = 0; i < 3; ++i)
        vec.push_back(&v[i]);
    std::vector<int*> seen;
    vec.forEach([&](int* p) {
        seen.push_back(p);
        if (p == &v[0]) {
            vec.push_back(&v[3]); // last inline slot
            vec.push_back(&v[4]); // overflow
            vec.remove(&v[1]);    // a hole the walk skips
            vec.forEach([&](int*) { vec.remove(&v[2]); });
            EXPECT_EQ(vec.size(), 5u); // inner walk ended, holes stay for the outer one
        }
    });
    EXPECT_EQ(seen, (std::vector<int*>{&v[0], &v[3], &v[4]}));
    EXPECT_EQ(vec.size(), 3u);
    for (size_t i = 0; i < vec.size(); ++i)
        EXPECT_NE(vec.at(i), nullptr);
}

// empty() reads the inline count alone: the overflow must never hold elements while an inline
// slot is free, whatever mix of removals, walks and holes led there.
TEST(FixedVector, EmptyAgreesWithSizeThroughOverflowRemovalsAndWalks) {
    int v[8];
    Vec vec;
    auto agree = [&](const char* step) {
        EXPECT_EQ(vec.empty(), vec.size() == 0) << step;
    };
    for (int i = 0; i < 7; ++i)
        vec.push_back(&v[i]);
    agree("filled into the overflow");
    vec.remove(&v[0]); // an inline slot refilled from the overflow
    vec.remove(&v[1]);
    agree("inline removals outside a walk");
    vec.forEach([&](int*) {
        for (int i = 0; i < 7; ++i)
            vec.remove(&v[i]); // holes everywhere, trailing ones trimmed
        agree("every element removed during a walk");
    });
    agree("after the walk closed the holes");
    EXPECT_EQ(vec.size(), 0u);
    for (int i = 0; i < 6; ++i)
        vec.push_back(&v[i]);
    for (int i = 0; i < 6; ++i) {
        vec.eraseAt(0);
        agree("erased from the front");
    }
    for (int i = 0; i < 6; ++i)
        vec.push_back(&v[i]);
    vec.forEach([&](int* p) {
        if (p == &v[0])
            for (int i = 0; i < 4; ++i)
                vec.remove(&v[i]); // inline holes only; the overflow stays behind them
    });
    agree("inline holes closed from the overflow");
    EXPECT_EQ(vec.size(), 2u);
    while (!vec.empty())
        vec.pop_back();
    EXPECT_EQ(vec.size(), 0u);
}

// popBackIfLastInline() takes only the last element, only from an inline slot and only outside a
// walk; in every other case the vector is left exactly as it was.
TEST(FixedVector, PopBackIfLastInlineTakesOnlyAnInlineLastOutsideAWalk) {
    int v[6];
    struct Case {
        int count;     // elements pushed, v[0] first
        int element;   // index of the element offered
        bool walking;
        bool taken;
    };
    const Case cases[] = {
        {3, 2, false, true},  // the inline last
        {4, 3, false, true},  // the last inline slot
        {3, 1, false, false}, // not the last
        {3, 2, true, false},  // during a walk
        {5, 4, false, false}, // the last is in the overflow
        {5, 3, false, false}, // the last inline slot, but the overflow holds the last
        {0, 0, false, false}, // empty
    };
    for (const Case& c : cases) {
        Vec vec;
        for (int i = 0; i < c.count; ++i)
            vec.push_back(&v[i]);
        bool taken = false;
        if (c.walking)
            vec.forEach([&](int* p) {
                if (p == &v[0])
                    taken = vec.popBackIfLastInline(&v[c.element]);
            });
        else
            taken = vec.popBackIfLastInline(&v[c.element]);
        EXPECT_EQ(taken, c.taken) << c.count << " " << c.element;
        ASSERT_EQ(vec.size(), size_t(c.count - (c.taken ? 1 : 0))) << c.count << " " << c.element;
        for (size_t i = 0; i < vec.size(); ++i)
            EXPECT_EQ(vec.at(i), &v[i]) << c.count << " " << c.element;
    }
}

struct Recorder : mn::ActivationFlagObserver {
    std::vector<bool> seen;
    int destroyed = 0;
    mn::ActivationFlag* removeFrom = nullptr;
    Recorder* alsoRemove = nullptr;
    void valueChanged(bool value) override {
        seen.push_back(value);
        if (removeFrom != nullptr) {
            removeFrom->removeObserver(this);
            if (alsoRemove)
                removeFrom->removeObserver(alsoRemove);
        }
    }
    void flagDestroyed() override { ++destroyed; }
};

TEST(ActivationFlag, NotifiesOnChangesOnly) {
    Recorder r[5]; // observers outlive the flag, which tells them when it goes
    mn::ActivationFlag flag(false);
    for (auto& x : r)
        flag.addObserver(&x);
    flag.set(false);
    EXPECT_TRUE(r[0].seen.empty());
    flag = true;
    for (auto& x : r)
        EXPECT_EQ(x.seen, std::vector<bool>{true});
}

TEST(ActivationFlag, ObserversMayLeaveDuringTheWalk) {
    Recorder r[6];
    mn::ActivationFlag flag;
    for (auto& x : r)
        flag.addObserver(&x);
    r[1].removeFrom = &flag;               // removes itself
    r[2].removeFrom = &flag;               // removes itself and an observer not yet called
    r[2].alsoRemove = &r[4];
    flag.set(true);
    EXPECT_EQ(r[0].seen.size(), 1u);
    EXPECT_EQ(r[3].seen.size(), 1u);
    EXPECT_TRUE(r[4].seen.empty());
    EXPECT_EQ(r[5].seen.size(), 1u);
    auto& obs = flag.observers();
    EXPECT_EQ(obs.size(), 3u);
    for (size_t i = 0; i < obs.size(); ++i)
        EXPECT_NE(obs.at(i), nullptr);

    Recorder q[5];
    mn::ActivationFlag all;
    for (auto& x : q) {
        x.removeFrom = &all;
        all.addObserver(&x);
    }
    all.set(true);
    EXPECT_EQ(all.observers().size(), 0u);
    for (auto& x : q)
        EXPECT_EQ(x.seen.size(), 1u);
}

TEST(ActivationFlagMonitor, TrueWhileAnyWatchedFlagIsActive) {
    Recorder r;
    mn::ActivationFlag a, b;
    mn::ActivationFlagMonitor m(&a, true);
    m.addEntry(&b, true);
    m.addObserver(&r);
    a.set(true);
    b.set(true);
    a.set(false);
    EXPECT_TRUE(m.get());
    b.set(false);
    EXPECT_FALSE(m.get());
    EXPECT_EQ(r.seen, (std::vector<bool>{true, false})); // only the crossings
    EXPECT_EQ(m.addEntry(nullptr, true), nullptr);

    mn::ActivationFlag c(true);
    mn::ActivationFlagMonitor waitsForFalse(&c, false);
    EXPECT_FALSE(waitsForFalse.get());
    c.set(false);
    EXPECT_TRUE(waitsForFalse.get());
}

TEST(ActivationFlagMonitor, DestroyedFlagLeavesEveryMonitor) {
    auto flag = std::make_unique<mn::ActivationFlag>(true);
    mn::ActivationFlag other(false);
    mn::ActivationFlagMonitor m1(flag.get(), true), m2(flag.get(), true);
    m2.addEntry(&other, false);
    EXPECT_TRUE(m1.get());
    flag.reset();
    EXPECT_FALSE(m1.get());
    EXPECT_EQ(m1.entryCount(), 0u);
    EXPECT_TRUE(m2.get()); // still held by the other flag's entry
    EXPECT_EQ(m2.entryCount(), 1u);
}

TEST(ActivationFlagMonitor, CopiesAndSelfAssignmentKeepEntries) {
    mn::ActivationFlag a(true), b(false);
    mn::ActivationFlagMonitor m(&a, true);
    m.addEntry(&b, true);
    mn::ActivationFlagMonitor copy(m);
    EXPECT_EQ(copy.entryCount(), 2u);
    EXPECT_TRUE(copy.get());
    mn::ActivationFlagMonitor& alias = m;
    m = alias;
    EXPECT_EQ(m.entryCount(), 2u);
    EXPECT_TRUE(m.get());
    a.set(false);
    EXPECT_FALSE(m.get());
    EXPECT_FALSE(copy.get());
    b.set(true);
    EXPECT_TRUE(copy.get());

    mn::ActivationFlagMonitor other;
    other = m;
    EXPECT_EQ(other.entryCount(), 2u);
    other.removeEntriesFor(&b);
    EXPECT_EQ(other.entryCount(), 1u);
    EXPECT_FALSE(other.get());
    other.removeAllEntries();
    EXPECT_EQ(other.entryCount(), 0u);
}

} // namespace
