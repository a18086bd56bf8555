#include "framework/text/tree_canvas.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

struct Node {
    std::string label;
    std::vector<Node> children;
};

std::string draw(const Node& root, size_t start, uint32_t gap) {
    std::ostringstream os;
    mn::printTree(
        os, start, [](const void* n) { return static_cast<const Node*>(n)->label; },
        [](const void* n, uint32_t i) {
            const Node* node = static_cast<const Node*>(n);
            if (i >= node->children.size()) return mn::TreeChild{};
            return mn::TreeChild{&node->children[i], i + 1 == node->children.size()};
        },
        &root, gap);
    return os.str();
}

}  // namespace

TEST(TreeCanvas, Drawings) {
    Node leaf{"root", {}};
    EXPECT_EQ(draw(leaf, 0, 0), "root\n");
    Node abc{"a", {{"b", {}}, {"c", {}}}};
    EXPECT_EQ(draw(abc, 0, 0), "b c\n| |\n+-+\na\n");
    EXPECT_EQ(draw(abc, 0, 1), "b  c\n|  |\n+--+\na\n");
    EXPECT_EQ(draw(abc, 4, 0), "    b c\n    | |\n    +-+\n    a\n");

    Node top{"top", {{"x", {{"p", {}}, {"q", {}}}}, {"y", {}}}};
    EXPECT_EQ(draw(top, 0, 2),
              "p   q   \n"
              "|   |   \n"
              "+---+   \n"
              "x       y\n"
              "|       |\n"
              "+-------+\n"
              "top\n");

    // Subtrees stand in padded columns, so lines keep the spaces up to a later sibling.
    // A long label is its subtree's right edge: the next sibling starts after it.
    Node wide{"r", {{"longlabel", {{"s", {}}}}, {"z", {}}}};
    EXPECT_EQ(draw(wide, 0, 0),
              "s         \n"
              "|         \n"
              "+         \n"
              "longlabel z\n"
              "|         |\n"
              "+---------+\n"
              "r\n");
}

TEST(TreeCanvas, MissingFunctionIsACallerError) {
    mn::TreeCanvas canvas;
    EXPECT_THROW(canvas.draw(nullptr, 0, 0), std::bad_function_call);
}
