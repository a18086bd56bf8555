// The parameter tree: registration, validation of bool and int nodes, and parameter files
// written and read back.
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace {

// Nodes are made with new and handed to their parent, and none is deleted here: the tree owns them
// and frees them with the root.
TEST(ParameterTreeTest, NamesAreUniqueIgnoringCase)
{
    QoParameterRoot root("r", "r", "");
    auto* a = new QoParameterString("x", &root, "x", "", "");
    auto* b = new QoParameterString("x", &root, "x", "", "");
    auto* c = new QoParameterString("x", &root, "x", "", "");
    EXPECT_EQ(a->name, "x");
    // The suffix is the first free number counted from 0. The second x becomes x_0, and the third
    // finds that taken and becomes x_1.
    EXPECT_EQ(b->name, "x_0");
    EXPECT_EQ(c->name, "x_1");
    QoParameterRoot other("r", "r", "");
    new QoParameterString("x", &other, "x", "", "");
    // The clash check ignores case but the node keeps its own spelling, so X meets x and turns
    // into X_0 rather than x_0.
    EXPECT_EQ((new QoParameterString("X", &other, "X", "", ""))->name, "X_0");
    // The second argument asks for an exact match in case, so X finds nothing among x, x_0 and
    // x_1. Ignoring case it finds the plain x and not a node with a suffix.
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
    // Limits are given as text and may mix bases. 10 is decimal and 0x20 is 32, so 32 still passes
    // and 0x21, which is 33, does not.
    n->SetMinimumString("10");
    n->SetMaximumString("0x20");
    // 9 is under the minimum, 0x21 is over the maximum, and 12ab has letters without a 0x prefix.
    // Empty text is no number either.
    for (const char* bad : {"9", "0x21", "12ab", ""})
        EXPECT_FALSE(n->IsValid(bad)) << bad;
    for (const char* good : {"16", "0x10", "32"})
        EXPECT_TRUE(n->IsValid(good)) << good;
    // SetPendingText keeps the text even when it is invalid, and GetValidationError judges this
    // pending text rather than the accepted value.
    n->SetPendingText("33");
    // The message quotes the limits as they were typed, 0x20 and not 32, so the text of a limit
    // has to be kept beside its number.
    EXPECT_EQ(n->GetValidationError(), "value '33' is greater than range maximum [10 , 0x20]");
    n->SetPendingText("12ab");
    EXPECT_EQ(n->GetValidationError(), "value '12ab' is invalid - illegal character 'a' detected");
    n->SetPendingText("");
    EXPECT_EQ(n->GetValidationError(), "value is empty");
    EXPECT_EQ(n->FormatValue("255", 16), "255"); // out of range: as it is
    // Without limits the same 255 is rewritten, as 0xff in base 16. A lone minus sign is no number
    // and comes back untouched instead of turning into 0.
    auto* free = new QoParameterInt("f", &root, "f", 0, "");
    EXPECT_EQ(free->FormatValue("255", 16), "0xff");
    EXPECT_EQ(free->FormatValue("255", 10), "255");
    EXPECT_EQ(free->FormatValue("-", 16), "-");

    auto* e = new QoParameterInt("e", &root, "e", 0, "");
    // With an accept list an int node holds an index: low is 0, mid is 1, high is 2. Index and
    // word are both valid input, and 3 fails because the last index is 2.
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
    // Full words and short forms count, in upper or lower case, and Normalize brings each of them
    // to 1.
    for (const char* yes : {"yes", "ON", "t"}) {
        EXPECT_TRUE(b->IsValid(yes)) << yes;
        EXPECT_EQ(b->Normalize(yes), "1") << yes;
    }
    EXPECT_FALSE(b->IsValid("maybe"));
    b->SetPendingText("maybe");
    EXPECT_EQ(b->GetValidationError(), "value 'maybe' is invalid");
    auto* s = new QoParameterString("s", &root, "s", "", "");
    // The text is checked piece by piece. In a,b both items are listed, in a,c the c is not. In
    // x=b the part after the equals sign counts, so x need not be listed.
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
    // The node keeps the decimal text 100, while the file gets hexadecimal: 100 is written as 0x64
    // and the default 50 as 0x32.
    freq->SetValue("100");
    // A description over two lines (models give such) is written on the entry's own line.
    auto* name = new QoParameterString("cpu.name", &root, "cpu.name", "c", "Name\nof # the core");
    name->SetValue("core # one");
    char* text = nullptr;
    size_t size = 0;
    // open_memstream writes into a growing heap buffer. text and size are reliable only after a
    // flush or close, so the stream is closed before they are read. The buffer belongs to the
    // caller, who has to free it.
    std::FILE* f = open_memstream(&text, &size);
    ASSERT_TRUE(root.WriteParameterFile(f, nullptr));
    std::fclose(f);
    const std::string written(text, size);
    std::free(text);
    // The comment starts at a fixed column: cpu.freq=0x64 has 13 characters, and 39 blanks fill it
    // up to 52.
    const std::string freqLine = std::string("cpu.freq=0x64") + std::string(39, ' ')
                                 + "  # (int   , run-time ) default = '0x32'   : Clock\n";
    EXPECT_NE(written.find(freqLine), std::string::npos) << written;
    EXPECT_NE(written.find("cpu.name=\"core # one\""), std::string::npos) << written;
    EXPECT_NE(written.find("default = 'c'"), std::string::npos) << written;

    QoParameterRoot back("r", "r", "");
    std::vector<std::string> errors;
    // Three lines follow the written ones: a name given twice, and one with a comment but no
    // equals sign. The comment is needed there, because a line without one is skipped and would
    // raise no error.
    std::istringstream in(written + "a.p=1 # (bool, init-time)\na.p=0 # (bool, init-time)\nnoequals # x\n");
    EXPECT_FALSE(back.ReadParameterStream(in, errors, "f.params"));
    ASSERT_EQ(errors.size(), 1u);
    // The message counts lines over the whole stream from 1. The bad line is the third one added,
    // so 9 means the writer put out six lines. A change in the number of lines written moves this
    // number.
    EXPECT_EQ(errors[0], "Error parsing config file: f.params: " + std::to_string(9) + ": missing '='\n");
    QoParameter* readFreq = back.FindByName("cpu.freq", true);
    ASSERT_NE(readFreq, nullptr);
    EXPECT_EQ(readFreq->kind, QoParameter::Int);
    // The source tree had no cpu node. The reader makes it from the part of the name before the
    // dot and hangs cpu.freq below it.
    EXPECT_EQ(readFreq->parent, back.FindByName("cpu", true));
    EXPECT_EQ(readFreq->defaultValue, "0x32");
    EXPECT_EQ(readFreq->value, "0x64");
    EXPECT_EQ(readFreq->description, "Clock");
    ASSERT_NE(back.FindByName("cpu.name", true), nullptr);
    // The line break in the description became a blank when written, and the # inside it did not
    // cut it short.
    EXPECT_EQ(back.FindByName("cpu.name", true)->description, "Name of # the core");
    // The quoted value keeps its "#" only up to where the reader cuts the line.
    ASSERT_NE(back.FindByName("a.p", true), nullptr);
    // A repeated name in the file does not overwrite the first node. The second goes through the
    // same naming rule and ends up as a.p_0.
    EXPECT_NE(back.FindByName("a.p_0", true), nullptr);
    // Lines without a comment are not parameter lines.
    QoParameterRoot plain("r", "r", "");
    std::istringstream bare("x=1\ny=2\n");
    // Skipping lines is no failure: the call returns true although it registered nothing.
    EXPECT_TRUE(plain.ReadParameterStream(bare, errors, "bare"));
    EXPECT_TRUE(plain.registry.empty());
}

TEST(ParameterTreeTest, AFileThatCannotBeWrittenIsReported)
{
    QoParameterRoot root("r", "r", "");
    new QoParameterString("a.b", &root, "a.b", std::string(8192, 'v'), "");
    // /dev/full is a Linux device that opens normally and fails writes for lack of space, so the
    // error comes from writing and not from opening. Because stdio buffers its output, such an
    // error can show as late as a flush.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(root.WriteParameterFile(full, nullptr));
    // WriteParameterFile leaves the stream open even when it fails, so closing it stays with the
    // caller.
    std::fclose(full);
    std::vector<std::string> errors;
    EXPECT_FALSE(root.ReadParameterFile("/nonexistent/x.params", errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Fatal error: error opening parameter file '/nonexistent/x.params'\n");
}

// A small model tree: a category per instance, nodes of every valued kind.
struct SampleTree {
    // Builds five valued nodes below cpu. The root has its initializer at the member and exists
    // before this body runs, so its address can be passed on.
    SampleTree()
    {
        cpu = new QoParameterCategory("cpu", &root, "core");
        freq = new QoParameterInt("cpu.freq", cpu, "Frequency", 50, "Clock");
        freq->SetMinimum(10);
        freq->SetMaximumString("0x100");
        // Value 100 and default 50 differ on purpose, which lets a test tell a reset to the
        // accepted value from a revert to the default.
        freq->SetValue("100");
        freq->SetRunTime(true);
        mode = new QoParameterInt("cpu.mode", cpu, "Mode", 0, "");
        mode->acceptList = {"slow", "fast"};
        enable = new QoParameterBool("cpu.enable", cpu, "Enable", "1", "");
        script = new QoParameterText("cpu.script", cpu, "Script", "a.txt", "");
        script->fileChooser = true;
        image = new QoParameterFile("cpu.image", cpu, "application_pathname", "app.elf", "");
    }
    QoParameterRoot root{"model.so", "model", "Model path: model.so"};
    // These are borrowed pointers into the tree. One dangles as soon as its node is deleted
    // through DeleteChild.
    QoParameter* cpu;
    QoParameterInt* freq;
    QoParameterInt* mode;
    QoParameterBool* enable;
    QoParameterText* script;
    QoParameterFile* image;
};

TEST(ParameterTreeTest, ARootCloneCopiesTheWholeTreeAndStandsAlone)
{
    SampleTree t;
    // The clone of a root has no parent to own it, so the caller does.
    std::unique_ptr<QoParameter> copy(t.root.Clone(nullptr));
    ASSERT_TRUE(copy->IsRoot());
    auto* root = static_cast<QoParameterRoot*>(copy.get());
    EXPECT_EQ(root->label, "model");
    // Equal counts together with the lookup of each name below show that no node was lost or
    // added.
    EXPECT_EQ(root->registry.size(), t.root.registry.size());
    // Same names, kinds, values, limits and flags; other objects.
    for (const auto& entry : t.root.registry) {
        QoParameter* c = root->FindByName(entry.first, true);
        ASSERT_NE(c, nullptr) << entry.first;
        EXPECT_NE(c, entry.second);
        EXPECT_EQ(c->kind, entry.second->kind) << entry.first;
        EXPECT_EQ(c->value, entry.second->value) << entry.first;
        EXPECT_EQ(c->defaultValue, entry.second->defaultValue) << entry.first;
        EXPECT_EQ(c->label, entry.second->label) << entry.first;
        EXPECT_EQ(c->runTime, entry.second->runTime) << entry.first;
        EXPECT_EQ(c->acceptList, entry.second->acceptList) << entry.first;
        EXPECT_EQ(c->GetMinimum(), entry.second->GetMinimum()) << entry.first;
        EXPECT_EQ(c->GetMaximum(), entry.second->GetMaximum()) << entry.first;
        // A copied node must climb to the new root. One still tied to the old root would look up
        // names in the wrong tree.
        EXPECT_EQ(c->FindRoot(), root);
    }
    // The kind field does not prove the C++ class. The cast shows that the copy is a real
    // QoParameterText, which is where fileChooser lives.
    auto* script = dynamic_cast<QoParameterText*>(root->FindByName("cpu.script", true));
    ASSERT_NE(script, nullptr);
    EXPECT_TRUE(script->fileChooser);
    ASSERT_NE(dynamic_cast<QoParameterFile*>(root->FindByName("cpu.image", true)), nullptr);
    QoParameter* freq = root->FindByName("cpu.freq", true);
    EXPECT_FALSE(freq->IsValid("0x101")); // the limits came along
    EXPECT_EQ(freq->parent, root->FindByName("cpu", true));
    // Editing the copy leaves the source alone.
    EXPECT_TRUE(freq->SetValue("0x20"));
    EXPECT_EQ(t.freq->value, "100");
}

TEST(ParameterTreeTest, ANodeClonedIntoItsOwnTreeGetsAFreeName)
{
    SampleTree t;
    // Below the root, Clone copies just the node itself and CopyChildrenFrom adds the children. If
    // Clone brought them too, the counts compared below would differ.
    QoParameter* again = t.cpu->Clone(&t.root);
    again->CopyChildrenFrom(t.cpu);
    EXPECT_EQ(again->name, "cpu_0");
    EXPECT_EQ(again->children.size(), t.cpu->children.size());
    // Names are unique in the whole registry and not per parent, so the copied child gets its own
    // suffix. Its prefix stays cpu although its parent is now cpu_0.
    EXPECT_EQ(again->children[0]->name, "cpu.freq_0");
    EXPECT_EQ(again->children[0]->parent, again);
    // Copying the children of an ancestor below one of its own children ends: what the copy
    // made is not copied again.
    const size_t before = t.root.registry.size();
    t.freq->CopyChildrenFrom(&t.root);
    EXPECT_EQ(t.root.registry.size(), before * 2);
}

TEST(ParameterTreeTest, LookupsByLabel)
{
    SampleTree t;
    EXPECT_EQ(t.root.FindByLabel("Frequency", true), t.freq);
    EXPECT_EQ(t.root.FindByLabel("frequency", true), nullptr);
    EXPECT_EQ(t.root.FindByLabel("frequency", false), t.freq);
    EXPECT_EQ(t.enable->FindByLabel("Mode", true), t.mode); // through the root
    EXPECT_EQ(t.cpu->FindByLabel("cpu", true), t.cpu);       // itself first
    EXPECT_EQ(t.root.FindByLabel("", false), nullptr);
    EXPECT_EQ(t.root.FindByLabel("absent", false), nullptr);
    // Without a root only the node and its direct children are looked at.
    QoParameterCategory loose("loose", nullptr, "");
    // leaf is declared after loose and so destroyed first, while its parent still exists.
    QoParameterString leaf("leaf", &loose, "Leaf", "", "");
    EXPECT_EQ(loose.FindByLabel("leaf", false), &leaf);
    EXPECT_EQ(loose.FindByLabel("leaf", true), nullptr);
}

TEST(ParameterTreeTest, DeletedNodesLeaveTheTreeAndTheirChildrenStayOwned)
{
    SampleTree t;
    auto* extra = new QoParameterGroup("extra", &t.root, "");
    auto* inner = new QoParameterString("extra.x", extra, "x", "", "");
    // Only a child of the node is deleted through it.
    t.cpu->DeleteChild(inner);
    EXPECT_EQ(t.root.FindByName("extra.x", true), inner);
    t.cpu->DeleteChild(t.freq);
    // t.freq points to freed memory from here on, so the check goes by name.
    EXPECT_EQ(t.root.FindByName("cpu.freq", true), nullptr);
    EXPECT_EQ(t.cpu->children.size(), 4u);
    // The root deletes any node of its own, wherever it hangs; the child stays registered,
    // without a parent, and goes with the root.
    t.root.DeleteChild(extra);
    EXPECT_EQ(t.root.FindByName("extra", true), nullptr);
    EXPECT_EQ(t.root.children.size(), 1u);
    EXPECT_EQ(t.root.FindByName("extra.x", true), inner);
    EXPECT_EQ(inner->parent, nullptr);
    // IsHidden follows the parent links, so it has to cope with a node that has none.
    EXPECT_FALSE(inner->IsHidden());
    // The root lives on the stack inside SampleTree, so a request to delete itself must do
    // nothing, like one for null.
    t.root.DeleteChild(&t.root);
    t.root.DeleteChild(nullptr);
    SampleTree other;
    t.root.DeleteChild(other.freq); // not of this tree
    EXPECT_EQ(other.root.FindByName("cpu.freq", true), other.freq);
    // A removed node's name may be taken again; removing the old node once more keeps the new.
    t.cpu->RemoveChild(t.mode);
    auto* newer = new QoParameterString("cpu.mode", t.cpu, "m", "", "");
    EXPECT_EQ(newer->name, "cpu.mode");
    // Both nodes carry the name cpu.mode, so the removal has to compare the node itself. Going by
    // name alone would drop newer from the registry.
    t.cpu->RemoveChild(t.mode);
    EXPECT_EQ(t.root.FindByName("cpu.mode", true), newer);
    delete t.mode;
}

TEST(ParameterTreeTest, HiddenAndActiveFollowTheAncestors)
{
    SampleTree t;
    auto* group = new QoParameterGroup("g", t.cpu, "");
    auto* sub = new QoParameterBool("g.on", group, "on", "1", "");
    auto* leaf = new QoParameterString("g.leaf", sub, "leaf", "", "");
    EXPECT_FALSE(leaf->IsHidden());
    // Only the flag of cpu is set. leaf reports hidden because an ancestor is, and the root above
    // cpu is not affected.
    t.cpu->hidden = true;
    EXPECT_TRUE(leaf->IsHidden());
    EXPECT_FALSE(t.root.IsHidden());
    EXPECT_EQ(leaf->FindNonGroupAncestor(), sub);
    // The parent of sub is the group g, which is passed over, so the answer is cpu.
    EXPECT_EQ(sub->FindNonGroupAncestor(), t.cpu);
    EXPECT_TRUE(leaf->HasAncestor(t.cpu));
    EXPECT_FALSE(t.cpu->HasAncestor(leaf));
    EXPECT_TRUE(t.cpu->HasChildren());
    EXPECT_FALSE(leaf->HasChildren());

    // Active: the pending value is on, and with recursion every ancestor's too.
    EXPECT_TRUE(leaf->IsActive(true));
    // Only the pending text changes here, and IsActive follows it at once without an Accept.
    sub->SetPendingText("0");
    EXPECT_TRUE(leaf->IsActive(false));
    EXPECT_FALSE(leaf->IsActive(true));
    EXPECT_FALSE(sub->IsActive(false));
    // With a list the word on is stored as its index 1, so the test for an active node still sees
    // a 1.
    sub->acceptList = {"off", "on"};
    sub->SetPendingText("on");
    EXPECT_EQ(sub->pending, "1");
    EXPECT_TRUE(leaf->IsActive(true));
}

TEST(ParameterTreeTest, ChildrenOfEveryKindCode)
{
    QoParameterRoot root("r", "r", "");
    // Codes 8 and 9 give String nodes just as 6 does. Code 1 is left out because it makes a root,
    // which is checked apart below.
    const struct {
        int code;
        int kind;
    } cases[] = {{0, QoParameter::Void}, {2, QoParameter::Category}, {3, QoParameter::Group},
                 {4, QoParameter::Bool}, {5, QoParameter::Int},      {6, QoParameter::String},
                 {7, QoParameter::Text}, {8, QoParameter::String},   {9, QoParameter::String}};
    for (const auto& c : cases) {
        QoParameter* node = root.CreateChild("n" + std::to_string(c.code), c.code);
        ASSERT_NE(node, nullptr) << c.code;
        EXPECT_EQ(node->kind, c.kind) << c.code;
        EXPECT_EQ(node->parent, &root);
        EXPECT_EQ(root.FindByName("n" + std::to_string(c.code), true), node);
    }
    EXPECT_EQ(root.FindByName("n4", true)->value, "0");
    EXPECT_EQ(root.FindByName("n5", true)->value, "0");
    EXPECT_EQ(root.CreateChild("bad", 10), nullptr);
    EXPECT_EQ(root.CreateChild("bad", -1), nullptr);
    // Code 1 yields a root of its own, neither attached to nor registered in the tree it was asked
    // from, so the caller has to delete it.
    std::unique_ptr<QoParameter> other(root.CreateChild("other", 1));
    EXPECT_TRUE(other->IsRoot());
    EXPECT_EQ(other->parent, nullptr);
    EXPECT_EQ(root.FindByName("other", true), nullptr);
}

TEST(ParameterTreeTest, EditsAreDiscardedOrRevertedThroughTheTree)
{
    SampleTree t;
    t.freq->SetPendingText("0x40");
    t.enable->SetPendingText("0");
    // ResetPending goes back to the accepted value, 100, while RevertToDefault below goes to the
    // default, 50. The argument true carries either call down to the children.
    t.root.ResetPending(true);
    EXPECT_EQ(t.freq->pending, "100");
    EXPECT_EQ(t.enable->pending, "1");
    t.cpu->RevertToDefault(true);
    EXPECT_EQ(t.freq->pending, "50");
    // changed is false although pending 50 differs from value 100, so it does not tell whether
    // Accept still has something to take over.
    EXPECT_FALSE(t.freq->changed);
    EXPECT_EQ(t.freq->value, "100"); // until accepted
    EXPECT_TRUE(t.root.Accept(true));
    EXPECT_EQ(t.freq->value, "50");
    t.root.SetReadOnly(true, true);
    t.root.SetValidationOn(false, true);
    EXPECT_TRUE(t.image->readOnly);
    // 0x1000 is 4096, far above the maximum 0x100. It passes because validation was switched off
    // for the whole tree.
    EXPECT_TRUE(t.freq->IsValid("0x1000"));
    t.cpu->SetChanged(true, false);
    EXPECT_TRUE(t.cpu->changed);
    EXPECT_FALSE(t.mode->changed);
}

} // namespace
