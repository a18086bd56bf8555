// The debugger's expression evaluator as the debug engines hold it: one process-wide instance,
// made by the first acquisition and destroyed by the last release, so that every engine of the
// process shares it. Through it a watch expression is parsed into a tree once and the tree is
// evaluated at every refresh, always to a text.
#pragma once

#include "ZumoTools/Vistrel/evaluator/context.h"

#include <cstdint>
#include <string>

namespace ExpressionEvaluator {

class Expression;

class Evaluator
{
public:
    // The shared evaluator; the first acquisition makes it, builds the typed operations and
    // keeps owner (opaque, may be null).
    static Evaluator* Acquire(void* owner);
    // Gives one acquisition back; the last one destroys the evaluator and the typed operations.
    // The argument is not consulted. A release without an acquisition changes nothing.
    static void Release(Evaluator* evaluator);
    // How many acquisitions are outstanding (0: no evaluator exists).
    static int AcquisitionCount();
    // The shared instance, or null when none is acquired.
    static Evaluator* Instance();

    // A new tree owned by the caller; an ErrorExpression with the message when the text cannot
    // be parsed; null for an empty text. Never raises.
    static Expression* Parse(std::string text);
    // The text of the tree's value for the context in a display radix (0 default, 1 summary,
    // 2, 8, 16, 10 unsigned, -10 signed, 14 floating). Prepares the tree when it was prepared
    // for another context or holds no value. Never raises.
    static std::string Evaluate(Expression* tree, Context* context, int32_t format);

    void* Owner() const { return owner_; }

private:
    explicit Evaluator(void* owner) : owner_(owner) {}
    ~Evaluator() = default;
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    void* owner_;
};

// The answer to an expression that names the variable "who" where none is in scope.
extern const char* const kCreditLine;

} // namespace ExpressionEvaluator
