// The failures of the evaluator. They have no common base: each is caught by its own type and
// turned into the text the user sees.
#pragma once

#include <string>

namespace ExpressionEvaluator {

#define KT_EVALUATOR_EXCEPTION(NAME)                                 \
    class NAME                                                      \
    {                                                               \
    public:                                                         \
        explicit NAME(std::string text) : message(std::move(text)) {} \
        std::string message;                                        \
    };

KT_EVALUATOR_EXCEPTION(ValueException)
KT_EVALUATOR_EXCEPTION(VariableTypeChangedException)
KT_EVALUATOR_EXCEPTION(FunctionNotDefinedException)
KT_EVALUATOR_EXCEPTION(ParseTreeNotCorrectException)
KT_EVALUATOR_EXCEPTION(ArithmeticException)
KT_EVALUATOR_EXCEPTION(EvaluationFailureException)

#undef KT_EVALUATOR_EXCEPTION

class EvaluateWhoException
{
};

} // namespace ExpressionEvaluator
