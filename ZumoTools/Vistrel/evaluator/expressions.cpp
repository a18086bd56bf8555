/*
 * Gives the nodes of an expression tree their two phases. Prepare binds a node to a context,
 * prepares its operands, picks a typed operation by a key built from type names and leaves a
 * placeholder of the result type; GetValue reads the operands anew and replaces the placeholder.
 * Operation nodes refuse GetValue without a placeholder, so Prepare comes first. Member access
 * passes the left value down as parent, from which Variable composes the path it looks up.
 * Failures leave as exceptions, and a variable whose kind changed between reads asks that way for
 * a new Prepare.
 */
#include "ZumoTools/Vistrel/evaluator/expressions.h"

#include "ZumoTools/Vistrel/evaluator/exceptions.h"
#include "ZumoTools/Vistrel/evaluator/registry.h"

#include <memory>

namespace ExpressionEvaluator {

namespace {

const std::string& TypeOf(const Value* v)
{
    // Static, because the function returns a reference: the empty name for a null value has to
    // outlive the call.
    static const std::string none;
    return v ? v->GetTypeName() : none;
}

// Picks the unsigned type that a register of this width is shown in. One of 1 to 16 bits gets
// QoU16, so an 8-bit register does not become QoU8; that type is left for a width of 0 or less.
// Anything above 32 bits gets QoU64, even 128 bits, so this function does not reject wide
// registers.
Value* ZeroByWidth(int32_t bits)
{
    if (bits <= 0)
        return new QoU8Value(0);
    if (bits <= 16)
        return new QoU16Value(0);
    if (bits <= 32)
        return new QoU32Value(0);
    return new QoU64Value(0);
}

std::string Qualified(const std::string& group, const std::string& name)
{
    return group.empty() ? name : group + "." + name;
}

} // namespace

// ---- base ----

Value* Expression::Prepare(Context* newContext, Value*)
{
    context = newContext;
    return value;
}

Value* Expression::GetValue(Value*)
{
    return value;
}

// ---- leaves ----

Value* Constant::Prepare(Context* newContext, Value*)
{
    // The value was there before Prepare, so unlike the other leaves this one must not clear it:
    // nothing here could build it again.
    context = newContext;
    if (!value)
        throw EvaluationFailureException("Constant has no value");
    return value;
}

Value* MemoryIdent::Prepare(Context* newContext, Value*)
{
    context = newContext;
    SetValue(nullptr);
    // Cleared before the search, so that a failed Prepare does not leave a space that belongs to
    // the previous context.
    space = nullptr;
    const size_t count = context ? context->GetNumMemorySpaces() : 0;
    for (size_t i = 0; i < count; ++i) {
        TargetMemorySpace* candidate = context->GetMemorySpace(i);
        // Names are compared exactly, and the first space of that name in the engine's order wins.
        if (candidate && candidate->GetName() == name) {
            space = candidate;
            break;
        }
    }
    if (!space)
        throw EvaluationFailureException("memory space " + name + " could not be found");
    // The value is the name of the space, not its contents. MemoryOperation takes the name from it
    // and joins it with an address.
    value = new StringValue(&name);
    return value;
}

Value* RegisterIdent::Prepare(Context* newContext, Value*)
{
    context = newContext;
    SetValue(nullptr);
    TargetRegister* reg = context ? context->FindRegisterByName(name, group) : nullptr;
    if (!reg)
        throw EvaluationFailureException("register " + Qualified(group, name) + " could not be found");
    // Only the type is settled here; the zero stands in until GetValue reads the register.
    value = ZeroByWidth(reg->GetBitsWide());
    return value;
}

Value* RegisterIdent::GetValue(Value*)
{
    // Looked up again at every read instead of keeping the handle from Prepare, so the read goes
    // through what the context returns now.
    TargetRegister* reg = context && !name.empty() ? context->FindRegisterByName(name, group) : nullptr;
    auto* number = dynamic_cast<NumericValue*>(value);
    // This is where wide registers are turned away: a 128-bit one passed Prepare with a QoU64
    // placeholder. A register made of compound parts is refused even when it is narrow.
    if (reg && number && reg->GetBitsWide() <= 64 && reg->GetNumCompoundParts() == 0) {
        // Written into the placeholder itself, so the type chosen in Prepare stays the same from
        // one refresh to the next.
        number->Set(reg->GetValueU64());
        return value;
    }
    throw EvaluationFailureException("Register " + Qualified(group, name) +
                                     (reg ? " is too wide for evaluation" : " could not be found"));
}

// Tries the stage as the register group first and then the group with the prefix. For stage "EX"
// and field "pc" that is group "EX", then group "LATCH_EX". Prepare and GetValue both come through
// here, so they follow the same order.
TargetRegister* PipelineIdent::Find() const
{
    if (!context)
        return nullptr;
    TargetRegister* reg = context->FindRegisterByName(field, stage);
    return reg ? reg : context->FindRegisterByName(field, "LATCH_" + stage);
}

Value* PipelineIdent::Prepare(Context* newContext, Value*)
{
    context = newContext;
    SetValue(nullptr);
    TargetRegister* reg = Find();
    if (!reg)
        throw EvaluationFailureException("Pipeline stage field " + stage + "." + field + " could not be found");
    value = ZeroByWidth(reg->GetBitsWide());
    return value;
}

Value* PipelineIdent::GetValue(Value*)
{
    TargetRegister* reg = Find();
    auto* number = dynamic_cast<NumericValue*>(value);
    if (!reg || !number)
        throw EvaluationFailureException("Pipeline stage field " + stage + "." + field + " could not be found");
    number->Set(reg->GetValueU64());
    return value;
}

// Keeps two spellings. The name as written, with its backslashes, is used for lookups; plainName
// drops each escaping backslash and keeps the character after it, for messages and the test for
// "who". Written a\.b it becomes a.b, a doubled backslash becomes one, and a single one at the
// very end disappears.
Variable::Variable(std::string written) : Terminal(nullptr), name(std::move(written))
{
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\') {
            if (++i < name.size())
                plainName += name[i];
        } else {
            plainName += name[i];
        }
    }
}

