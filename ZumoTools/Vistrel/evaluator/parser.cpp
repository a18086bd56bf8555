// A shift-reduce parser with an explicit stack of pending constructs, so that nesting costs
// heap and never the machine stack. Precedence, from loosest: the conditional, ||, &&, |, ^, &,
// equality, relations, shifts, additive, multiplicative; then casts, unary operators and
// sizeof; then the postfix forms; then primaries.
#include "ZumoTools/Vistrel/evaluator/parser.h"

#include "ZumoTools/Vistrel/evaluator/scanner.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ExpressionEvaluator {

namespace {

class SyntaxError
{
};

enum FrameKind { FrameBinary, FramePrefix, FrameCast, FrameParen, FrameMemParen, FrameIndex, FrameCall,
                 FrameSizeof, FrameTernaryFirst, FrameTernarySecond };

struct Frame {
    FrameKind kind;
    int op = 0;
    int precedence = 0;
    size_t weight = 1;
    Expression* node = nullptr;   // left operand, base, function, condition, memory space
    size_t depth = 0;             // of node
    size_t secondDepth = 0;       // of second, or the deepest argument
    Expression* second = nullptr; // first branch
    Value* type = nullptr;        // cast target
    Variable* typeName = nullptr; // cast target given by name
    std::vector<Expression*>* arguments = nullptr;
};

void Destroy(Frame& f)
{
    delete f.node;
    delete f.second;
    delete f.type;
    delete f.typeName;
    if (f.arguments)
        for (Expression* e : *f.arguments)
            delete e;
    delete f.arguments;
}

int BinaryPrecedence(int code)
{
    switch (code) {
    case OR_OP: return 1;
    case AND_OP: return 2;
    case '|': return 3;
    case '^': return 4;
    case '&': return 5;
    case EQ_OP:
    case NE_OP: return 6;
    case '<':
    case '>':
    case LE_OP:
    case GE_OP: return 7;
    case LEFT_OP:
    case RIGHT_OP: return 8;
    case '+':
    case '-': return 9;
    case '*':
    case '/':
    case '%': return 10;
    default: return 0;
    }
}

Expression* MakeBinary(int op, Expression* l, Expression* r)
{
    switch (op) {
    case OR_OP: return new LogOrOperation(l, r);
    case AND_OP: return new LogAndOperation(l, r);
    case '|': return new BitOrOperation(l, r);
    case '^': return new XorOperation(l, r);
    case '&': return new BitAndOperation(l, r);
    case EQ_OP: return new EqualOperation(l, r);
    case NE_OP: return new NotEqualOperation(l, r);
    case '<': return new LessOperation(l, r);
    case '>': return new GreaterOperation(l, r);
    case LE_OP: return new LessEqualOperation(l, r);
    case GE_OP: return new GreaterEqualOperation(l, r);
    case LEFT_OP: return new LeftShiftOperation(l, r);
    case RIGHT_OP: return new RightShiftOperation(l, r);
    case '+': return new AddOperation(l, r);
    case '-': return new SubOperation(l, r);
    case '*': return new MultOperation(l, r);
    case '/': return new DiffOperation(l, r);
    default: return new ModOperation(l, r);
    }
}

Expression* MakePrefix(int op, Expression* operand)
{
    switch (op) {
    case '&': return new AddressOperation(operand);
    case '*': return new StarOperation(operand);
    case '+': return new PlusOperation(operand);
    case '-': return new MinusOperation(operand);
    case '~': return new BitNotOperation(operand);
    default: return new LogNotOperation(operand);
    }
}

Value* MakeTypeSpecifier(int code)
{
    switch (code) {
    case FLOAT: return new FloatValue(0);
    case DOUBLE: return new DoubleValue(0);
    case QOU8: return new QoU8Value(0);
    case QOU16: return new QoU16Value(0);
    case QOU32: return new QoU32Value(0);
    case QOU64: return new QoU64Value(0);
    case QOS8: return new QoS8Value(0);
    case QOS16: return new QoS16Value(0);
    case QOS32: return new QoS32Value(0);
    case QOS64: return new QoS64Value(0);
    default: return nullptr;
    }
}

bool IsTypeSpecifier(int code)
{
    return code >= FLOAT && code <= QOS64;
}

class Parser
{
public:
    explicit Parser(const std::string& text) : scanner(text) { stack.reserve(kParserStackStart); }
    ~Parser()
    {
        for (Frame& f : stack)
            Destroy(f);
        delete node;
        delete lookValue;
        delete pending;
    }

