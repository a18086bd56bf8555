// A small target for the evaluator's tests: registers in groups, memory spaces backed by bytes,
// and descriptions of variables and types laid out by each test, read from those bytes the
// way the debug engine reads its variables.
#pragma once

#include "ZumoTools/Vistrel/evaluator/context.h"
#include "ZumoTools/Vistrel/evaluator/expressions.h"

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace evaluator_test {

using namespace ExpressionEvaluator;

struct Register : TargetRegister {
    int32_t bits = 32;
    uint32_t compound = 0;
    uint64_t value = 0;
    int32_t GetBitsWide() const override { return bits; }
    uint32_t GetNumCompoundParts() const override { return compound; }
    uint64_t GetValueU64() override { return value; }
};

struct Space : TargetMemorySpace {
    std::string name;
    uint64_t min = 0, max = 0xFFFF;
    uint32_t bytesPerUnit = 1;
    uint32_t id = 0;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    std::string GetName() const override { return name; }
    uint64_t GetMinAddress() const override { return min; }
    uint64_t GetMaxAddress() const override { return max; }
    uint32_t GetBytesPerUnit() const override { return bytesPerUnit; }
    uint32_t GetSpaceId() const override { return id; }
    uint64_t Read(uint64_t address, uint32_t size) const
    {
        uint64_t v = 0;
        for (uint32_t i = 0; i < size && i < 8 && address + i < bytes.size(); ++i)
            v |= uint64_t(bytes[address + i]) << (8 * i);
        return v;
    }
    void Write(uint64_t address, uint64_t v, uint32_t size)
    {
        for (uint32_t i = 0; i < size; ++i)
            bytes[address + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

class Target;

// A description whose value is read from a memory space of the target when asked.
struct Desc : Description {
    std::string name, parentPath, typeName, bareTypeName, valueText;
    uint32_t byteSize = 0, bitSize = 0, category = CategoryInteger;
    int32_t aggregateSize = -1, elementCount = 0, addressSize = 4;
    uint64_t raw = 0;
    bool invalid = false, inRegister = false;
    uint32_t registerNumber = 0;
    uint64_t address = 0;
    uint32_t spaceIndex = 0;
    std::vector<DescriptionRef> children;

    std::string Name() const override { return name; }
    std::string ParentPath() const override { return parentPath; }
    std::string TypeName() const override { return typeName; }
    std::string BareTypeName() const override { return bareTypeName.empty() ? typeName : bareTypeName; }
    uint32_t ByteSize() const override { return byteSize; }
    uint32_t BitSize() const override { return bitSize; }
    int32_t AggregateSize() const override { return aggregateSize; }
    int32_t ElementCount() const override { return elementCount; }
    uint32_t Category() const override { return category; }
    std::string ValueText() const override { return valueText; }
    uint64_t RawValue() const override { return raw; }
    bool IsInvalid() const override { return invalid; }
    bool InRegister(uint32_t* number) const override
    {
        *number = registerNumber;
        return inRegister;
    }
    bool IsInMemory() const override
    {
        return category == CategoryStruct || category == CategoryArray || !inRegister;
    }
    uint64_t GetAddress() const override
    {
        return category == CategoryStruct || category == CategoryArray ? raw : address;
    }
    uint32_t GetMemorySpaceIndex() const override { return spaceIndex; }
    int32_t AddressSize() const override { return addressSize; }
    bool ChildrenPending() const override { return false; }
    void ExpandChildren() override {}
    size_t NumChildren() const override { return children.size(); }
    DescriptionRef Child(size_t index) const override { return children[index]; }
};

class Target : public Context
{
public:
    Target()
    {
        auto space = std::make_unique<Space>();
        space->name = "data";
        spaces.push_back(std::move(space));
    }

    // ---- layout ----
    Register& AddRegister(const std::string& group, const std::string& name, int32_t bits, uint64_t value)
    {
        auto reg = std::make_unique<Register>();
        reg->bits = bits;
        reg->value = value;
        Register& r = *reg;
        groups.push_back({group, name, std::move(reg)});
        return r;
    }
    Space& AddSpace(const std::string& name, uint32_t bytesPerUnit)
    {
        auto space = std::make_unique<Space>();
        space->name = name;
        space->bytesPerUnit = bytesPerUnit;
        space->id = static_cast<uint32_t>(spaces.size());
        spaces.push_back(std::move(space));
        return *spaces.back();
    }
    Space& Data() { return *spaces[0]; }

    // A scalar variable of a C type at an address of the first space.
    std::shared_ptr<Desc> Scalar(const std::string& name, const std::string& type, uint32_t size,
                                 uint32_t category, uint64_t address)
    {
        auto d = std::make_shared<Desc>();
        d->name = name;
        d->typeName = type;
        d->byteSize = size;
        d->category = category;
        d->address = address;
        d->raw = Data().Read(address, size);
        return d;
    }
    void Define(const std::string& path, DescriptionRef description) { variables[path] = std::move(description); }
    void DefineType(const std::string& name, std::function<DescriptionRef(uint64_t, uint32_t)> make)
    {
        types[name] = std::move(make);
    }

    // ---- Context ----
    TargetRegister* FindRegisterByName(const std::string& name, const std::string& group) override
    {
        if (name.empty())
            return nullptr;
        for (auto& g : groups)
            if (g.name == name && (group.empty() || g.group == group))
                return g.reg.get();
        return nullptr;
    }
    TargetRegister* FindRegisterInfo(uint32_t number) override
    {
        return number < groups.size() ? groups[number].reg.get() : nullptr;
    }
    size_t GetNumMemorySpaces() override { return spaces.size(); }
    TargetMemorySpace* GetMemorySpace(size_t index) override
    {
        return index < spaces.size() ? spaces[index].get() : nullptr;
    }
    uint64_t GetPC() override { return 0x100; }
    DescriptionRef ExpandVariable(uint64_t, const std::string& name) override
    {
        ++lookups;
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second;
    }
    DescriptionRef LookupVariable(const std::string& name, uint64_t address, uint32_t spaceIndex) override
    {
        const auto type = types.find(name);
        if (type != types.end())
            return type->second(address, spaceIndex);
        static const std::map<std::string, std::pair<uint32_t, uint32_t>> builtins = {
            {"QoS8", {1, CategoryInteger}},  {"QoU8", {1, CategoryInteger}},  {"QoS16", {2, CategoryInteger}},
            {"QoU16", {2, CategoryInteger}}, {"QoS32", {4, CategoryInteger}}, {"QoU32", {4, CategoryInteger}},
            {"QoS64", {8, CategoryInteger}}, {"QoU64", {8, CategoryInteger}}, {"float", {4, CategoryFloat}},
            {"double", {8, CategoryFloat}},  {"void*", {4, CategoryPointer}}};
        const auto builtin = builtins.find(name);
        if (builtin == builtins.end())
            return nullptr;
        auto d = std::make_shared<Desc>();
        d->name = name;
        d->typeName = name;
        d->category = builtin->second.second;
        d->address = address;
        d->spaceIndex = spaceIndex;
        Space* space = spaceIndex < spaces.size() ? spaces[spaceIndex].get() : nullptr;
        const uint32_t units = (builtin->second.first + (space ? space->bytesPerUnit : 1) - 1) /
                               (space ? space->bytesPerUnit : 1);
        d->byteSize = space ? units * space->bytesPerUnit : builtin->second.first;
        if (space)
            d->raw = space->Read(address * space->bytesPerUnit, d->byteSize);
        return d;
    }
    int32_t AddressSize() override { return addressSize; }

    int32_t addressSize = 4;
    int lookups = 0;

private:
    struct Named {
        std::string group, name;
        std::unique_ptr<Register> reg;
    };
    std::vector<Named> groups;
    std::vector<std::unique_ptr<Space>> spaces;
    std::map<std::string, DescriptionRef> variables;
    std::map<std::string, std::function<DescriptionRef(uint64_t, uint32_t)>> types;
};

} // namespace evaluator_test