Value* Variable::Prepare(Context* newContext, Value* parent)
{
    context = newContext;
    SetValue(nullptr);
    // ReadVariable reports most failures by throwing; the test below covers the case that a
    // description was found but no value could be made from it.
    value = ReadVariable(parent);
    if (!value)
        throw EvaluationFailureException(name + " is not in scope");
    return value;
}

Value* Variable::GetValue(Value* parent)
{
    Value* fresh = ReadVariable(parent);
    // The operations above this node were chosen for the kind seen in Prepare. If the name now
    // denotes a double where it denoted a QoS32, they no longer fit, so the exception makes
    // Evaluate prepare the whole tree again. With no held value there is nothing to compare and
    // the new one is accepted.
    if (fresh && value && fresh->GetKind() != value->GetKind()) {
        // The fresh value has not been handed to the node yet, so it has to be freed before the
        // throw.
        delete fresh;
        throw VariableTypeChangedException("Type of Variable changed");
    }
    SetValue(fresh);
    if (!value)
        throw EvaluationFailureException("Error while evaluating variable " + name + ", variable is not in scope");
    return value;
}

namespace {

// The member of that name; one of an unnamed structure or union among the members is a member
// of the structure as well, as C has it.
DescriptionRef memberNamed(const DescriptionRef& type, const std::string& name, int depth = 0)
{
    // Children are built on demand, so pending ones have to be expanded before they are counted.
    if (type->ChildrenPending())
        type->ExpandChildren();
    // All direct members are compared before any unnamed structure is entered. A direct member x
    // is therefore found even if an unnamed structure listed before it also holds an x.
    for (size_t i = 0; i < type->NumChildren(); ++i) {
        DescriptionRef child = type->Child(i);
        if (child && child->Name() == name)
            return child;
    }
    // Unnamed members nest only so deep in real programs; the bound stops hostile debug information.
    if (depth >= 64)
        return nullptr;
    // The second pass enters only structures without a name; a named member structure has to be
    // spelled out in the expression. The search is depth first, so the first match in declaration
    // order is returned.
    for (size_t i = 0; i < type->NumChildren(); ++i) {
        DescriptionRef child = type->Child(i);
        if (child && child->Name().empty() && child->Category() == CategoryStruct)
            if (DescriptionRef found = memberNamed(child, name, depth + 1))
                return found;
    }
    return nullptr;
}

} // namespace

// Finds the description by one of three routes, depending on the parent: a structure gives the
// path "s.x", a pointer gives "p->x", and without either the bare name is looked up in the scope
// of the current pc. The description found is stored in info and turned into a value that the
// caller owns.
Value* Variable::ReadVariable(Value* parent)
{
    DescriptionRef found;
    std::string lookedUp = name;
    const uint64_t pc = context ? context->GetPC() : 0;
    auto expand = [&](const std::string& text) { return context ? context->ExpandVariable(pc, text) : nullptr; };

    if (auto* structure = dynamic_cast<StructValue*>(parent)) {
        const std::string* structName = structure->GetName();
        if (structName && !structName->empty()) {
            // The debug engine is asked for the whole path first; the members listed in the type
            // are only the second choice.
            lookedUp = *structName + "." + name;
            DescriptionRef candidate = expand(lookedUp);
            if (candidate && candidate->IsInvalid())
                throw EvaluationFailureException("Variable " + candidate->Name() + " is invalid");
            // A description of category Other counts as not found, which leaves the way open to
            // the lookup by type below.
            if (candidate && candidate->Category() != CategoryOther)
                found = candidate;
        }
        // Serves structures without a name, for which no path can be composed, and named ones
        // whose path gave nothing usable. When type information is there but has no such member,
        // the search ends here with an error.
        if (!found) {
            DescriptionRef type = structure->GetTypeInfo();
            if (type) {
                found = memberNamed(type, name);
                if (!found)
                    throw EvaluationFailureException("Variable " + name + " could not be evaluated");
                // Stays empty for an unnamed structure, so that no path is recorded that the debug
                // engine could not resolve.
                lookedUp = structName && !structName->empty() ? *structName + "." + name : std::string();
            }
        }
    } else if (auto* pointer = dynamic_cast<PointerValue*>(parent)) {
        // Member access needs a pointer whose direct target is a structure; a pointer to a pointer
        // is refused.
        if (!pointer->GetTarget() || pointer->GetTarget()->GetKind() != KindStruct)
            throw EvaluationFailureException("Variable " + name + " could not be evaluated");
        // A pointer reached through another pointer has no name to compose the member text from.
        const std::string* pointerName = pointer->GetName();
        if (!pointerName || pointerName->empty())
            throw EvaluationFailureException("Variable " + name + " could not be evaluated");
        // There is no second route through the type here, unlike for structures: if the debug
        // engine does not know "p->x", the read fails.
        lookedUp = *pointerName + "->" + name;
        found = expand(lookedUp);
        if (!found)
            throw EvaluationFailureException("Variable " + lookedUp + " could not be evaluated");
        if (found->IsInvalid())
            throw EvaluationFailureException("Variable " + name + " is invalid");
        if (found->Name().empty())
            throw EvaluationFailureException("Variable " + name + " could not be evaluated");
    } else {
        // A name that is not found does not throw here but falls through to the end, where "who"
        // is told apart from an ordinary unknown name.
        found = expand(name);
        if (found && found->IsInvalid())
            throw EvaluationFailureException("variable " + found->Name() + " is invalid");
    }

    // A description without a name is handled like one that was not found.
    if (found && !found->Name().empty()) {
        uint32_t number = 0;
        // A variable that starts in a compound register is refused, as RegisterIdent refuses such
        // a register. When the context knows no register of that number, the variable is accepted.
        if (context && found->InRegister(&number)) {
            TargetRegister* reg = context->FindRegisterInfo(number);
            if (reg && reg->GetNumCompoundParts() != 0)
                throw EvaluationFailureException("variable " + plainName + " is too wide for evaluation");
        }
        // Kept beside the value because AddressOperation takes the address and the address width
        // from this description.
        info = found;
        Value* made = MakeValueFromVariable(found, lookedUp);
        // A member structure is named by its whole access path, so that its own members are
        // looked up under it and never under a variable that shares the member's name.
        if (dynamic_cast<StructValue*>(parent))
            if (auto* structure = dynamic_cast<StructValue*>(made))
                structure->SetName(&lookedUp);
        return made;
    }
    if (plainName == "who")
        throw EvaluateWhoException();
    throw EvaluationFailureException("variable " + plainName + " is not valid");
}

