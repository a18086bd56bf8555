/*
 * Checks how the fixed-size debug records take their texts and numbers. Long texts are cut to
 * leave room for a terminator, null texts become empty ones, and the number arguments land in
 * their matching fields.
 */
#include "framework/records/zumo_types.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace rezoza;

// True when the bytes from `from` up to but excluding `size` are zero; an empty range also gives
// true.
bool zeroFrom(const char* field, size_t from, size_t size) {
    for (size_t i = from; i < size; ++i)
        if (field[i] != 0)
            return false;
    return true;
}

TEST(ZumoTypes, ParameterInfoCopiesTextsByTheFieldRule) {
    const std::string longName(2000, 'n');
    std::string shortDefault = "dflt";
    ZumoParameterInfo_t info(7, longName.c_str(), ZUMO_PARAM_STRING, nullptr, 1, -5, 5, 3,
                             shortDefault.c_str());
    EXPECT_EQ(info.id, 7u);
    EXPECT_EQ(std::string(info.name), longName.substr(0, 1023));
    EXPECT_EQ(info.name[1023], 0);
    EXPECT_EQ(info.dataType, 1u);
    EXPECT_TRUE(zeroFrom(info.description, 0, sizeof info.description));
    EXPECT_EQ(info.isRunTime, 1u);
    EXPECT_EQ(info.minValue, -5);
    EXPECT_EQ(info.maxValue, 5);
    EXPECT_EQ(info.defaultValue, 3);
    EXPECT_STREQ(info.defaultString, "dflt");
    // Starts right behind the four letters of "dflt", so the terminator and the whole unused tail
    // must be zero.
    EXPECT_TRUE(zeroFrom(info.defaultString, 4, sizeof info.defaultString));
}

TEST(ZumoTypes, TargetInfoStoresEveryFieldInOrder) {
    ZumoTargetInfo_t t(3, "Type", "inst", "1.2.3", "desc", "Core", 9, true, 1, nullptr, 4, "sys",
                       false);
    EXPECT_EQ(t.id, 3u);
    EXPECT_STREQ(t.targetName, "Type");
    EXPECT_STREQ(t.instanceName, "inst");
    EXPECT_STREQ(t.version, "1.2.3");
    EXPECT_STREQ(t.componentType, "Core");
    EXPECT_EQ(t.numberOfParameters, 9u);
    EXPECT_EQ(t.executesSoftware, 1);
    EXPECT_EQ(t.isHardwareModel, 1u);
    // The null passed for this text is stored as an empty string.
    EXPECT_STREQ(t.systemName, "");
    EXPECT_EQ(t.systemID, 4u);
    EXPECT_STREQ(t.systemDescription, "sys");
    EXPECT_EQ(t.canRunInBackground, 0);
}

TEST(ZumoTypes, ErrorMessageTextRuleUsesItsLongerField) {
    ZumoFactoryErrorMessage_t e{};
    const std::string text(20000, 'e');
    copyZumoText(e.message, sizeof e.message, text.c_str());
    // The limit follows the size handed in: 20000 characters are cut to one less than this field's
    // size.
    EXPECT_EQ(std::string(e.message).size(), 16383u);
}

} // namespace
