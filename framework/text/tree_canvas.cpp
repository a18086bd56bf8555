/*
 * Lays a tree out in a growing list of text rows, where row 0 holds the root and higher indexes
 * stand higher on the page. Drawing recurses through the child callback, each child three rows
 * above its parent, and the right edge returned by one child decides where the next begins. The
 * rows are finally written in reverse order.
 */
#include "framework/text/tree_canvas.h"

#include <algorithm>

namespace mn {

std::string& TreeCanvas::line(size_t index) {
    while (lines_.size() <= index) {
        size_t fill = lines_.empty() ? 0 : lines_.back().size();
        lines_.emplace_back(fill, ' ');
    }
    return lines_[index];
}

void TreeCanvas::setLength(size_t index, size_t length, char fill) { line(index).resize(length, fill); }

void TreeCanvas::padFrom(size_t index, size_t width) {
    for (size_t i = index; i < lines_.size(); ++i) lines_[i].resize(width, ' ');
}

size_t TreeCanvas::draw(const void* node, size_t row, size_t column) {
    line(row);
    TreeChild child = childOf(node, 0);
    if (child.node) line(row + 2);
    padFrom(row, column);
    lines_[row] += labelOf(node);
    if (!child.node) return lines_[row].size();
    for (uint32_t index = 1;; ++index) {
        lines_[row + 2] += '|';
        lines_[row + 1] += '+';
        // The child's column is that of the "|" just added, so its label starts directly above it.
        size_t right = draw(child.node, row + 3, lines_[row + 2].size() - 1);
        if (child.isLast) return std::max(right, lines_[row].size());
        // Leaves gap + 1 blank columns between siblings: with gap 1, a child ending at column 1
        // puts the next connector at column 3.
        setLength(row + 2, right + gap + 1, ' ');
        setLength(row + 1, right + gap + 1, '-');
        child = childOf(node, index);
        if (!child.node) return std::max(right, lines_[row].size());  // a contract slip ends the walk
    }
}

void drawTree(TreeCanvas& canvas, std::ostream& os, size_t startColumn, const TreeLabelFunction& labelOf,
              const TreeChildFunction& childOf, const void* root, uint32_t gap) {
    canvas.labelOf = labelOf;
    canvas.childOf = childOf;
    canvas.gap = gap;
    canvas.draw(root, 0, startColumn);
    const auto& lines = canvas.lines();
    for (size_t i = lines.size(); i-- > 0;) os << lines[i] << "\n";
    canvas.labelOf = nullptr;
    canvas.childOf = nullptr;
}

void printTree(std::ostream& os, size_t startColumn, const TreeLabelFunction& labelOf,
               const TreeChildFunction& childOf, const void* root, uint32_t gap) {
    TreeCanvas canvas;
    drawTree(canvas, os, startColumn, labelOf, childOf, root, gap);
}

}  // namespace mn