    Expression* Run();
    const std::string& LastToken() const { return scanner.Text(); }

private:
    enum State { Operand, PrimaryOnly, AfterPrimary, Postfix, AfterUnary, Operator, EndOfExpression };
    // What each state does with the look-ahead, and the state it goes on in (the expression read
    // whole: true, in result).
    void StepOperand(State& state);
    void StepPrimaryOnly(State& state);
    void StepAfterPrimary(State& state);
    void StepPostfix(State& state);
    void StepAfterUnary(State& state);
    void StepOperator(State& state);
    bool StepEndOfExpression(State& state, Expression*& result);

    void Advance()
    {
        delete lookValue;
        lookValue = nullptr;
        look = scanner.Next();
        lookValue = scanner.TakeValue();
    }
    Expression* TakeLook()
    {
        Expression* v = lookValue;
        lookValue = nullptr;
        return v;
    }
    void Expect(int code)
    {
        if (look != code)
            throw SyntaxError();
    }
    void Push(Frame f)
    {
        entries += f.weight;
        if (entries > kParserStackLimit) {
            Destroy(f);
            throw SyntaxError();
        }
        stack.push_back(f);
    }

    // A frame that takes the operand parsed so far as its left side: the next operand starts afresh.
    void PushOverOperand(Frame f)
    {
        f.node = node;
        f.depth = nodeDepth;
        f.weight = 2;
        node = nullptr;
        Push(f);
    }

    Frame Pop()
    {
        Frame f = stack.back();
        stack.pop_back();
        entries -= f.weight;
        return f;
    }
    bool Top(FrameKind kind) const { return !stack.empty() && stack.back().kind == kind; }
    void Count(size_t n)
    {
        if (entries + n > kParserStackLimit)
            throw SyntaxError();
    }

    Value* ParsePointerChain();
    Value* ParseTypeName();
    Value* StructPointer(Variable* name, Value* chain);
    void Reduce(int precedence);
    // The node just built sits one level above the deeper of its operands.
    void Deeper(size_t otherDepth)
    {
        nodeDepth = std::max(nodeDepth, otherDepth) + 1;
        if (nodeDepth > kMaxTreeDepth)
            throw SyntaxError();
    }

