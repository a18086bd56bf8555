#include "framework/connect/binders.h"
#include "framework/connect/signal_port.h"

#include <gtest/gtest.h>

namespace {

struct Gate {
    int lastIndex = -1;
    mn::Signal::State lastState = mn::Signal::Clear;
    int hits = 0;
    void setInput(int32_t index, mn::Signal::State state) {
        lastIndex = index;
        lastState = state;
        ++hits;
    }
};

TEST(Binders, IndexBindersPassTheirIndex) {
    Gate gate;
    mn::Signal inputs[16];
    mn::Signal drivers[16];
    for (int32_t i = 0; i < 16; ++i) {
        inputs[i].setValue.bindBehaviourWithIndex(i, &gate, &Gate::setInput);
        drivers[i].connect(&inputs[i]);
    }
    drivers[5].setValue(mn::Signal::Set);
    EXPECT_EQ(gate.lastIndex, 5);
    EXPECT_EQ(gate.lastState, mn::Signal::Set);

    // Unbinding needs the same object, member and index.
    inputs[5].setValue.unbindBehaviourWithIndex(4, &gate, &Gate::setInput);
    drivers[5].setValue(mn::Signal::Clear);
    EXPECT_EQ(gate.hits, 2);
    inputs[5].setValue.unbindBehaviourWithIndex(5, &gate, &Gate::setInput);
    drivers[5].setValue(mn::Signal::Set); // falls to the silent default
    EXPECT_EQ(gate.hits, 2);
    drivers[6].setValue(mn::Signal::Set);
    EXPECT_EQ(gate.lastIndex, 6);
}

struct Root {
    virtual ~Root() = default;
    int seen = 0;
    int value(int x) {
        seen = x;
        return x + base;
    }
    int base = 100;
    int constValue(int x) const { return x + base + 1; }
};
struct Left : virtual Root {
    int padLeft[3] = {};
};
struct Right : virtual Root {
    int padRight[5] = {};
};
struct Diamond : Left, Right {
    int own = 7;
};

TEST(Binders, MembersOfAVirtualBaseSeeTheRightObject) {
    Diamond d;
    mn::SlaveConnector<int(int)> c1, c2, c3;
    c1.bindBehaviour<&Root::value>(&d);
    EXPECT_EQ(c1(5), 105);
    EXPECT_EQ(d.seen, 5);
    c2.bindBehaviour(&d, &Root::value); // member pointer given at run time
    EXPECT_EQ(c2(6), 106);
    c3.bindBehaviour(&d, &Root::constValue);
    EXPECT_EQ(c3(1), 102);
}

TEST(Binders, SameObjectAndMemberGiveEqualBindings) {
    Diamond d, e;
    Root* root = &d;
    EXPECT_EQ((mn::MemberCallback<&Root::value, int, int>::binding(root)),
              (mn::MemberCallback<&Root::value, int, int>::binding(&d)));
    EXPECT_NE((mn::MemberCallback<&Root::value, int, int>::binding(&d)),
              (mn::MemberCallback<&Root::value, int, int>::binding(&e)));

    mn::SlaveConnector<int(int)> c;
    c.bindBehaviour(&d, &Root::value);
    c.bindBehaviour(&d, &Root::value);
    EXPECT_EQ(c.localBindings().normal.size(), 2u);
    EXPECT_FALSE(c.unbindBehaviour(&e, &Root::value));
    EXPECT_TRUE(c.unbindBehaviour(&d, &Root::value));
    EXPECT_EQ(c.localBindings().normal.size(), 1u);
    EXPECT_EQ(c(1), 101);
}

} // namespace
