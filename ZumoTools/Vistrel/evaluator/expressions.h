// The nodes of a parsed expression. A tree is prepared against a context once (names resolved,
// result types chosen, typed operations fetched) and then evaluated at every refresh.
#pragma once

#include "ZumoTools/Vistrel/evaluator/context.h"
#include "ZumoTools/Vistrel/evaluator/values.h"

#include <string>
#include <vector>

namespace ExpressionEvaluator {

class Expression;
// A typed operation: the operand values and the operand nodes in; a new value out, owned by the caller.
using TypedOperation = Value* (*)(Value** values, Expression** nodes);

class Expression
{
public:
    Expression() = default;
    virtual ~Expression() { delete value; }
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    // Binds the node to the context and builds a placeholder of its result type.
    virtual Value* Prepare(Context* context, Value* parent);
    // The node's value for the target's present state (still owned by the node).
    virtual Value* GetValue(Value* parent);

    Value* HeldValue() const { return value; }
    Context* GetContext() const { return context; }

protected:
    void SetValue(Value* newValue)
    {
        if (newValue != value)
            delete value;
        value = newValue;
    }

    Value* value = nullptr;
    Context* context = nullptr;
};

class Terminal : public Expression
{
public:
    explicit Terminal(Value* held) { value = held; }
};

class NonTerminal : public Expression
{
public:
    TypedOperation GetOperation() const { return operation; }

protected:
    TypedOperation operation = nullptr;
};

class ErrorExpression : public Expression
{
public:
    explicit ErrorExpression(std::string text) : message(std::move(text)) { value = new Value(KindError); }
    std::string GetMessage() const { return message; }

private:
    std::string message;
};

// ---- leaves ----

class Constant : public Terminal
{
public:
    explicit Constant(Value* held) : Terminal(held) {}
    Value* Prepare(Context* context, Value* parent) override;
};

class RegisterIdent : public Terminal
{
public:
    RegisterIdent(std::string name, std::string group)
        : Terminal(nullptr), name(std::move(name)), group(std::move(group))
    {}
    Value* Prepare(Context* context, Value* parent) override;
    Value* GetValue(Value* parent) override;
    const std::string& Name() const { return name; }
    const std::string& Group() const { return group; }

private:
    std::string name, group;
};

class MemoryIdent : public Terminal
{
public:
    explicit MemoryIdent(std::string name) : Terminal(nullptr), name(std::move(name)) {}
    Value* Prepare(Context* context, Value* parent) override;
    const std::string& Name() const { return name; }

private:
    std::string name;
    TargetMemorySpace* space = nullptr;
};

class PipelineIdent : public Terminal
{
public:
    PipelineIdent(std::string stage, std::string field)
        : Terminal(nullptr), stage(std::move(stage)), field(std::move(field))
    {}
    Value* Prepare(Context* context, Value* parent) override;
    Value* GetValue(Value* parent) override;
    const std::string& Stage() const { return stage; }
    const std::string& Field() const { return field; }

private:
    TargetRegister* Find() const;
    std::string stage, field;
};

class Variable : public Terminal
{
public:
    explicit Variable(std::string written);
    Value* Prepare(Context* context, Value* parent) override;
    Value* GetValue(Value* parent) override;
    Value* ReadVariable(Value* parent);
    DescriptionRef GetVariableInfo() const { return info; }
    void SetVariableInfo(DescriptionRef reference) { info = std::move(reference); }
    const std::string& Name() const { return name; }
    const std::string& PlainName() const { return plainName; }
    // Replaces the held value (sizeof of a type name).
    void HoldValue(Value* newValue) { SetValue(newValue); }

private:
    std::string name;      // as written
    std::string plainName; // escapes removed
    DescriptionRef info;
};

// ---- binary and conditional ----

class BinaryOperation : public NonTerminal
{
public:
    BinaryOperation(Expression* left, Expression* right) : left(left), right(right) {}
    ~BinaryOperation() override
    {
        delete left;
        delete right;
    }
    Value* GetValue(Value* parent) override;
    Expression* Left() const { return left; }
    Expression* Right() const { return right; }

protected:
    void PrepareArithmetic(const char* op);
    void PrepareInteger(const char* op);
    void PrepareComparison(const char* op);
    void SelectOperation(const std::string& op, const std::string& leftType, const std::string& rightType);

