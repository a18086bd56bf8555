/*
 * Hands out one counted evaluator, and turns expression text into a tree and a tree into display
 * text. The table of typed operations lives exactly as long as the shared instance, and preparing
 * a tree looks operations up in it, so an acquisition has to be held while trees are evaluated.
 * Bad input comes back from Parse as an ErrorExpression; Evaluate prepares a tree where needed,
 * reads it and turns each kind of failure into its message.
 */
#include "ZumoTools/Vistrel/evaluator/evaluator.h"

#include "ZumoTools/Vistrel/evaluator/exceptions.h"
#include "ZumoTools/Vistrel/evaluator/expressions.h"
#include "ZumoTools/Vistrel/evaluator/parser.h"
#include "ZumoTools/Vistrel/evaluator/registry.h"
#include "ZumoTools/Vistrel/evaluator/scanner.h"

#include <cstring>
#include <exception>

namespace ExpressionEvaluator {

const char* const kCreditLine = "Expression evaluator of the Vistrel debugger, written by its own developers";

namespace {
// Used on the GUI thread only, like every engine that acquires the evaluator.
Evaluator* instance = nullptr;
int acquisitions = 0;

std::string Text(Expression* tree, int32_t format)
{
    Value* value = tree->GetValue(nullptr);
    return value ? value->ToString(format) : "Expression could not be evaluated";
}

// Prepares the tree again after a variable changed its type, and evaluates it once more.
std::string Retry(Expression* tree, Context* context, int32_t format)
{
    // Called from a handler of Evaluate, whose sibling handlers do not cover a throw from there,
    // so the list is repeated here. A second change of type ends in a message, not in another
    // retry.
    try {
        tree->Prepare(context, nullptr);
        return Text(tree, format);
    } catch (const VariableTypeChangedException& e) {
        return "Scope changed, Expression could not be evaluated " + e.message;
    } catch (const FunctionNotDefinedException& e) {
        return e.message;
    } catch (const ParseTreeNotCorrectException& e) {
        return "Error in function " + e.message;
    } catch (const ArithmeticException& e) {
        return "ArithmeticException: " + e.message;
    } catch (const EvaluationFailureException& e) {
        return e.message;
    } catch (...) {
        return "Evaluator got unknown Exception";
    }
}
} // namespace

Evaluator* Evaluator::Acquire(void* owner)
{
    // Only the step from 0 to 1 uses owner and fills the table; later acquisitions just raise the
    // count.
    if (acquisitions == 0) {
        instance = new Evaluator(owner);
        RegisterTypedOperations();
    }
    ++acquisitions;
    return instance;
}

void Evaluator::Release(Evaluator*)
{
    // An unbalanced release must not drive the count negative: the next acquisition would
    // then hand out a null evaluator.
    if (acquisitions <= 0)
        return;
    if (--acquisitions == 0) {
        UnregisterTypedOperations();
        delete instance;
        instance = nullptr;
    }
}

int Evaluator::AcquisitionCount()
{
    return acquisitions;
}

Evaluator* Evaluator::Instance()
{
    return instance;
}

Expression* Evaluator::Parse(std::string text)
{
    // Cuts the text at its first embedded NUL, so a buffer holding "a", NUL, "b" is parsed as "a".
    text.resize(std::strlen(text.c_str()));
    if (text.empty())
        return nullptr;
    try {
        std::string lastToken;
        Expression* tree = ParseExpressionText(text, &lastToken);
        if (tree)
            return tree;
        return new ErrorExpression("parse error on token: " + lastToken);
    } catch (const ValueException& e) {
        return new ErrorExpression(e.message);
    } catch (const TokenTooLong& e) {
        return new ErrorExpression(e.message);
    } catch (const std::exception& e) {
        return new ErrorExpression(std::string("run time error occurred: ") + e.what());
    }
}

std::string Evaluator::Evaluate(Expression* tree, Context* context, int32_t format)
{
    if (!tree)
        return "Evaluator found no Expression to evaluate";
    try {
        // A refresh in the same context skips Prepare. Operation nodes drop their value before
        // they read their operands, so a failed read leaves the root empty and the next refresh
        // prepares it again.
        if (!tree->GetContext() || tree->GetContext() != context || !tree->HeldValue())
            tree->Prepare(context, nullptr);
        return Text(tree, format);
    } catch (const VariableTypeChangedException&) {
        return Retry(tree, context, format);
    } catch (const FunctionNotDefinedException& e) {
        return e.message;
    } catch (const ParseTreeNotCorrectException& e) {
        return "Error in function " + e.message;
    } catch (const ArithmeticException& e) {
        return "ArithmeticException: " + e.message;
    } catch (const EvaluateWhoException&) {
        return kCreditLine;
    } catch (const EvaluationFailureException& e) {
        return e.message;
    } catch (...) {
        return "Evaluator got unknown Exception";
    }
}

} // namespace ExpressionEvaluator