// ---- promotions ----

int32_t PromoteArithmetic(int32_t a, int32_t b)
{
    // Relies on the numbering of the kinds: pointers and all kinds above them have no common
    // arithmetic type. PrepareArithmetic deals with pointers before it calls this.
    if (a >= KindPointer || b >= KindPointer)
        return KindNone;
    // Equal types stay as they are, without widening: QoS8 with QoS8 gives QoS8, whereas QoS8 with
    // QoU16 runs down to the end and gives QoS32.
    if (a == b && IsNumericKind(a))
        return a;
    if (a == KindDouble || b == KindDouble)
        return KindDouble;
    if (a == KindFloat || b == KindFloat)
        return KindFloat;
    if (!IsIntegerKind(a) || !IsIntegerKind(b))
        return KindNone;
    // The order of these tests is the ranking. QoS64 with QoU64 gives QoU64, QoU32 with QoS64
    // gives QoS64, and QoU32 with QoS8 gives QoU32.
    if (a == KindQoU64 || b == KindQoU64)
        return KindQoU64;
    if (a == KindQoS64 || b == KindQoS64)
        return KindQoS64;
    if (a == KindQoU32 || b == KindQoU32)
        return KindQoU32;
    return KindQoS32;
}

// Same ranking as for arithmetic, but without floating types: a pair that matches no test gives
// KindNone, which PrepareInteger reports as an error once no placeholder can be made.
int32_t PromoteInteger(int32_t a, int32_t b)
{
    if (a == KindQoU64 || b == KindQoU64)
        return KindQoU64;
    if (a == KindQoS64 || b == KindQoS64)
        return KindQoS64;
    if (a == KindQoU32 || b == KindQoU32)
        return KindQoU32;
    if (a == b)
        return a;
    // Compares kind numbers, so it depends on the small integer kinds lying between KindQoS8 and
    // KindQoS32. A kind inserted into that range would be promoted as well.
    if (a >= KindQoS8 && a <= KindQoS32 && b >= KindQoS8 && b <= KindQoS32)
        return KindQoS32;
    return KindNone;
}

int32_t PromoteUnary(int32_t a)
{
    // Kinds outside the range come back unchanged, non-integers included, so callers still have to
    // check what they pass in or what they make of the result.
    return a >= KindQoS8 && a <= KindQoS32 ? KindQoS32 : a;
}

// ---- binary ----

void BinaryOperation::SelectOperation(const std::string& op, const std::string& leftType,
                                      const std::string& rightType)
{
    // The key is the operation word and both type names, such as "add_QoS32_QoS32". The words
    // passed in by the Prepare methods must therefore match the registered ones letter by letter.
    operation = FindTypedOperation(op + "_" + leftType + "_" + rightType);
    if (operation)
        return;
    // The message names the types of the operands themselves and not the promoted ones in the key,
    // so the user reads the types that belong to the expression.
    const Value* l = left ? left->HeldValue() : nullptr;
    const Value* r = right ? right->HeldValue() : nullptr;
    std::string text = "Operation " + op;
    if (l && l->GetKind() == KindArray)
        text += " member access";
    throw FunctionNotDefinedException(text + " for " + TypeOf(l) + " operand and " + TypeOf(r) +
                                      " operand is not defined");
}

// Prepares both operands, works out the result type and looks the operation up. Numbers share a
// promoted type; a pointer goes with an integer or with another pointer.
void BinaryOperation::PrepareArithmetic(const char* op)
{
    const std::string failure = std::string(op) + " operation ";
    if (!left || !right)
        throw ParseTreeNotCorrectException(failure);
    operation = nullptr;
    SetValue(nullptr);
    Value* l = left->Prepare(context, nullptr);
    Value* r = right->Prepare(context, nullptr);
    if (!l || !r)
        throw ParseTreeNotCorrectException(failure);
    const int32_t a = l->GetKind(), b = r->GetKind();
    Value* placeholder = nullptr;
    // A pointer with an integer keeps the type of the pointer, and so does an integer with a
    // pointer. Two pointers give a QoS64. Whether the operation itself exists for such a pair is
    // left to the lookup below.
    if (a == KindPointer) {
        if (IsIntegerKind(b))
            placeholder = CloneValue(l);
        else if (b == KindPointer)
            placeholder = new QoS64Value(0);
    } else if (b == KindPointer) {
        if (IsIntegerKind(a))
            placeholder = CloneValue(r);
    } else {
        const int32_t k = PromoteArithmetic(a, b);
        if (k != KindNone)
            placeholder = MakeZeroValue(k);
    }
    // Holds the placeholder while SelectOperation may throw; the node takes it over only after the
    // lookup succeeded.
    std::unique_ptr<Value> held(placeholder);
    // Numbers are looked up under the promoted type twice: QoS8 plus QoU16 uses "add_QoS32_QoS32".
    // The operation still receives the operands in their own types from GetValue. Other pairs are
    // looked up under their own names.
    if (placeholder && a != KindPointer && b != KindPointer)
        SelectOperation(op, placeholder->GetTypeName(), placeholder->GetTypeName());
    else
        SelectOperation(op, l->GetTypeName(), r->GetTypeName());
    SetValue(held.release());
}

void BinaryOperation::PrepareInteger(const char* op)
{
    const std::string failure = std::string(op) + " operation";
    if (!left || !right)
        throw ParseTreeNotCorrectException(failure);
    operation = nullptr;
    SetValue(nullptr);
    Value* l = left->Prepare(context, nullptr);
    Value* r = right->Prepare(context, nullptr);
    if (!l || !r)
        throw ParseTreeNotCorrectException(failure);
    const int32_t a = l->GetKind(), b = r->GetKind();
    if (IsIntegerKind(a) && IsIntegerKind(b)) {
        // A shift takes its type from the left operand alone: QoS8 shifted by a QoU64 gives QoS32,
        // where the other integer operations would give QoU64.
        const bool shift = std::string(op) == "leftshift" || std::string(op) == "rightshift";
        Value* placeholder = MakeZeroValue(shift ? PromoteUnary(a) : PromoteInteger(a, b));
        if (!placeholder)
            throw ParseTreeNotCorrectException(failure);
        std::unique_ptr<Value> held(placeholder);
        SelectOperation(op, placeholder->GetTypeName(), placeholder->GetTypeName());
        SetValue(held.release());
        return;
    }
    // For operands that are not both integers the lookup mainly serves its error, which names the
    // two types. Should an entry exist all the same, the next line refuses the pair.
    SelectOperation(op, l->GetTypeName(), r->GetTypeName());
    throw ParseTreeNotCorrectException(failure);
}

