#include "ZumoTools/Vistrel/GUI/evaluation_context.h"

#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "loaders/debuginfo/debug_info_root.h"

#include <limits>

using ExpressionEvaluator::DescriptionRef;

namespace {

class RegisterView : public ExpressionEvaluator::TargetRegister
{
public:
    explicit RegisterView(RegisterInfo* reg) : reg(reg) {}
    int32_t GetBitsWide() const override { return static_cast<int32_t>(reg->GetBitsWide()); }
    uint32_t GetNumCompoundParts() const override { return reg->GetChildCount(); }
    uint64_t GetValueU64() override { return reg->GetValue(); }

private:
    RegisterInfo* reg;
};

class SpaceView : public ExpressionEvaluator::TargetMemorySpace
{
public:
    explicit SpaceView(MemorySpaceInfo* space) : space(space) {}
    std::string GetName() const override { return space->GetName() ? space->GetName() : ""; }
    uint64_t GetMinAddress() const override { return space->GetStartAddress(); }
    uint64_t GetMaxAddress() const override { return space->GetEndAddress(); }
    uint32_t GetBytesPerUnit() const override { return (space->GetBitsPerMau() + 7) / 8; }
    uint32_t GetSpaceId() const override { return space->GetMemSpaceId(); }

private:
    MemorySpaceInfo* space;
};

class VariableView : public ExpressionEvaluator::Description
{
public:
    VariableView(VariableRef info, EvaluationContext* context) : info(std::move(info)), context(context) {}

    std::string Name() const override { return info->name; }
    std::string ParentPath() const override { return info->parentPath; }
    std::string TypeName() const override { return info->typeName; }
    std::string BareTypeName() const override { return info->plainTypeName; }
    uint32_t ByteSize() const override { return info->byteSize; }
    uint32_t BitSize() const override { return info->bitSize; }
    int32_t AggregateSize() const override
    {
        return info->extent == 0xFFFFFFFFu ? -1 : static_cast<int32_t>(info->extent);
    }
    int32_t ElementCount() const override
    {
        if (info->valueClass == VariableValueClass_Array && info->dimensions.empty())
            return 10;
        return static_cast<int32_t>(std::min<uint64_t>(info->elementCount, std::numeric_limits<int32_t>::max()));
    }
    uint32_t Category() const override { return info->valueClass; }
    bool IsSigned() const override { return info->isSigned; }
    std::string ValueText() const override { return info->GetValueText(); }
    uint64_t RawValue() const override { return info->value; }
    bool IsInvalid() const override { return info->noValue && info->valueClass != VariableValueClass_Struct; }
    bool InRegister(uint32_t* number) const override
    {
        if (info->pieces.empty() || !info->pieces[0].isRegister)
            return false;
        *number = info->pieces[0].targetId;
        return true;
    }
    bool IsInMemory() const override { return info->IsInMemory(); }
    uint64_t GetAddress() const override { return info->GetAddress(); }
    uint32_t GetMemorySpaceIndex() const override
    {
        return info->pieces.empty() && info->valueClass != VariableValueClass_Struct &&
                       info->valueClass != VariableValueClass_Array
                   ? 0
                   : context->IndexOfSpaceId(info->GetAddressSpace());
    }
    int32_t AddressSize() const override
    {
        if (info->variableNode)
            return info->variableNode->addressSize;
        if (info->typeNode)
            return info->typeNode->addressSize;
        return 0;
    }
    bool ChildrenPending() const override { return info->needsExpansion; }
    void ExpandChildren() override
    {
        if (info->needsExpansion && info->expander)
            info->expander->ExpandNode(*info, true);
        info->needsExpansion = false;
    }
    size_t NumChildren() const override { return info->children.size(); }
    DescriptionRef Child(size_t index) const override
    {
        return index < info->children.size() ? context->Describe(info->children[index]) : nullptr;
    }

private:
    VariableRef info;
    EvaluationContext* context;
};

} // namespace

EvaluationContext::~EvaluationContext() = default;

ExpressionEvaluator::TargetRegister* EvaluationContext::Wrap(RegisterInfo* reg)
{
    if (!reg)
        return nullptr;
    auto& slot = registers[reg];
    if (!slot)
        slot = std::make_unique<RegisterView>(reg);
    return slot.get();
}

ExpressionEvaluator::TargetRegister* EvaluationContext::FindRegisterByName(const std::string& name,
                                                                           const std::string& group)
{
    DebugEngine* engine = view ? view->Engine() : nullptr;
    if (!engine || name.empty())
        return nullptr;
    return Wrap(engine->FindRegisterInfoByName(group, name));
}

ExpressionEvaluator::TargetRegister* EvaluationContext::FindRegisterInfo(uint32_t number)
{
    DebugEngine* engine = view ? view->Engine() : nullptr;
    return engine ? Wrap(engine->FindRegisterInfo(number)) : nullptr;
}

size_t EvaluationContext::GetNumMemorySpaces()
{
    DebugEngine* engine = view ? view->Engine() : nullptr;
    return engine ? engine->GetNumMemorySpaces() : 0;
}

ExpressionEvaluator::TargetMemorySpace* EvaluationContext::GetMemorySpace(size_t index)
{
    DebugEngine* engine = view ? view->Engine() : nullptr;
    MemorySpaceInfo* space = engine ? engine->GetMemorySpace(index) : nullptr;
    if (!space)
        return nullptr;
    auto& slot = spaces[space];
    if (!slot)
        slot = std::make_unique<SpaceView>(space);
    return slot.get();
}

uint32_t EvaluationContext::IndexOfSpaceId(uint32_t spaceId)
{
    const size_t count = GetNumMemorySpaces();
    for (size_t i = 0; i < count; ++i)
        if (GetMemorySpace(i)->GetSpaceId() == spaceId)
            return static_cast<uint32_t>(i);
    return 0;
}

uint64_t EvaluationContext::GetPC()
{
    // Variables are scoped by the frame the view shows: the live pc at the innermost one.
    if (!view)
        return 0;
    return view->CallStackLevel() ? view->PC() : view->GetPC();
}

DescriptionRef EvaluationContext::Describe(const VariableRef& variable)
{
    return variable ? std::make_shared<VariableView>(variable, this) : nullptr;
}

DescriptionRef EvaluationContext::ExpandVariable(uint64_t pc, const std::string& name)
{
    DebugEngine* engine = view ? view->Engine() : nullptr;
    if (!engine)
        return nullptr;
    VariableRef found;
    engine->ExpandVariable(view, found, true, pc, name);
    return Describe(found);
}

DescriptionRef EvaluationContext::LookupVariable(const std::string& name, uint64_t address, uint32_t spaceIndex)
{
    if (!view)
        return nullptr;
    ExpressionEvaluator::TargetMemorySpace* space = GetMemorySpace(spaceIndex);
    VariableRef found;
    view->GetVariables().CreateTypedView(found, address, space ? space->GetSpaceId() : 0, name);
    return Describe(found);
}

int32_t EvaluationContext::AddressSize()
{
    DebugEngine* engine = view ? view->Engine() : nullptr;
    DebugInfoDB::DebugInfoRoot* root = engine ? engine->GetDebugInfo() : nullptr;
    return root && root->dwarfInfo ? static_cast<int32_t>(root->dwarfInfo->addressSize) : 4;
}
