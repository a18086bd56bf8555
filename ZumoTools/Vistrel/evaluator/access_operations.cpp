// Casts, sizeof, dereference, element and member access, memory operands, the condition test
// of the conditional operator and logical not: the operations that reach into the target.
#include "ZumoTools/Vistrel/evaluator/registry.h"
#include "ZumoTools/Vistrel/evaluator/typed_operations.h"

#include "ZumoTools/Vistrel/evaluator/exceptions.h"

namespace ExpressionEvaluator {

namespace {

// Memory-operand and pointer casts spell the floating targets with a capital.
std::string CapitalWord(int kind)
{
    if (kind == KindFloat)
        return "Float";
    if (kind == KindDouble)
        return "Double";
    return KindTypeName(kind);
}

Value* HeldOf(Expression** nodes, int index)
{
    return nodes && nodes[index] ? nodes[index]->HeldValue() : nullptr;
}

// The first memory space of that name in list order, with its position.
TargetMemorySpace* SpaceNamed(Context* context, const std::string& name, uint32_t* index)
{
    const size_t count = context ? context->GetNumMemorySpaces() : 0;
    for (size_t i = 0; i < count; ++i) {
        TargetMemorySpace* space = context->GetMemorySpace(i);
        if (space && space->GetName() == name) {
            *index = static_cast<uint32_t>(i);
            return space;
        }
    }
    return nullptr;
}

template <int T, int S>
Value* NumericCast(Value**, Expression** nodes)
{
    // A type given by name brings no type value; its content is never read, so it is not required.
    auto* source = dynamic_cast<NumericValue*>(HeldOf(nodes, 0));
    if (!source)
        throw ParseTreeNotCorrectException(std::string("cast operation from ") + KindTypeName(S) + " to " +
                                           KindTypeName(T));
    using Class = typename KindClass<T>::Type;
    return new Class(Read<T>(source));
}

Value* CastQoU64Memory(Value**, Expression** nodes)
{
    auto* node = nodes ? dynamic_cast<MemoryOperation*>(nodes[0]) : nullptr;
    auto* memory = node ? dynamic_cast<MemoryValue*>(node->HeldValue()) : nullptr;
    if (!memory)
        throw ParseTreeNotCorrectException("cast operation from memory operand to QoU64");
    return new QoU64Value(memory->GetAddress());
}

template <int T>
Value* CastFromMemory(Value** values, Expression** nodes)
{
    auto* node = nodes ? dynamic_cast<MemoryOperation*>(nodes[0]) : nullptr;
    if (!node || !dynamic_cast<MemoryValue*>(node->HeldValue()))
        throw ParseTreeNotCorrectException("cast operation from memory operand to " + CapitalWord(T));
    Value* address = CastQoU64Memory(values, nodes);
    using Class = typename KindClass<T>::Type;
    Value* result = new Class(Read<T>(static_cast<NumericValue*>(address)));
    delete address;
    return result;
}

Value* CastQoU64Pointer(Value**, Expression** nodes)
{
    auto* pointer = dynamic_cast<PointerValue*>(HeldOf(nodes, 0));
    if (!pointer)
        throw ParseTreeNotCorrectException("cast operation from pointer to QoU64");
    if (pointer->IsValid())
        return new QoU64Value(pointer->GetAddress());
    DescriptionRef info = pointer->GetTypeInfo();
    if (!info)
        throw EvaluationFailureException("cast operation from pointer without address");
    return new QoU64Value(info->GetUnsignedValue());
}

template <int T>
Value* CastFromPointer(Value** values, Expression** nodes)
{
    if (!nodes)
        throw ParseTreeNotCorrectException("cast operation from pointer to " + CapitalWord(T));
    Value* address = CastQoU64Pointer(values, nodes);
    auto* number = dynamic_cast<NumericValue*>(address);
    if (!number) {
        delete address;
        throw ParseTreeNotCorrectException("cast operation from pointer operand to " + CapitalWord(T));
    }
    using Class = typename KindClass<T>::Type;
    Value* result = new Class(Read<T>(number));
    delete address;
    return result;
}

Value* CastPointerMemory(Value** values, Expression** nodes)
{
    auto* type = values ? dynamic_cast<PointerValue*>(values[0]) : nullptr;
    auto* memory = dynamic_cast<MemoryValue*>(HeldOf(nodes, 0));
    if (!type || !memory)
        throw ParseTreeNotCorrectException("evaluate cast from memory to pointer");
    const uint64_t address = memory->GetAddress();
    Context* context = nodes[0]->GetContext();
    if (!context)
        throw EvaluationFailureException("exception in function cast from memory to pointer");
    uint32_t index = 0;
    TargetMemorySpace* space = SpaceNamed(context, memory->GetSpaceName(), &index);
    if (!space)
        throw EvaluationFailureException("memory space could not be found");
    if (address < space->GetMinAddress() || address > space->GetMaxAddress())
        throw EvaluationFailureException("new memory address is out of range");
    auto* result = new PointerValue(*type);
    DescriptionRef info = type->GetTypeInfo();
    result->SetAddress(address, info ? info->AddressSizeOr4() : context->AddressSize());
    // Pointers made here carry the position of their space in the engine's list, as pointers
    // built from descriptions do; every reader of a pointer's space takes it as that position.
    result->SetMemorySpace(static_cast<int32_t>(index));
    return result;
}

Value* CastPointerPointer(Value** values, Expression** nodes)
{
    auto* type = values ? dynamic_cast<PointerValue*>(values[0]) : nullptr;
    auto* operand = dynamic_cast<PointerValue*>(HeldOf(nodes, 0));
    if (!type || !operand)
        throw ParseTreeNotCorrectException("evaluate cast from pointer to pointer");
    uint64_t address;
    int32_t space;
    if (operand->IsValid()) {
        address = operand->GetAddress();
        space = operand->GetMemorySpace();
    } else {
        DescriptionRef info = operand->GetTypeInfo();
        DescriptionRef reached = info ? info->FirstChild() : nullptr;
        if (!reached)
            throw EvaluationFailureException("Error in function evaluate cast from pointer to pointer");
        address = info->GetUnsignedValue();
        while (reached->Category() == CategoryPointer) {
            DescriptionRef next = reached->FirstChild();
            if (!next)
                break;
            reached = next;
        }
        space = static_cast<int32_t>(reached->GetMemorySpaceIndex());
    }
    auto* result = new PointerValue(*type);
    DescriptionRef typeInfo = type->GetTypeInfo();
    Context* context = nodes[0]->GetContext();
    result->SetAddress(address, typeInfo ? typeInfo->AddressSizeOr4() : context ? context->AddressSize() : 4);
    result->SetMemorySpace(space);
    return result;
}

Value* CastStructStruct(Value**, Expression** nodes)
{
    const char* failure = "evaluate cast operation from struct to struct";
    auto* operand = nodes ? dynamic_cast<Variable*>(nodes[0]) : nullptr;
    auto* typeNode = nodes ? dynamic_cast<Variable*>(nodes[1]) : nullptr;
    if (!operand || !typeNode)
        throw EvaluationFailureException(failure);
    DescriptionRef info = operand->GetVariableInfo();
    if (!info)
        throw EvaluationFailureException(failure);
    DescriptionRef found =
        LookupVariableAt(operand->GetContext(), typeNode->Name(), info->GetAddress(), info->GetMemorySpaceIndex());
    Value* result = nullptr;
    try {
        result = MakeValueFromVariable(found, std::string());
    } catch (...) {
        throw EvaluationFailureException(failure);
    }
    if (!result)
        throw EvaluationFailureException(failure);
    return result;
}

// ---- sizeof ----

Context* SizeofContext(Expression** nodes)
{
    return nodes && nodes[0] ? nodes[0]->GetContext() : nullptr;
}

template <int T>
Value* SizeofNumeric(Value**, Expression** nodes)
{
    const std::string failure = std::string("sizeof operation for ") + KindTypeName(T) + " operand";
    Context* context = SizeofContext(nodes);
    DescriptionRef type = context ? context->LookupVariable(KindTypeName(T), 0, 0) : nullptr;
    if (!type)
        throw ParseTreeNotCorrectException(failure);
    return new QoU32Value(type->ByteSize());
}

Value* SizeofPointer(Value** values, Expression** nodes)
{
    auto* pointer = values ? dynamic_cast<PointerValue*>(values[0]) : nullptr;
    if (!pointer)
        throw EvaluationFailureException("evaluate sizeof pointer");
    DescriptionRef info = pointer->GetTypeInfo();
    if (!info) {
        Context* context = SizeofContext(nodes);
        info = context ? context->LookupVariable("void*", 0, 0) : nullptr;
    }
    if (!info || info->ByteSize() == 0)
        throw EvaluationFailureException("evaluate sizeof pointer");
    return new QoS32Value(static_cast<int32_t>(info->ByteSize()));
}

Value* SizeofArray(Value** values, Expression**)
{
    auto* array = values ? dynamic_cast<ArrayValue*>(values[0]) : nullptr;
    DescriptionRef info = array ? array->GetTypeInfo() : nullptr;
    if (!info)
        throw ParseTreeNotCorrectException("evaluate sizeof operation for array operand");
    return new QoS32Value(static_cast<int32_t>(static_cast<uint32_t>(info->ElementCount()) *
                                               static_cast<uint32_t>(info->AggregateSize())));
}

Value* SizeofStruct(Value** values, Expression**)
{
    auto* structure = values ? dynamic_cast<StructValue*>(values[0]) : nullptr;
    DescriptionRef info = structure ? structure->GetTypeInfo() : nullptr;
    if (!info)
        throw ParseTreeNotCorrectException("evaluate sizeof operation for struct operand");
    return new QoS32Value(info->AggregateSize());
}

// ---- dereference ----

Value* StarQoU64(Value** values, Expression** nodes)
{
    auto* number = values ? dynamic_cast<NumericValue*>(values[0]) : nullptr;
    if (!number || !nodes)
        throw ParseTreeNotCorrectException("evaluate star operation for QoU64 operand");
    const uint64_t address = number->GetU64();
    Context* context = nodes[0] ? nodes[0]->GetContext() : nullptr;
    TargetMemorySpace* space = context && context->GetNumMemorySpaces() ? context->GetMemorySpace(0) : nullptr;
    if (!space)
        throw EvaluationFailureException("Error in star operation for QoU64 operand");
    Value* result = MakeUnsignedValue(space->GetBytesPerUnit(), 0);
    DescriptionRef info = LookupVariableAt(context, result->GetTypeName(), address, 0);
    if (!info) {
        delete result;
        throw EvaluationFailureException("Error in star operation for QoU64 operand");
    }
    static_cast<NumericValue*>(result)->Set(info->GetUnsignedValue());
    return result;
}

template <int I>
Value* StarInteger(Value** values, Expression** nodes)
{
    if (!values || !dynamic_cast<NumericValue*>(values[0]) || !nodes)
        throw ParseTreeNotCorrectException(std::string("evaluate star operation for ") + KindTypeName(I) +
                                           " operand");
    return StarQoU64(values, nodes);
}

Value* StarMemory(Value** values, Expression** nodes)
{
    auto* memory = values ? dynamic_cast<MemoryValue*>(values[0]) : nullptr;
    if (!memory)
        throw ParseTreeNotCorrectException("evaluate star operation for memory operand");
    Context* context = nodes && nodes[0] ? nodes[0]->GetContext() : nullptr;
    if (!context)
        throw EvaluationFailureException("exception in star operation for memory");
    uint32_t index = 0;
    TargetMemorySpace* space = SpaceNamed(context, memory->GetSpaceName(), &index);
    if (!space)
        throw EvaluationFailureException("Error in star operation for memory");
    Value* result = MakeUnsignedValue(space->GetBytesPerUnit(), 0);
    DescriptionRef info = LookupVariableAt(context, result->GetTypeName(), memory->GetAddress(), index);
    if (!info) {
        delete result;
        throw EvaluationFailureException("Error in star operation for memory");
    }
    static_cast<NumericValue*>(result)->Set(info->GetUnsignedValue());
    return result;
}

Value* StarPointer(Value** values, Expression** nodes)
{
    const char* failure = "Error in function evaluate star for pointer";
    auto* pointer = values ? dynamic_cast<PointerValue*>(values[0]) : nullptr;
    if (!pointer || !nodes)
        throw ParseTreeNotCorrectException("evaluate star for pointer");
    Value* target = pointer->GetTarget();
    if (!pointer->IsValid()) {
        Value* copy = CloneValue(target);
        if (!copy)
            throw EvaluationFailureException(failure);
        return copy;
    }
    Context* context = nodes[0] ? nodes[0]->GetContext() : nullptr;
    if (!target || !context)
        throw EvaluationFailureException(failure);
    const uint32_t space = pointer->GetMemorySpace() < 0 ? 0 : static_cast<uint32_t>(pointer->GetMemorySpace());
    DescriptionRef info;
    if (target->GetKind() == KindPointer) {
        // The pointee is an address: its width is the target pointer's, else the engine's.
        const auto* inner = static_cast<PointerValue*>(target);
        DescriptionRef innerInfo = inner->GetTypeInfo();
        const int32_t size = innerInfo ? innerInfo->AddressSizeOr4() : context->AddressSize();
        Value* word = MakeUnsignedValue(size, 0);
        const std::string typeWord = word->GetTypeName();
        delete word;
        info = LookupVariableAt(context, typeWord, pointer->GetAddress(), space);
    } else if (target->GetKind() == KindStruct) {
        const std::string* name = static_cast<StructValue*>(target)->GetName();
        if (name && !name->empty())
            info = LookupVariableAt(context, *name, pointer->GetAddress(), space);
        if (!info) {
            const std::string* pointerName = pointer->GetName();
            if (!pointerName)
                throw EvaluationFailureException(failure);
            info = LookupVariableAt(context, *pointerName, pointer->GetAddress(), space);
        }
    } else {
        info = LookupVariableAt(context, target->GetTypeName(), pointer->GetAddress(), space);
    }
    if (!info)
        throw EvaluationFailureException(failure);
    Value* result = CloneValue(target);
    const int32_t kind = target->GetKind();
    if (IsIntegerKind(kind)) {
        static_cast<NumericValue*>(result)->Set(info->GetUnsignedValue());
    } else if (kind == KindFloat || kind == KindDouble) {
        const uint32_t width = info->BitSize() ? info->BitSize() : info->ByteSize() * 8;
        const double v = FloatFromBits(info->GetUnsignedValue(), width);
        delete result;
        result = kind == KindFloat ? static_cast<Value*>(new FloatValue(static_cast<float>(v)))
                                   : static_cast<Value*>(new DoubleValue(v));
    } else if (kind == KindPointer) {
        auto* p = static_cast<PointerValue*>(result);
        p->SetAddress(info->GetUnsignedValue(), info->AddressSizeOr4());
        p->SetMemorySpace(pointer->GetMemorySpace());
    } else if (kind == KindStruct || kind == KindArray) {
        static_cast<CompoundSoftwareValue*>(result)->SetTypeInfo(info);
    } else {
        delete result;
        throw EvaluationFailureException(failure);
    }
    return result;
}

// ---- element access and memory operands ----

Value* ArrayQoU64(Value** values, Expression**)
{
    auto* array = values ? dynamic_cast<ArrayValue*>(values[0]) : nullptr;
    auto* index = values ? dynamic_cast<NumericValue*>(values[1]) : nullptr;
    DescriptionRef info = array ? array->GetTypeInfo() : nullptr;
    if (!index || !info)
        throw ParseTreeNotCorrectException("array operation for QoU64 index");
    if (info->ChildrenPending())
        info->ExpandChildren();
    const uint64_t position = index->GetU64();
    if (position >= static_cast<uint64_t>(static_cast<uint32_t>(info->ElementCount())))
        throw EvaluationFailureException("array index out of bounds");
    if (position >= info->NumChildren())
        throw EvaluationFailureException("array member could not be found");
    return MakeValueFromVariable(info->Child(position), std::string());
}

template <int I>
Value* ArrayInteger(Value** values, Expression** nodes)
{
    if (!values || !dynamic_cast<ArrayValue*>(values[0]) || !dynamic_cast<NumericValue*>(values[1]))
        throw ParseTreeNotCorrectException(std::string("array operation for ") + KindTypeName(I) + " index");
    return ArrayQoU64(values, nodes);
}

Value* MemoryQoU64(Value** values, Expression**)
{
    auto* space = values ? dynamic_cast<StringValue*>(values[0]) : nullptr;
    auto* address = values ? dynamic_cast<NumericValue*>(values[1]) : nullptr;
    if (!space || !space->GetText() || !address)
        throw ParseTreeNotCorrectException("evaluate memory operand");
    return new MemoryValue(address->GetU64(), space->GetText());
}

Value* MemoryNarrow(Value** values, Expression** nodes)
{
    return MemoryQoU64(values, nodes);
}

// ---- condition test and logical not ----

template <int T>
Value* ConditionTest(Value** values, Expression**)
{
    auto* v = values ? dynamic_cast<NumericValue*>(values[0]) : nullptr;
    if (!v) {
        if (T == KindFloat || T == KindDouble)
            throw ParseTreeNotCorrectException(std::string("ternary operation for ") + KindTypeName(T) + " operands");
        throw ParseTreeNotCorrectException(std::string("ternary operation for ") + KindTypeName(T) + " operand");
    }
    return new QoS32Value(Read<T>(v) != 0);
}

Value* ConditionTestPointer(Value** values, Expression**)
{
    auto* pointer = values ? dynamic_cast<PointerValue*>(values[0]) : nullptr;
    if (!pointer)
        throw ParseTreeNotCorrectException("evaluate ternary operation pointer");
    DescriptionRef info = pointer->GetTypeInfo();
    if (!info)
        throw EvaluationFailureException("exception in ternary operation for pointers");
    return new QoS32Value(info->RawValue() != 0);
}

template <int T>
Value* LogicalNot(Value** values, Expression**)
{
    auto* v = values ? dynamic_cast<NumericValue*>(values[0]) : nullptr;
    if (!v)
        throw ParseTreeNotCorrectException(std::string("logical not operation for ") + KindTypeName(T) + " operand");
    if constexpr (T == KindFloat || T == KindDouble)
        return new QoU32Value(Read<T>(v) == 0);
    else if constexpr (T <= KindQoS32)
        return new QoS32Value(v->GetS32() == 0);
    else
        return new typename KindClass<T>::Type(Read<T>(v) == 0);
}

Value* LogicalNotPointer(Value** values, Expression**)
{
    auto* pointer = values ? dynamic_cast<PointerValue*>(values[0]) : nullptr;
    if (!pointer)
        throw ParseTreeNotCorrectException("evaluate logical not for pointer");
    DescriptionRef info = pointer->GetTypeInfo();
    if (!info)
        throw EvaluationFailureException("exception in logical not for pointer without description");
    return new QoS32Value(info->RawValue() == 0);
}

// ---- registration ----

template <int T>
struct CastRow {
    template <int S>
    struct From {
        static void Run(Registrar& add)
        {
            add(std::string("cast_") + KindTypeName(T) + "_" + KindTypeName(S), &NumericCast<T, S>);
        }
    };
    static void Run(Registrar& add)
    {
        ForEachNumericKind<From>(add);
        add(std::string("cast_") + KindTypeName(T) + "_memory",
            T == KindQoU64 ? &CastQoU64Memory : &CastFromMemory<T>);
        add(std::string("cast_") + KindTypeName(T) + "_pointer",
            T == KindQoU64 ? &CastQoU64Pointer : &CastFromPointer<T>);
    }
};

template <int T>
struct NumericRow {
    static void Run(Registrar& add)
    {
        const std::string t = KindTypeName(T);
        add("sizeof_" + t, &SizeofNumeric<T>);
        add(":-?-operation_" + t, &ConditionTest<T>);
        add("logicalnot_" + t, &LogicalNot<T>);
        add("arrow_pointer_" + t, &MemberAccessPlaceholder);
        add("dot_struct_" + t, &MemberAccessPlaceholder);
        if constexpr (T <= KindQoU64) {
            add("star_" + t, T == KindQoU64 ? &StarQoU64 : &StarInteger<T>);
            add("array_array_" + t, T == KindQoU64 ? &ArrayQoU64 : &ArrayInteger<T>);
            add("memory_string_" + t, T == KindQoU64 ? &MemoryQoU64 : &MemoryNarrow);
        }
    }
};

} // namespace

Value* MemberAccessPlaceholder(Value**, Expression**)
{
    return new Value(KindNone);
}

DescriptionRef LookupVariableAt(Context* context, std::string name, uint64_t address, uint32_t space)
{
    return context ? context->LookupVariable(name, address, space) : nullptr;
}

Value* AddressOfPointer(Value** values, Expression** nodes)
{
    auto* pointer = values ? dynamic_cast<PointerValue*>(values[0]) : nullptr;
    DescriptionRef info = pointer ? pointer->GetTypeInfo() : nullptr;
    if (!nodes || !info)
        throw ParseTreeNotCorrectException("evaluate address for pointer");
    if (!info->IsInMemory())
        throw EvaluationFailureException("variable is not in memory");
    return MakeUnsignedValue(info->AddressSizeOr4(), info->GetAddress());
}

Value* AddressOfArrayElement(Value**, Expression** nodes)
{
    const char* failure = "evaluate address operation for array member";
    auto* node = nodes ? dynamic_cast<ArrayOperation*>(nodes[0]) : nullptr;
    auto* array = node && node->Left() ? dynamic_cast<ArrayValue*>(node->Left()->HeldValue()) : nullptr;
    auto* index = node && node->Right() ? dynamic_cast<QoS32Value*>(node->Right()->HeldValue()) : nullptr;
    if (!array || !index)
        throw ParseTreeNotCorrectException(failure);
    DescriptionRef info = array->GetTypeInfo();
    if (!info)
        throw EvaluationFailureException("exception in function address for array");
    if (info->ChildrenPending())
        info->ExpandChildren();
    const uint64_t position = index->GetU64();
    if (position >= static_cast<uint64_t>(static_cast<uint32_t>(info->ElementCount())))
        throw EvaluationFailureException("array index out of bounds");
    if (position >= info->NumChildren())
        throw EvaluationFailureException("exception in function address for array");
    DescriptionRef child = info->Child(position);
    if (!child->IsInMemory())
        throw EvaluationFailureException("variable " + child->Name() + " is not in memory");
    return MakeUnsignedValue(child->AddressSizeOr4(), child->GetAddress());
}

void RegisterAccessOperations(Registrar& add)
{
    ForEachNumericKind<CastRow>(add);
    ForEachNumericKind<NumericRow>(add);
    add("cast_pointer_memory", &CastPointerMemory);
    add("cast_pointer_pointer", &CastPointerPointer);
    add("cast_struct_struct", &CastStructStruct);
    add("sizeof_pointer", &SizeofPointer);
    add("sizeof_array", &SizeofArray);
    add("sizeof_struct", &SizeofStruct);
    add("star_memory", &StarMemory);
    add("star_pointer", &StarPointer);
    add("star_pointer", &StarPointer); // registered twice, as one entry
    add(":-?-operation_pointer", &ConditionTestPointer);
    add("logicalnot_pointer", &LogicalNotPointer);
    for (const char* member : {"pointer", "struct", "array"}) {
        add(std::string("arrow_pointer_") + member, &MemberAccessPlaceholder);
        add(std::string("dot_struct_") + member, &MemberAccessPlaceholder);
    }
}

} // namespace ExpressionEvaluator
