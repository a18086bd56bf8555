// What the evaluator reads of a stopped target: registers, memory spaces, the program counter
// and the debug engine's descriptions of variables and types. The debug engine implements
// these interfaces over its own records; the evaluator sees nothing else of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ExpressionEvaluator {

class Context;

// Categories of a description, as the debug engine numbers them.
enum DescriptionCategory : uint32_t {
    CategoryOther = 0,
    CategoryInteger = 1,
    CategoryCharacter = 2,
    CategoryBoolean = 3,
    CategoryFloat = 4,
    CategoryStruct = 5,
    CategoryAddress = 6,
    CategoryArray = 7,
    CategoryEnum = 8,
    CategoryPointer = 9,
    CategoryReference = 10,
    CategoryVoid = 11,
};

class Description;
// A counted reference: the last holder to let go destroys the description.
using DescriptionRef = std::shared_ptr<Description>;

// The debug engine's description of a variable, one of its members, elements or pointees, or a type.
class Description
{
public:
    virtual ~Description() = default;

    virtual std::string Name() const = 0;
    virtual std::string ParentPath() const = 0;
    virtual std::string TypeName() const = 0;
    virtual std::string BareTypeName() const = 0;
    virtual uint32_t ByteSize() const = 0;
    virtual uint32_t BitSize() const = 0;
    // Structures: their byte size, -1 when unknown; arrays: the size of one element in units.
    virtual int32_t AggregateSize() const = 0;
    virtual int32_t ElementCount() const = 0;
    virtual uint32_t Category() const = 0;
    // Whether an integer, character or enumeration reads as signed. A description that cannot
    // tell goes by its type name: a plain char and signed char are signed, other names unsigned.
    virtual bool IsSigned() const;
    virtual std::string ValueText() const = 0;
    // The value as last read; for pointers the address held, for structures and arrays their address.
    virtual uint64_t RawValue() const = 0;
    virtual bool IsInvalid() const = 0;
    // True with the target's register number when the first location piece lies in a register.
    virtual bool InRegister(uint32_t* registerNumber) const = 0;
    virtual bool IsInMemory() const = 0;
    virtual uint64_t GetAddress() const = 0;
    virtual uint32_t GetMemorySpaceIndex() const = 0;
    // Width of pointers in the debug information it came from; 0 when it came from none.
    virtual int32_t AddressSize() const = 0;
    virtual bool ChildrenPending() const = 0;
    virtual void ExpandChildren() = 0;
    virtual size_t NumChildren() const = 0;
    virtual DescriptionRef Child(size_t index) const = 0;

    // The raw value masked to the width (bit size, else byte size times 8; 64 or more: unchanged).
    uint64_t GetUnsignedValue() const;
    // The same, sign-extended from the width.
    int64_t GetSignedValue() const;
    // Builds the children first when they are still pending.
    DescriptionRef FirstChild();
    // The address size, 4 when the description came from no debug information.
    int32_t AddressSizeOr4() const
    {
        const int32_t size = AddressSize();
        return size > 0 ? size : 4;
    }
};

class TargetRegister
{
public:
    virtual ~TargetRegister() = default;
    virtual int32_t GetBitsWide() const = 0;
    virtual uint32_t GetNumCompoundParts() const = 0;
    virtual uint64_t GetValueU64() = 0;
};

class TargetMemorySpace
{
public:
    virtual ~TargetMemorySpace() = default;
    virtual std::string GetName() const = 0;
    virtual uint64_t GetMinAddress() const = 0;
    virtual uint64_t GetMaxAddress() const = 0;
    virtual uint32_t GetBytesPerUnit() const = 0;
    virtual uint32_t GetSpaceId() const = 0;
};

// The evaluation context: one per debug engine view. Handles it returns stay its own.
class Context
{
public:
    virtual ~Context() = default;
    // With a group name the register of that group, else the first of that name in group order.
    virtual TargetRegister* FindRegisterByName(const std::string& name, const std::string& group) = 0;
    virtual TargetRegister* FindRegisterInfo(uint32_t number) = 0;
    virtual size_t GetNumMemorySpaces() = 0;
    virtual TargetMemorySpace* GetMemorySpace(size_t index) = 0;
    // The pc of the hardware thread selected in the view.
    virtual uint64_t GetPC() = 0;
    // The variable a name (a member text with "." and "->" allowed) denotes in the scope of pc.
    virtual DescriptionRef ExpandVariable(uint64_t pc, const std::string& name) = 0;
    // The variable of that name, else a built-in type of that name, placed at the address in the
    // memory space at that position of the engine's list.
    virtual DescriptionRef LookupVariable(const std::string& name, uint64_t address, uint32_t spaceIndex) = 0;
    // Width of addresses of the loaded application's debug information; 4 when none is loaded.
    virtual int32_t AddressSize() = 0;
};

} // namespace ExpressionEvaluator
