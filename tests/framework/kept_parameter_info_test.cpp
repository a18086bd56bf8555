/*
 * Checks that a parameter record can be turned into its kept form and back without changing a
 * byte. Each case goes through a single conversion, then a fill over a used record, and finally
 * all cases go through the list conversion together. The comparisons use memcmp on whole records,
 * so bytes after a text's terminator count as well.
 */
#include "framework/records/kept_parameter_info.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using rezoza::KeptParameterInfo;
using rezoza::ZumoParameterInfo_t;

// A record whose text fields are filled to their last byte, with no terminator.
ZumoParameterInfo_t wholeFields()
{
    // The constructor sets the numbers and the text fields are overwritten afterwards; passing the
    // texts to it would not show a field without a terminator.
    ZumoParameterInfo_t r(7, "", rezoza::ZUMO_PARAM_STRING, "", 1, 0, 0, 0, "");
    std::memset(r.name, 'n', sizeof r.name);
    std::memset(r.description, 'd', sizeof r.description);
    std::memset(r.defaultString, 's', sizeof r.defaultString);
    return r;
}

TEST(KeptParameterInfo, GivesBackTheRecordByteForByte)
{
    const std::string longest(1023, 'x'), longer(5000, 'y');
    // The cases cover a default record, extreme ids and limits, texts of 1023 characters, texts
    // longer than their fields and fields with no terminator.
    const std::vector<ZumoParameterInfo_t> cases = {
        ZumoParameterInfo_t(),
        ZumoParameterInfo_t(0x10000001, "num_timers", rezoza::ZUMO_PARAM_INT, "timers", 0, 1, 4, 2, ""),
        ZumoParameterInfo_t(0xFFFFFFFF, "flag", rezoza::ZUMO_PARAM_BOOL, "tab\there", 1, 0, 1, 1, "true"),
        ZumoParameterInfo_t(3, "neg", rezoza::ZUMO_PARAM_INT, "", 0, INT64_MIN, INT64_MAX, -1, "0xffffFFFFffffFFFF"),
        ZumoParameterInfo_t(4, longest.c_str(), rezoza::ZUMO_PARAM_STRING, longest.c_str(), 0, 0, 0, 0,
                            longest.c_str()),
        ZumoParameterInfo_t(5, longer.c_str(), rezoza::ZUMO_PARAM_STRING, longer.c_str(), 0, 0, 0, 0, longer.c_str()),
        wholeFields(),
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const ZumoParameterInfo_t& original = cases[i];
        const KeptParameterInfo kept(original);
        const ZumoParameterInfo_t again = kept.record();
        EXPECT_EQ(std::memcmp(&again, &original, sizeof original), 0) << "case " << i;
        // Filling over an old record leaves nothing of it.
        ZumoParameterInfo_t reused = wholeFields();
        // With the full text fields, this gives the old record content that fill must replace.
        reused.minValue = 99;
        kept.fill(reused);
        EXPECT_EQ(std::memcmp(&reused, &original, sizeof original), 0) << "case " << i;
    }
    const KeptParameterInfo whole(wholeFields());
    // Without a terminator, reading must stop at the field's size, here 1024 bytes.
    EXPECT_EQ(whole.name, std::string(1024, 'n'));
    EXPECT_EQ(whole.defaultString.size(), 1024u);

    std::vector<KeptParameterInfo> list(cases.begin(), cases.end());
    const std::vector<ZumoParameterInfo_t> all = rezoza::fixedRecords(list);
    ASSERT_EQ(all.size(), cases.size());
    // Both vectors store their records contiguously, so one comparison covers them all, order
    // included.
    EXPECT_EQ(std::memcmp(all.data(), cases.data(), sizeof(ZumoParameterInfo_t) * cases.size()), 0);
}

} // namespace
