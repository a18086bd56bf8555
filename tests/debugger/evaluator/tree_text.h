// The shape of a parsed tree as a compact text, for tables of parser cases:
// (add a (mult b c)), (cast QoU32* p), $group.name, @stage.field, data:, 31:QoS32.
#pragma once

#include "ZumoTools/Vistrel/evaluator/expressions.h"

#include <string>
#include <typeinfo>

namespace evaluator_test {

using namespace ExpressionEvaluator;

inline std::string TypeText(const Value* type)
{
    if (!type)
        return "?";
    if (auto* p = dynamic_cast<const PointerValue*>(type))
        return TypeText(p->GetTarget()) + "*";
    if (auto* s = dynamic_cast<const StructValue*>(type))
        return "struct " + (s->GetName() ? *s->GetName() : std::string());
    return type->GetTypeName();
}

inline std::string TreeText(const Expression* e)
{
    if (!e)
        return "null";
    if (auto* v = dynamic_cast<const Variable*>(e))
        return v->Name();
    if (auto* c = dynamic_cast<const Constant*>(e)) {
        const Value* v = c->HeldValue();
        if (v && v->GetKind() == KindString)
            return "\"" + v->ToString(0) + "\"";
        if (v && (v->GetKind() == KindFloat || v->GetKind() == KindDouble))
            return v->ToString(0) + ":" + v->GetTypeName();
        const bool isSigned = v && (v->GetKind() % 2 == 0);
        return (v ? v->ToString(isSigned ? -10 : 10) : std::string("?")) + ":" + (v ? v->GetTypeName() : std::string());
    }
    if (auto* r = dynamic_cast<const RegisterIdent*>(e))
        return "$" + (r->Group().empty() ? std::string() : r->Group() + ".") + r->Name();
    if (auto* p = dynamic_cast<const PipelineIdent*>(e))
        return "@" + p->Stage() + "." + p->Field();
    if (auto* m = dynamic_cast<const MemoryIdent*>(e))
        return m->Name() + ":";
    if (auto* t = dynamic_cast<const TernaryOperation*>(e))
        return "(? " + TreeText(t->Condition()) + " " + TreeText(t->WhenTrue()) + " " + TreeText(t->WhenFalse()) + ")";
    if (auto* c = dynamic_cast<const CastOperation*>(e))
        return "(cast " + (c->TypeValue() ? TypeText(c->TypeValue()) : "struct " + c->TypeNameNode()->Name()) + " " +
               TreeText(c->Operand()) + ")";
    if (auto* s = dynamic_cast<const SizeofOperation*>(e))
        return "(sizeof " + (s->Operand() ? TreeText(s->Operand()) : TypeText(s->TypeValue())) + ")";
    if (auto* f = dynamic_cast<const FuncCall*>(e)) {
        std::string text = "(call " + TreeText(f->Operand());
        if (f->Arguments())
            for (const Expression* a : *f->Arguments())
                text += " " + TreeText(a);
        return text + ")";
    }
    static const std::pair<const std::type_info*, const char*> names[] = {
        {&typeid(AddOperation), "add"},          {&typeid(SubOperation), "sub"},
        {&typeid(MultOperation), "mult"},        {&typeid(DiffOperation), "div"},
        {&typeid(ModOperation), "mod"},          {&typeid(LeftShiftOperation), "shl"},
        {&typeid(RightShiftOperation), "shr"},   {&typeid(BitAndOperation), "and"},
        {&typeid(BitOrOperation), "or"},         {&typeid(XorOperation), "xor"},
        {&typeid(LessOperation), "lt"},          {&typeid(GreaterOperation), "gt"},
        {&typeid(LessEqualOperation), "le"},     {&typeid(GreaterEqualOperation), "ge"},
        {&typeid(EqualOperation), "eq"},         {&typeid(NotEqualOperation), "ne"},
        {&typeid(LogAndOperation), "land"},      {&typeid(LogOrOperation), "lor"},
        {&typeid(ArrayOperation), "index"},      {&typeid(ArrowOperation), "arrow"},
        {&typeid(DotOperation), "dot"},          {&typeid(MemoryOperation), "mem"},
        {&typeid(PlusOperation), "plus"},        {&typeid(MinusOperation), "neg"},
        {&typeid(LogNotOperation), "not"},       {&typeid(BitNotOperation), "compl"},
        {&typeid(AddressOperation), "addr"},     {&typeid(StarOperation), "deref"}};
    for (const auto& n : names) {
        if (typeid(*e) != *n.first)
            continue;
        if (auto* b = dynamic_cast<const BinaryOperation*>(e))
            return std::string("(") + n.second + " " + TreeText(b->Left()) + " " + TreeText(b->Right()) + ")";
        auto* u = static_cast<const UnaryOperation*>(e);
        return std::string("(") + n.second + " " + TreeText(u->Operand()) + ")";
    }
    if (auto* err = dynamic_cast<const ErrorExpression*>(e))
        return "error: " + err->GetMessage();
    return "?";
}

} // namespace evaluator_test
