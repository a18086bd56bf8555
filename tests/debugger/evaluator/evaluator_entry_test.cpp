// The process-wide expression evaluator: made by the first acquisition, shared, and destroyed
// by the last release.
#include "ZumoTools/Vistrel/evaluator/evaluator.h"
#include "ZumoTools/Vistrel/evaluator/registry.h"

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

// The registry's keys and its irregular entries, and its lifetime with the evaluator's.
TEST(EvaluatorTest, RegistryOfTypedOperations)
{
    using namespace ExpressionEvaluator;
    EXPECT_TRUE(TypedOperationKeys().empty());
    Evaluator::Acquire(nullptr);
    const std::vector<std::string> keys = TypedOperationKeys();
    EXPECT_EQ(keys.size(), 695u);
    EXPECT_NE(FindTypedOperation("star_pointer"), nullptr);
    EXPECT_EQ(FindTypedOperation("logicaland_QoU64_float"), nullptr);
    EXPECT_EQ(FindTypedOperation("logicalor_QoU64_double"), nullptr);
    EXPECT_NE(FindTypedOperation("logicaland_float_QoU64"), nullptr);
    EXPECT_EQ(FindTypedOperation("Plus_QoS8"), nullptr);
    EXPECT_EQ(FindTypedOperation("plus_QoS8 "), nullptr);
    EXPECT_NE(FindTypedOperation("plus_QoS8"), nullptr);
    EXPECT_EQ(FindTypedOperation("arrow_pointer_float"), FindTypedOperation("dot_struct_struct"));
    EXPECT_EQ(FindTypedOperation("dot_struct_array"), FindTypedOperation("dot_struct_struct"));
    EXPECT_NE(FindTypedOperation("cast_QoS8_double"), nullptr);
    EXPECT_EQ(FindTypedOperation("cast_pointer_QoU32"), nullptr);
    EXPECT_EQ(FindTypedOperation("memory_string_QoS8"), FindTypedOperation("memory_string_QoS64"));
    EXPECT_NE(FindTypedOperation("memory_string_QoS8"), FindTypedOperation("memory_string_QoU64"));
    EXPECT_EQ(FindTypedOperation("sizeof_memory"), nullptr);
    EXPECT_EQ(FindTypedOperation("sizeof_string"), nullptr);
    // Counts per operation word, as the inventory gives them.
    const std::pair<const char*, size_t> counts[] = {
        {"plus_", 10},  {"minus_", 10},   {"bitnot_", 8},    {"logicalnot_", 11}, {"sizeof_", 13},
        {"star_", 10},  {":-?-operation_", 11}, {"cast_", 123}, {"add_", 26},     {"subtract_", 27},
        {"multiply_", 10}, {"divide_", 10}, {"modulo_", 8},  {"leftshift_", 8},  {"rightshift_", 8},
        {"bitand_", 8}, {"bitor_", 8},    {"xor_", 8},       {"less_", 11},      {"greater_", 11},
        {"lessequal_", 11}, {"greaterequal_", 11}, {"equal_", 27}, {"notequal_", 27},
        {"logicaland_", 119}, {"logicalor_", 119}, {"arrow_", 13}, {"dot_", 13}, {"array_", 8}, {"memory_", 8}};
    for (const auto& c : counts) {
        size_t n = 0;
        for (const std::string& k : keys)
            n += k.rfind(c.first, 0) == 0;
        EXPECT_EQ(n, c.second) << c.first;
    }
    Evaluator::Release(nullptr);
    EXPECT_EQ(FindTypedOperation("plus_QoS8"), nullptr);
    Evaluator::Acquire(nullptr);
    EXPECT_EQ(TypedOperationKeys(), keys);
    Evaluator::Release(nullptr);
}

} // namespace
