// Draws any tree as text with "+", "-" and "|" connectors: the root on the bottom line and each
// child's subtree standing over its connector. Nodes are opaque handles the two callbacks read.
#ifndef FRAMEWORK_TEXT_TREE_CANVAS_H
#define FRAMEWORK_TEXT_TREE_CANVAS_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace mn {

struct TreeChild {
    const void* node = nullptr;  // none when null
    bool isLast = false;
};

using TreeLabelFunction = std::function<std::string(const void* node)>;
// Index 0 of a leaf gives no child; otherwise the children in order, the last one marked.
using TreeChildFunction = std::function<TreeChild(const void* node, uint32_t index)>;

class TreeCanvas {
public:
    TreeCanvas() { lines_.reserve(64); }

    std::string& line(size_t index);
    void setLength(size_t index, size_t length, char fill);
    void padFrom(size_t index, size_t width);
    const std::vector<std::string>& lines() const { return lines_; }

    // Draws node with its label at (row, column) and returns the right edge of its subtree.
    size_t draw(const void* node, size_t row, size_t column);

    uint32_t gap = 0;
    TreeLabelFunction labelOf;
    TreeChildFunction childOf;

private:
    std::vector<std::string> lines_;
};

void drawTree(TreeCanvas& canvas, std::ostream& os, size_t startColumn, const TreeLabelFunction& labelOf,
              const TreeChildFunction& childOf, const void* root, uint32_t gap);
void printTree(std::ostream& os, size_t startColumn, const TreeLabelFunction& labelOf,
               const TreeChildFunction& childOf, const void* root, uint32_t gap);

}  // namespace mn

#endif
