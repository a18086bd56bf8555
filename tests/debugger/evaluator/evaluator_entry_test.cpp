// The process-wide expression evaluator: made by the first acquisition, shared, and destroyed
// by the last release.
#include "ZumoTools/Vistrel/evaluator/evaluator.h"

#include <gtest/gtest.h>

namespace {

using ExpressionEvaluator::Evaluator;

TEST(EvaluatorTest, AcquisitionsShareOneEvaluatorUntilTheLastRelease)
{
    ASSERT_EQ(Evaluator::AcquisitionCount(), 0);
    int owner = 0;
    Evaluator* first = Evaluator::Acquire(&owner);
    Evaluator* second = Evaluator::Acquire(nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->Owner(), &owner); // the first owner stays
    EXPECT_EQ(Evaluator::AcquisitionCount(), 2);
    Evaluator::Release(second);
    EXPECT_EQ(Evaluator::Instance(), first);
    Evaluator::Release(nullptr); // the argument is not consulted
    EXPECT_EQ(Evaluator::Instance(), nullptr);
    EXPECT_EQ(Evaluator::AcquisitionCount(), 0);

    // One release too many changes nothing: the next acquisition still makes an evaluator.
    Evaluator::Release(first);
    EXPECT_EQ(Evaluator::AcquisitionCount(), 0);
    Evaluator* again = Evaluator::Acquire(nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Evaluator::AcquisitionCount(), 1);
    EXPECT_EQ(again->Owner(), nullptr);
    Evaluator::Release(again);
    EXPECT_EQ(Evaluator::Instance(), nullptr);
}

} // namespace