    Scanner scanner;
    std::vector<Frame> stack;
    size_t entries = 1;
    int look = 0;
    Expression* lookValue = nullptr;
    Expression* node = nullptr;
    size_t nodeDepth = 0;
    Value* pending = nullptr; // a type being built
};

// '*' pointer: the outermost pointer first; the innermost has no target yet.
Value* Parser::ParsePointerChain()
{
    Expect('*');
    PointerValue* outer = nullptr;
    PointerValue* inner = nullptr;
    size_t stars = 0;
    while (look == '*') {
        Count(++stars);
        if (stars > kMaxTreeDepth)
            throw SyntaxError();
        auto* p = new PointerValue(nullptr, nullptr);
        if (inner)
            inner->SetTarget(p);
        else
            outer = p;
        inner = p;
        pending = outer; // freed with the parser if the scan fails
        Advance();
    }
    pending = nullptr;
    return outer;
}

namespace {
PointerValue* Innermost(Value* chain)
{
    auto* p = static_cast<PointerValue*>(chain);
    while (auto* next = dynamic_cast<PointerValue*>(p->GetTarget()))
        p = next;
    return p;
}
} // namespace

Value* Parser::ParseTypeName()
{
    Value* specifier = MakeTypeSpecifier(look);
    pending = specifier;
    Advance();
    if (look != '*')
        return std::exchange(pending, nullptr);
    pending = nullptr;
    Value* chain = nullptr;
    try {
        chain = ParsePointerChain();
    } catch (...) {
        delete specifier;
        throw;
    }
    Innermost(chain)->SetTarget(specifier);
    return chain;
}

Value* Parser::StructPointer(Variable* name, Value* chain)
{
    auto* structure = new StructValue(nullptr);
    structure->SetName(&name->Name());
    delete name;
    Innermost(chain)->SetTarget(structure);
    return chain;
}

void Parser::Reduce(int precedence)
{
    while (Top(FrameBinary) && stack.back().precedence >= precedence) {
        Frame f = Pop();
        node = MakeBinary(f.op, f.node, node);
        Deeper(f.depth);
    }
}

Expression* Parser::Run()
{
    State state = Operand;
    Advance();
    for (;;) {
        switch (state) {
        case Operand: StepOperand(state); break;
        case PrimaryOnly: StepPrimaryOnly(state); break;
        case AfterPrimary: StepAfterPrimary(state); break;
        case Postfix: StepPostfix(state); break;
        case AfterUnary: StepAfterUnary(state); break;
        case Operator: StepOperator(state); break;
        case EndOfExpression: {
            Expression* result = nullptr;
            if (StepEndOfExpression(state, result))
                return result;
            break;
        }
        }
    }
}

void Parser::StepOperand(State& state)
{
    switch (look) {
    case '&':
    case '*':
    case '+':
    case '-':
    case '~':
    case '!': {
        Frame f{FramePrefix};
        f.op = look;
        Push(f);
        Advance();
        return;
    }
    case '(': {
        Advance();
        if (IsTypeSpecifier(look)) {
            Value* type = ParseTypeName();
            Frame f{FrameCast};
            f.type = type;
            f.weight = 3;
            Push(f);
            Expect(')');
            Advance();
        } else if (look == TYPEIDENT) {
            Advance();
            Expect(IDENTIFIER);
            auto* name = static_cast<Variable*>(TakeLook());
            Frame f{FrameCast};
            f.typeName = name;
            f.weight = 4;
            Push(f);
            Advance();
            if (look == '*') {
                Value* chain = ParsePointerChain();
                stack.back().type = StructPointer(stack.back().typeName, chain);
                stack.back().typeName = nullptr;
            }
            Expect(')');
            Advance();
        } else {
            Push(Frame{FrameParen});
        }
        return;
    }
    case SIZEOF:
        Advance();
        if (look != '(') {
            Push(Frame{FrameSizeof});
            state = PrimaryOnly;
            return;
        }
        Advance();
        if (IsTypeSpecifier(look)) {
            Value* type = ParseTypeName();
            pending = type;
            Expect(')');
            pending = nullptr;
            node = new SizeofOperation(nullptr, type);
            nodeDepth = 1;
            Advance();
            state = AfterUnary;
        } else if (look == TYPEIDENT) {
            Advance();
            Expect(IDENTIFIER);
            node = TakeLook();
            Advance();
            if (look == '*') {
                Value* chain = ParsePointerChain();
                Value* type = StructPointer(static_cast<Variable*>(node), chain);
                node = new SizeofOperation(nullptr, type);
            } else {
                node = new SizeofOperation(node, nullptr);
            }
            nodeDepth = 2;
            Expect(')');
            Advance();
            state = AfterUnary;
        } else {
            Push(Frame{FrameSizeof});
            Push(Frame{FrameParen});
        }
        return;
    default: state = PrimaryOnly; return;
    }
}

void Parser::StepPrimaryOnly(State& state)
{
    switch (look) {
    case IDENTIFIER:
    case CONSTANT:
    case STRING_LITERAL:
    case REGISTERIDENTIFIER:
    case PIPELINEIDENTIFIER:
        node = TakeLook();
        nodeDepth = 1;
        Advance();
        state = AfterPrimary;
        return;
    case MEMORYSPACE: {
        Expression* space = TakeLook();
        Frame f{FrameMemParen};
        f.node = space;
        f.weight = 2;
        Push(f);
        Advance();
        if (look == IDENTIFIER || look == CONSTANT) {
            Frame m = Pop();
            node = new MemoryOperation(m.node, TakeLook());
            nodeDepth = 2;
            Advance();
            state = AfterPrimary;
        } else {
            Expect('(');
            Advance();
            state = Operand;
        }
        return;
    }
    case '(':
        Push(Frame{FrameParen});
        Advance();
        state = Operand;
        return;
    default: throw SyntaxError();
    }
}

void Parser::StepAfterPrimary(State& state)
{
    if (Top(FrameSizeof)) {
        Pop();
        node = new SizeofOperation(node, nullptr);
        Deeper(0);
        state = AfterUnary;
    } else if (Top(FrameTernaryFirst)) {
        Expect(':');
        Frame& f = stack.back();
        f.kind = FrameTernarySecond;
        f.second = node;
        f.secondDepth = nodeDepth;
        f.weight += 2;
        entries += 2;
        node = nullptr;
        Advance();
        state = PrimaryOnly;
    } else if (Top(FrameTernarySecond)) {
        Frame f = Pop();
        node = new TernaryOperation(f.node, f.second, node);
        Deeper(std::max(f.depth, f.secondDepth));
        state = EndOfExpression;
    } else {
        state = Postfix;
    }
    return;
}

void Parser::StepPostfix(State& state)
{
    switch (look) {
    case '[': {
        PushOverOperand(Frame{FrameIndex});
        Advance();
        state = Operand;
        return;
    }
    case '(': {
        PushOverOperand(Frame{FrameCall});
        Advance();
        if (look == ')') {
            Frame c = Pop();
            node = new FuncCall(c.node, nullptr);
            nodeDepth = c.depth;
            Deeper(0);
            Advance();
        } else {
            stack.back().arguments = new std::vector<Expression*>();
            state = Operand;
        }
        return;
    }
    case '.':
    case PTR_OP: {
        const int op = look;
        Advance();
        Expect(IDENTIFIER);
        Expression* member = TakeLook();
        if (op == '.')
            node = new DotOperation(node, member);
        else
            node = new ArrowOperation(node, member);
        Deeper(1);
        Advance();
        return;
    }
    default: state = AfterUnary; return;
    }
}

void Parser::StepAfterUnary(State& state)
{
    while (Top(FramePrefix) || Top(FrameCast)) {
        Frame f = Pop();
        if (f.kind == FramePrefix)
            node = MakePrefix(f.op, node);
        else
            node = new CastOperation(node, f.type, f.typeName);
        Deeper(0);
    }
    state = Operator;
    return;
}

void Parser::StepOperator(State& state)
{
    if (const int p = BinaryPrecedence(look)) {
        Reduce(p);
        Frame f{FrameBinary};
        f.op = look;
        f.precedence = p;
        PushOverOperand(f);
        Advance();
        state = Operand;
    } else if (look == '?') {
        Reduce(0);
        PushOverOperand(Frame{FrameTernaryFirst});
        Advance();
        state = PrimaryOnly;
    } else {
        Reduce(0);
        state = EndOfExpression;
    }
    return;
}

bool Parser::StepEndOfExpression(State& state, Expression*& result)
{
    if (Top(FrameParen)) {
        Expect(')');
        Pop();
        Advance();
        state = AfterPrimary;
    } else if (Top(FrameMemParen)) {
        Expect(')');
        Frame f = Pop();
        node = new MemoryOperation(f.node, node);
        Deeper(1);
        Advance();
        state = AfterPrimary;
    } else if (Top(FrameIndex)) {
        Expect(']');
        Frame f = Pop();
        node = new ArrayOperation(f.node, node);
        Deeper(f.depth);
        Advance();
        state = Postfix;
    } else if (Top(FrameCall)) {
        if (look != ',' && look != ')')
            throw SyntaxError();
        stack.back().arguments->push_back(node);
        stack.back().secondDepth = std::max(stack.back().secondDepth, nodeDepth);
        node = nullptr;
        if (look == ',') {
            Count(2);
            stack.back().weight += 2;
            entries += 2;
            Advance();
            state = Operand;
        } else {
            Frame f = Pop();
            node = new FuncCall(f.node, f.arguments);
            nodeDepth = f.secondDepth;
            Deeper(f.depth);
            Advance();
            state = Postfix;
        }
    } else if (stack.empty()) {
        if (look == ';')
            Advance();
        if (look != TokenEnd)
            throw SyntaxError();
        result = std::exchange(node, nullptr);
            return true;
    } else {
        throw SyntaxError();
    }
    return false;
}
} // namespace

Expression* ParseExpressionText(const std::string& text, std::string* lastToken)
{
    Parser parser(text);
    try {
        return parser.Run();
    } catch (const SyntaxError&) {
        *lastToken = parser.LastToken();
        return nullptr;
    }
}

} // namespace ExpressionEvaluator