    Expression* left;
    Expression* right;
};

#define KT_BINARY_NODE(NAME)                                                   \
    class NAME : public BinaryOperation                                         \
    {                                                                           \
    public:                                                                     \
        using BinaryOperation::BinaryOperation;                                 \
        Value* Prepare(Context* context, Value* parent) override;               \
    };
KT_BINARY_NODE(AddOperation)
KT_BINARY_NODE(SubOperation)
KT_BINARY_NODE(MultOperation)
KT_BINARY_NODE(DiffOperation)
KT_BINARY_NODE(ModOperation)
KT_BINARY_NODE(LeftShiftOperation)
KT_BINARY_NODE(RightShiftOperation)
KT_BINARY_NODE(BitAndOperation)
KT_BINARY_NODE(BitOrOperation)
KT_BINARY_NODE(XorOperation)
KT_BINARY_NODE(LessOperation)
KT_BINARY_NODE(GreaterOperation)
KT_BINARY_NODE(LessEqualOperation)
KT_BINARY_NODE(GreaterEqualOperation)
KT_BINARY_NODE(EqualOperation)
KT_BINARY_NODE(NotEqualOperation)
KT_BINARY_NODE(LogAndOperation)
KT_BINARY_NODE(LogOrOperation)
KT_BINARY_NODE(ArrayOperation)
KT_BINARY_NODE(MemoryOperation)
#undef KT_BINARY_NODE

class ArrowOperation : public BinaryOperation
{
public:
    using BinaryOperation::BinaryOperation;
    Value* Prepare(Context* context, Value* parent) override;
    Value* GetValue(Value* parent) override;
};

class DotOperation : public BinaryOperation
{
public:
    using BinaryOperation::BinaryOperation;
    Value* Prepare(Context* context, Value* parent) override;
    Value* GetValue(Value* parent) override;
};

class TernaryOperation : public NonTerminal
{
public:
    TernaryOperation(Expression* condition, Expression* whenTrue, Expression* whenFalse)
        : condition(condition), whenTrue(whenTrue), whenFalse(whenFalse)
    {}
    ~TernaryOperation() override
    {
        delete condition;
        delete whenTrue;
        delete whenFalse;
    }
    Value* Prepare(Context* context, Value* parent) override;
    Value* GetValue(Value* parent) override;
    Expression* Condition() const { return condition; }
    Expression* WhenTrue() const { return whenTrue; }
    Expression* WhenFalse() const { return whenFalse; }

private:
    Expression* condition;
    Expression* whenTrue;
    Expression* whenFalse;
};

// ---- unary, cast, sizeof, call ----

class UnaryOperation : public NonTerminal
{
public:
    explicit UnaryOperation(Expression* operand) : operand(operand) {}
    ~UnaryOperation() override { delete operand; }
    Value* GetValue(Value* parent) override;
    Expression* Operand() const { return operand; }

protected:
    // Deletes the held value and prepares the operand; fails with text when either is missing.
    Value* PrepareOperand(Context* context, const char* text);
    void SelectOperation(const std::string& op, const std::string& typeName);

    Expression* operand;
};

#define KT_UNARY_NODE(NAME)                                                     \
    class NAME : public UnaryOperation                                           \
    {                                                                            \
    public:                                                                      \
        using UnaryOperation::UnaryOperation;                                    \
        Value* Prepare(Context* context, Value* parent) override;                \
    };
KT_UNARY_NODE(PlusOperation)
KT_UNARY_NODE(MinusOperation)
KT_UNARY_NODE(LogNotOperation)
KT_UNARY_NODE(BitNotOperation)
KT_UNARY_NODE(StarOperation)
#undef KT_UNARY_NODE

class AddressOperation : public UnaryOperation
{
public:
    using UnaryOperation::UnaryOperation;
    Value* Prepare(Context* context, Value* parent) override;
    Value* GetValue(Value* parent) override;
};

class CastOperation : public UnaryOperation
{
public:
    // Exactly one of the type value and the type name node is given.
    CastOperation(Expression* operand, Value* type, Variable* typeName)
        : UnaryOperation(operand), type(type), typeName(typeName)
    {}
    ~CastOperation() override
    {
        delete type;
        delete typeName;
    }
    Value* Prepare(Context* context, Value* parent) override;
    Value* GetValue(Value* parent) override;
    Value* TypeValue() const { return type; }
    Variable* TypeNameNode() const { return typeName; }

private:
    void SelectCast(const std::string& target, const std::string& source);
    Value* type;
    Variable* typeName;
};

class SizeofOperation : public UnaryOperation
{
public:
    SizeofOperation(Expression* operand, Value* type) : UnaryOperation(operand), type(type) {}
    ~SizeofOperation() override { delete type; }
    Value* Prepare(Context* context, Value* parent) override;
    Value* GetValue(Value* parent) override;
    Value* TypeValue() const { return type; }

private:
    Value* type;
};

class FuncCall : public UnaryOperation
{
public:
    FuncCall(Expression* function, std::vector<Expression*>* arguments)
        : UnaryOperation(function), arguments(arguments)
    {}
    ~FuncCall() override
    {
        if (arguments)
            for (Expression* e : *arguments)
                delete e;
        delete arguments;
    }
    Value* Prepare(Context* context, Value* parent) override;
    const std::vector<Expression*>* Arguments() const { return arguments; }

private:
    std::vector<Expression*>* arguments;
};

// Promotions of operand kinds (0: none).
int32_t PromoteArithmetic(int32_t a, int32_t b);
int32_t PromoteInteger(int32_t a, int32_t b);
int32_t PromoteUnary(int32_t a);

} // namespace ExpressionEvaluator
