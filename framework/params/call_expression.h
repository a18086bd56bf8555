// Call-like settings: lists of name(argument, ...) with raw argument texts, and one nested call
// such as f(a, g(b, c)) read into a tree of named nodes.
#ifndef FRAMEWORK_PARAMS_CALL_EXPRESSION_H
#define FRAMEWORK_PARAMS_CALL_EXPRESSION_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/text/parse_result.h"

namespace mn {

struct CallArgument {
    std::string text;  // without leading and trailing blanks
    uint64_t begin = 0;
    uint64_t end = 0;
};

struct CallExpression {
    std::string name;
    uint64_t nameBegin = 0;
    uint64_t nameEnd = 0;
    std::vector<CallArgument> arguments;
};

// Appends one call per name(...) to out; errors (may be null) gets one caret report on failure.
ParseResult parseCallList(const std::string& text, std::vector<CallExpression>& out, std::ostream* errors,
                          uint64_t begin = 0, uint64_t end = npos);
void printCall(std::ostream& os, const CallExpression& call);

struct CallNode {
    CallNode* parent = nullptr;
    uint64_t start = 0;   // first position of this node's text; npos when its delimiter ended the text
    uint64_t end = npos;  // position of the delimiter that closed it; npos while open
    std::string name;
    std::vector<std::unique_ptr<CallNode>> children;

    CallNode() = default;
    CallNode(const CallNode&) = delete;
    CallNode& operator=(const CallNode&) = delete;
    ~CallNode();  // frees deep trees without deep recursion
};

struct CallTreeResult {
    std::unique_ptr<CallNode> tree;  // the root; owns every node
    CallNode* node = nullptr;        // the root, or the open node where the text stopped fitting
    uint64_t position = npos;        // npos when the text was taken completely
};

CallTreeResult parseCallTree(const std::string& text);
void printCallNode(std::ostream& os, const CallNode& node);

}  // namespace mn

#endif
