#include "framework/component/component.h"
#include "framework/component/component_base.h"
#include "framework/component/exit_teardown.h"
#include "framework/connect/control_protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the components of one tree did when they were destroyed.
struct Log
{
    std::vector<std::string> destroyed;
    std::string file;  // written by each destructor, as a device's output file is at its end
};

// A node of either kind of parent; its name's first letter says whether the test vouches for it
// ('k' kept) and its destructor appends its name to the log's file.
template <typename Base>
struct Node : Base
{
    Log* log;
    mn::MNControlProtocol control;  // what a parent of the other kind connects to
    Node(const std::string& name, Log* log);
    ~Node() override
    {
        log->destroyed.push_back(this->getName());
        if (!log->file.empty()) {
            std::ofstream out(log->file, std::ios::app);
            out << this->getName() << '\n';
        }
    }
};
template <>
Node<mn::ComponentWithPorts>::Node(const std::string& name, Log* log) : mn::ComponentWithPorts(name), log(log)
{
    publishPort("$control", &control);
}
template <>
Node<mn::Component>::Node(const std::string& name, Log* log) : mn::Component(name, nullptr), log(log)
{
}
using PortsNode = Node<mn::ComponentWithPorts>;
using PlainNode = Node<mn::Component>;

bool vouchedByName(const mn::ComponentBase& c) { return c.getName().rfind('k', 0) == 0; }

std::vector<std::string> lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

void adopt(mn::ComponentBase* parent, mn::ComponentBase* child)
{
    if (auto* p = dynamic_cast<mn::ComponentWithPorts*>(parent))
        p->addChild(child);
    else
        dynamic_cast<mn::Component*>(parent)->addChild(child);
}

const std::vector<mn::ComponentBase*>& childrenOf(mn::ComponentBase* parent)
{
    if (auto* p = dynamic_cast<mn::ComponentWithPorts*>(parent))
        return p->children();
    return dynamic_cast<mn::Component*>(parent)->children();
}

// One tree from a layout of "depth name kind" lines (kind P: ComponentWithPorts, C: Component).
mn::ComponentBase* build(const std::string& layout, Log* log)
{
    std::istringstream in(layout);
    std::vector<mn::ComponentBase*> path;
    mn::ComponentBase* root = nullptr;
    size_t depth;
    std::string name, kind;
    while (in >> depth >> name >> kind) {
        mn::ComponentBase* node = kind == "P" ? static_cast<mn::ComponentBase*>(new PortsNode(name, log))
                                              : static_cast<mn::ComponentBase*>(new PlainNode(name, log));
        path.resize(depth);
        if (depth == 0)
            root = node;
        else
            adopt(path.back(), node);
        path.push_back(node);
    }
    return root;
}

void collectNames(mn::ComponentBase* node, std::set<std::string>& names)
{
    names.insert(node->getName());
    for (mn::ComponentBase* child : childrenOf(node))
        collectNames(child, names);
}

// A kept node under kept parents only, with destroyed ones on the way through them.
const char* const kMixedTree = "0 kTop P\n"
                               "1 uart C\n"      // not vouched for: goes with its whole subtree
                               "2 kUartSlave C\n" // vouched for, but its parent goes
                               "2 timer P\n"
                               "1 kBus P\n"
                               "2 kSlave C\n"
                               "2 flash C\n"
                               "3 kFlashSlave P\n"
                               "2 kMapper C\n"
                               "3 card P\n"
                               "1 terminal P\n"
                               "1 kRam C\n";

// Each destructor the shortened teardown still runs writes its line to a real file, as a device
// writes its output at its end: none is lost, and they come in the whole teardown's order.
TEST(ExitTeardown, DestroysWhatIsNotVouchedForInTheOrderAWholeDeleteWould)
{
    char dir[] = "/tmp/kt_exit_teardown_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    Log whole{{}, std::string(dir) + "/whole.txt"}, kept{{}, std::string(dir) + "/kept.txt"};
    delete build(kMixedTree, &whole);

    mn::ComponentBase* root = build(kMixedTree, &kept);
    ASSERT_TRUE(mn::destroyAllButMemory(root, vouchedByName));
    // The subtrees of uart, flash, card and terminal go, vouched-for nodes inside them too.
    const std::set<std::string> goes = {"uart", "kUartSlave", "timer", "flash", "kFlashSlave", "card", "terminal"};
    std::vector<std::string> expected;
    for (const std::string& name : lines(whole.file))
        if (goes.count(name))
            expected.push_back(name);
    EXPECT_EQ(expected.size(), goes.size());
    EXPECT_EQ(kept.destroyed, expected);
    EXPECT_EQ(lines(kept.file), expected);

    // What stays is still one tree under the root, with no child that was destroyed.
    std::set<std::string> standing;
    collectNames(root, standing);
    EXPECT_EQ(standing, (std::set<std::string>{"kTop", "kBus", "kSlave", "kMapper", "kRam"}));

    // Freed here only so that the test leaves nothing behind; the simulator leaves it to the exit.
    kept.destroyed.clear();
    kept.file.clear();
    delete root;
    EXPECT_EQ(kept.destroyed.size(), standing.size());
    std::remove(whole.file.c_str());
    std::remove((std::string(dir) + "/kept.txt").c_str());
    ::rmdir(dir);
}

TEST(ExitTeardown, ARootNotVouchedForGoesWhole)
{
    struct Case
    {
        const char* layout;
        mn::OnlyMemoryTest test;
        size_t nodes;
    };
    const Case cases[] = {
        {"0 top P\n1 kA C\n2 kB P\n", vouchedByName, 3},
        {"0 top C\n1 kA P\n", vouchedByName, 2},
        {kMixedTree, nullptr, 12},  // no test: the whole platform is deleted as before
    };
    for (const Case& c : cases) {
        Log log;
        mn::ComponentBase* root = build(c.layout, &log);
        EXPECT_FALSE(mn::destroyAllButMemory(root, c.test)) << c.layout;
        EXPECT_EQ(log.destroyed.size(), c.nodes) << c.layout;
    }
    EXPECT_FALSE(mn::destroyAllButMemory(nullptr, vouchedByName));
}

} // namespace
