// The parser of the expression language: turns the scanner's tokens into a tree.
#pragma once

#include "ZumoTools/Vistrel/evaluator/expressions.h"

#include <string>

namespace ExpressionEvaluator {

// The parser's stack starts with room for this many entries, doubles when full, and the parse
// fails when it would grow past the limit.
constexpr size_t kParserStackStart = 200;
constexpr size_t kParserStackLimit = 10000;
// Trees are prepared, evaluated and destroyed by recursion over their nodes: deeper trees, and
// longer pointer chains in types, are refused like a syntax error.
constexpr size_t kMaxTreeDepth = 1000;

// The tree of the text; on a syntax error or stack exhaustion null, with the text of the last
// token delivered in lastToken. Raises what the scanner raises.
Expression* ParseExpressionText(const std::string& text, std::string* lastToken);

} // namespace ExpressionEvaluator