void BinaryOperation::PrepareComparison(const char* op)
{
    const std::string failure = std::string(op) + " operation ";
    if (!left || !right)
        throw ParseTreeNotCorrectException(failure);
    operation = nullptr;
    SetValue(nullptr);
    Value* l = left->Prepare(context, nullptr);
    Value* r = right->Prepare(context, nullptr);
    if (!l || !r)
        throw ParseTreeNotCorrectException(failure);
    const int32_t a = l->GetKind(), b = r->GetKind();
    // At least one operand is no number. Two pointers share one entry whatever they point to;
    // other pairs are looked up under their own type names.
    if (!IsNumericKind(a) || !IsNumericKind(b)) {
        if (a == KindPointer && b == KindPointer)
            SelectOperation(op, "pointer", "pointer");
        else
            SelectOperation(op, l->GetTypeName(), r->GetTypeName());
    } else if (a > KindQoS32 || b > KindQoS32) {
        // The kind with the higher number supplies the type for both sides, so the ranking here is
        // the numeric order of the kinds and not PromoteArithmetic.
        const std::string& type = a > b ? l->GetTypeName() : r->GetTypeName();
        SelectOperation(op, type, type);
    } else {
        // Two small integers are compared as QoS32: QoS8 against QoS32 uses the entry that ends in
        // "_QoS32_QoS32".
        SelectOperation(op, "QoS32", "QoS32");
    }
    // Comparisons and logical operations give a QoS32, whatever type their operands were compared
    // in.
    SetValue(new QoS32Value(0));
}

namespace {

// Ordering comparisons take a pointer only together with another pointer.
void PointersOnlyWithPointers(Expression* left, Expression* right, const char* words)
{
    // The held values can be used without a test, because PrepareComparison ran before and throws
    // when an operand has none.
    const bool l = left->HeldValue()->GetKind() == KindPointer;
    const bool r = right->HeldValue()->GetKind() == KindPointer;
    if ((l || r) && !(l && r))
        throw EvaluationFailureException(std::string(words) + " operation for pointers is only allowed with pointers");
}

// Equality takes a pointer together with a literal or another pointer.
void PointersOnlyWithConstants(Expression* left, Expression* right, const char* words)
{
    // Looks at the node and not at its value: for a pointer p both p == 0 and p == 5 pass, while p
    // == i with an integer variable i is refused.
    auto fits = [](Expression* other) {
        return dynamic_cast<Constant*>(other) != nullptr || other->HeldValue()->GetKind() == KindPointer;
    };
    const bool l = left->HeldValue()->GetKind() == KindPointer;
    const bool r = right->HeldValue()->GetKind() == KindPointer;
    if ((l && !fits(right)) || (r && !fits(left)))
        throw EvaluationFailureException(std::string(words) + " operation for pointers is only allowed with constants");
}

} // namespace

// Stamps out a Prepare that differs only in three points: which of the three shared preparations
// runs, the operation word, and an optional rule. The rule comes last, since it reads the values
// that the preparation left in the operands.
#define KT_PREPARE(NAME, KIND, OP, RULE)                               \
    Value* NAME::Prepare(Context* newContext, Value*)                  \
    {                                                                  \
        context = newContext;                                          \
        Prepare##KIND(OP);                                             \
        RULE;                                                          \
        return value;                                                  \
    }
// KIND decides which operands are accepted: Integer turns floating operands away, Arithmetic
// promotes them. The logical operations go through Comparison because they need the same pairing
// of operands and the same QoS32 result.
KT_PREPARE(AddOperation, Arithmetic, "add", )
KT_PREPARE(SubOperation, Arithmetic, "subtract", )
KT_PREPARE(MultOperation, Arithmetic, "multiply", )
KT_PREPARE(DiffOperation, Arithmetic, "divide", )
KT_PREPARE(ModOperation, Integer, "modulo", )
KT_PREPARE(LeftShiftOperation, Integer, "leftshift", )
KT_PREPARE(RightShiftOperation, Integer, "rightshift", )
KT_PREPARE(BitAndOperation, Integer, "bitand", )
KT_PREPARE(BitOrOperation, Integer, "bitor", )
KT_PREPARE(XorOperation, Integer, "xor", )
KT_PREPARE(LessOperation, Comparison, "less", PointersOnlyWithPointers(left, right, "less"))
KT_PREPARE(GreaterOperation, Comparison, "greater", PointersOnlyWithPointers(left, right, "greater"))
KT_PREPARE(LessEqualOperation, Comparison, "lessequal", PointersOnlyWithPointers(left, right, "less equal"))
KT_PREPARE(GreaterEqualOperation, Comparison, "greaterequal",
           PointersOnlyWithPointers(left, right, "greater equal"))
KT_PREPARE(EqualOperation, Comparison, "equal", PointersOnlyWithConstants(left, right, "eqal"))
KT_PREPARE(NotEqualOperation, Comparison, "notequal", PointersOnlyWithConstants(left, right, "not eqal"))
KT_PREPARE(LogAndOperation, Comparison, "logicaland", )
KT_PREPARE(LogOrOperation, Comparison, "logicalor", )
#undef KT_PREPARE

Value* ArrayOperation::Prepare(Context* newContext, Value*)
{
    context = newContext;
    operation = nullptr;
    SetValue(nullptr);
    const char* failure = "array member access operation";
    if (!left || !right)
        throw ParseTreeNotCorrectException(failure);
    Value* l = left->Prepare(context, nullptr);
    Value* r = right->Prepare(context, nullptr);
    if (!l || !r)
        throw ParseTreeNotCorrectException(failure);
    Value* placeholder = nullptr;
    if (auto* array = dynamic_cast<ArrayValue*>(l)) {
        DescriptionRef type = array->GetTypeInfo();
        if (type) {
            // The first element stands for the type of all of them. An array without elements
            // gives no placeholder and fails below.
            DescriptionRef first = type->FirstChild();
            if (first)
                placeholder = MakeValueFromVariable(first, std::string());
        }
    }
    std::unique_ptr<Value> held(placeholder);
    // Comes before the test of the placeholder, so that indexing something that is no array is
    // reported with the types involved and not with the general message.
    SelectOperation("array", l->GetTypeName(), r->GetTypeName());
    if (!placeholder)
        throw EvaluationFailureException("Error in function for array member access operation");
    SetValue(held.release());
    return value;
}

