/*
 * Checks how text giving two percentages becomes a slave placement, at three levels.
 * parseSlavePlacement turns text into numbers and reports success, slavePlacementProblem returns a
 * message that is empty for acceptable text, and readSlavePlacement takes the text from an
 * environment variable, then prints a summary or throws. The variable belongs to the whole
 * process, so each test that reads it first sets or unsets it.
 */
#include "bus/slave/slave_placement.h"

#include "framework/host/environment.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace {

struct PlacementCase
{
    const char* text;
    bool ok;
    uint32_t hostPage;
    // The 1 KiB share alone, not the running total that the placement stores. Rows with ok false
    // leave both numbers unused.
    uint32_t oneKiB;
};

TEST(SlavePlacement, ParsesTheTwoKeysAndRejectsEverythingElse)
{
    // When just the 1 KiB share is given, the host page share becomes the rest: 30 gives 70. A
    // host page share given alone leaves the 1 KiB share at 0.
    const PlacementCase cases[] = {
        {"", true, 100, 0},
        {"percent_aligned_1KiB=30", true, 70, 30},
        {" percent_aligned_host_page \t=\n 0x20 , percent_aligned_1KiB = 16", true, 32, 16},
        {"percent_aligned_host_page=010", true, 8, 0}, // leading 0 is octal
        {"percent_aligned_host_page=5,percent_aligned_host_page=7", true, 7, 0},
        {"percent_aligned_1KiB=30,", true, 70, 30}, // one trailing comma
        {"percent_aligned_1KiB=30, ", true, 70, 30},
        {"percent_aligned_host_page=0x100000005", true, 5, 0}, // low 32 bits
        {"percent_aligned_host_page", false, 0, 0},
        {"percent_aligned_host_page 5", false, 0, 0},
        {"percent_unaligned_1KiB=5", false, 0, 0},
        {"percent_aligned_host_page=five", false, 0, 0},
        {"percent_aligned_host_page=5x", false, 0, 0},
        {"percent_aligned_host_page=", false, 0, 0},
        {"=5", false, 0, 0},
        {"percent_aligned_1KiB=1,,percent_aligned_host_page=2", false, 0, 0},
        {",", false, 0, 0},
        {",percent_aligned_1KiB=1", false, 0, 0},
        {"Percent_aligned_1KiB=1", false, 0, 0}, // keys compare exactly
        {"percent_aligned_host_page=99999999999999999999", false, 0, 0}, // beyond 64 bits
    };
    for (const PlacementCase& c : cases) {
        pv::SlavePlacement p;
        // Marker values that no row expects, so a successful parse has to write both fields, even
        // for empty text, and a failed one can be seen to leave the host page share alone.
        p.alignedHostPage = 1234;
        p.alignedHostPageAnd1KiB = 5678;
        EXPECT_EQ(pv::parseSlavePlacement(c.text, p), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p.alignedHostPage, c.hostPage) << c.text;
            // The second field is cumulative: shares of 32 and 16 are stored as 32 and 48, and the
            // difference gives back 16.
            EXPECT_EQ(p.alignedHostPageAnd1KiB - p.alignedHostPage, c.oneKiB) << c.text;
        } else {
            EXPECT_EQ(p.alignedHostPage, 1234u) << "a failed parse changed the placement: " << c.text;
        }
    }
}

// The unaligned share is passed in rather than computed here, so the tests check the reader's own
// arithmetic.
std::string summary(uint32_t hostPage, uint32_t oneKiB, uint32_t unaligned)
{
    std::ostringstream s;
    s << "KELTRA_BUS_SLAVE_UNALIGNED:-\n"
      << "    percent_aligned_host_page  = " << hostPage << "\n"
      << "    percent_aligned_1KiB       = " << oneKiB << "\n"
      << "    percent_unaligned_1KiB     = " << unaligned << "\n";
    return s.str();
}

TEST(SlavePlacement, UnsetVariablePrintsNothing)
{
    mn::unsetEnvironmentVariable("KELTRA_BUS_SLAVE_UNALIGNED");
    pv::SlavePlacement p;
    std::ostringstream out, err;
    pv::readSlavePlacement(p, out);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(p.alignedHostPage, 100u);
    // With the variable unset the constructed 0 stays, whereas parsing empty text stores the
    // running total 100.
    EXPECT_EQ(p.alignedHostPageAnd1KiB, 0u);
}

TEST(SlavePlacement, SummaryForAValidValue)
{
    ASSERT_TRUE(mn::setEnvironmentVariable("KELTRA_BUS_SLAVE_UNALIGNED", "percent_aligned_host_page = 0x20, percent_aligned_1KiB=16"));
    pv::SlavePlacement p;
    std::ostringstream out, err;
    pv::readSlavePlacement(p, out);
    // 52 is what remains of 100 after 32 and 16.
    EXPECT_EQ(out.str(), summary(32, 16, 52));
    EXPECT_EQ(err.str(), "");
    // An empty value has no items: everything aligned to a host page.
    ASSERT_TRUE(mn::setEnvironmentVariable("KELTRA_BUS_SLAVE_UNALIGNED", ""));
    std::ostringstream out2;
    // p still holds 32 and 48 from the first read, so this also shows that an empty value resets
    // an earlier placement.
    pv::readSlavePlacement(p, out2);
    EXPECT_EQ(out2.str(), summary(100, 0, 0));
}

// A sum over 100 and a value that does not parse are errors that name the variable and the
// value: no slave is made with a placement nobody meant, and the process is not aborted.
TEST(SlavePlacement, ASumOver100AndAMalformedValueAreRefused)
{
    // Each reason is the start of the expected message, not necessarily its whole. 4294967295 plus
    // 2 would wrap to 1 in 32 bits, so the sum has to be checked without wrapping.
    const struct
    {
        const char* value;
        const char* reason;
    } cases[] = {
        {"percent_aligned_host_page=70,percent_aligned_1KiB=40",
         "the percentages add up to more than 100 (percent_aligned_host_page 70, percent_aligned_1KiB 40)"},
        {"percent_aligned_host_page=4294967295,percent_aligned_1KiB=2", "the percentages add up to more than 100"},
        {"percent_unaligned_1KiB=5", "expected percent_aligned_host_page=N and/or percent_aligned_1KiB=M"},
        {"percent_aligned_1KiB=abc", "expected percent_aligned_host_page=N"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_NE(pv::slavePlacementProblem(c.value).find(c.reason), std::string::npos)
            << pv::slavePlacementProblem(c.value);
        ASSERT_TRUE(mn::setEnvironmentVariable("KELTRA_BUS_SLAVE_UNALIGNED", c.value));
        pv::SlavePlacement p;
        std::ostringstream out;
        try {
            pv::readSlavePlacement(p, out);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // Position 0 means the message begins with this text; more may follow it.
            EXPECT_EQ(std::string(e.what()).find(std::string("environment variable KELTRA_BUS_SLAVE_UNALIGNED='") +
                                                 c.value + "': " + c.reason),
                      0u)
                << e.what();
        }
        // A refused value throws before any summary is printed and leaves the default host page
        // share in place.
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(p.alignedHostPage, 100u);
    }
    // A sum of exactly 100 is accepted: 60 and 40 leave nothing unaligned.
    EXPECT_EQ(pv::slavePlacementProblem("percent_aligned_host_page=60,percent_aligned_1KiB=40,"), "");
    // The loop leaves its last malformed value set, which would make a later read in this process
    // throw.
    mn::unsetEnvironmentVariable("KELTRA_BUS_SLAVE_UNALIGNED");
}

} // namespace
