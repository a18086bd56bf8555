/*
 * Checks a text builder that appends formatted output to one buffer, grows when a result does not
 * fit and keeps its earlier text when a format is rejected. A fresh helper holds 256 bytes, and
 * the capacities expected later follow from that start. The last test covers the function that
 * returns a finished std::string instead.
 */
#include "framework/text/printf_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(KtPrintfHelper, StartsEmptyAndAppendsEachCall) {
    kt::KtPrintfHelper h;
    EXPECT_EQ(h.capacity(), 256u);
    EXPECT_EQ(h.freeSpace(), 256u);
    EXPECT_STREQ(h.text(), "");
    EXPECT_STREQ(h.printf("a=%d", 5), "a=5");
    EXPECT_STREQ(h.printf(", b=%s", "x"), "a=5, b=x");
    h.reset();
    EXPECT_STREQ(h.text(), "");
    EXPECT_EQ(h.freeSpace(), h.capacity());
    EXPECT_STREQ(h.printf("%s", "again"), "again");
}

TEST(KtPrintfHelper, GrowsForLongTextsWithoutLosingEarlierText) {
    kt::KtPrintfHelper h;
    h.printf("%s", "head:");
    std::string big(100000, 'q');
    const char* out = h.printf("%s|%d", big.c_str(), 42);
    EXPECT_EQ(std::string(out), "head:" + big + "|42");
    EXPECT_GE(h.capacity(), 100000u);
    // A text above the give-up threshold still arrives whole: the size is known in advance.
    kt::KtPrintfHelper h2;
    std::string huge(5u << 20, 'z');
    EXPECT_EQ(std::strlen(h2.printf("%s", huge.c_str())), huge.size());
}

TEST(KtPrintfHelper, ReserveAndShrinkFollowTheirSizeRule) {
    kt::KtPrintfHelper h;
    h.printf("%s", "abc");
    h.reserve(10); // 10 < 256 free: nothing happens
    EXPECT_EQ(h.capacity(), 256u);
    h.printf("%s", ""); // moves the write position to the end of "abc"
    // Free space counts from the write position and ignores the terminator: 256 - 3 = 253.
    EXPECT_EQ(h.freeSpace(), 253u);
    h.reserve(300);
    // 300 exceeds the 253 bytes free, so the buffer grows by twice the request: 256 + 2 * 300 =
    // 856.
    EXPECT_EQ(h.capacity(), 256u + 600u);
    EXPECT_EQ(h.freeSpace(), 856u - 3u);
    EXPECT_STREQ(h.text(), "abc");
    h.shrink();
    // Shrinking also discards the text. Two bytes cannot hold "00042", so the next print has to
    // grow the buffer again.
    EXPECT_EQ(h.capacity(), 2u);
    EXPECT_STREQ(h.text(), "");
    EXPECT_STREQ(h.printf("%05d", 42), "00042");
}

TEST(KtPrintfHelper, RejectedFormatAppendsNothing) {
    kt::KtPrintfHelper h;
    h.printf("%s", "kept");
    // An invalid wide character makes the C library reject the conversion.
    const wchar_t bad[] = {static_cast<wchar_t>(0x7FFFFFFF), 0};
    EXPECT_STREQ(h.printf("%ls", bad), "kept");
    EXPECT_EQ(h.capacity(), 256u);
}

TEST(FormatString, FormatsLikePrintf) {
    EXPECT_EQ(kt::formatString("%s-%04x-%.2f", "id", 0xbeef, 1.5), "id-beef-1.50");
    EXPECT_EQ(kt::formatString("%s", std::string(1000, 'r').c_str()), std::string(1000, 'r'));
}

} // namespace