Value* MemoryOperation::Prepare(Context* newContext, Value*)
{
    context = newContext;
    operation = nullptr;
    SetValue(nullptr);
    const char* failure = "memory operation";
    if (!left || !right)
        throw ParseTreeNotCorrectException(failure);
    Value* l = left->Prepare(context, nullptr);
    Value* r = right->Prepare(context, nullptr);
    if (!l || !r)
        throw ParseTreeNotCorrectException(failure);
    // The left operand is the name of a memory space, the right one the address in it.
    SelectOperation("memory", l->GetTypeName(), r->GetTypeName());
    auto* number = dynamic_cast<NumericValue*>(r);
    auto* space = dynamic_cast<StringValue*>(l);
    if (!number || !space)
        throw ParseTreeNotCorrectException(failure);
    // Carries the address and the name of the space but no memory contents. StarOperation uses
    // that name to find how wide one unit of the space is.
    SetValue(new MemoryValue(number->GetU64(), space->GetText()));
    return value;
}

Value* ArrowOperation::Prepare(Context* newContext, Value*)
{
    context = newContext;
    operation = nullptr;
    if (!left || !right)
        throw ParseTreeNotCorrectException("arrow operation");
    SetValue(nullptr);
    Value* l = left->Prepare(context, nullptr);
    if (!l)
        throw ParseTreeNotCorrectException("arrow operation");
    auto* pointer = dynamic_cast<PointerValue*>(l);
    if (!pointer || !pointer->GetTarget() || pointer->GetTarget()->GetKind() != KindStruct)
        throw ParseTreeNotCorrectException("arrow operation: left operand is no pointer to struct");
    // The left value goes along as parent, so that a Variable on the right can compose "p->x". For
    // this the left side has to be prepared first.
    Value* member = right->Prepare(context, l);
    // The entry only confirms that this pair of types is supported; GetValue tests that it is
    // there but does not call it.
    SelectOperation("arrow", l->GetTypeName(), TypeOf(member));
    // A copy, because the right operand keeps its own value and replaces it at its next read.
    Value* placeholder = CloneValue(member);
    if (!placeholder)
        throw EvaluationFailureException("Error in function for arrow operation");
    SetValue(placeholder);
    return value;
}

Value* ArrowOperation::GetValue(Value*)
{
    const char* failure = "evaluate arrow operation";
    if (!left || !right || !operation || !value)
        throw ParseTreeNotCorrectException(failure);
    SetValue(nullptr);
    Value* l = left->GetValue(nullptr);
    if (!l)
        throw ParseTreeNotCorrectException(failure);
    auto* pointer = dynamic_cast<PointerValue*>(l);
    if (!pointer)
        throw ParseTreeNotCorrectException("arrow operation: left operand is no pointer");
    // Checked again at every read, since the left side has just been read anew and need not give
    // what Prepare saw.
    if (!pointer->GetTarget() || pointer->GetTarget()->GetKind() != KindStruct)
        throw ParseTreeNotCorrectException("arrow operation");
    // The parent is the value just read and not the one from Prepare, so the member follows a
    // pointer that changed between two stops.
    Value* member = CloneValue(right->GetValue(l));
    if (!member)
        throw EvaluationFailureException("Error in function for arrow operation evaluation");
    SetValue(member);
    return value;
}

Value* DotOperation::Prepare(Context* newContext, Value*)
{
    context = newContext;
    operation = nullptr;
    if (!left || !right)
        throw ParseTreeNotCorrectException("dot operation");
    SetValue(nullptr);
    Value* l = left->Prepare(context, nullptr);
    if (!l)
        throw ParseTreeNotCorrectException("dot operation");
    // Checked before the right side is prepared, because a Variable given a parent that is neither
    // structure nor pointer would look its name up as a free variable.
    if (l->GetKind() != KindStruct)
        throw ParseTreeNotCorrectException("dot operation: left operand is no structure");
    Value* member = right->Prepare(context, l);
    // Member access is looked up under the fixed word "struct" for the left side. As with the
    // arrow, the entry is a check of the types and is not called.
    SelectOperation("dot", "struct", TypeOf(member));
    Value* placeholder = CloneValue(member);
    if (!placeholder)
        throw EvaluationFailureException("Error in function for dot operation");
    SetValue(placeholder);
    return value;
}

Value* DotOperation::GetValue(Value*)
{
    const char* failure = "evaluate dot operation";
    if (!left || !right || !operation || !value)
        throw ParseTreeNotCorrectException(failure);
    SetValue(nullptr);
    Value* l = left->GetValue(nullptr);
    if (!l)
        throw ParseTreeNotCorrectException(failure);
    if (l->GetKind() != KindStruct)
        throw ParseTreeNotCorrectException("dot operation");
    // The member is read against the fresh structure value and copied, since the right operand
    // goes on owning its own.
    Value* member = CloneValue(right->GetValue(l));
    if (!member)
        throw EvaluationFailureException("Error in function for dot operation evaluation");
    SetValue(member);
    return value;
}

Value* BinaryOperation::GetValue(Value*)
{
    const char* failure = "evaluate binary operation";
    if (!left || !right || !operation || !value)
        throw ParseTreeNotCorrectException(failure);
    // Dropped before the operands are read. If one of them throws, this node is left without a
    // value, which marks it as needing Prepare.
    SetValue(nullptr);
    Value* operands[2];
    // Both operands are read before the operation runs, whatever the first one gives; a failure on
    // either side fails the whole expression.
    operands[0] = left->GetValue(nullptr);
    operands[1] = right->GetValue(nullptr);
    if (!operands[0] || !operands[1])
        throw ParseTreeNotCorrectException(failure);
    SetValue(operation(operands, nullptr));
    return value;
}

