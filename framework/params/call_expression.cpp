#include "framework/params/call_expression.h"

#include <algorithm>
#include <utility>

#include "framework/text/text_ops.h"
#include "framework/text/text_scan.h"

namespace mn {

namespace {

std::string trimmed(const std::string& text, uint64_t begin, uint64_t end) {
    std::string s = text.substr(begin, end - begin);
    trimBlanks(s);
    return s;
}

}  // namespace

ParseResult parseCallList(const std::string& text, std::vector<CallExpression>& out, std::ostream* errors,
                          uint64_t begin, uint64_t end) {
    const uint64_t e = std::min<uint64_t>(end, text.size());
    const uint64_t b = std::min(begin, e);
    auto report = [&](const char* message, uint64_t caret) {
        if (!errors) return;
        std::string m = message;
        *errors << m << text.substr(b, e - b) << "\n"
                << std::string(m.size(), ' ') << std::string(caret - b, ' ') << "^--- HERE\n";
    };
    uint64_t p = skipBlanks(text, b, e);
    if (p >= e) return ParseResult{true, end};
    for (;;) {
        uint64_t open = p;
        while (open < e && text[open] != '(') ++open;
        if (open >= e) {
            report("Expected to find '(' : ", e);
            return ParseResult{false, end};
        }
        uint64_t nameEnd = open;
        while (nameEnd > p && isBlank(text[nameEnd - 1])) --nameEnd;
        if (nameEnd == p) {
            report("Expected to find name : ", p);
            return ParseResult{false, p};
        }
        CallExpression call;
        call.name = text.substr(p, nameEnd - p);
        call.nameBegin = p;
        call.nameEnd = nameEnd;
        uint64_t q = skipBlanks(text, open + 1, e);
        uint64_t argStart = q, argEnd = q;
        int depth = 0;
        auto addArgument = [&] {
            call.arguments.push_back(CallArgument{text.substr(argStart, argEnd - argStart), argStart, argEnd});
        };
        for (;;) {
            if (q >= e) {
                report("Expected ')': ", e);
                return ParseResult{false, end};
            }
            char c = text[q];
            if (isBlank(c)) {
                ++q;
                continue;
            }
            if (depth == 0 && c == ',') {
                addArgument();
                q = skipBlanks(text, q + 1, e);
                argStart = argEnd = q;
                continue;
            }
            if (depth == 0 && c == ')') {
                addArgument();
                ++q;
                break;
            }
            if (c == '(') ++depth;
            if (c == ')') --depth;
            argEnd = ++q;
        }
        out.push_back(std::move(call));
        q = skipBlanks(text, q, e);
        if (q >= e) return ParseResult{true, end};
        if (text[q] != ',') {
            report("Expected ',': ", q);
            return ParseResult{false, q};
        }
        p = skipBlanks(text, q + 1, e);
        if (p >= e) {
            report("Expected more after ',': ", e);
            return ParseResult{false, end};
        }
    }
}

void printCall(std::ostream& os, const CallExpression& call) {
    os << call.name << "(";
    const char* sep = "";
    for (const CallArgument& a : call.arguments) {
        os << sep << a.text;
        sep = ", ";
    }
    os << ")";
}

CallNode::~CallNode() {
    // Move grandchildren up before each child dies, so no destructor recurses.
    std::vector<std::unique_ptr<CallNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<CallNode> n = std::move(pending.back());
        pending.pop_back();
        for (auto& c : n->children) pending.push_back(std::move(c));
        n->children.clear();
    }
}

CallTreeResult parseCallTree(const std::string& text) {
    CallTreeResult result;
    if (isAllBlank(text)) return result;
    result.tree = std::make_unique<CallNode>();
    CallNode* root = result.tree.get();
    CallNode* cur = root;
    bool closed = false;
    auto finish = [&](CallNode* node, uint64_t position) {
        result.node = node;
        result.position = position;
        return std::move(result);
    };
    auto startOf = [&](uint64_t delimiter) { return delimiter + 1 < text.size() ? delimiter + 1 : npos; };
    uint64_t pieceStart = 0;
    for (uint64_t i = 0;; ++i) {
        if (i == text.size()) {
            // A text that ends inside an argument list returns the innermost open node.
            cur->end = npos;
            if (!closed) cur->name = trimmed(text, pieceStart, i);
            return finish(cur, npos);
        }
        char d = text[i];
        if (d != ',' && d != '(' && d != ')') continue;
        bool blankPiece = isAllBlank(text.substr(pieceStart, i - pieceStart));
        if (d == '(') {
            cur->name = trimmed(text, pieceStart, i);
            auto child = std::make_unique<CallNode>();
            child->parent = cur;
            child->start = startOf(i);
            cur->children.push_back(std::move(child));
            cur = cur->children.back().get();
            closed = false;
        } else if (d == ',') {
            if (closed && !blankPiece) return finish(cur, pieceStart);
            if (!closed) cur->name = trimmed(text, pieceStart, i);
            cur->end = i;
            if (!cur->parent) return finish(root, i);
            auto sibling = std::make_unique<CallNode>();
            sibling->parent = cur->parent;
            sibling->start = startOf(i);
            cur->parent->children.push_back(std::move(sibling));
            cur = cur->parent->children.back().get();
            closed = false;
        } else {
            if (closed && !blankPiece) return finish(cur, skipBlanks(text, pieceStart, i));
            if (!closed) cur->name = trimmed(text, pieceStart, i);
            cur->end = i;
            if (!cur->parent) return finish(root, i);  // a ")" with nothing open
            cur = cur->parent;
            if (cur == root) {
                uint64_t after = skipBlanks(text, i + 1, text.size());
                return finish(root, after < text.size() ? after : npos);
            }
            closed = true;
        }
        pieceStart = i + 1;
    }
}

void printCallNode(std::ostream& os, const CallNode& top) {
    // Iterative, so a deeply nested text cannot exhaust the stack.
    struct Frame {
        const CallNode* node;
        size_t next;
    };
    std::vector<Frame> stack{{&top, 0}};
    os << top.name;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.node->children.empty()) {
            stack.pop_back();
            continue;
        }
        if (f.next == f.node->children.size()) {
            os << ")";
            stack.pop_back();
            continue;
        }
        os << (f.next == 0 ? "(" : ", ");
        const CallNode* child = f.node->children[f.next++].get();
        os << child->name;
        stack.push_back({child, 0});
    }
}

}  // namespace mn
