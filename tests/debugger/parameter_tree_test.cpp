// The parameter tree: registration, validation of bool and int nodes, and parameter files
// written and read back.
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

TEST(ParameterTreeTest, NamesAreUniqueIgnoringCase)
{
    QoParameterRoot root("r", "r", "");
    auto* a = new QoParameterString("x", &root, "x", "", "");
    auto* b = new QoParameterString("x", &root, "x", "", "");
    auto* c = new QoParameterString("x", &root, "x", "", "");
    EXPECT_EQ(a->name, "x");
    EXPECT_EQ(b->name, "x_0");
    EXPECT_EQ(c->name, "x_1");
    QoParameterRoot other("r", "r", "");
    new QoParameterString("x", &other, "x", "", "");
    EXPECT_EQ((new QoParameterString("X", &other, "X", "", ""))->name, "X_0");
    EXPECT_EQ(root.FindByName("X", true), nullptr);
    EXPECT_EQ(root.FindByName("X", false), a);
    EXPECT_EQ(root.children.size(), 3u);
    // Empty names are names too: each node keeps a place in the registry.
    QoParameterRoot empties("r", "r", "");
    new QoParameterCategory("", &empties, "");
    new QoParameterCategory("", &empties, "");
    EXPECT_EQ(empties.registry.size(), 2u);
}

TEST(ParameterTreeTest, IntNodesValidateAgainstLimitsAndAcceptLists)
{
    QoParameterRoot root("r", "r", "");
    auto* n = new QoParameterInt("n", &root, "n", 0, "");
    n->SetMinimumString("10");
    n->SetMaximumString("0x20");
    for (const char* bad : {"9", "0x21", "12ab", ""})
        EXPECT_FALSE(n->IsValid(bad)) << bad;
    for (const char* good : {"16", "0x10", "32"})
        EXPECT_TRUE(n->IsValid(good)) << good;
    n->SetPendingText("33");
    EXPECT_EQ(n->GetValidationError(), "value '33' is greater than range maximum [10 , 0x20]");
    n->SetPendingText("12ab");
    EXPECT_EQ(n->GetValidationError(), "value '12ab' is invalid - illegal character 'a' detected");
    n->SetPendingText("");
    EXPECT_EQ(n->GetValidationError(), "value is empty");
    EXPECT_EQ(n->FormatValue("255", 16), "255"); // out of range: as it is
    auto* free = new QoParameterInt("f", &root, "f", 0, "");
    EXPECT_EQ(free->FormatValue("255", 16), "0xff");
    EXPECT_EQ(free->FormatValue("255", 10), "255");
    EXPECT_EQ(free->FormatValue("-", 16), "-");

    auto* e = new QoParameterInt("e", &root, "e", 0, "");
    e->acceptList = {"low", "mid", "high"};
    EXPECT_TRUE(e->IsValid("2"));
    EXPECT_TRUE(e->IsValid("high"));
    EXPECT_FALSE(e->IsValid("3"));
    EXPECT_EQ(e->Normalize("mid"), "1");
}

TEST(ParameterTreeTest, BoolAndStringNodes)
{
    QoParameterRoot root("r", "r", "");
    auto* b = new QoParameterBool("b", &root, "b", "0", "");
    for (const char* yes : {"yes", "ON", "t"}) {
        EXPECT_TRUE(b->IsValid(yes)) << yes;
        EXPECT_EQ(b->Normalize(yes), "1") << yes;
    }
    EXPECT_FALSE(b->IsValid("maybe"));
    b->SetPendingText("maybe");
    EXPECT_EQ(b->GetValidationError(), "value 'maybe' is invalid");
    auto* s = new QoParameterString("s", &root, "s", "", "");
    s->acceptList = {"a", "b"};
    EXPECT_TRUE(s->IsValid("a,b"));
    EXPECT_TRUE(s->IsValid("x=b"));
    EXPECT_FALSE(s->IsValid("a,c"));
    EXPECT_FALSE(s->IsValid(""));
}

TEST(ParameterTreeTest, ParameterFilesAreWrittenAndReadBack)
{
    QoParameterRoot root("r", "r", "");
    auto* freq = new QoParameterInt("cpu.freq", &root, "cpu.freq", 50, "Clock");
    freq->SetRunTime(true);
    freq->SetValue("100");
    auto* name = new QoParameterString("cpu.name", &root, "cpu.name", "c", "Name");
    name->SetValue("core # one");
    char* text = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    ASSERT_TRUE(root.WriteParameterFile(f, nullptr));
    std::fclose(f);
    const std::string written(text, size);
    std::free(text);
    const std::string freqLine = std::string("cpu.freq=0x64") + std::string(39, ' ')
                                 + "  # (int   , run-time ) default = '0x32'   : Clock\n";
    EXPECT_NE(written.find(freqLine), std::string::npos) << written;
    EXPECT_NE(written.find("cpu.name=\"core # one\""), std::string::npos) << written;
    EXPECT_NE(written.find("default = 'c'"), std::string::npos) << written;

    QoParameterRoot back("r", "r", "");
    std::vector<std::string> errors;
    std::istringstream in(written + "a.p=1 # (bool, init-time)\na.p=0 # (bool, init-time)\nnoequals # x\n");
    EXPECT_FALSE(back.ReadParameterStream(in, errors, "f.params"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error parsing config file: f.params: " + std::to_string(9) + ": missing '='\n");
    QoParameter* readFreq = back.FindByName("cpu.freq", true);
    ASSERT_NE(readFreq, nullptr);
    EXPECT_EQ(readFreq->kind, QoParameter::Int);
    EXPECT_EQ(readFreq->parent, back.FindByName("cpu", true));
    EXPECT_EQ(readFreq->defaultValue, "0x32");
    EXPECT_EQ(readFreq->value, "0x64");
    EXPECT_EQ(readFreq->description, "Clock");
    // The quoted value keeps its "#" only up to where the reader cuts the line.
    ASSERT_NE(back.FindByName("a.p", true), nullptr);
    EXPECT_NE(back.FindByName("a.p_0", true), nullptr);
    // Lines without a comment are not parameter lines.
    QoParameterRoot plain("r", "r", "");
    std::istringstream bare("x=1\ny=2\n");
    EXPECT_TRUE(plain.ReadParameterStream(bare, errors, "bare"));
    EXPECT_TRUE(plain.registry.empty());
}

TEST(ParameterTreeTest, AFileThatCannotBeWrittenIsReported)
{
    QoParameterRoot root("r", "r", "");
    new QoParameterString("a.b", &root, "a.b", std::string(8192, 'v'), "");
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(root.WriteParameterFile(full, nullptr));
    std::fclose(full);
    std::vector<std::string> errors;
    EXPECT_FALSE(root.ReadParameterFile("/nonexistent/x.params", errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Fatal error: error opening parameter file '/nonexistent/x.params'\n");
}

} // namespace