Value* TernaryOperation::Prepare(Context* newContext, Value*)
{
    context = newContext;
    operation = nullptr;
    const char* failure = "ternary operation";
    if (!condition || !whenTrue || !whenFalse)
        throw ParseTreeNotCorrectException(failure);
    SetValue(nullptr);
    // All three parts are prepared, so an error in either branch shows up even if that branch
    // would not be chosen.
    Value* c = condition->Prepare(context, nullptr);
    Value* t = whenTrue->Prepare(context, nullptr);
    Value* f = whenFalse->Prepare(context, nullptr);
    if (!c || !t || !f)
        throw ParseTreeNotCorrectException(failure);
    Value* placeholder = nullptr;
    if (IsNumericKind(t->GetKind()) && IsNumericKind(f->GetKind())) {
        // The promoted type shows that the two branches go together; GetValue later returns a copy
        // of the chosen branch.
        placeholder = MakeZeroValue(PromoteArithmetic(t->GetKind(), f->GetKind()));
    } else if (t->GetKind() == KindStruct) {
        if (f->GetKind() == KindStruct)
            placeholder = MakeZeroValue(KindStruct);
    } else if (t->GetKind() == KindPointer && f->GetKind() == KindPointer) {
        const Value* a = static_cast<PointerValue*>(t)->GetTarget();
        const Value* b = static_cast<PointerValue*>(f)->GetTarget();
        if (!a || !b)
            throw ParseTreeNotCorrectException(failure);
        // Peels both pointer chains in step until one side is no pointer any more. Pointer to
        // pointer to QoS32 matches its like; against a plain pointer to QoS32 the loop stops with
        // a pointer on one side and a number on the other, and the pair is refused. Only kinds are
        // compared, so pointers to different structures match.
        while (a && b && a->GetKind() == KindPointer && b->GetKind() == KindPointer) {
            a = static_cast<const PointerValue*>(a)->GetTarget();
            b = static_cast<const PointerValue*>(b)->GetTarget();
        }
        if (a && b && a->GetKind() == b->GetKind())
            placeholder = CloneValue(t);
    }
    if (!placeholder)
        throw EvaluationFailureException("Error in function for ternary operation");
    // The operation belongs to the condition alone: it turns a value of that type into a truth
    // value and knows nothing of the branches.
    operation = FindTypedOperation(":-?-operation_" + c->GetTypeName());
    if (!operation) {
        delete placeholder;
        throw FunctionNotDefinedException(":-?-operation for expression " + c->GetTypeName() +
                                          "operand is not defined\n");
    }
    SetValue(placeholder);
    return value;
}

Value* TernaryOperation::GetValue(Value*)
{
    if (!condition || !whenTrue || !whenFalse || !operation || !value)
        throw ParseTreeNotCorrectException("evaluate ternary operation ");
    SetValue(nullptr);
    Value* operands[1] = {condition->GetValue(nullptr)};
    if (!operands[0])
        throw ParseTreeNotCorrectException("evaluate ternary operation");
    // The operation must return a numeric value, since the cast is not checked. The result is a
    // temporary of this call and is freed once it has been read.
    Value* truth = operation(operands, nullptr);
    const bool chosen = static_cast<NumericValue*>(truth)->GetS32() != 0;
    delete truth;
    // Only the chosen branch is read, so in p ? *p : 0 the dereference is not repeated here when p
    // is null.
    Value* branch = (chosen ? whenTrue : whenFalse)->GetValue(nullptr);
    Value* copy = CloneValue(branch);
    if (!copy)
        throw EvaluationFailureException("Error in function for ternary operations");
    SetValue(copy);
    return value;
}

// ---- unary ----

Value* UnaryOperation::PrepareOperand(Context* newContext, const char* text)
{
    context = newContext;
    // Cleared first, so that a failed Prepare cannot leave an operation chosen for an earlier
    // operand type.
    operation = nullptr;
    if (!operand)
        throw ParseTreeNotCorrectException(text);
    SetValue(nullptr);
    Value* v = operand->Prepare(context, nullptr);
    if (!v)
        throw ParseTreeNotCorrectException(text);
    return v;
}

void UnaryOperation::SelectOperation(const std::string& op, const std::string& typeName)
{
    // Unary keys have one type name, such as "minus_QoS32".
    operation = FindTypedOperation(op + "_" + typeName);
    if (!operation) {
        const Value* v = operand ? operand->HeldValue() : nullptr;
        throw FunctionNotDefinedException("Operation " + op + " for " + TypeOf(v) + " operand is not defined\n");
    }
}

namespace {

Value* PrepareSign(UnaryOperation& node, Value* v, const char* op, const char* check)
{
    int32_t kind = v->GetKind();
    // Small integers are widened first, so the sign of a QoS8 is handled by the QoS32 operation.
    // Floating types keep their width, and everything else, pointers included, is refused.
    if (IsIntegerKind(kind))
        kind = PromoteUnary(kind);
    else if (kind != KindFloat && kind != KindDouble)
        throw EvaluationFailureException(std::string("Error in function check for ") + check);
    (void)node;
    (void)op;
    return MakeZeroValue(kind);
}

} // namespace

Value* PlusOperation::Prepare(Context* newContext, Value*)
{
    Value* v = PrepareOperand(newContext, "unary plus operation");
    Value* placeholder = PrepareSign(*this, v, "plus", "unary plus");
    std::unique_ptr<Value> held(placeholder);
    SelectOperation("plus", placeholder->GetTypeName());
    SetValue(held.release());
    return value;
}

Value* MinusOperation::Prepare(Context* newContext, Value*)
{
    Value* v = PrepareOperand(newContext, "unary minus operation");
    Value* placeholder = PrepareSign(*this, v, "minus", "unary minus");
    std::unique_ptr<Value> held(placeholder);
    SelectOperation("minus", placeholder->GetTypeName());
    SetValue(held.release());
    return value;
}

Value* BitNotOperation::Prepare(Context* newContext, Value*)
{
    Value* v = PrepareOperand(newContext, "bit not operation");
    // No test of the kind here: a floating operand still gets a placeholder, and the lookup of
    // "bitnot" for its type decides.
    Value* placeholder = MakeZeroValue(PromoteUnary(v->GetKind()));
    if (!placeholder)
        throw EvaluationFailureException("Error in function check for bitnot");
    std::unique_ptr<Value> held(placeholder);
    SelectOperation("bitnot", placeholder->GetTypeName());
    SetValue(held.release());
    return value;
}

