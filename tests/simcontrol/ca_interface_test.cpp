#include "framework/registry/ca_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Dummy : rezoza::CAInterface
{
    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

struct Recorder : rezoza::CAInterfaceVisitor
{
    std::vector<std::pair<std::string, uint32_t>> seen;
    void visit(const char* name, uint32_t rev) override { seen.emplace_back(name, rev); }
};

TEST(CAInterfaceRegistry, AnswersForItselfAndRefusesEmptyNames)
{
    rezoza::CAInterfaceRegistry plain("plain");
    rezoza::CAInterfaceRegistry withIF("withIF", true);
    uint32_t rev = 77;
    EXPECT_EQ(plain.ObtainInterface("rezoza.CAInterface", 0, &rev), &plain);
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(plain.ObtainInterface("rezoza.CAInterfaceRegistry", 0, nullptr), nullptr);
    EXPECT_EQ(withIF.ObtainInterface("rezoza.CAInterfaceRegistry", 0, nullptr), &withIF);
    EXPECT_EQ(plain.ObtainInterface("", 0, nullptr), nullptr);
    EXPECT_EQ(plain.ObtainInterface(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(plain.ObtainInterface("unknown", 0, nullptr), nullptr);
    EXPECT_STREQ(withIF.getRegistryName(), "withIF");
}

TEST(CAInterfaceRegistry, HigherRevisionWinsAndNullOrEmptyIsIgnored)
{
    rezoza::CAInterfaceRegistry reg("r");
    Dummy first, second;
    reg.registerInterface("x", 2, &first);
    reg.registerInterface("x", 1, &second);  // older revision: ignored
    uint32_t rev = 0;
    EXPECT_EQ(reg.ObtainInterface("x", 0, &rev), &first);
    EXPECT_EQ(rev, 2u);
    reg.registerInterface("x", 2, &second);  // same revision replaces
    EXPECT_EQ(reg.ObtainInterface("x", 2, nullptr), &second);

    reg.registerInterface("y", 0, nullptr);
    reg.registerInterface("", 0, &first);
    reg.registerInterface(nullptr, 0, &first);
    EXPECT_EQ(reg.ObtainInterface("y", 0, nullptr), nullptr);

    reg.unregisterInterface("x");
    reg.unregisterInterface(nullptr);
    reg.unregisterInterface("never-there");
    EXPECT_EQ(reg.ObtainInterface("x", 0, nullptr), nullptr);
    EXPECT_EQ(reg.ObtainInterface("rezoza.CAInterface", 0, nullptr), &reg);
}

TEST(CAInterfaceRegistry, TooNewRevisionIsSilentUntilAHintIsSet)
{
    rezoza::CAInterfaceRegistry reg("r");
    Dummy d;
    reg.registerInterface("x", 2, &d);
    uint32_t rev = 99;
    testing::internal::CaptureStderr();
    EXPECT_EQ(reg.ObtainInterface("x", 3, &rev), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rev, 99u);

    static const char hint[] = "You need a newer model.";
    reg.setRevisionErrorHint(hint);
    testing::internal::CaptureStderr();
    EXPECT_EQ(reg.ObtainInterface("x", 3, &rev), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '3' of interface 'x' requested than available (2).\n"
              "       You need a newer model.");
    EXPECT_EQ(rev, 99u);
}

TEST(CAInterfaceRegistry, VisitsInByteOrder)
{
    rezoza::CAInterfaceRegistry reg("r");
    Dummy d;
    reg.registerInterface("b", 1, &d);
    reg.registerInterface("a", 4, &d);
    reg.registerInterface("ab", 0, &d);
    reg.registerInterface("\xC3\xA9", 0, &d);  // bytes above 0x7F sort after ASCII
    Recorder r;
    reg.visitInterfaces(&r);
    std::vector<std::pair<std::string, uint32_t>> expected = {
        {"a", 4}, {"ab", 0}, {"b", 1}, {"rezoza.CAInterface", 0}, {"\xC3\xA9", 0}};
    EXPECT_EQ(r.seen, expected);
}

// More interfaces than a registry keeps inline, registered out of order and partly removed:
// every lookup and the visiting order stay right.
TEST(CAInterfaceRegistry, ManyInterfacesStayOrderedAndFound)
{
    rezoza::CAInterfaceRegistry reg("r");
    std::vector<Dummy> targets(20);
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i)
        names.push_back("if." + std::to_string((i * 7) % 20)); // 0, 7, 14, 1, 8, ...
    for (int i = 0; i < 20; ++i)
        reg.registerInterface(names[i].c_str(), static_cast<uint32_t>(i), &targets[i]);
    for (int i = 0; i < 20; i += 2)
        reg.unregisterInterface(names[i].c_str());
    Recorder r;
    reg.visitInterfaces(&r);
    std::vector<std::pair<std::string, uint32_t>> expected;
    for (int i = 1; i < 20; i += 2)
        expected.emplace_back(names[i], static_cast<uint32_t>(i));
    expected.emplace_back("rezoza.CAInterface", 0);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(r.seen, expected);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(reg.ObtainInterface(names[i].c_str(), 0, nullptr), i % 2 ? &targets[i] : nullptr) << names[i];
}

} // namespace
