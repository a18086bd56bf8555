// The scanner of the expression language: cuts the text into tokens by spelling alone and
// builds the leaves (variables, registers, pipeline fields, memory spaces, literals).
#pragma once

#include "ZumoTools/Vistrel/evaluator/expressions.h"

#include <string>

namespace ExpressionEvaluator {

enum TokenCode : int {
    TokenEnd = 0,
    REGISTERIDENTIFIER = 258,
    PIPELINEIDENTIFIER = 259,
    MEMORYSPACE = 260,
    IDENTIFIER = 261,
    STRING_LITERAL = 262,
    CONSTANT = 263,
    SIZEOF = 264,
    RIGHT_OP = 265,
    LEFT_OP = 266,
    PTR_OP = 267,
    AND_OP = 268,
    OR_OP = 269,
    EQ_OP = 270,
    NE_OP = 271,
    GE_OP = 272,
    LE_OP = 273,
    FLOAT = 274,
    DOUBLE = 275,
    QOU8 = 276,
    QOU16 = 277,
    QOU32 = 278,
    QOU64 = 279,
    QOS8 = 280,
    QOS16 = 281,
    QOS32 = 282,
    QOS64 = 283,
    TYPEIDENT = 284,
    BAD_CHAR = 285,
};

// Tokens longer than this are refused: a watch expression has no use for them.
constexpr size_t kMaxTokenLength = 16384;

class TokenTooLong
{
public:
    explicit TokenTooLong(std::string text) : message(std::move(text)) {}
    std::string message;
};

class Scanner
{
public:
    explicit Scanner(std::string text) : input(std::move(text)) {}
    // The next token's code; for the six kinds that carry one, value() holds a new node that
    // the caller takes. Literal conversion errors raise ValueException.
    int Next();
    // The text of the token last delivered (empty after the end).
    const std::string& Text() const { return text; }
    Expression* TakeValue()
    {
        Expression* v = value;
        value = nullptr;
        return v;
    }
    ~Scanner() { delete value; }

private:
    std::string input;
    size_t position = 0;
    std::string text;
    Expression* value = nullptr;
};

} // namespace ExpressionEvaluator