Value* LogNotOperation::Prepare(Context* newContext, Value*)
{
    Value* v = PrepareOperand(newContext, "logical not operation");
    // Looked up under the operand's own type without widening, because the result is a QoS32 in
    // any case.
    SelectOperation("logicalnot", v->GetTypeName());
    SetValue(new QoS32Value(0));
    return value;
}

// Dereferences three things: a pointer, an address joined with a named memory space, and a bare
// integer. Each branch sets the key and a placeholder of the type to be read, then the operation
// is looked up and run at once.
Value* StarOperation::Prepare(Context* newContext, Value*)
{
    Value* v = PrepareOperand(newContext, "star operation");
    Value* placeholder = nullptr;
    std::string key;
    bool select = false;
    auto spaceNamed = [&](const std::string& name) -> TargetMemorySpace* {
        const size_t count = context ? context->GetNumMemorySpaces() : 0;
        for (size_t i = 0; i < count; ++i) {
            TargetMemorySpace* space = context->GetMemorySpace(i);
            if (space && space->GetName() == name)
                return space;
        }
        return nullptr;
    };
    if (auto* pointer = dynamic_cast<PointerValue*>(v)) {
        key = "star_pointer";
        select = true;
        // A pointer target is cloned to keep what it points to in turn; for other targets a zero
        // of the same kind will do. A pointer without a target gets no placeholder and fails
        // below.
        if (Value* target = pointer->GetTarget())
            placeholder = target->GetKind() == KindPointer ? CloneValue(target) : MakeZeroValue(target->GetKind());
    } else if (auto* memory = dynamic_cast<MemoryValue*>(v)) {
        key = "star_memory";
        if (TargetMemorySpace* space = spaceNamed(memory->GetSpaceName())) {
            select = true;
            // One unit of the space is read, so a space with 4 bytes per unit gives a 4-byte
            // unsigned value.
            placeholder = MakeUnsignedValue(space->GetBytesPerUnit(), 0);
        }
    } else if (IsIntegerKind(v->GetKind())) {
        key = "star_" + v->GetTypeName();
        // A bare integer names no space, so it is taken as an address in the first one of the
        // engine's list.
        TargetMemorySpace* first = context && context->GetNumMemorySpaces() ? context->GetMemorySpace(0) : nullptr;
        if (first) {
            select = true;
            placeholder = MakeUnsignedValue(first->GetBytesPerUnit(), 0);
        }
    }
    // Stays false when the space is unknown or the operand cannot be dereferenced; the missing
    // placeholder then gives the general message.
    if (select) {
        operation = FindTypedOperation(key);
        if (!operation) {
            delete placeholder;
            throw FunctionNotDefinedException("Operation star for " + v->GetTypeName() + " operand is not defined\n");
        }
    }
    if (!placeholder)
        throw EvaluationFailureException("Error in function for check star operation");
    SetValue(placeholder);
    // Reads at once, so the node above is prepared with what the operation returned and not with a
    // bare zero. A target that cannot be read therefore already fails in Prepare.
    return GetValue(nullptr);
}

Value* UnaryOperation::GetValue(Value*)
{
    if (!operand || !operation || !value)
        throw ParseTreeNotCorrectException("evaluate unary operation");
    SetValue(nullptr);
    Value* v = operand->GetValue(nullptr);
    if (!v)
        throw ParseTreeNotCorrectException("evaluate unary operaion");
    Value* values[1] = {v};
    // Operations get the operand's node as well as its value. The second place is empty here; a
    // cast to a named type puts the node of the name there.
    Expression* nodes[2] = {operand, nullptr};
    SetValue(operation(values, nodes));
    return value;
}

Value* AddressOperation::Prepare(Context* newContext, Value*)
{
    // Picks no typed operation: GetValue decides by the form of the operand, which is why it does
    // not test for one.
    PrepareOperand(newContext, "address operation");
    SetValue(MakeUnsignedValue(context ? context->AddressSize() : 4, 0));
    return value;
}

Value* AddressOperation::GetValue(Value*)
{
    if (!operand || !value)
        throw ParseTreeNotCorrectException("address operation");
    SetValue(nullptr);
    // Has to come before info is used below, because reading the operand also renews the
    // variable's description and with it the address.
    Value* v = operand->GetValue(nullptr);
    // A pointer value is tested first, so a pointer variable takes this way and not the one for
    // variables.
    if (v && v->GetKind() == KindPointer) {
        Value* values[1] = {v};
        Expression* nodes[1] = {operand};
        SetValue(AddressOfPointer(values, nodes));
        return value;
    }
    Variable* variable = dynamic_cast<Variable*>(operand);
    if (!variable) {
        // For &s.x and &p->x the description of the member sits in the Variable on the right, and
        // its address is the one asked for.
        if (auto* dot = dynamic_cast<DotOperation*>(operand))
            variable = dynamic_cast<Variable*>(dot->Right());
        else if (auto* arrow = dynamic_cast<ArrowOperation*>(operand))
            variable = dynamic_cast<Variable*>(arrow->Right());
    }
    if (variable) {
        DescriptionRef info = variable->GetVariableInfo();
        // A variable that lives in a register, for example, has no address to give.
        if (!info || !info->IsInMemory())
            throw EvaluationFailureException("variable is not in memory");
        SetValue(MakeUnsignedValue(info->AddressSizeOr4(), info->GetAddress()));
        return value;
    }
    // Works from the node and not from the value, since the element's value has lost which array
    // and index it came from.
    if (dynamic_cast<ArrayOperation*>(operand)) {
        Expression* nodes[1] = {operand};
        SetValue(AddressOfArrayElement(nullptr, nodes));
        return value;
    }
    throw EvaluationFailureException("Address operation for compund structures is not defined");
}

void CastOperation::SelectCast(const std::string& target, const std::string& source)
{
    // The target type comes first in the key: a cast from QoU8 to QoS32 is "cast_QoS32_QoU8".
    operation = FindTypedOperation("cast_" + target + "_" + source);
    if (!operation)
        throw FunctionNotDefinedException("Operation cast from " + source + "operand to " + target +
                                          " is not defined\n");
}

Value* CastOperation::Prepare(Context* newContext, Value*)
{
    Value* v = PrepareOperand(newContext, "cast operation");
    if (!type && !typeName)
        throw ParseTreeNotCorrectException("cast operation");
    int32_t kind = KindNone;
    Value* pointerType = nullptr;
    // The target is either a ready type value or a name. A name is looked up at address 0 of the
    // first space, only to learn which kind of type it denotes.
    if (type) {
        kind = type->GetKind();
    } else {
        DescriptionRef described = context ? context->LookupVariable(typeName->Name(), 0, 0) : nullptr;
        if (!described)
            throw EvaluationFailureException(typeName->Name() + " could not be evaluated");
        Value* probe = MakeValueFromVariable(described, std::string());
        kind = probe ? probe->GetKind() : KindNone;
        // A pointer type given by name: the placeholder describes the named pointer type.
        if (kind == KindPointer)
            pointerType = probe;
        else
            delete probe;
    }
    Value* placeholder = MakeZeroValue(kind);
    if (!placeholder) {
        delete pointerType;
        throw ParseTreeNotCorrectException("no result value found");
    }
    // A zero of the pointer kind would not say what it points to, so it gives way to the probe of
    // the named type or to a copy of the given one. The given type itself stays untouched, because
    // each read passes it to the operation again.
    if (kind == KindPointer) {
        delete placeholder;
        placeholder = pointerType ? pointerType : CloneValue(type);
    }
    std::unique_ptr<Value> held(placeholder);
    SelectCast(placeholder->GetTypeName(), v->GetTypeName());
    SetValue(held.release());
    // A structure seen as another type is read at once, so that member access on the result
    // finds the members of the named type.
    if (kind == KindStruct)
        return GetValue(nullptr);
    return value;
}

Value* CastOperation::GetValue(Value*)
{
    if (!operand || !operation || !value)
        throw ParseTreeNotCorrectException("evaluate cast operation");
    SetValue(nullptr);
    // The value is not used here, only its absence; the read renews the operand, which the
    // operation then reaches through its node.
    if (!operand->GetValue(nullptr))
        throw ParseTreeNotCorrectException("evaluate cast operaion");
    Value* result;
    // Either the values or the second node tell the operation its target: a ready type goes in as
    // a value, a named one as a node with no values at all.
    if (type) {
        Value* values[1] = {type};
        Expression* nodes[2] = {operand, nullptr};
        result = operation(values, nodes);
    } else {
        Expression* nodes[2] = {operand, typeName};
        result = operation(nullptr, nodes);
    }
    if (!result)
        throw EvaluationFailureException("Error in function for cast evaluating");
    SetValue(result);
    return value;
}

Value* SizeofOperation::Prepare(Context* newContext, Value*)
{
    context = newContext;
    operation = nullptr;
    SetValue(nullptr);
    std::string typeWord;
    if (operand) {
        Value* v = nullptr;
        // The operand of sizeof may be the name of a type, which parses as a Variable and fails to
        // prepare because no such variable is in scope. Only this kind of failure leads to the
        // second lookup; others pass through.
        try {
            v = operand->Prepare(context, nullptr);
        } catch (const EvaluationFailureException&) {
            auto* variable = dynamic_cast<Variable*>(operand);
            DescriptionRef described =
                variable && context ? context->LookupVariable(variable->Name(), 0, 0) : nullptr;
            // Passes the original failure on, so the user reads why the operand could not be
            // prepared.
            if (!described)
                throw;
            variable->SetVariableInfo(described);
            // Puts the value into the operand as if its own Prepare had succeeded; the type word
            // below is taken from it.
            variable->HoldValue(MakeValueFromVariable(described, std::string()));
            v = variable->HeldValue();
        }
        if (!v)
            throw ParseTreeNotCorrectException("sizeof operation");
        typeWord = v->GetTypeName();
    } else if (type) {
        typeWord = type->GetTypeName();
    } else {
        throw ParseTreeNotCorrectException("sizeof operation");
    }
    operation = FindTypedOperation("sizeof_" + typeWord);
    if (!operation)
        throw FunctionNotDefinedException("Operation sizeof for " + typeWord + " operand is not defined\n");
    // The size is a QoU32, whatever the operand's type.
    SetValue(new QoU32Value(0));
    return value;
}

Value* SizeofOperation::GetValue(Value*)
{
    if (!operation || !value || (!operand && !type))
        throw ParseTreeNotCorrectException("evaluate unary operation");
    SetValue(nullptr);
    Value* result = nullptr;
    // The operation receives this node and not the operand, unlike in the other unary operations.
    Expression* nodes[1] = {this};
    if (operand) {
        // The name of a type fails here at every refresh just as it did in Prepare, so the lookup
        // by name is repeated. An operand that yields no value throws inside the block and takes
        // the same way.
        try {
            Value* values[1] = {operand->GetValue(nullptr)};
            if (!values[0])
                throw EvaluationFailureException("Error in function for sizeof evaluating");
            result = operation(values, nodes);
        } catch (const EvaluationFailureException&) {
            auto* variable = dynamic_cast<Variable*>(operand);
            DescriptionRef described =
                variable && context ? context->LookupVariable(variable->Name(), 0, 0) : nullptr;
            if (!described)
                throw;
            variable->SetVariableInfo(described);
            // A byte size of 0 means the description gives its size elsewhere: with a byte size of
            // 0 and an aggregate size of 24 the result is 24.
            const uint32_t size = described->ByteSize() ? described->ByteSize()
                                                        : static_cast<uint32_t>(described->AggregateSize());
            result = new QoU32Value(size);
        }
    } else {
        Value* values[1] = {type};
        result = operation(values, nodes);
    }
    if (!result)
        throw EvaluationFailureException("Error in function for sizeof evaluating");
    SetValue(result);
    return value;
}

Value* FuncCall::Prepare(Context* newContext, Value*)
{
    context = newContext;
    // Function calls can stand in a tree but are refused here, so the user gets this message on
    // evaluation and not a parse error.
    throw FunctionNotDefinedException("FunctionCalls are not supported\n");
}

} // namespace ExpressionEvaluator
